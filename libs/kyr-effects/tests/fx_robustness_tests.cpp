// Tiling and thread-count invariance and hostile parameter values for the
// blurs, render, photo and artistic effects built on the shared frame.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <limits>

#include "support.hpp"

namespace kyr_effects {
namespace {

// One named effect with its parameter values. The name becomes the test's suffix, so within a
// suite it must be unique and made of letters, digits and underscores only.
struct EffectCase {
  const char* name;
  EffectKind kind;
  // Values go by position, and a list may stop early: `mandelbrot_zoom_pole` gives three where
  // `mandelbrot_max` gives five.
  std::vector<ParamValue> values;  // empty: the defaults
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `EffectCase`. Without it a failure would print the struct's raw bytes.
void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

// The defaults are taken from the effect's own parameter list, so cases with an empty list follow
// any change to it.
std::vector<ParamValue> values_of(const EffectCase& c) {
  return c.values.empty() ? default_param_values(effect_by_id(c.kind).params()) : c.values;
}

// The colours are fixed here so that renders compared with each other differ only in rectangle or
// thread count. A rectangle set by the caller through `over` stays in `args`.
test::Rendered render_case(const EffectCase& c, const Surface& src, test::RenderArgs args = {}) {
  return test::render(c.kind, src, values_of(c), args.colours({20, 40, 60, 255}, {250, 200, 150, 255}));
}

// Holds no state; a separate fixture type gives this suite its own list of cases, apart from the
// hostile ones.
class BlurAndRenderTiling : public testing::TestWithParam<EffectCase> {};

// Four quadrants rendered apart and put together give the whole render, and
// one thread gives what all of them give.
TEST_P(BlurAndRenderTiling, QuadrantsAndThreadCountsGiveTheSamePixels) {
  const EffectCase& c = GetParam();
  // Odd sides keep the quadrants from being equal, and noise makes a pixel read from the wrong
  // place likely to show.
  const Surface src = test::random_surface(57, 43, 60);
  const Surface whole = render_case(c, src).surface();
  Surface joined(57, 43);
  // Widths 29 + 28 = 57 and heights 21 + 22 = 43, so the four rectangles cover the surface once
  // with no gap or overlap. Each render still receives the full source, so a blur can read across
  // the seams, and returns a surface of the quadrant's size that is pasted at its origin.
  for (const RectI q : {RectI{0, 0, 29, 21}, RectI{29, 0, 28, 21}, RectI{0, 21, 29, 22}, RectI{29, 21, 28, 22}})
    joined.paste(render_case(c, src, test::RenderArgs().over(q)).surface(), q.x, q.y);
  EXPECT_EQ(joined, whole);

  // An arena of concurrency 1 keeps its only place for the calling thread, so TBB work started
  // inside `execute` gets no helpers.
  tbb::task_arena single(1);
  Surface alone;
  // `execute` returns only when the lambda has finished, so `alone` is complete before it is
  // compared.
  single.execute([&] { alone = render_case(c, src).surface(); });
  EXPECT_EQ(alone, whole);
}

// Clouds appears twice with different choice values, under two names because the names must not
// repeat. The literals carry the kind of each value: `std::int32_t{50}` is an integer parameter,
// 30.0 a floating-point one.
INSTANTIATE_TEST_SUITE_P(
    Effects, BlurAndRenderTiling,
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
        EffectCase{"glow", EffectKind::Glow, {}}),
    [](const testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

// Ordered comparisons with NaN are false, so a clamp built from them may let it through; that is
// why it is tried apart from the infinities. Within this namespace the name hides the C library
// function `nan`.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Converting an infinity to an integer type is undefined in C++, so an effect has to limit the
// value before it does so.
constexpr double inf = std::numeric_limits<double>::infinity();
// Has no positive counterpart: negating it, or taking its absolute value, overflows 32 bits.
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
// Adding even 1 overflows, as would a size computed as 2 · radius + 1.
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// Separate from the tiling fixture, so these cases are not also run through the quadrant
// comparison.
class HostileValues : public testing::TestWithParam<EffectCase> {};

// Values no dialog offers (they can only come from elsewhere) still render,
// promptly, to a surface of the rectangle's size.
TEST_P(HostileValues, RenderCompletes) {
  const EffectCase& c = GetParam();
  const Surface src = test::random_surface(13, 11, 61);
  // Columns 2 to 10 and rows 1 to 8 of a 13 × 11 source, so there are source pixels beyond each
  // side of the rectangle. Naming the result keeps it alive while `out` is in use.
  const test::Rendered r = render_case(c, src, test::RenderArgs().over({2, 1, 9, 8}));
  const Surface& out = r.surface();
  // Only the size is checked, and it must be the rectangle's 9 × 8, not the source's 13 × 11. The
  // pixels for such values are left open.
  EXPECT_EQ(out.width(), 9u);
  EXPECT_EQ(out.height(), 8u);
}

// Each case is a test of its own, so a crash or hang points to one effect and one set of values.
// Besides the limits there are finite extremes: 1e300 is beyond the range of a float, and its
// square is beyond that of a double. `UnfocusBlur` gets an integer in one case and a double in the
// other at the same position, so a value of another kind than the parameter's is covered as well.
INSTANTIATE_TEST_SUITE_P(
    Effects, HostileValues,
    testing::Values(EffectCase{"ink_sketch_min", EffectKind::InkSketch, {int_min, int_min}},
                    EffectCase{"ink_sketch_max", EffectKind::InkSketch, {int_max, int_max}},
                    EffectCase{"unfocus_max", EffectKind::UnfocusBlur, {int_max}},
                    EffectCase{"unfocus_nan", EffectKind::UnfocusBlur, {nan}},
                    EffectCase{"surface_blur_max", EffectKind::SurfaceBlur, {int_max, int_max}},
                    EffectCase{"surface_blur_min", EffectKind::SurfaceBlur, {int_min, int_min}},
                    EffectCase{"zoom_blur_max", EffectKind::ZoomBlur, {int_max, VectorValue{inf, -inf}}},
                    EffectCase{"zoom_blur_min", EffectKind::ZoomBlur, {int_min, VectorValue{nan, 1e300}}},
                    EffectCase{"radial_blur_inf", EffectKind::RadialBlur, {inf, VectorValue{-inf, nan}, int_max}},
                    EffectCase{"radial_blur_nan", EffectKind::RadialBlur, {nan, VectorValue{1e300, -1e300}, int_min}},
                    EffectCase{
                        "radial_blur_negative", EffectKind::RadialBlur, {-1e9, VectorValue{0, 0}, std::int32_t{0}}},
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
                    EffectCase{"glow_min", EffectKind::Glow, {int_min, int_min, int_min}}),
    [](const testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kyr_effects
