/*
 * Checks the effect library from its parameter lists up to the loop that renders rows. The first
 * tests cover values: how defaults come from specs, when a remembered list may be reused and what
 * the accessors return for a value of another type. The naming test walks the effect and
 * adjustment enumerations by index, so its expected lists depend on enumerator order. The Frame
 * suite then sends each case through the render helper and holds it to one contract for
 * sub-rectangles, row counts and cancellation, and the last tests call the row loop directly with
 * a hand-built context.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "frame.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_effects/effect.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using test::random_surface;
using test::render;

// ---------------------------------------------------------------------------
// Parameter model

TEST(Params, DefaultsFollowTheParameterSpecs) {
  EXPECT_TRUE(default_param_values({}).empty());
  // Pan and Seed specs carry no default of their own, so theirs are the zero vector and the
  // integer 0; the 2 in PanParam is its range.
  const std::vector<ParamSpec> pan_seed{{PanParam{2}, "Centre"}, {SeedParam{}, "Seed"}};
  EXPECT_EQ(default_param_values(pan_seed), (std::vector<ParamValue>{VectorValue{0, 0}, std::int32_t{0}}));

  static constexpr std::array<std::string_view, 3> options{"a", "b", "c"};
  // No default here is zero or false or equal to a lower bound, so an implementation that returned
  // one of those would fail. The angle comes back as a plain double.
  const std::vector<ParamSpec> all{{IntParam{-5, 5, 3}, "i"},
                                   {DoubleParam{0, 1, 0.25}, "d"},
                                   {AngleParam{-180, 180, 45}, "a"},
                                   {BoolParam{true}, "b"},
                                   {ChoiceParam{options, 2}, "c"}};
  EXPECT_EQ(default_param_values(all), (std::vector<ParamValue>{std::int32_t{3}, 0.25, 45.0, true, ChoiceValue{2}}));
}

struct FitCase {
  const char* name;
  ParamValue value;
  ParamKind kind;
  bool fits;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class ValueFitsSpec : public testing::TestWithParam<FitCase> {};

// The range plays no part: 99 fits an Int of 0..10 and 400.0 fits an Angle of -180..180. Types are
// matched strictly, so an integer does not fit a Double even though param_f64 would convert it. A
// choice is checked against its list, since it is an index: with three options 2 fits and 3 does
// not.
TEST_P(ValueFitsSpec, ByKindNotByRange) {
  const FitCase& c = GetParam();
  EXPECT_EQ(value_fits_spec(c.value, ParamSpec{c.kind, "p"}), c.fits);
}

constexpr std::array<std::string_view, 3> three_options{"one", "two", "three"};
// Options may come from a fixed array, as above, or from a list built at run time and held by a
// shared pointer. This one has two entries, so index 1 is the last that fits.
const auto shared_options = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"x", "y"});

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFitsSpec,
    testing::Values(FitCase{"int_in_int", std::int32_t{1}, IntParam{0, 10, 0}, true},
                    FitCase{"int_out_of_range_still_fits", std::int32_t{99}, IntParam{0, 10, 0}, true},
                    FitCase{"int_in_seed", std::int32_t{-7}, SeedParam{}, true},
                    FitCase{"int_in_double", std::int32_t{1}, DoubleParam{0, 10, 0}, false},
                    FitCase{"double_in_int", 1.0, IntParam{0, 10, 0}, false},
                    FitCase{"double_in_angle", 400.0, AngleParam{-180, 180, 0}, true},
                    FitCase{"bool_in_bool", true, BoolParam{}, true}, FitCase{"bool_in_int", true, IntParam{}, false},
                    FitCase{"choice_below_count", ChoiceValue{2}, ChoiceParam{three_options, 0}, true},
                    FitCase{"choice_at_count", ChoiceValue{3}, ChoiceParam{three_options, 0}, false},
                    FitCase{"choice_in_shared", ChoiceValue{1}, ChoiceParam{ChoiceOptions(shared_options), 0}, true},
                    FitCase{"choice_past_shared", ChoiceValue{2}, ChoiceParam{ChoiceOptions(shared_options), 0}, false},
                    FitCase{"vector_in_pan", VectorValue{5, 5}, PanParam{1}, true},
                    FitCase{"vector_in_double", VectorValue{}, DoubleParam{}, false},
                    FitCase{"curves_never", CurvesConfig{}, IntParam{}, false},
                    FitCase{"levels_never", LevelsConfig{}, BoolParam{}, false}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(Params, RememberedValuesThatNoLongerFitGiveWayToDefaults) {
  static constexpr std::array<std::string_view, 2> two{"Small", "Large"};
  const std::vector<ParamSpec> specs{{IntParam{0, 100, 10}, "Amount"}, {ChoiceParam{two, 1}, "Size"}};
  // What the effects host does with a remembered list before reusing it.
  const auto reuse = [&](std::vector<ParamValue> remembered) {
    // The decision is all or nothing: one value that does not fit discards the whole list, so {40,
    // choice 2} becomes {10, choice 1} and the usable 40 is not kept.
    return values_fit_specs(remembered, specs) ? remembered : default_param_values(specs);
  };
  const std::vector<ParamValue> defaults{std::int32_t{10}, ChoiceValue{1}};
  EXPECT_EQ(reuse({std::int32_t{40}, ChoiceValue{0}}), (std::vector<ParamValue>{std::int32_t{40}, ChoiceValue{0}}));
  EXPECT_EQ(reuse({std::int32_t{40}, ChoiceValue{2}}), defaults);  // option past the current list
  EXPECT_EQ(reuse({40.0, ChoiceValue{0}}), defaults);              // the parameter changed kind
  EXPECT_EQ(reuse({std::int32_t{40}}), defaults);                  // the list changed length
  EXPECT_EQ(reuse({}), defaults);
}

TEST(Params, AccessorsConvertOrFallBack) {
  // The checks below address this list by position: 0 is the integer 7, 1 and 2 are the doubles
  // 2.9 and -2.9, 6 to 8 are doubles that no int32 can hold, and 99 lies past the end.
  const std::vector<ParamValue> v{std::int32_t{7},
                                  2.9,
                                  -2.9,
                                  true,
                                  VectorValue{1.5, -2},
                                  ChoiceValue{4},
                                  1e12,
                                  -1e12,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  CurvesConfig{},
                                  LevelsConfig{}};
  EXPECT_EQ(param_int(v, 0), 7);
  // The fraction is dropped toward zero: 2.9 gives 2, and -2.9 gives -2 where rounding down would
  // give -3.
  EXPECT_EQ(param_int(v, 1), 2);
  EXPECT_EQ(param_int(v, 2), -2);
  // A stored true does not read as 1, nor does choice 4 read as 4 below; values that are not
  // numbers give 0.
  EXPECT_EQ(param_int(v, 3), 0);
  EXPECT_EQ(param_int(v, 4), 0);
  EXPECT_EQ(param_int(v, 5), 0);
  // 1e12 is beyond the int32 maximum of 2147483647, so the result stops at the limit instead of
  // wrapping; nan, which has no nearest integer, gives 0.
  EXPECT_EQ(param_int(v, 6), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(param_int(v, 7), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(param_int(v, 8), 0);
  EXPECT_EQ(param_int(v, 9), 0);
  EXPECT_EQ(param_int(v, 99), 0);

  EXPECT_EQ(param_f64(v, 0), 7.0);
  EXPECT_EQ(param_f64(v, 1), 2.9);
  EXPECT_EQ(param_f64(v, 3), 0.0);
  EXPECT_EQ(param_f64(v, 4), 0.0);
  EXPECT_EQ(param_f64(v, 99), 0.0);

  EXPECT_TRUE(param_bool(v, 3));
  // The integer 7 is not taken as true although it is nonzero.
  EXPECT_FALSE(param_bool(v, 0));
  EXPECT_FALSE(param_bool(v, 99));

  EXPECT_EQ(param_vector(v, 4), (VectorValue{1.5, -2}));
  EXPECT_EQ(param_vector(v, 1), VectorValue{});
  EXPECT_EQ(param_vector(v, 99), VectorValue{});
}

TEST(Params, DebugTextNamesTheVariant) {
  EXPECT_EQ(debug_text(std::int32_t{-3}), "Int(-3)");
  // A whole double keeps its ".0", so the text still shows that the number is not an integer.
  EXPECT_EQ(debug_text(2.0), "Double(2.0)");
  EXPECT_EQ(debug_text(0.25), "Double(0.25)");
  EXPECT_EQ(debug_text(true), "Bool(true)");
  EXPECT_EQ(debug_text(ChoiceValue{2}), "Choice(2)");
  EXPECT_EQ(debug_text(VectorValue{0, -1.5}), "Vector([0.0, -1.5])");
  EXPECT_EQ(debug_text(CurvesConfig{}),
            "Curves(CurvesConfig { mode: Luminosity, points: [[(0, 0), (255, 255)], [(0, 0), (255, 255)], "
            "[(0, 0), (255, 255)]] })");
  EXPECT_EQ(debug_text(LevelsConfig{}),
            "Levels(LevelsConfig { in_low: [0, 0, 0], in_high: [255, 255, 255], out_low: [0, 0, 0], "
            "out_high: [255, 255, 255], gamma: [1.0, 1.0, 1.0] })");
}

TEST(EffectErrorText, LocationPrefixesTheMessage) {
  EXPECT_EQ(to_string(EffectError{"Shader failed", std::nullopt}), "Shader failed");
  EXPECT_EQ(to_string(EffectError{"M", ErrorLocation{"F", 3, 7}}), "F:3:7: M");
}

// ---------------------------------------------------------------------------
// Names, categories and lookup

TEST(EffectNames, LabelsNamesAndCategories) {
  // effect_label keeps the trailing ellipsis and effect_name drops it. Some labels have none, such
  // as Invert Colors, so a name is not simply the label cut by a fixed length.
  EXPECT_EQ(effect_label(EffectKind::GaussianBlur), "Gaussian Blur…");
  EXPECT_EQ(effect_name(EffectKind::GaussianBlur), "Gaussian Blur");
  EXPECT_EQ(effect_name(AdjustmentKind::Levels), "Levels");
  EXPECT_EQ(effect_name(AdjustmentKind::AutoLevel), "Auto-Level");
  EXPECT_EQ(effect_name(AdjustmentKind::BrightnessContrast), "Brightness / Contrast");
  EXPECT_EQ(effect_name(EffectKind::ZoomBlur), "Zoom Blur");
  EXPECT_EQ(effect_name(EffectKind::UnfocusBlur), "Unfocus");
  EXPECT_EQ(adjustment_label(AdjustmentKind::InvertColors), "Invert Colors");
  EXPECT_EQ(effect_label(EffectKind::Relief), "Relief…");

  // The menu groups, in index order within each.
  std::array<std::vector<std::string>, effect_category_count> groups;
  // The cast relies on the enumerators running from 0 to effect_kind_count - 1 without gaps. Kinds
  // are appended in index order, so the alphabetical lists below also require the enumerators of a
  // category to be declared in that order, and a new effect has to be added to the list of its
  // category.
  for (std::size_t i = 0; i < effect_kind_count; ++i) {
    const auto kind = static_cast<EffectKind>(i);
    groups[static_cast<std::size_t>(effect_category(kind))].push_back(effect_name(kind));
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(groups[0], (V{"Ink Sketch", "Oil Painting", "Pencil Sketch"}));
  EXPECT_EQ(groups[1],
            (V{"Fragment", "Gaussian Blur", "Motion Blur", "Radial Blur", "Surface Blur", "Unfocus", "Zoom Blur"}));
  EXPECT_EQ(groups[2],
            (V{"Bulge", "Dents", "Frosted Glass", "Pixelate", "Polar Inversion", "Tile Reflection", "Twist"}));
  EXPECT_EQ(groups[3], (V{"Add Noise", "Median", "Reduce Noise"}));
  EXPECT_EQ(groups[4], (V{"Glow", "Red Eye Removal", "Sharpen", "Soften Portrait", "Vignette"}));
  EXPECT_EQ(groups[5], (V{"Clouds", "Julia Fractal", "Mandelbrot Fractal"}));
  EXPECT_EQ(groups[6], (V{"Edge Detect", "Emboss", "Outline", "Relief"}));
  EXPECT_EQ(category_name(EffectCategory::Artistic), "Artistic");
  EXPECT_EQ(category_name(EffectCategory::Stylize), "Stylize");

  V adjustments;
  for (std::size_t i = 0; i < adjustment_kind_count; ++i)
    adjustments.emplace_back(adjustment_label(static_cast<AdjustmentKind>(i)));
  EXPECT_EQ(adjustments, (V{"Auto-Level", "Black and White", "Brightness / Contrast…", "Curves…", "Hue / Saturation…",
                            "Invert Colors", "Levels…", "Posterize…", "Sepia"}));
}

TEST(EffectLookup, BuiltinIdsResolveToTheirObjects) {
  const EffectRef blur = effect_by_id(EffectKind::GaussianBlur);
  EXPECT_TRUE(blur.is_builtin());
  EXPECT_EQ(blur, effect_by_id(EffectKind::GaussianBlur));
  EXPECT_FALSE(blur == effect_by_id(AdjustmentKind::Levels));
  // Held in a local because radius points into its first element. The two ASSERTs end the test
  // where an EXPECT would go on to index an empty vector or follow a null pointer.
  const std::vector<ParamSpec> params = blur.params();
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].label, "Radius");
  const auto* radius = std::get_if<IntParam>(&params[0].kind);
  ASSERT_NE(radius, nullptr);
  EXPECT_EQ(radius->min, 0);
  EXPECT_EQ(radius->max, 200);
  EXPECT_EQ(radius->default_value, 2);

  // An empty parameter list does not mean that an adjustment takes no values: the Frame cases give
  // Levels and Curves a whole LevelsConfig or CurvesConfig.
  for (AdjustmentKind k : {AdjustmentKind::Levels, AdjustmentKind::Curves, AdjustmentKind::AutoLevel})
    EXPECT_TRUE(effect_by_id(k).params().empty());
}

// ---------------------------------------------------------------------------
// The render frame, for every effect built here

struct FrameCase {
  const char* name;
  EffectId id;
  // Passed to render as they stand: an empty list is not replaced by the defaults here.
  std::vector<ParamValue> values;
  // Rows counted per output row: effects built on an earlier counting pass count twice.
  std::uint32_t counted_passes = 1;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// The three channels get different settings, with gamma below, at and above 1, while out_high
// keeps its default of 255.
LevelsConfig sample_levels() {
  LevelsConfig l;
  l.in_low = {10, 30, 50};
  l.in_high = {200, 220, 240};
  l.out_low = {5, 0, 20};
  l.gamma = {0.7f, 1.0f, 1.8f};
  return l;
}

// points[1] keeps the default straight line, and points[2] begins at 30, so inputs 0 to 29 lie
// before its first point.
CurvesConfig sample_curves(CurveMode mode) {
  CurvesConfig c;
  c.mode = mode;
  c.points[0] = {{0, 10}, {90, 140}, {255, 240}};
  c.points[2] = {{30, 0}, {255, 255}};
  return c;
}

class Frame : public testing::TestWithParam<FrameCase> {};

TEST_P(Frame, SubRectangleIsACutOfTheFullRender) {
  const FrameCase& c = GetParam();
  const Surface src = random_surface(61, 47, 5);
  const Surface full = render(c.id, src, c.values).surface();
  // The rectangles are the whole surface, an inner part, the last column, the last row and a block
  // that ends exactly at the lower right corner, since 40 + 21 = 61 and 40 + 7 = 47.
  for (const RectI rect :
       {RectI{0, 0, 61, 47}, RectI{13, 7, 20, 30}, RectI{60, 0, 1, 47}, RectI{0, 46, 61, 1}, RectI{40, 40, 21, 7}}) {
    // Only the output is limited to rect; the effect still gets the whole source. A blur that
    // treated the rectangle's edge as the image's edge would fail the comparison.
    const test::Rendered part = render(c.id, src, c.values, test::RenderArgs().over(rect));
    EXPECT_EQ(part.surface(), full.copy_rect(rect)) << rect;
    // Progress counts rows of the rectangle, not of the source: 30 for {13, 7, 20, 30}, and 60 for
    // ink_sketch, which has two counted passes.
    EXPECT_EQ(part.rows_counted, rect.height * c.counted_passes) << rect;
  }
}

TEST_P(Frame, CancelledBeforeStartReturnsNothingAndCountsNothing) {
  const FrameCase& c = GetParam();
  const Surface src = random_surface(20, 20, 6);
  const test::Rendered r = render(c.id, src, c.values, test::RenderArgs().cancelled());
  EXPECT_TRUE(r.cancelled());
  EXPECT_EQ(r.rows_counted, 0u);
}

TEST_P(Frame, EmptyRectangleGivesAnEmptySurfaceEvenWhenCancelled) {
  const FrameCase& c = GetParam();
  const Surface src = random_surface(20, 20, 7);
  for (const bool cancel : {false, true}) {
    // An empty rectangle takes priority over the flag, so the caller gets a surface and not a
    // cancellation. The surface keeps its height of 9 although it has no pixels, and none of those
    // rows is counted.
    const test::Rendered r = render(c.id, src, c.values, test::RenderArgs().over({5, 3, 0, 9}).cancelled_if(cancel));
    const Surface& out = r.surface();
    EXPECT_EQ(out.width(), 0u);
    EXPECT_EQ(out.height(), 9u);
    EXPECT_EQ(r.rows_counted, 0u);
  }
}

// Radius 0, the lower end of the offered range, is among the GaussianBlur cases: an effect at its
// weakest setting must still cut, count and cancel like the others.
INSTANTIATE_TEST_SUITE_P(
    Effects, Frame,
    testing::Values(FrameCase{"gaussian_blur_r1", EffectKind::GaussianBlur, {std::int32_t{1}}},
                    FrameCase{"gaussian_blur_r9", EffectKind::GaussianBlur, {std::int32_t{9}}},
                    FrameCase{"gaussian_blur_r0", EffectKind::GaussianBlur, {std::int32_t{0}}},
                    FrameCase{"levels", AdjustmentKind::Levels, {sample_levels()}},
                    FrameCase{"curves_luminosity", AdjustmentKind::Curves, {sample_curves(CurveMode::Luminosity)}},
                    FrameCase{"curves_rgb", AdjustmentKind::Curves, {sample_curves(CurveMode::Rgb)}},
                    FrameCase{"auto_level", AdjustmentKind::AutoLevel, {}},
                    FrameCase{"sharpen", EffectKind::Sharpen, {std::int32_t{3}}},
                    FrameCase{"red_eye_removal", EffectKind::RedEyeRemoval, {std::int32_t{20}, std::int32_t{80}}},
                    FrameCase{"add_noise", EffectKind::AddNoise, {64, 99, 70.0, 9}},
                    FrameCase{"median", EffectKind::Median, {std::int32_t{4}, std::int32_t{50}}},
                    FrameCase{"reduce_noise", EffectKind::ReduceNoise, {std::int32_t{4}, 0.4}},
                    FrameCase{"edge_detect", EffectKind::EdgeDetect, {45.0}},
                    FrameCase{"emboss", EffectKind::Emboss, {30.0}},
                    FrameCase{"outline", EffectKind::Outline, {std::int32_t{3}, std::int32_t{50}}},
                    FrameCase{"relief", EffectKind::Relief, {45.0}},
                    FrameCase{"bulge", EffectKind::Bulge, {std::int32_t{45}, VectorValue{0.2, -0.1}}},
                    FrameCase{"dents", EffectKind::Dents, {25.0, 50.0, 10.0, 10.0, std::int32_t{2}, std::int32_t{3}}},
                    FrameCase{"frosted_glass", EffectKind::FrostedGlass, {3.0, 0.0, std::int32_t{2}, std::int32_t{4}}},
                    FrameCase{"pixelate", EffectKind::Pixelate, {std::int32_t{4}}},
                    FrameCase{"polar_inversion", EffectKind::PolarInversion, {1.0, VectorValue{}, ChoiceValue{2}, 2}},
                    FrameCase{"tile_reflection", EffectKind::TileReflection, {30.0, 12.0, 8.0, std::int32_t{2}}},
                    FrameCase{"twist", EffectKind::Twist, {30.0, 1.0, VectorValue{}, std::int32_t{2}}},
                    FrameCase{"ink_sketch", EffectKind::InkSketch, {std::int32_t{60}, std::int32_t{30}}, 2},
                    FrameCase{"unfocus", EffectKind::UnfocusBlur, {std::int32_t{5}}},
                    FrameCase{"surface_blur", EffectKind::SurfaceBlur, {std::int32_t{4}, std::int32_t{40}}},
                    FrameCase{"zoom_blur", EffectKind::ZoomBlur, {std::int32_t{40}, VectorValue{0.3, -0.6}}},
                    FrameCase{"radial_blur", EffectKind::RadialBlur, {20.0, VectorValue{-0.4, 0.2}, std::int32_t{2}}},
                    FrameCase{"motion_blur", EffectKind::MotionBlur, {-30.0, false, std::int32_t{9}}},
                    FrameCase{"fragment", EffectKind::FragmentBlur, {std::int32_t{5}, std::int32_t{6}, 20.0}},
                    FrameCase{"mandelbrot", EffectKind::MandelbrotFractal, {std::int32_t{2}, 3.0, 30.0}},
                    FrameCase{"julia", EffectKind::JuliaFractal, {4.0, 1.5, -20.0, std::int32_t{1}}},
                    FrameCase{"clouds", EffectKind::Clouds, {std::int32_t{40}, 0.6, ChoiceValue{7}, std::int32_t{9}}},
                    FrameCase{"vignette", EffectKind::Vignette, {VectorValue{0.2, -0.1}, 0.4, 0.8}},
                    FrameCase{"soften_portrait", EffectKind::SoftenPortrait, {std::int32_t{2}, std::int32_t{5}, 15.0}},
                    FrameCase{"glow", EffectKind::Glow, {std::int32_t{4}, std::int32_t{10}, std::int32_t{10}}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

using I = std::int32_t;
// Runs the same three Frame tests on more cases. The prefix must differ from Effects above, or the
// test names of the two instantiations could clash.
INSTANTIATE_TEST_SUITE_P(
    PixelAdjustmentsAndArtistic, Frame,
    testing::Values(FrameCase{"black_and_white", AdjustmentKind::BlackAndWhite, {}},
                    FrameCase{"brightness_contrast", AdjustmentKind::BrightnessContrast, {I{20}, I{-30}}},
                    FrameCase{"brightness_contrast_100", AdjustmentKind::BrightnessContrast, {I{5}, I{100}}},
                    FrameCase{"hue_saturation", AdjustmentKind::HueSaturation, {I{40}, I{130}, I{-20}}},
                    FrameCase{"invert_colors", AdjustmentKind::InvertColors, {}},
                    FrameCase{"posterize", AdjustmentKind::Posterize, {I{3}, I{5}, I{9}, false}},
                    FrameCase{"sepia", AdjustmentKind::Sepia, {}},
                    FrameCase{"oil_painting", EffectKind::OilPainting, {I{3}, I{50}}},
                    FrameCase{"oil_painting_8", EffectKind::OilPainting, {I{8}, I{255}}},
                    FrameCase{"pencil_sketch", EffectKind::PencilSketch, {I{2}, I{-7}}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Every effect above renders through this frame; a flag set while its rows run
// stops every row not yet started.
TEST(RenderFrame, CancelDuringTheLoopStopsTheRowsNotYetStarted) {
  // 5000 rows are far more than a usual pool has threads, so a run that ignored the flag would go
  // well past the limit checked below; a width of 8 keeps each row cheap.
  const Surface src = random_surface(8, 5000, 9);
  const RenderEnv env{{0, 0, 8, 5000}, {}, {}};
  std::atomic<bool> cancel{false};
  std::atomic<std::uint32_t> progress{0};
  const RenderContext context{src, {}, env, cancel, 0, 0, 8, 5000, &progress};
  std::atomic<std::uint32_t> ran{0};
  // The row function may run on several threads at once, so it touches only atomics. It sets the
  // flag itself, which places the cancellation inside the loop without any timing.
  const std::optional<Surface> out = detail::render_rows(context, [&](std::uint32_t, std::span<ColorBgra>) {
    ran.fetch_add(1);
    cancel.store(true);
  });
  // At least one row has run, yet no surface comes back, so the caller cannot mistake a partly
  // filled result for a finished one. A thread that has run a row has stored the flag itself and
  // sees it before its next, which gives the limit of one row per pool thread.
  EXPECT_FALSE(out.has_value());
  // Each pool thread finishes at most the row it had already begun.
  EXPECT_LE(ran.load(), kyr_core::pool_concurrency());
  // Rows that ran stay counted after a cancellation.
  EXPECT_EQ(progress.load(), ran.load());
}

TEST(RenderFrame, RectangleOutsideTheSourceIsAProgrammingError) {
  const Surface src(10, 10);
  const RenderEnv env{};
  std::atomic<bool> cancel{false};
  // The rectangle starts at x = 5 and is 6 wide, so it ends at 11, one column past the source's
  // 10. EXPECT_DEATH runs the call in a child process and looks for the message in its error
  // output, so the check has to end the process; returning an empty result would fail the test.
  const RenderContext context{src, {}, env, cancel, 5, 0, 6, 10, nullptr};
  EXPECT_DEATH((void)detail::render_rows(context, [](std::uint32_t, std::span<ColorBgra>) {}),
               "render rectangle outside the source");
}

}  // namespace
}  // namespace kyr_effects
