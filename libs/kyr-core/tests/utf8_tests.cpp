#include <gtest/gtest.h>

#include <string>

#include "kyr_core/utf8.hpp"

namespace kyr_core {
namespace {

TEST(EscapeControls, ControlCharactersBecomeEscapesAndAllElseStays) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"two\nlines.png", "two\\nlines.png"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("nul\0.png", 8), "nul\\x00.png"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      // C1 controls (U+0085 next line, U+009B CSI) are characters of two bytes.
      {"next\xC2\x85line", "next\\u0085line"},
      {"\xC2\x9B" "2J", "\\u009b2J"},
      // What follows them in the same block, and every other character, stays.
      {"caf\xC3\xA9 \xC2\xA0 \xF0\x9F\x8E\xA8.png", "caf\xC3\xA9 \xC2\xA0 \xF0\x9F\x8E\xA8.png"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.shown;
}

// Long ASCII runs are passed over eight bytes at a time: a bad byte is still
// found at any place in or after such a run.
TEST(IsValidUtf8, FindsABadByteAnywhereInALongRun) {
  const std::string ascii(19, 'a');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    std::string text = ascii;
    EXPECT_TRUE(is_valid_utf8(text.insert(at, "\xC3\xA9"))) << at;
    text = ascii;
    EXPECT_FALSE(is_valid_utf8(text.insert(at, "\xC3"))) << at;
    text = ascii;
    EXPECT_FALSE(is_valid_utf8(text.insert(at, "\xED\xA0\x80"))) << at;  // a surrogate
  }
  EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
}  // namespace kyr_core
