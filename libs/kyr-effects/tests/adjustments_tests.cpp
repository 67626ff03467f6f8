/*
 * Checks the colour adjustments from outside, through their parameter lists and rendered pixels. A
 * table of worked cases sends one row of pixels through an adjustment and compares each result
 * exactly; whole random images then check properties that hold for any colour, such as neutral
 * settings changing nothing and alpha being kept. Parameter values are passed by position, in the
 * order the parameter lists give, and pixels are written blue, green, red, alpha.
 */
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace kyr_effects {
namespace {

using test::gray;
using test::int_max;
using test::int_min;
using test::random_surface;
using test::render;

// The parameter lists, as the sheet builds its widgets from them.
TEST(Adjustments, ParameterLists) {
  // One integer parameter as the dialog should show it. The range binds only the widgets: the
  // worked cases below also render with values far outside it, such as int_min levels for
  // Posterize.
  struct Expected {
    std::string label;
    std::int32_t min, max, default_value;
  };
  // Compares only the leading integer parameters, so that Posterize, whose fourth parameter is a
  // flag, can use it too. That is why the exact number of parameters is checked separately after
  // each call. A failed ASSERT leaves only this lambda, and the test goes on with the next
  // adjustment.
  const auto expect_ints = [](AdjustmentKind kind, const std::vector<Expected>& expected) {
    const std::vector<ParamSpec> specs = effect_by_id(kind).params();
    ASSERT_GE(specs.size(), expected.size()) << effect_name(kind);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(specs[i].label, expected[i].label);
      const auto* p = std::get_if<IntParam>(&specs[i].kind);
      // get_if gives null when the parameter is of another kind, so the lambda has to stop here
      // before p is read.
      ASSERT_NE(p, nullptr) << expected[i].label;
      EXPECT_EQ(p->min, expected[i].min) << expected[i].label;
      EXPECT_EQ(p->max, expected[i].max) << expected[i].label;
      EXPECT_EQ(p->default_value, expected[i].default_value) << expected[i].label;
    }
  };
  expect_ints(AdjustmentKind::BrightnessContrast, {{"Brightness", -100, 100, 0}, {"Contrast", -100, 100, 0}});
  EXPECT_EQ(effect_by_id(AdjustmentKind::BrightnessContrast).params().size(), 2u);
  expect_ints(AdjustmentKind::HueSaturation,
              {{"Hue", -180, 180, 0}, {"Saturation", 0, 200, 100}, {"Lightness", -100, 100, 0}});
  EXPECT_EQ(effect_by_id(AdjustmentKind::HueSaturation).params().size(), 3u);
  expect_ints(AdjustmentKind::Posterize, {{"Red", 2, 64, 16}, {"Green", 2, 64, 16}, {"Blue", 2, 64, 16}});
  const std::vector<ParamSpec> posterize = effect_by_id(AdjustmentKind::Posterize).params();
  // Has to be an ASSERT, because the lines below index element 3.
  ASSERT_EQ(posterize.size(), 4u);
  EXPECT_EQ(posterize[3].label, "Linked");
  const auto* linked = std::get_if<BoolParam>(&posterize[3].kind);
  ASSERT_NE(linked, nullptr);
  EXPECT_TRUE(linked->default_value);
  for (const AdjustmentKind k : {AdjustmentKind::InvertColors, AdjustmentKind::BlackAndWhite, AdjustmentKind::Sepia})
    EXPECT_TRUE(effect_by_id(k).params().empty()) << effect_name(k);
}

// ---------------------------------------------------------------------------
// Worked values: one row of pixels in, the same row out.

struct ColorCase {
  // Becomes part of the test's name through the generator at the end of the suite, so it may hold
  // only letters, digits and underscores and must be unique among the cases.
  const char* name;
  AdjustmentKind kind;
  // Read by position. A shorter list is allowed and is a case of its own: posterize_three_values
  // leaves out the linked flag.
  std::vector<ParamValue> values;
  std::vector<ColorBgra> in;
  // Needs as many pixels as in, since the rendered row is as wide as the source and the test
  // compares that width with this size.
  std::vector<ColorBgra> out;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failure would show the raw bytes of the struct instead of the case's name.
void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

class AdjustmentValues : public testing::TestWithParam<ColorCase> {};

// Lays the input pixels out as an image one row high, so that the index in the list is also the x
// coordinate. The width is asserted before the loop to keep at() inside the image; the pixels use
// EXPECT, so one run reports every pixel that differs.
TEST_P(AdjustmentValues, MapEachPixel) {
  const ColorCase& c = GetParam();
  Surface src(static_cast<std::uint32_t>(c.in.size()), 1);
  std::ranges::copy(c.in, src.pixels_mut().begin());
  const Surface out = render(c.kind, src, c.values).surface();
  ASSERT_EQ(out.width(), c.out.size());
  for (std::size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(out.at(i, 0), c.out[i]) << "pixel " << i;
}

using V = std::vector<ParamValue>;
using P = std::vector<ColorBgra>;

// The brightness and contrast cases can be traced through brightness_contrast_table. The pixel
// {10, 100, 200} has luma 119. With brightness 30 and contrast -50 the shift is -8 * 50 / 100 + 8
// + 30 = 34, which gives {44, 134, 234}. With contrast -100 the scaled term is 0 and the shift is
// 127 - 119 = 8, which gives {18, 108, 208}. With contrast 100, pure red (luma 76) falls to black
// and pure green (luma 149) rises to white. Alpha differs between the pixels to show that it
// passes through.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustmentValues,
    testing::Values(ColorCase{"invert", AdjustmentKind::InvertColors, V{}, P{{10, 20, 30, 40}, {0, 255, 128, 0}},
                              P{{245, 235, 225, 40}, {255, 0, 127, 0}}},
                    // Pure red, green and blue, each at its own alpha.
                    ColorCase{"black_and_white_primaries", AdjustmentKind::BlackAndWhite, V{},
                              P{{0, 0, 255, 255}, {0, 255, 0, 9}, {255, 0, 0, 0}},
                              P{gray(76), gray(149, 9), gray(29, 0)}},
                    ColorCase{"sepia", AdjustmentKind::Sepia, V{}, P{gray(128), gray(0, 3), gray(255, 77), gray(60)},
                              P{{111, 128, 146, 255}, gray(0, 3), gray(255, 77), {44, 60, 80, 255}}},
                    // 16 steps of 17: 0 … 15 give 0, 16 … 31 give 17.
                    ColorCase{"posterize_16", AdjustmentKind::Posterize, V{16, 16, 16, true},
                              P{{15, 16, 31, 200}, {32, 254, 255, 1}}, P{{0, 17, 17, 200}, {34, 255, 255, 1}}},
                    // Linked: green and blue take red's 2 levels.
                    ColorCase{"posterize_linked", AdjustmentKind::Posterize, V{2, 64, 64, true},
                              P{{127, 128, 0, 255}, gray(255)}, P{{0, 255, 0, 255}, gray(255)}},
                    ColorCase{"posterize_unlinked", AdjustmentKind::Posterize, V{2, 64, 64, false},
                              P{gray(127), gray(128)}, P{{125, 125, 0, 255}, {129, 129, 255, 255}}},
                    // Without a flag at position 3 the channels stay independent.
                    ColorCase{"posterize_three_values", AdjustmentKind::Posterize, V{2, 64, 64}, P{gray(127)},
                              P{{125, 125, 0, 255}}},
                    // Counts below 2 are 2; far above the range the table is still defined.
                    ColorCase{"posterize_extreme_counts", AdjustmentKind::Posterize, V{int_min, -4, int_max, false},
                              P{gray(127), gray(128)}, P{{0, 0, 0, 255}, {0, 255, 255, 255}}},
                    ColorCase{"hue_saturation_lightness_1_changes_pixels", AdjustmentKind::HueSaturation, V{0, 100, 1},
                              P{{200, 100, 50, 90}}, P{{197, 99, 50, 90}}},
                    // Gray at its luma, kept to whole percent: luma 128 gives 127, 255 stays.
                    ColorCase{"hue_saturation_desaturate", AdjustmentKind::HueSaturation, V{0, 0, 0},
                              P{gray(128), gray(255, 1), {1, 2, 3, 4}, {0, 0, 255, 255}},
                              P{gray(127), gray(255, 1), gray(0, 4), gray(73)}},
                    ColorCase{"hue_saturation_lightness_100", AdjustmentKind::HueSaturation, V{0, 100, 100},
                              P{gray(255), gray(0, 17)}, P{gray(254), gray(254, 17)}},
                    ColorCase{"hue_saturation_lightness_minus_100", AdjustmentKind::HueSaturation, V{0, 100, -100},
                              P{gray(255), {12, 200, 77, 3}}, P{gray(0), gray(0, 3)}},
                    ColorCase{"hue_saturation_red_to_green", AdjustmentKind::HueSaturation, V{120, 100, 0},
                              P{{0, 0, 255, 255}}, P{{0, 255, 0, 255}}},
                    ColorCase{"hue_saturation_red_to_cyan", AdjustmentKind::HueSaturation, V{-180, 100, 0},
                              P{{0, 0, 255, 255}}, P{{255, 255, 0, 255}}},
                    // Saturation above 100 counts three times: 200 is 400 %.
                    ColorCase{"hue_saturation_saturate", AdjustmentKind::HueSaturation, V{0, 200, 0},
                              P{{100, 150, 200, 255}}, P{{0, 119, 255, 255}}},
                    ColorCase{"hue_saturation_mixed", AdjustmentKind::HueSaturation, V{45, 100, -30},
                              P{{30, 60, 90, 7}}, P{{20, 62, 52, 7}}},
                    ColorCase{"hue_saturation_half", AdjustmentKind::HueSaturation, V{0, 50, 0},
                              P{{100, 150, 200, 255}}, P{{130, 154, 178, 255}}},
                    // Values far outside the sliders neither overflow nor wrap.
                    ColorCase{"hue_saturation_extreme_high", AdjustmentKind::HueSaturation, V{int_max, int_max, 0},
                              P{{12, 200, 77, 255}}, P{{255, 0, 29, 255}}},
                    ColorCase{"hue_saturation_extreme_low", AdjustmentKind::HueSaturation, V{int_min, int_min, 0},
                              P{{12, 200, 77, 255}}, P{{221, 255, 0, 255}}},
                    ColorCase{"hue_saturation_lightness_beyond_range", AdjustmentKind::HueSaturation, V{10, 100, 1000},
                              P{{12, 200, 77, 255}}, P{gray(255)}},
                    ColorCase{"hue_saturation_darkness_beyond_range", AdjustmentKind::HueSaturation,
                              V{10, 100, int_min}, P{{12, 200, 77, 255}}, P{gray(0)}},
                    ColorCase{"brightness_100", AdjustmentKind::BrightnessContrast, V{100, 0}, P{{10, 100, 200, 9}},
                              P{{110, 200, 255, 9}}},
                    ColorCase{"brightness_contrast_lowered", AdjustmentKind::BrightnessContrast, V{30, -50},
                              P{{10, 100, 200, 9}}, P{{44, 134, 234, 9}}},
                    ColorCase{"brightness_contrast_raised", AdjustmentKind::BrightnessContrast, V{-20, 40},
                              P{{10, 100, 200, 9}}, P{{0, 62, 162, 9}}},
                    ColorCase{"contrast_minus_100", AdjustmentKind::BrightnessContrast, V{0, -100},
                              P{{10, 100, 200, 9}}, P{{18, 108, 208, 9}}},
                    // Contrast 100 thresholds luma + brightness at 127.
                    ColorCase{"contrast_100", AdjustmentKind::BrightnessContrast, V{0, 100},
                              P{gray(127), gray(128, 5), {0, 0, 255, 255}, {0, 255, 0, 255}},
                              P{gray(0), gray(255, 5), gray(0), gray(255)}},
                    ColorCase{"contrast_100_brightness", AdjustmentKind::BrightnessContrast, V{-10, 100},
                              P{gray(137), gray(138)}, P{gray(0), gray(255)}}),
    [](const testing::TestParamInfo<ColorCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Whole images

TEST(Adjustments, NeutralSettingsReproduceTheSource) {
  const Surface src = random_surface(53, 31, 11);
  // Equality has to be exact, not close: a lightness of just 1 already turns {200, 100, 50} into
  // {197, 99, 50} in the worked cases, so rounding on the way through would show here.
  EXPECT_EQ(render(AdjustmentKind::HueSaturation, src, {0, 100, 0}).surface(), src);
  EXPECT_EQ(render(AdjustmentKind::BrightnessContrast, src, {0, 0}).surface(), src);
  // Missing values read as 0: no brightness and no contrast change.
  EXPECT_EQ(render(AdjustmentKind::BrightnessContrast, src, {}).surface(), src);
  // 256 levels put every value on a step of its own.
  EXPECT_EQ(render(AdjustmentKind::Posterize, src, {256, 0, 0, true}).surface(), src);
  const Surface inverted = render(AdjustmentKind::InvertColors, src, {}).surface();
  // Without this check an adjustment that did nothing would pass the round trip below.
  EXPECT_NE(inverted, src);
  EXPECT_EQ(render(AdjustmentKind::InvertColors, inverted, {}).surface(), src);
}

// Runs each adjustment over random colours and alphas. The source is not gray, so a gray result
// comes from the settings and not from the input.
TEST(Adjustments, KeepAlphaAndLeaveGraysGray) {
  const Surface src = random_surface(40, 20, 12);
  struct Run {
    AdjustmentKind kind;
    std::vector<ParamValue> values;
    // Set where the settings must give equal channels for any input: black and white, saturation
    // 0, and contrast 100, where map_color returns one value for all three. False only means that
    // the channels are not compared.
    bool gray;
  };
  // The two brightness and contrast runs cover both table layouts: contrast 100 stores divide 0
  // and thresholds, contrast 70 stores divide 30 and uses a row for each luma.
  for (const Run& run :
       {Run{AdjustmentKind::BlackAndWhite, {}, true}, Run{AdjustmentKind::Sepia, {}, false},
        Run{AdjustmentKind::InvertColors, {}, false}, Run{AdjustmentKind::Posterize, {5, 3, 9, false}, false},
        Run{AdjustmentKind::HueSaturation, {-60, 0, 25}, true},
        Run{AdjustmentKind::BrightnessContrast, {10, 100}, true},
        Run{AdjustmentKind::BrightnessContrast, {-40, 70}, false}}) {
    const Surface out = render(run.kind, src, run.values).surface();
    ASSERT_EQ(out.width(), src.width());
    for (std::size_t i = 0; i < src.pixels().size(); ++i) {
      const ColorBgra s = src.pixels()[i], o = out.pixels()[i];
      // ASSERT ends the test at the first wrong pixel; with 800 pixels in each run, EXPECT could
      // flood the log.
      ASSERT_EQ(o.a, s.a) << effect_name(run.kind) << " pixel " << i;
      if (run.gray) {
        ASSERT_TRUE(o.b == o.g && o.g == o.r) << effect_name(run.kind) << " pixel " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kyr_effects
