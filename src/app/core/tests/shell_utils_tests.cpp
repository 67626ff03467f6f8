/*
 * Checks small shell helpers against fixed inputs: the recent colour list, colour conversion,
 * percentage text, the wording of rasterize requests and the reading, writing and lookup of
 * shortcuts. The tests are independent of each other and mostly compare one call with one expected
 * value. The last one is a sequence: it edits one binding map step by step, and each lookup
 * depends on whether the shortcut generation was raised since the edit before it.
 */
#include "app/core/shell_utils.hpp"

#include <gtest/gtest.h>

#include "app/commands/shortcuts.hpp"

namespace brelva {
namespace {

using kyr_core::ColorBgra;

TEST(RecentColors, MoveToTheFrontAndKeepTwelve) {
  const ColorBgra a{1, 0, 0, 255}, b{2, 0, 0, 255}, c{3, 0, 0, 255};
  std::vector<ColorBgra> list{a, b, c};
  remember_recent_color(list, b);
  // A colour already in the list moves to the front instead of being added twice, and the others
  // keep their order.
  EXPECT_EQ(list, (std::vector<ColorBgra>{b, a, c}));
  list.clear();
  // Thirteen distinct colours against a limit of twelve: the first one added, 0, drops off the
  // end, so 12 is in front and 1 is last.
  for (std::uint8_t i = 0; i < 13; ++i) remember_recent_color(list, ColorBgra{i, 0, 0, 255});
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front(), (ColorBgra{12, 0, 0, 255}));
  EXPECT_EQ(list.back(), (ColorBgra{1, 0, 0, 255}));
}

TEST(HsvaToArgb, Table) {
  struct Case {
    Hsva hsv;
    std::uint32_t argb;
  };
  // Hue wraps both ways: -60 reads as 300 (magenta) and 420 as 60 (yellow). A half value gives
  // 127.5, rounded up to 0x80, and alpha goes unchanged into the top byte.
  for (const Case& c : {Case{{0, 1, 1, 255}, 0xFFFF0000}, Case{{120, 1, 1, 255}, 0xFF00FF00},
                        Case{{240, 1, 0.5f, 128}, 0x80000080}, Case{{-60, 1, 1, 255}, 0xFFFF00FF},
                        Case{{0, 0, 0.5f, 255}, 0xFF808080}, Case{{420, 1, 1, 255}, 0xFFFFFF00}})
    EXPECT_EQ(hsva_to_argb(c.hsv), c.argb) << c.hsv.hue << " " << c.hsv.saturation << " " << c.hsv.value;
}

TEST(Percent, TextAndParse) {
  EXPECT_EQ(percent_text(0.4), "40%");
  EXPECT_EQ(percent_text(0.333), "33%");
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  // A blank may stand before the percent sign but not after it, while a bare number may have
  // blanks on both sides.
  for (const Case& c : {Case{"40%", 0.4}, Case{"40%%", 0.4}, Case{"12.5 %", 0.125}, Case{"abc", std::nullopt},
                        Case{"40% ", std::nullopt}, Case{"", std::nullopt}, Case{" 7 ", 0.07}}) {
    const std::optional<double> parsed = parse_percent(c.text);
    // Must stop the test on a mismatch, since the comparison below dereferences both optionals.
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
    if (parsed) {
      EXPECT_DOUBLE_EQ(*parsed, *c.value) << c.text;
    }
  }
}

TEST(RasterizeRequests, NameTheirAction) {
  EXPECT_EQ(rasterize_action_apply(kyr_effects::EffectKind::GaussianBlur), "apply Gaussian Blur");
  EXPECT_EQ(rasterize_request_merge(3).action, "merge the layer above into it");
  EXPECT_EQ(rasterize_request_merge(3).layer, 3u);
  EXPECT_EQ(rasterize_request_transform(1).action, "transform it");
  EXPECT_FALSE(rasterize_request_transform(1).mask_part);
  // The begin and end come from two separate calls, so both calls must give a view of the same
  // storage.
  EXPECT_EQ(std::vector<std::string>(default_font_families().begin(), default_font_families().end()),
            std::vector<std::string>{"Noto Sans"});
}

TEST(Shortcuts, TextRoundTripsAndRejectsUnknownModifiers) {
  // Cmd and Ctrl set the same first flag; the other two are Shift and Alt.
  EXPECT_EQ(parse_shortcut_text("Cmd+Shift+Z"), (KeyChord{{true, true, false}, "Z"}));
  EXPECT_EQ(parse_shortcut_text("Ctrl+Alt+OpenBracket"), (KeyChord{{true, false, true}, "OpenBracket"}));
  EXPECT_EQ(parse_shortcut_text("Hyper+Z"), std::nullopt);
  // Modifiers without a key make no chord.
  EXPECT_EQ(parse_shortcut_text("Ctrl+"), std::nullopt);
  // Written back in one fixed form: Cmd becomes Ctrl, and Ctrl comes before Shift whatever the
  // order typed.
  EXPECT_EQ(shortcut_text(*parse_shortcut_text("Shift+Cmd+Q")), "Ctrl+Shift+Q");
}

TEST(Shortcuts, ARebindingShowsAfterTheGenerationChanges) {
  kyr_settings::ShortcutMap bindings;
  EXPECT_EQ(cached_command_shortcut(bindings, file_command::Quit{}), (KeyChord{{true, false, false}, "Q"}));
  EXPECT_EQ(cached_command_shortcut(bindings, file_command::ClearRecent{}), std::nullopt);
  bindings["File(Quit)"] = "Ctrl+Shift+W";
  // The map already holds the new text, but the answer is still the cached one until the
  // generation is raised.
  EXPECT_EQ(cached_command_shortcut(bindings, file_command::Quit{}), (KeyChord{{true, false, false}, "Q"}));
  raise_shortcut_generation();
  EXPECT_EQ(cached_command_shortcut(bindings, file_command::Quit{}), (KeyChord{{true, true, false}, "W"}));
  // Text that cannot be parsed falls back to the built-in chord, unlike the empty optional below,
  // which leaves the command without a shortcut.
  bindings["File(Quit)"] = "nonsense+";
  raise_shortcut_generation();
  EXPECT_EQ(cached_command_shortcut(bindings, file_command::Quit{}), (KeyChord{{true, false, false}, "Q"}));
  bindings["File(Quit)"] = std::nullopt;  // removed by the user
  raise_shortcut_generation();
  EXPECT_EQ(cached_command_shortcut(bindings, file_command::Quit{}), std::nullopt);
}

}  // namespace
}  // namespace brelva
