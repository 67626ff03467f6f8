/*
 * Checks the worked values behind the resize sheets' size fields, their memory estimate and
 * summary line, and how a label is joined to its shortcut text.
 */
#include "app/sheets/resize_summary.hpp"

#include <gtest/gtest.h>

namespace brelva {
namespace {

TEST(ResizeSummary, NewSizeAndMemoryEstimate) {
  struct Case {
    std::uint32_t width, height;
    double percentage;
    std::uint32_t new_width, new_height;
  };
  // 10 % of 5 is 0.5, rounded up to 1; 50 % of 3 is 1.5, giving 2; 0.1 % of 100 rounds to 0 and is
  // raised to 1; 300 % of 30000 is cut to 65535.
  for (const Case& c : {Case{5, 5, 10, 1, 1}, Case{30000, 10, 300, 65535, 30}, Case{3, 3, 50, 2, 2},
                        Case{100, 50, 0.1, 1, 1}, Case{40000, 40000, 200, 65535, 65535}, Case{7, 9, 100, 7, 9}}) {
    // 123 and 456 are the entered size, ignored until `by_percentage` is turned off below.
    SizeChoice fields{c.width, c.height, c.percentage, 123, 456, true, true};
    EXPECT_EQ(resize_new_size(fields), std::pair(c.new_width, c.new_height)) << c.width << " " << c.percentage;
    fields.by_percentage = false;
    EXPECT_EQ(resize_new_size(fields), std::pair(123u, 456u));
  }
  for (const auto& [w, h, text] : std::vector<std::tuple<std::uint32_t, std::uint32_t, const char*>>{
           {256, 256, "256.0 KB"}, {16, 16, "1.0 KB"}, {8, 8, "256 bytes"}, {0, 0, "0 bytes"},
           {1024, 1024, "4.0 MB"}, {65535, 65535, "16.0 GB"}, {1920, 1080, "7.9 MB"}})
    EXPECT_EQ(memory_estimate_text(w, h), text) << w;
  // 320 × 240 × 4 bytes is 307200, or 300.0 KB.
  EXPECT_EQ(size_summary({640, 480, 50, 0, 0, true, true}),
            "Original: 640 \u00d7 480   \u00b7   New: 320 \u00d7 240   \u00b7   300.0 KB");
}

TEST(ResizeSummary, LabelWithShortcut) {
  const kyr_settings::ShortcutMap bindings;
  EXPECT_EQ(label_with_shortcut("Save", std::monostate{}, bindings), "Save");
  EXPECT_EQ(label_with_shortcut("Pick", FixedKeyText{"K"}, bindings), "Pick  K");
  // Only the prefix is compared, so the test doesn't depend on which key Undo has.
  EXPECT_TRUE(label_with_shortcut("Undo", Command{edit_command::Undo{}}, bindings).starts_with("Undo  "));
  // A command without a shortcut: the label, no trailing spaces.
  EXPECT_EQ(label_with_shortcut("About", Command{window_command::About{}}, bindings), "About");
}

}  // namespace
}  // namespace brelva
