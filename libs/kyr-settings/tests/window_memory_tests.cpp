#include <gtest/gtest.h>

#include "kyr_settings/window_memory.hpp"

namespace kyr_settings {
namespace {

TEST(WindowMemoryRecord, WrittenTextReadsBackWhole) {
  WindowMemory memory;
  memory.placement = WindowPlacement{-1920, -8, 1450, 920, true};
  memory.inspector_width = 312.25f;
  memory.flags = {{"brushes.Edit brush", true}, {"inspector.Colors", false}, {"a \"quoted\" name", true}};
  const auto text = write_window_memory(memory);
  ASSERT_TRUE(text) << text.error().message();
  const auto read = read_window_memory(*text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, memory);
}

TEST(WindowMemoryRecord, MissingFieldsKeepTheDefaults) {
  // Without a size the toolkit's default window is kept, whatever else is given.
  const auto read = read_window_memory("(x: 10, y: 20, inspector_width: 300.0)");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->placement);
  EXPECT_FLOAT_EQ(read->inspector_width, 300.0f);
  EXPECT_TRUE(read->flags.empty());
  EXPECT_EQ(read_window_memory("()").value(), WindowMemory{});
}

TEST(WindowMemoryRecord, AFlagAskedForFirstTakesItsDefaultAndKeepsWhatIsSetLater) {
  WindowMemory memory;
  EXPECT_TRUE(flag_or_default(memory, "inspector.Layers", true));
  flag_or_default(memory, "inspector.Layers", true) = false;
  EXPECT_FALSE(flag_or_default(memory, "inspector.Layers", true));
  EXPECT_EQ(memory.flags.size(), 1u);
}

}  // namespace
}  // namespace kyr_settings
