#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sheet_frames.hpp"

namespace brelva {
namespace {

using RememberedSections = testing::EditorUiTest;

// What the inspector shows open or closed is read from, and written to, the
// memory that is stored with the window, so a restart finds it as it was.
TEST_F(RememberedSections, TheInspectorFollowsAndFillsTheStoredFlags) {
  for (int i = 0; i < 3; ++i) ui_frame();
  const std::map<std::string, bool, std::less<>> defaults = {{"inspector.Colors", true},
                                                             {"inspector.Layers", true},
                                                             {"inspector.History", true},
                                                             {"inspector.Brushes", false}};
  EXPECT_EQ(shell.state.window_memory.flags, defaults);

  // As a restart hands them over: Colors closed, Brushes open with one group open.
  shell.state.window_memory.flags = {
      {"inspector.Colors", false}, {"inspector.Brushes", true}, {"brushes.Tablet", true}};
  for (int i = 0; i < 3; ++i) ui_frame();
  const auto& flags = shell.state.window_memory.flags;
  EXPECT_FALSE(flags.at("inspector.Colors"));
  EXPECT_TRUE(flags.at("inspector.Brushes"));
  EXPECT_TRUE(flags.at("brushes.Tablet"));
  // The groups that had no stored flag start closed, and are remembered so.
  EXPECT_FALSE(flags.at("brushes.Edit brush"));
  EXPECT_FALSE(flags.at("brushes.Popup palette"));
}

}  // namespace
}  // namespace brelva
