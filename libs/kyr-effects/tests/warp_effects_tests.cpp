#include <gtest/gtest.h>

#include <cmath>

#include "distort_sampling.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using detail::EdgeMode;
using test::random_surface;
using test::render;

std::vector<ParamValue> polar(double amount, VectorValue offset, ParamValue edge, std::int32_t quality) {
  return {amount, offset, edge, quality};
}

std::vector<ParamValue> tiles(double angle, double size, double curvature, std::int32_t quality) {
  return {angle, size, curvature, quality};
}

std::vector<ParamValue> twist(double amount, double size, VectorValue offset, std::int32_t quality) {
  return {amount, size, offset, quality};
}

Surface opaque_random(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Surface s = random_surface(w, h, seed);
  for (ColorBgra& p : s.pixels_mut()) p.a = 255;
  return s;
}

// Whether every channel of a and b differs by at most one level.
bool within_one(const Surface& a, const Surface& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (std::size_t i = 0; i < a.pixels().size(); ++i) {
    const ColorBgra p = a.pixels()[i], q = b.pixels()[i];
    for (const auto& [u, v] : {std::pair{p.b, q.b}, {p.g, q.g}, {p.r, q.r}, {p.a, q.a}})
      if (std::abs(u - v) > 1) return false;
  }
  return true;
}

TEST(PolarInversion, AmountZeroSamplesEveryPixelAtItsOwnPosition) {
  Surface src = random_surface(40, 30, 31);
  src.row_mut(2)[3].a = 0;
  const Surface out = render(EffectKind::PolarInversion, src, polar(0, {}, ChoiceValue{2}, 1)).surface();
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      if (x == 20 && y == 15) continue;  // the centre has no finite mapped position
      const ColorBgra p = src.at(x, y);
      ASSERT_EQ(out.at(x, y), p.a == 0 ? ColorBgra{} : p) << x << "," << y;
    }
}

TEST(PolarInversion, InsideAndOutsideOfTheCircleSwap) {
  const Surface src = random_surface(40, 40, 32);
  // √r2 = 20 around (20, 20): the pixel at distance 10 samples distance 40.
  for (std::uint32_t mode = 0; mode < 3; ++mode) {
    const Surface out = render(EffectKind::PolarInversion, src, polar(1, {}, ChoiceValue{mode}, 1)).surface();
    EXPECT_EQ(out.at(30, 20), detail::sample_with_edge(src, 60, 20, static_cast<EdgeMode>(mode))) << mode;
    EXPECT_EQ(out.at(20, 10), detail::sample_with_edge(src, 20, -20, static_cast<EdgeMode>(mode))) << mode;
    // On the circle a point maps onto itself.
    EXPECT_EQ(out.at(20, 0), src.at(20, 0)) << mode;
  }
}

TEST(PolarInversion, EdgeBehaviourMattersOnlyOutsideTheSource) {
  const Surface src = random_surface(40, 40, 33);
  const Surface clamp = render(EffectKind::PolarInversion, src, polar(1, {}, ChoiceValue{0}, 1)).surface();
  const Surface reflect = render(EffectKind::PolarInversion, src, polar(1, {}, ChoiceValue{1}, 1)).surface();
  const Surface wrap = render(EffectKind::PolarInversion, src, polar(1, {}, ChoiceValue{2}, 1)).surface();
  EXPECT_NE(clamp, reflect);
  EXPECT_NE(clamp, wrap);
  EXPECT_NE(reflect, wrap);
  // Just outside the circle every sample lands inside.
  for (const auto& [x, y] : {std::pair{35u, 35u}, {5u, 35u}, {35u, 5u}, {4u, 4u}}) {
    EXPECT_EQ(clamp.at(x, y), reflect.at(x, y)) << x << "," << y;
    EXPECT_EQ(clamp.at(x, y), wrap.at(x, y)) << x << "," << y;
  }
  // A value that is not a choice reads as Clamp; an index past the list as Wrap.
  EXPECT_EQ(render(EffectKind::PolarInversion, src, polar(1, {}, 2.0, 1)).surface(), clamp);
  EXPECT_EQ(render(EffectKind::PolarInversion, src, polar(1, {}, ChoiceValue{9}, 1)).surface(), wrap);
}

TEST(PolarInversion, CentreFollowsTheSelection) {
  const Surface src = random_surface(40, 40, 34);
  const auto values = polar(1, {0.2, -0.3}, ChoiceValue{2}, 2);
  const Surface whole = render(EffectKind::PolarInversion, src, values).surface();
  EXPECT_NE(render(EffectKind::PolarInversion, src, values, test::RenderArgs().selecting({5, 10, 20, 20})).surface(),
            whole);
  // An offset of (1, 1) puts the centre on the bounds' bottom-right corner.
  const Surface cornered = render(EffectKind::PolarInversion, src, polar(1, {1, 1}, ChoiceValue{1}, 1),
                                  test::RenderArgs().selecting({0, 0, 20, 20}))
                               .surface();
  EXPECT_EQ(cornered.at(30, 20), detail::sample_with_edge(src, 30, 20, EdgeMode::Reflect));
}

// Opaque white columns between transparent ones: a sample offset sideways by
// ox keeps about 1 − |ox| of the alpha, so the averaged alpha shows how many
// samples a pixel took and where.
Surface striped() {
  Surface s(24, 24);
  for (std::uint32_t y = 0; y < 24; ++y)
    for (std::uint32_t x = 0; x < 24; x += 2) s.row_mut(y)[x] = {255, 255, 255, 255};
  return s;
}

TEST(WarpEffects, QualityChoosesTheSampleGrid) {
  const Surface src = striped();
  const auto alpha_at = [&](EffectKind effect, const std::vector<ParamValue>& values) {
    return render(effect, src, values).surface().at(10, 13).a;
  };
  // Quality 1: one sample at the pixel itself.
  EXPECT_GE(alpha_at(EffectKind::TileReflection, tiles(0, 40, 0, 1)), 254);
  EXPECT_GE(alpha_at(EffectKind::Twist, twist(0, 1, {}, 1)), 254);
  EXPECT_EQ(alpha_at(EffectKind::PolarInversion, polar(0, {}, ChoiceValue{0}, 1)), 255);
  // Quality 2: 4 samples for Twist and Polar Inversion (mean |ox| = 0.2), 9 for
  // Tile Reflection (mean |ox| = 2 / 9).
  const auto near = [](int value, double expected) { return std::abs(value - expected) <= 2; };
  EXPECT_PRED2(near, alpha_at(EffectKind::Twist, twist(0, 1, {}, 2)), 255 * 0.8);
  EXPECT_PRED2(near, alpha_at(EffectKind::PolarInversion, polar(0, {}, ChoiceValue{0}, 2)), 255 * 0.8);
  EXPECT_PRED2(near, alpha_at(EffectKind::TileReflection, tiles(0, 40, 0, 2)), 255 * (1 - 2.0 / 9));
  EXPECT_PRED2(near, alpha_at(EffectKind::TileReflection, tiles(0, 40, 0, 5)),
               alpha_at(EffectKind::TileReflection, tiles(0, 40, 0, 9)));
}

TEST(TileReflection, CurvatureZeroIsTheIdentityUpToRounding) {
  const Surface src = opaque_random(50, 40, 35);
  for (const double angle : {0.0, 30.0, -120.0})
    EXPECT_TRUE(within_one(render(EffectKind::TileReflection, src, tiles(angle, 40, 0, 1)).surface(), src)) << angle;
  const Surface bent = render(EffectKind::TileReflection, src, tiles(30, 10, 8, 2)).surface();
  EXPECT_FALSE(within_one(bent, src));
  // Centred on the source, not on the selection.
  EXPECT_EQ(render(EffectKind::TileReflection, src, tiles(30, 10, 8, 2), test::RenderArgs().selecting({3, 3, 9, 9}))
                .surface(),
            bent);
}

TEST(Twist, TurnsOnlyInsideItsRadiusAroundTheSourceCentre) {
  const Surface src = opaque_random(40, 30, 36);
  EXPECT_TRUE(within_one(render(EffectKind::Twist, src, twist(0, 1, {}, 1)).surface(), src));
  const Surface out = render(EffectKind::Twist, src, twist(30, 1, {}, 1)).surface();
  // Radius size · min(W, H) / 2 = 15 around (20, 15).
  std::size_t turned = 0;
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      const ColorBgra p = out.at(x, y), q = src.at(x, y);
      const bool same = std::abs(p.b - q.b) <= 1 && std::abs(p.g - q.g) <= 1 && std::abs(p.r - q.r) <= 1;
      if (std::hypot(x - 20.0, y - 15.0) > 15.01)
        ASSERT_TRUE(same) << x << "," << y;
      else
        turned += !same;
    }
  EXPECT_GT(turned, 100u);
  EXPECT_EQ(render(EffectKind::Twist, src, twist(30, 1, {}, 1), test::RenderArgs().selecting({0, 0, 10, 10})).surface(),
            out);
}

TEST(Twist, WorkedTurnNearTheCentre) {
  // Amount 200: k = −40000, so the turn near the centre approaches −400 radians.
  const Surface src = opaque_random(40, 30, 37);
  const Surface out = render(EffectKind::Twist, src, twist(200, 1, {}, 1)).surface();
  const float d = 1;  // pixel (21, 15) from the centre (20, 15)
  const double t = 1 - (1.0 * d) * (1 / 15.0), turned = 0 + (-40000 * (t * (t * t))) / 100;
  EXPECT_NEAR(turned, -400 * (14.0 / 15) * (14.0 / 15) * (14.0 / 15), 1e-9);
  const float sx = 20 + static_cast<float>(std::cos(turned) * d), sy = 15 + static_cast<float>(std::sin(turned) * d);
  EXPECT_EQ(out.at(21, 15), detail::sample_bilinear_clamped(src, sx, sy));
}

}  // namespace
}  // namespace kyr_effects
