// For every effect: the same pixels whatever the tiling and the thread count,
// the parameter lists as offered, and no hang or crash on values far outside
// the offered ranges.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "support.hpp"

namespace kyr_effects {
namespace {

using test::int_max;
using test::int_min;

// One effect with one set of parameter values, the test parameter of both suites below. The name
// ends up in the gtest test name, so it must be unique within its suite and hold only letters,
// digits and underscores.
struct EffectCase {
  const char* name;
  EffectKind kind;
  // Positional, in the order of the effect's params(): for FrostedGlass {6.0, 2.0, 5, 77} is
  // maximum radius 6, minimum radius 2, smoothness 5 and seed 77. As an empty list stands for the
  // defaults, a case cannot ask for a render with no values.
  std::vector<ParamValue> values;  // empty: the defaults
};

// gtest finds this by argument-dependent lookup when it reports a parameter; without it a failing
// case would be printed as raw bytes.
void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

// Asks the effect itself for its parameter list, so a case with no values follows any later change
// to the defaults.
std::vector<ParamValue> values_of(const EffectCase& c) {
  return c.values.empty() ? default_param_values(effect_by_id(c.kind).params()) : c.values;
}

// Uses the same two colours for each call, applied after the caller has filled in args, so two
// renders of one case differ only in the rectangle or the threads the caller picks.
test::Rendered render_case(const EffectCase& c, const Surface& src, test::RenderArgs args = {}) {
  return test::render(c.kind, src, values_of(c), args.colours({20, 40, 60, 255}, {250, 200, 150, 255}));
}

class Tiling : public testing::TestWithParam<EffectCase> {};

// Four quadrants rendered apart and put together give the whole render, and
// one thread gives what all of them give.
TEST_P(Tiling, QuadrantsAndThreadCountsGiveTheSamePixels) {
  const EffectCase& c = GetParam();
  const Surface src = test::random_surface(57, 43, 60);
  const Surface whole = render_case(c, src).surface();
  Surface joined(57, 43);
  // The cuts fall at x = 29 and y = 21, and 29 + 28 = 57 and 21 + 22 = 43, so the tiles cover the
  // surface with no gap or overlap. Each tile still gets the whole source. An effect that counted
  // coordinates or drew random numbers from the tile's corner instead of the image's would differ
  // in the three tiles that do not start at (0, 0).
  for (const RectI q : {RectI{0, 0, 29, 21}, RectI{29, 0, 28, 21}, RectI{0, 21, 29, 22}, RectI{29, 21, 28, 22}})
    joined.paste(render_case(c, src, test::RenderArgs().over(q)).surface(), q.x, q.y);
  EXPECT_EQ(joined, whole);

  // The arena has a concurrency of one, so TBB loops started inside execute have a single thread
  // to run on and no two rows overlap in time.
  tbb::task_arena single(1);
  Surface alone;
  // execute returns only after the lambda has finished, so alone is complete when it is compared.
  // A difference would mean that pixels depend on how rows are shared among threads, for example
  // through a random generator or scratch buffer carried from row to row.
  single.execute([&] { alone = render_case(c, src).surface(); });
  EXPECT_EQ(alone, whole);
}

// Many effects run with their defaults, and extra cases reach other paths: a nonzero seed, a
// centre away from the middle, a negative amount, another choice. Where the parameter list is
// checked further down, the explicit values lie inside the offered range, such as -150 for Bulge
// in -200..100. A new effect needs a line here to be covered.
INSTANTIATE_TEST_SUITE_P(
    Effects, Tiling,
    testing::Values(
        EffectCase{"ink_sketch", EffectKind::InkSketch, {}}, EffectCase{"unfocus", EffectKind::UnfocusBlur, {}},
        EffectCase{"surface_blur", EffectKind::SurfaceBlur, {}},
        EffectCase{"zoom_blur", EffectKind::ZoomBlur, {std::int32_t{50}, VectorValue{0.4, 0.7}}},
        EffectCase{"radial_blur", EffectKind::RadialBlur, {30.0, VectorValue{-0.5, 0.1}, std::int32_t{1}}},
        EffectCase{"motion_blur", EffectKind::MotionBlur, {}}, EffectCase{"fragment", EffectKind::FragmentBlur, {}},
        EffectCase{"mandelbrot", EffectKind::MandelbrotFractal, {}}, EffectCase{"julia", EffectKind::JuliaFractal, {}},
        EffectCase{"clouds", EffectKind::Clouds, {std::int32_t{30}, 0.7, ChoiceValue{0}, std::int32_t{77}}},
        EffectCase{"clouds_overlay", EffectKind::Clouds, {std::int32_t{9}, 0.9, ChoiceValue{7}, std::int32_t{3}}},
        EffectCase{"vignette", EffectKind::Vignette, {}}, EffectCase{"soften_portrait", EffectKind::SoftenPortrait, {}},
        EffectCase{"glow", EffectKind::Glow, {}}, EffectCase{"sharpen", EffectKind::Sharpen, {}},
        EffectCase{"red_eye_removal", EffectKind::RedEyeRemoval, {}}, EffectCase{"add_noise", EffectKind::AddNoise, {}},
        EffectCase{
            "add_noise_seeded", EffectKind::AddNoise, {std::int32_t{80}, std::int32_t{250}, 60.0, std::int32_t{12345}}},
        EffectCase{"median", EffectKind::Median, {}},
        EffectCase{"median_high", EffectKind::Median, {std::int32_t{3}, std::int32_t{80}}},
        EffectCase{"reduce_noise", EffectKind::ReduceNoise, {}}, EffectCase{"edge_detect", EffectKind::EdgeDetect, {}},
        EffectCase{"emboss", EffectKind::Emboss, {}}, EffectCase{"outline", EffectKind::Outline, {}},
        EffectCase{"relief", EffectKind::Relief, {}}, EffectCase{"bulge", EffectKind::Bulge, {}},
        EffectCase{"bulge_shrinks_off_centre", EffectKind::Bulge, {std::int32_t{-150}, VectorValue{0.3, -0.6}}},
        EffectCase{"dents", EffectKind::Dents, {}},
        EffectCase{"dents_seeded", EffectKind::Dents, {5.0, 120.0, 60.0, 40.0, std::int32_t{3}, std::int32_t{9}}},
        EffectCase{"frosted_glass", EffectKind::FrostedGlass, {}},
        EffectCase{"frosted_glass_seeded", EffectKind::FrostedGlass, {6.0, 2.0, std::int32_t{5}, std::int32_t{77}}},
        EffectCase{"pixelate", EffectKind::Pixelate, {}},
        EffectCase{"pixelate_7", EffectKind::Pixelate, {std::int32_t{7}}},
        EffectCase{"polar_inversion", EffectKind::PolarInversion, {}},
        EffectCase{"polar_inversion_reflect",
                   EffectKind::PolarInversion,
                   {-2.5, VectorValue{0.4, 0.1}, ChoiceValue{1}, std::int32_t{3}}},
        EffectCase{"tile_reflection", EffectKind::TileReflection, {}},
        EffectCase{"tile_reflection_fine", EffectKind::TileReflection, {-65.0, 9.0, -30.0, std::int32_t{3}}},
        EffectCase{"twist", EffectKind::Twist, {}},
        EffectCase{"twist_off_centre", EffectKind::Twist, {-120.0, 1.5, VectorValue{-0.5, 0.25}, std::int32_t{3}}}),
    [](const testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Parameter lists

// "Label Kind min..max =default", one per parameter.
std::vector<std::string> describe(EffectKind effect) {
  std::vector<std::string> out;
  // Integer and floating parameters both go through double and the stream's usual six significant
  // digits: 100.0 comes out as 100 and 0.4 as 0.4. Only the kind word tells an Int from a Double
  // in the result.
  const auto num = [](double v) {
    std::ostringstream os;
    os << v;
    return os.str();
  };
  for (const ParamSpec& spec : effect_by_id(effect).params()) {
    std::string kind;
    // get_if yields null unless the variant holds exactly that type, so at most one branch runs
    // and their order does not matter. A Pan shows its range alone.
    if (const auto* p = std::get_if<IntParam>(&spec.kind))
      kind = "Int " + num(p->min) + ".." + num(p->max) + " =" + num(p->default_value);
    else if (const auto* p = std::get_if<DoubleParam>(&spec.kind))
      kind = "Double " + num(p->min) + ".." + num(p->max) + " =" + num(p->default_value);
    else if (const auto* p = std::get_if<AngleParam>(&spec.kind))
      kind = "Angle " + num(p->min) + ".." + num(p->max) + " =" + num(p->default_value);
    else if (const auto* p = std::get_if<PanParam>(&spec.kind))
      kind = "Pan " + num(p->range);
    else if (const auto* p = std::get_if<ChoiceParam>(&spec.kind)) {
      // The options are listed in their own order and the default follows as a zero-based index,
      // not as a name: "Choice Clamp Reflect Wrap =2" means that Wrap is preselected.
      kind = "Choice";
      for (std::size_t i = 0; i < p->options.size(); ++i) kind += " " + std::string(p->options[i]);
      kind += " =" + num(p->default_index);
    } else if (std::holds_alternative<SeedParam>(spec.kind)) {
      kind = "Seed";
    }
    out.push_back(spec.label + " " + kind);
  }
  return out;
}

// Comparing whole vectors pins the number and order of the parameters as well as their bounds and
// defaults. The order matters because values reach an effect as a bare list without labels.
TEST(ParamLists, AsOffered) {
  using V = std::vector<std::string>;
  EXPECT_EQ(describe(EffectKind::Sharpen), V{"Amount Int 1..20 =2"});
  // The parentheses are for the preprocessor: a comma inside braces alone would split the macro
  // argument.
  EXPECT_EQ(describe(EffectKind::RedEyeRemoval),
            (V{"Tolerance Int 0..100 =70", "Saturation percentage Int 0..100 =90"}));
  EXPECT_EQ(describe(EffectKind::AddNoise), (V{"Intensity Int 0..100 =64", "Color saturation Int 0..400 =100",
                                               "Coverage Double 0..100 =100", "Seed Seed"}));
  EXPECT_EQ(describe(EffectKind::Median), (V{"Radius Int 1..200 =10", "Percentile Int 0..100 =50"}));
  EXPECT_EQ(describe(EffectKind::ReduceNoise), (V{"Radius Int 0..200 =10", "Strength Double 0..1 =0.4"}));
  EXPECT_EQ(describe(EffectKind::EdgeDetect), V{"Angle Angle -180..180 =45"});
  // Relief is held to the EdgeDetect list itself, so changing one without the other fails here;
  // Emboss has the same range but starts at 0 instead of 45.
  EXPECT_EQ(describe(EffectKind::Relief), describe(EffectKind::EdgeDetect));
  EXPECT_EQ(describe(EffectKind::Emboss), V{"Angle Angle -180..180 =0"});
  EXPECT_EQ(describe(EffectKind::Outline), (V{"Thickness Int 1..200 =3", "Intensity Int 0..100 =50"}));
  EXPECT_EQ(describe(EffectKind::Bulge), (V{"Bulge Int -200..100 =45", "Offset Pan 1"}));
  EXPECT_EQ(describe(EffectKind::Dents),
            (V{"Scale Double 1..200 =25", "Refraction Double 0..200 =50", "Roughness Double 0..100 =10",
               "Tension Double 0..100 =10", "Quality Int 1..5 =2", "Seed Seed"}));
  // The maximum comes before the minimum, and both run from 0 to 200, so the ranges alone allow a
  // maximum below the minimum.
  EXPECT_EQ(describe(EffectKind::FrostedGlass),
            (V{"Maximum scatter radius Double 0..200 =3", "Minimum scatter radius Double 0..200 =0",
               "Smoothness Int 1..8 =2", "Seed Seed"}));
  EXPECT_EQ(describe(EffectKind::Pixelate), V{"Cell size Int 1..100 =2"});
  EXPECT_EQ(describe(EffectKind::PolarInversion),
            (V{"Amount Double -4..4 =1", "Offset Pan 2", "Edge behavior Choice Clamp Reflect Wrap =2",
               "Quality Int 1..5 =2"}));
  // Sizes below 1 are not offered, so the 0.0 and 1e-300 among the hostile cases lie outside this
  // range; Twist's size likewise stops at 0.01.
  EXPECT_EQ(describe(EffectKind::TileReflection), (V{"Angle Angle -180..180 =30", "Tile size Double 1..800 =40",
                                                     "Curvature Double -100..100 =8", "Quality Int 1..5 =2"}));
  EXPECT_EQ(describe(EffectKind::Twist),
            (V{"Amount Double -200..200 =30", "Size Double 0.01..2 =1", "Offset Pan 2", "Quality Int 1..5 =2"}));
}

// ---------------------------------------------------------------------------

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Infinity and nan fail in different ways, so the cases below use both. An ordinary clamp stops
// infinity at a bound, but each ordered comparison with nan is false, so nan can pass through
// unchanged. Converting either to an integer is undefined behaviour in C++.
constexpr double inf = std::numeric_limits<double>::infinity();

class HostileValues : public testing::TestWithParam<EffectCase> {};

// Values no dialog offers (they can only come from elsewhere) still render,
// promptly, to a surface of the rectangle's size.
TEST_P(HostileValues, RenderCompletes) {
  const EffectCase& c = GetParam();
  // The small source keeps the necessary work short, so a slow case points to a radius, count or
  // size taken at face value. Nothing here measures time: a loop that runs away shows as a test
  // that does not end.
  const Surface src = test::random_surface(13, 11, 61);
  // The rectangle leaves 2 columns free on the left and right of the 13 by 11 source, 1 row above
  // and 2 below. Its size differs from the source's, so the checks tell an output sized by the
  // rectangle from one sized by the source.
  const test::Rendered r = render_case(c, src, test::RenderArgs().over({2, 1, 9, 8}));
  const Surface& out = r.surface();
  EXPECT_EQ(out.width(), 9u);
  EXPECT_EQ(out.height(), 8u);
}

// Values are picked for how arithmetic breaks on them. int_min has no positive counterpart, so
// negating it overflows; 1e300 is finite but its square is infinite; 1e-300 is not zero but its
// square is; a size of 0.0 invites a division by zero. The largest uint32 lies far past
// PolarInversion's three options, and adding one to it wraps to 0. Some lists are shorter than
// others for the same effect, such as three values for mandelbrot_zoom_pole against five for
// mandelbrot_max.
INSTANTIATE_TEST_SUITE_P(
    Effects, HostileValues,
    testing::Values(
        EffectCase{"ink_sketch_min", EffectKind::InkSketch, {int_min, int_min}},
        EffectCase{"ink_sketch_max", EffectKind::InkSketch, {int_max, int_max}},
        EffectCase{"unfocus_max", EffectKind::UnfocusBlur, {int_max}},
        EffectCase{"unfocus_nan", EffectKind::UnfocusBlur, {nan}},
        EffectCase{"surface_blur_max", EffectKind::SurfaceBlur, {int_max, int_max}},
        EffectCase{"surface_blur_min", EffectKind::SurfaceBlur, {int_min, int_min}},
        EffectCase{"zoom_blur_max", EffectKind::ZoomBlur, {int_max, VectorValue{inf, -inf}}},
        EffectCase{"zoom_blur_min", EffectKind::ZoomBlur, {int_min, VectorValue{nan, 1e300}}},
        EffectCase{"radial_blur_inf", EffectKind::RadialBlur, {inf, VectorValue{-inf, nan}, int_max}},
        EffectCase{"radial_blur_nan", EffectKind::RadialBlur, {nan, VectorValue{1e300, -1e300}, int_min}},
        EffectCase{"radial_blur_negative", EffectKind::RadialBlur, {-1e9, VectorValue{0, 0}, std::int32_t{0}}},
        EffectCase{"motion_blur_max", EffectKind::MotionBlur, {inf, true, int_max}},
        EffectCase{"motion_blur_min", EffectKind::MotionBlur, {nan, false, int_min}},
        EffectCase{"fragment_max", EffectKind::FragmentBlur, {int_max, int_max, inf}},
        EffectCase{"fragment_min", EffectKind::FragmentBlur, {int_min, int_min, nan}},
        EffectCase{"mandelbrot_max", EffectKind::MandelbrotFractal, {int_max, inf, inf, int_max, true}},
        EffectCase{"mandelbrot_min", EffectKind::MandelbrotFractal, {int_min, -inf, nan, int_min, false}},
        EffectCase{"mandelbrot_zoom_pole", EffectKind::MandelbrotFractal, {std::int32_t{1}, -0.05, 0.0}},
        EffectCase{"mandelbrot_nan_zoom", EffectKind::MandelbrotFractal, {std::int32_t{0}, nan, 0.0}},
        EffectCase{"julia_inf", EffectKind::JuliaFractal, {inf, inf, -inf, int_max}},
        EffectCase{"julia_nan", EffectKind::JuliaFractal, {nan, nan, nan, int_min}},
        EffectCase{"julia_zero_zoom", EffectKind::JuliaFractal, {-4.0, 0.0, 0.0, std::int32_t{0}}},
        EffectCase{"clouds_max", EffectKind::Clouds, {int_max, inf, ChoiceValue{99}, int_max}},
        EffectCase{"clouds_nan", EffectKind::Clouds, {std::int32_t{1}, nan, ChoiceValue{3}, int_min}},
        EffectCase{"clouds_min", EffectKind::Clouds, {int_min, -inf, ChoiceValue{0}, std::int32_t{-1}}},
        EffectCase{"vignette_inf", EffectKind::Vignette, {VectorValue{inf, -inf}, inf, inf}},
        EffectCase{"vignette_nan", EffectKind::Vignette, {VectorValue{nan, nan}, nan, nan}},
        EffectCase{"vignette_zero_radius", EffectKind::Vignette, {VectorValue{0, 0}, 0.0, -3.0}},
        EffectCase{"soften_portrait_max", EffectKind::SoftenPortrait, {int_max, int_max, int_max}},
        EffectCase{"soften_portrait_min", EffectKind::SoftenPortrait, {int_min, int_min, int_min}},
        EffectCase{"glow_max", EffectKind::Glow, {int_max, int_max, int_max}},
        EffectCase{"glow_min", EffectKind::Glow, {int_min, int_min, int_min}},
        EffectCase{"sharpen_max", EffectKind::Sharpen, {int_max}},
        EffectCase{"sharpen_min", EffectKind::Sharpen, {int_min}},
        EffectCase{"red_eye", EffectKind::RedEyeRemoval, {int_min, int_max}},
        EffectCase{"add_noise_max", EffectKind::AddNoise, {int_max, int_max, inf, int_min}},
        EffectCase{"add_noise_nan", EffectKind::AddNoise, {int_min, int_min, nan, std::int32_t{0}}},
        EffectCase{
            "add_noise_huge_coverage", EffectKind::AddNoise, {std::int32_t{100}, std::int32_t{400}, 1e308, int_max}},
        EffectCase{"median_max", EffectKind::Median, {int_max, int_max}},
        EffectCase{"median_min", EffectKind::Median, {int_min, int_min}},
        EffectCase{"reduce_noise_max", EffectKind::ReduceNoise, {int_max, inf}},
        EffectCase{"reduce_noise_nan", EffectKind::ReduceNoise, {std::int32_t{-1}, nan}},
        EffectCase{"reduce_noise_minus_inf", EffectKind::ReduceNoise, {std::int32_t{5}, -inf}},
        EffectCase{"edge_detect_nan", EffectKind::EdgeDetect, {nan}},
        EffectCase{"edge_detect_inf", EffectKind::EdgeDetect, {inf}},
        EffectCase{"emboss_nan", EffectKind::Emboss, {nan}}, EffectCase{"emboss_huge", EffectKind::Emboss, {1e300}},
        EffectCase{"relief_inf", EffectKind::Relief, {-inf}},
        EffectCase{"outline_max", EffectKind::Outline, {int_max, int_max}},
        EffectCase{"outline_min", EffectKind::Outline, {int_min, int_min}},
        EffectCase{"bulge_nan_offset", EffectKind::Bulge, {int_max, VectorValue{nan, inf}}},
        EffectCase{"bulge_huge_offset", EffectKind::Bulge, {int_min, VectorValue{1e300, -1e300}}},
        EffectCase{"dents_zero_scale", EffectKind::Dents, {0.0, 1e300, 1e300, inf, int_max, int_min}},
        EffectCase{"dents_nan", EffectKind::Dents, {nan, nan, nan, nan, int_min, std::int32_t{0}}},
        EffectCase{"dents_inf", EffectKind::Dents, {inf, -inf, nan, -1e300, std::int32_t{3}, std::int32_t{1}}},
        EffectCase{"dents_tiny_scale", EffectKind::Dents, {1e-300, 50.0, 1e6, 10.0, std::int32_t{2}, std::int32_t{0}}},
        EffectCase{"frosted_glass_inf", EffectKind::FrostedGlass, {inf, -inf, int_max, int_min}},
        EffectCase{"frosted_glass_nan", EffectKind::FrostedGlass, {nan, nan, std::int32_t{3}, std::int32_t{1}}},
        EffectCase{"frosted_glass_huge", EffectKind::FrostedGlass, {1e300, 0.0, std::int32_t{8}, std::int32_t{2}}},
        EffectCase{"pixelate_max", EffectKind::Pixelate, {int_max}},
        EffectCase{"pixelate_min", EffectKind::Pixelate, {int_min}},
        EffectCase{"polar_reflect_inf", EffectKind::PolarInversion, {inf, VectorValue{}, ChoiceValue{1}, int_max}},
        EffectCase{"polar_reflect_nan",
                   EffectKind::PolarInversion,
                   {nan, VectorValue{nan, nan}, ChoiceValue{1}, std::int32_t{2}}},
        EffectCase{
            "polar_reflect_far", EffectKind::PolarInversion, {1e30, VectorValue{}, ChoiceValue{1}, std::int32_t{5}}},
        EffectCase{"polar_clamp_huge_offset",
                   EffectKind::PolarInversion,
                   {-4.0, VectorValue{1e300, -1e300}, ChoiceValue{0}, int_min}},
        EffectCase{"polar_choice_past_list",
                   EffectKind::PolarInversion,
                   {1.0, VectorValue{}, ChoiceValue{std::numeric_limits<std::uint32_t>::max()}, std::int32_t{2}}},
        EffectCase{"tile_zero_size", EffectKind::TileReflection, {nan, 0.0, inf, int_max}},
        EffectCase{"tile_inf", EffectKind::TileReflection, {inf, -inf, nan, std::int32_t{2}}},
        EffectCase{"tile_huge", EffectKind::TileReflection, {1e300, 1e-300, 1e300, std::int32_t{5}}},
        EffectCase{"twist_nan", EffectKind::Twist, {nan, 0.0, VectorValue{inf, nan}, int_max}},
        EffectCase{"twist_inf", EffectKind::Twist, {inf, inf, VectorValue{}, std::int32_t{2}}},
        EffectCase{"twist_huge", EffectKind::Twist, {1e300, 1e-300, VectorValue{1e300, 1e300}, std::int32_t{5}}},
        EffectCase{"twist_negative_size", EffectKind::Twist, {-200.0, -1.0, VectorValue{}, int_min}}),
    [](const testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kyr_effects
