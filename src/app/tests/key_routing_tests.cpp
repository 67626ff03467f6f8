/*
 * Checks how one frame's key presses become commands, and which presses are left for others to
 * handle. Each test hands chords to route_key_presses with a shell in a chosen state, then empties
 * the command queue and compares what was put there, in order. The queue and the user's shortcut
 * map are reached without the shell, so the fixture clears them around each test.
 */
#include "app/key_routing.hpp"

#include <gtest/gtest.h>

#include "app/command_queue.hpp"
#include "app/shell.hpp"
#include "test_tool.hpp"

namespace brelva {
namespace {

using kyr_tools::ToolKind;

// The modifiers stand in the order command, shift, alt: {true, false, true} below is Cmd+Alt.
KeyChord ctrl(std::string key, bool shift = false) { return KeyChord{{true, shift, false}, std::move(key)}; }
KeyChord plain(std::string key) { return KeyChord{{}, std::move(key)}; }

struct KeyRouting : ::testing::Test {
  EventChannel channel = make_event_channel();
  // Takes the receiver out of channel, so channel must stay declared before shell.
  AppShell shell{std::move(channel.receiver), channel.sender};
  testing::ToolLog log;

  void SetUp() override {
    take_queued_commands();
    shell.state.add_untitled_document(8, 8);
  }
  void TearDown() override {
    take_queued_commands();
    // Without this, the bindings set by ChangedBindingsRebuildTheTable would outlive its shell.
    set_user_shortcut_map({});
  }
  std::vector<Command> route(std::vector<KeyChord> presses) {
    route_key_presses(shell, presses);
    return take_queued_commands();
  }
};

TEST_F(KeyRouting, ShortcutsFirstThenToolLettersCycling) {
  shell.state.tool_kind = ToolKind::Paintbrush;
  // S twice: the second starts from the kind the first chose; Ctrl+S is a shortcut, not a letter.
  EXPECT_EQ(route({plain("S"), ctrl("S"), plain("S"), plain("X"), plain("Q")}),
            (std::vector<Command>{file_command::Save{}, tool_command::SwapColors{},
                                  tool_command::Select{ToolKind::RectangleSelect},
                                  tool_command::Select{ToolKind::LassoSelect}}));
  // A shift-held letter selects no tool.
  EXPECT_TRUE(route({KeyChord{{false, true, false}, "S"}}).empty());
}

TEST_F(KeyRouting, AnEditingTextToolKeepsLettersAndItsEditingChords) {
  auto tool = std::make_unique<testing::RecordingTool>(log);
  tool->busy = true;
  shell.state.tool = std::move(tool);
  shell.state.tool_kind = ToolKind::Text;
  std::vector<KeyChord> presses{plain("S"), plain("X"), ctrl("Z"), ctrl("S"), ctrl("A")};
  // Called directly because route works on its own copy of the presses, and here the ones left
  // over matter.
  route_key_presses(shell, presses);
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{file_command::Save{}}));
  EXPECT_EQ(presses, (std::vector<KeyChord>{plain("S"), plain("X"), ctrl("Z"), ctrl("A")}));
}

TEST_F(KeyRouting, ChangedBindingsRebuildTheTable) {
  // Save moves to another chord and Quit, bound to nullopt, loses its own, so the old Ctrl+S and
  // Ctrl+Q both queue nothing.
  shell.state.shortcut_bindings = {{"File(Save)", "Cmd+Alt+S"}, {"File(Quit)", std::nullopt}};
  shell.state.shortcuts_changed = true;
  EXPECT_TRUE(route({ctrl("S"), ctrl("Q")}).empty());
  EXPECT_EQ(route({KeyChord{{true, false, true}, "S"}}), (std::vector<Command>{file_command::Save{}}));
  EXPECT_FALSE(shell.state.shortcuts_changed);
  EXPECT_EQ(user_shortcut_map(), shell.state.shortcut_bindings);
}

}  // namespace
}  // namespace brelva
