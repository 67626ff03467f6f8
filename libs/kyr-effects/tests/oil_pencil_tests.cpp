#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "kyr_effects/levels.hpp"
#include "pixel_cases.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using test::gray;
using test::int_max;
using test::int_min;
using test::random_surface;
using test::render;
using test::with_pixel;

Surface row_of(std::initializer_list<ColorBgra> pixels) {
  Surface s(static_cast<std::uint32_t>(pixels.size()), 1);
  std::ranges::copy(pixels, s.pixels_mut().begin());
  return s;
}

Surface transparent_copy(Surface s) {
  for (ColorBgra& p : s.pixels_mut()) p.a = 0;
  return s;
}

TEST(Artistic, ParameterLists) {
  struct Expected {
    EffectKind kind;
    std::string label;
    std::int32_t min, max, default_value;
  };
  const std::vector<Expected> expected{{EffectKind::PencilSketch, "Pencil tip size", 1, 20, 2},
                                       {EffectKind::PencilSketch, "Range", -20, 20, 0},
                                       {EffectKind::OilPainting, "Brush size", 1, 8, 3},
                                       {EffectKind::OilPainting, "Coarseness", 3, 255, 50}};
  for (const EffectKind kind : {EffectKind::PencilSketch, EffectKind::OilPainting}) {
    const std::vector<ParamSpec> specs = effect_by_id(kind).params();
    ASSERT_EQ(specs.size(), 2u);
    std::size_t i = 0;
    for (const Expected& e : expected) {
      if (e.kind != kind) continue;
      EXPECT_EQ(specs[i].label, e.label);
      const auto* p = std::get_if<IntParam>(&specs[i].kind);
      ASSERT_NE(p, nullptr) << e.label;
      EXPECT_EQ(p->min, e.min) << e.label;
      EXPECT_EQ(p->max, e.max) << e.label;
      EXPECT_EQ(p->default_value, e.default_value) << e.label;
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------
// Worked values: a small source and the whole expected result.

struct ImageCase {
  const char* name;
  EffectKind kind;
  std::vector<ParamValue> values;
  Surface source;
  Surface expected;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ArtisticValues : public testing::TestWithParam<ImageCase> {};

TEST_P(ArtisticValues, RenderTheWholeImage) {
  const ImageCase& c = GetParam();
  EXPECT_EQ(render(c.kind, c.source, c.values).surface(), c.expected);
}

using V = std::vector<ParamValue>;

const Surface noise = random_surface(9, 7, 21);

INSTANTIATE_TEST_SUITE_P(
    Cases, ArtisticValues,
    testing::Values(
        // An opaque gray whose blur is the same gray dodges to white, black included.
        ImageCase{"pencil_uniform_gray_is_white", EffectKind::PencilSketch, V{2, 0}, Surface::filled(6, 5, gray(90)),
                  Surface::filled(6, 5, gray(255))},
        ImageCase{"pencil_uniform_black_is_white", EffectKind::PencilSketch, V{3, 0}, Surface::filled(6, 5, gray(0)),
                  Surface::filled(6, 5, gray(255))},
        // The range tone-maps the blur first: 100 becomes 126, whose inverse 129
        // dodges 100 to 255 · 100 / 126.
        ImageCase{"pencil_range", EffectKind::PencilSketch, V{2, 20}, Surface::filled(4, 3, gray(100)),
                  Surface::filled(4, 3, gray(202))},
        ImageCase{"pencil_range_dark", EffectKind::PencilSketch, V{2, 20}, Surface::filled(4, 3, gray(10)),
                  Surface::filled(4, 3, gray(47))},
        // Range −100 is contrast 100, the threshold table: 250 − 100 > 127 maps
        // the blur to white, whose inverse is black.
        ImageCase{"pencil_threshold_table", EffectKind::PencilSketch, V{2, -100}, Surface::filled(4, 3, gray(250)),
                  Surface::filled(4, 3, gray(250))},
        ImageCase{"pencil_transparent_stays_transparent", EffectKind::PencilSketch, V{3, 5},
                  transparent_copy(random_surface(7, 4, 22)), Surface(7, 4)},
        // Classes by exact luma: every window holds three different classes,
        // so the tie goes to the darkest.
        ImageCase{"oil_coarseness_255_tie_picks_darker", EffectKind::OilPainting, V{1, 255},
                  row_of({gray(10), gray(20), gray(21), gray(255)}), row_of({gray(10), gray(10), gray(20), gray(21)})},
        // Four classes 0 … 3: the three darks share class 0, white is class 3.
        ImageCase{"oil_coarseness_3", EffectKind::OilPainting, V{1, 3},
                  row_of({gray(10), gray(20), gray(21), gray(255)}), row_of({gray(15), gray(17), gray(20), gray(21)})},
        // Out-of-range coarseness is clamped to 3 … 255.
        ImageCase{"oil_coarseness_below_range", EffectKind::OilPainting, V{1, int_min},
                  row_of({gray(10), gray(20), gray(21), gray(255)}), row_of({gray(15), gray(17), gray(20), gray(21)})},
        ImageCase{"oil_coarseness_above_range", EffectKind::OilPainting, V{1, 1000},
                  row_of({gray(10), gray(20), gray(21), gray(255)}), row_of({gray(10), gray(10), gray(20), gray(21)})},
        // Alpha is averaged like the colour channels.
        ImageCase{"oil_alpha_averaged", EffectKind::OilPainting, V{2, 50},
                  row_of({{100, 100, 100, 255}, {100, 100, 100, 0}, {100, 100, 100, 1}}),
                  row_of({{100, 100, 100, 85}, {100, 100, 100, 85}, {100, 100, 100, 85}})},
        ImageCase{"oil_size_0_copies", EffectKind::OilPainting, V{0, 50}, noise, noise},
        ImageCase{"oil_negative_size_is_empty", EffectKind::OilPainting, V{-1, 50}, noise, Surface(9, 7)},
        ImageCase{"oil_one_pixel", EffectKind::OilPainting, V{3, 50}, row_of({{1, 2, 3, 4}}), row_of({{1, 2, 3, 4}})},
        ImageCase{"oil_one_pixel_huge_size", EffectKind::OilPainting, V{int_max, 255}, row_of({{1, 2, 3, 4}}),
                  row_of({{1, 2, 3, 4}})},
        // At the corner only the part of the window inside the source counts:
        // two darks and two lights tie there, and the darker class wins.
        ImageCase{"oil_corner", EffectKind::OilPainting, V{1, 255},
                  with_pixel(with_pixel(Surface::filled(4, 4, gray(200)), 1, 0, gray(40)), 0, 1, gray(40)),
                  with_pixel(Surface::filled(4, 4, gray(200)), 0, 0, gray(40))}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Pencil Sketch

TEST(PencilSketch, LinesOnlyWhereThePixelIsDarkerThanItsSurroundings) {
  const Surface src = with_pixel(Surface::filled(9, 9, gray(200)), 4, 4, gray(40));
  const Surface out = render(EffectKind::PencilSketch, src, {2, 0}).surface();
  EXPECT_LT(out.at(4, 4).r, 100);
  // The dot darkens its neighbours' blur, so they come out white.
  for (const auto& [x, y] : {std::pair{3, 4}, {5, 4}, {4, 3}, {4, 5}, {0, 0}, {8, 8}})
    EXPECT_EQ(out.at(x, y), gray(255)) << x << "," << y;
}

TEST(PencilSketch, HalfTransparentUniformArea) {
  // The blur of this area is (198, 99, 49, 64); source and blur each cover a
  // part of the pixel, and the part both cover takes the dodge.
  const Surface src = Surface::filled(16, 16, {200, 100, 50, 128});
  for (const std::int32_t tip : {1, 2}) {
    const Surface out = render(EffectKind::PencilSketch, src, {tip, 0}).surface();
    EXPECT_EQ(out.at(8, 8), gray(140, 160)) << tip;
  }
}

TEST(PencilSketch, TipLargerThanTheImage) {
  const Surface src = random_surface(3, 2, 23);
  const test::Rendered whole = render(EffectKind::PencilSketch, src, {20, 0});
  EXPECT_EQ(whole.surface().width(), 3u);
  EXPECT_EQ(whole.surface().height(), 2u);
  EXPECT_EQ(whole.rows_counted, 2u);
  // Tips beyond the largest blur radius, and the most negative range, still render.
  EXPECT_EQ(render(EffectKind::PencilSketch, src, {int_max, int_min}).surface().width(), 3u);
  EXPECT_EQ(render(EffectKind::PencilSketch, src, {int_min, int_max}).surface().width(), 3u);
}

// ---------------------------------------------------------------------------
// Oil Painting

// The window definition pixel by pixel, as the oracle for the sliding window.
ColorBgra oil_pixel(const Surface& src, std::int64_t x, std::int64_t y, std::int64_t radius, std::uint32_t levels) {
  std::vector<std::uint64_t> count(256, 0);
  std::vector<std::array<std::uint64_t, 4>> sums(256, {0, 0, 0, 0});
  const std::int64_t w = src.width(), h = src.height();
  for (std::int64_t row = std::max<std::int64_t>(y - radius, 0); row < std::min(y + radius + 1, h); ++row) {
    for (std::int64_t col = std::max<std::int64_t>(x - radius, 0); col < std::min(x + radius + 1, w); ++col) {
      const ColorBgra p = src.at(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row));
      const std::uint32_t t = luma(p.b, p.g, p.r) * levels + 128, c = (t + (t >> 8)) >> 8;
      ++count[c];
      sums[c][0] += p.b, sums[c][1] += p.g, sums[c][2] += p.r, sums[c][3] += p.a;
    }
  }
  const std::size_t best = static_cast<std::size_t>(std::ranges::max_element(count) - count.begin());
  if (count[best] == 0) return {};
  const auto mean = [&](int i) { return static_cast<std::uint8_t>(sums[best][i] / count[best]); };
  return {mean(0), mean(1), mean(2), mean(3)};
}

TEST(OilPainting, SlidingWindowMatchesTheWindowDefinition) {
  const Surface src = random_surface(23, 17, 25);
  for (const auto& [radius, levels] : {std::pair{2, 50}, {5, 255}, {8, 3}}) {
    const Surface out = render(EffectKind::OilPainting, src, {radius, levels}).surface();
    for (std::uint32_t y = 0; y < src.height(); ++y)
      for (std::uint32_t x = 0; x < src.width(); ++x)
        ASSERT_EQ(out.at(x, y), oil_pixel(src, x, y, radius, levels)) << x << "," << y << " radius " << radius;
  }
  // Windows of more than 65,535 pixels take 64-bit sums and integer division.
  const Surface wide = random_surface(260, 260, 26);
  const Surface out = render(EffectKind::OilPainting, wide, {130, 200}).surface();
  for (const auto& [x, y] : {std::pair{0u, 0u}, {259u, 0u}, {130u, 130u}, {7u, 200u}, {259u, 259u}})
    EXPECT_EQ(out.at(x, y), oil_pixel(wide, x, y, 130, 200)) << x << "," << y;
}

TEST(OilPainting, SizesPastTheImageSeeTheWholeImage) {
  const Surface src = random_surface(5, 4, 24);
  const Surface ten = render(EffectKind::OilPainting, src, {10, 40}).surface();
  EXPECT_EQ(render(EffectKind::OilPainting, src, {int_max, 40}).surface(), ten);
  EXPECT_EQ(render(EffectKind::OilPainting, src, {5, 40}).surface(), ten);
  for (const ColorBgra p : ten.pixels()) EXPECT_EQ(p, ten.at(0, 0));
}

TEST(OilPainting, ChoosesTheMostFrequentClassAndAveragesIt) {
  // A 3 × 3 window: five pixels of one dark class, four of one light class.
  Surface src = Surface::filled(3, 3, {200, 210, 220, 255});
  for (const auto& [x, y, v] : {std::tuple{0u, 0u, 10}, {2u, 0u, 12}, {1u, 1u, 14}, {0u, 2u, 16}, {2u, 2u, 18}})
    src.row_mut(y)[x] = gray(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(250 + v / 4));
  const Surface out = render(EffectKind::OilPainting, src, {1, 3}).surface();
  EXPECT_EQ(out.at(1, 1), (ColorBgra{14, 14, 14, 253}));
}

}  // namespace
}  // namespace kyr_effects
