/*
 * Checks that window memory survives the trip through its text record and that a bad field costs
 * only itself. Most tests hand a short text to `read_window_memory` and compare the result with
 * expected values; one first makes its text with `write_window_memory`. Where values are unusable,
 * a `ReadLosses` passed along collects the names and reasons of the fields set aside, while the
 * read itself still succeeds. The last test works on the flags in memory, without any text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kyr_settings/window_memory.hpp"

namespace kyr_settings {
namespace {

TEST(WindowMemoryRecord, WrittenTextReadsBackWhole) {
  WindowMemory memory;
  // A negative position is valid, unlike a negative side: -1920 and -8 must come back with their
  // signs.
  memory.placement = WindowPlacement{-1920, -8, 1450, 920, true};
  memory.inspector_width = 312.25f;
  // The quotes inside the last name have to be escaped on writing and restored on reading, or the
  // map would come back with another key.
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
  // An empty record is valid and equals a default-constructed memory, so it is not an error.
  EXPECT_EQ(read_window_memory("()").value(), WindowMemory{});
}

// A side no window can have is set aside alone: the window keeps the
// toolkit's default size and the other fields are read. The display servers
// carry a side in 16 bits, so 65536 would reach them as 0.
TEST(WindowMemoryRecord, ASizeNoWindowCanHaveIsSetAsideAlone) {
  struct Case {
    const char* text;
    std::optional<WindowPlacement> placement;
    // Null also covers a side of 0, which yields no placement yet counts as no loss; -900 yields
    // none either but is reported.
    const char* error;  // why the field was set aside, if it was
  };
  const Case cases[] = {
      {"(x: 5, y: 6, width: 65535, height: 65535)", WindowPlacement{5, 6, 65535, 65535, false}, nullptr},
      {"(x: 5, y: 6, width: 1, height: 1)", WindowPlacement{5, 6, 1, 1, false}, nullptr},
      // No size of its own: the toolkit's default one.
      {"(x: 5, y: 6, width: 0, height: 700)", std::nullopt, nullptr},
      {"(x: 5, y: 6, width: 900, height: 0)", std::nullopt, nullptr},
      {"(x: 5, y: 6, width: 65536, height: 700)", std::nullopt,
       "1:21: Expected a window side of at most 65535 but found the unsigned integer 65536 instead"},
      {"(x: 5, y: 6, width: 900, height: 65536)", std::nullopt,
       "1:34: Expected a window side of at most 65535 but found the unsigned integer 65536 instead"},
      {"(x: 5, y: 6, width: 1048576, height: 700)", std::nullopt,
       "1:21: Expected a window side of at most 65535 but found the unsigned integer 1048576 instead"},
      {"(x: 5, y: 6, width: 131072, height: 700)", std::nullopt,
       "1:21: Expected a window side of at most 65535 but found the unsigned integer 131072 instead"},
      {"(x: 5, y: 6, width: -900, height: 700)", std::nullopt,
       "1:21: Expected a window side of at most 65535 but found the integer -900 instead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each case, so the count of one reason below cannot include an earlier case's.
    ReadLosses losses;
    const auto read = read_window_memory(c.text, &losses);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->placement, c.placement);
    if (c.error) {
      ASSERT_EQ(losses.reasons.size(), 1u);
      EXPECT_EQ(losses.reasons[0], c.error);
    } else {
      EXPECT_TRUE(losses.fields.empty());
    }
  }
}

TEST(WindowMemoryRecord, EachHostileValueIsSetAsideAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"x: 1e30", "x"},
      {"x: 1048577", "x"},
      {"y: NaN", "y"},
      {"y: \"top\"", "y"},
      {"width: 2.0", "width"},
      {"height: 99999999999999999999", "height"},
      {"maximized: 1", "maximized"},
      {"inspector_width: inf", "inspector_width"},
      {"inspector_width: NaN", "inspector_width"},
      {"flags: {\"a\": 1}", "flags"},
  };
  for (const auto& [field, name] : cases) {
    SCOPED_TRACE(field);
    ReadLosses losses;
    // A sound record with `flags` first, so a failure there also shows that the fields after it
    // are still read.
    const std::pair<std::string_view, std::string_view> stored[] = {
        {"flags", "{\"b\": true}"}, {"inspector_width", "250.0"}, {"x", "3"}, {"y", "4"}, {"width", "800"},
        {"height", "600"}, {"maximized", "false"}};
    std::string text = "(";
    for (const auto& [stored_name, value] : stored) {
      // Swaps the bad field in at its usual place: for `y: NaN` the text runs `x: 3, y: NaN,
      // width: 800`. The comma after the last field stays, so the reader has to accept it.
      text += stored_name == name ? std::string(field) : fmt::format("{}: {}", stored_name, value);
      text += ", ";
    }
    const auto read = read_window_memory(text + ")", &losses);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(losses.fields, std::vector<std::string>{name});
    // As a `string_view` the name is compared by its characters; `!=` between two `const char*`
    // would compare addresses.
    const std::string_view set_aside = name;
    if (set_aside != "flags") {
      EXPECT_EQ(read->flags.at("b"), true);
    }
    if (set_aside != "inspector_width") {
      EXPECT_EQ(read->inspector_width, 250.0f);
    }
    // The placement is looked at only when its position and size were all sound; a bad `maximized`
    // must still leave the width at 800.
    if (set_aside != "x" && set_aside != "y" && set_aside != "width" && set_aside != "height") {
      EXPECT_EQ(read->placement->width, 800);
    }
  }
}

TEST(WindowMemoryRecord, AFlagAskedForFirstTakesItsDefaultAndKeepsWhatIsSetLater) {
  WindowMemory memory;
  EXPECT_TRUE(flag_or_default(memory, "inspector.Layers", true));
  // The call returns a reference to the stored flag, so this assignment changes the memory itself.
  // The next call passes true as default again and must still get false.
  flag_or_default(memory, "inspector.Layers", true) = false;
  EXPECT_FALSE(flag_or_default(memory, "inspector.Layers", true));
  EXPECT_EQ(memory.flags.size(), 1u);
}

}  // namespace
}  // namespace kyr_settings
