/*
 * Tests how a single dab becomes a coverage mask. tip_mask() takes a shape, the dab's parameters,
 * an antialiasing flag and a clip rectangle, and returns bytes together with the position of their
 * box. The first tests check edges, limits and bitmap tips at chosen pixels, and one follows the
 * outline drawn for the round tip. The last test computes the round tip afresh for each pixel of
 * the box and demands identical bytes, so a change to the rounding or the formula must be made on
 * both sides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include "kyr_brush/tip.hpp"

namespace kyr_brush {
namespace {

const TipShape round_tip{TipShape::Round{}};
const TipShape square_tip{TipShape::Square{}};
constexpr kyr_core::RectI canvas{0, 0, 100, 100};

// Returns 0 outside the box, so tests can probe pixels that were clipped or never stored.
std::uint8_t at(const PositionedMask& m, std::int32_t x, std::int32_t y) {
  if (x < m.x || y < m.y || x >= m.x + std::int32_t(m.w) || y >= m.y + std::int32_t(m.h)) return 0;
  return m.bytes[std::size_t(y - m.y) * m.w + std::size_t(x - m.x)];
}

// Takes hardness before angle and roundness, while TipParams ends with it. Mind the order when
// passing more than a size.
TipParams dab(float x, float y, float size, float hardness = 1, float angle = 0, float roundness = 1) {
  return {{x, y}, 0, size, angle, roundness, hardness};
}

// A bitmap whose halved levels all differ from each other.
TipImage patterned(std::uint32_t w, std::uint32_t h) {
  // Widening one factor first makes the product size_t, so it isn't computed in 32 bits.
  std::vector<std::uint8_t> pixels(std::size_t{w} * h);
  // Takes bits 24 to 31 of the product, which scatters neighbouring values: pixels 0, 1 and 2
  // become 0, 158 and 60. Sampling the wrong image then shows up in the bytes.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t((i * 2654435761u) >> 24);
  return TipImage(w, h, std::move(pixels));
}

TEST(TipMask, NothingToDraw) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Zero, negative and non-finite sizes, non-finite positions and a dab far off the canvas. The
  // non-finite ones have to be caught before the box is worked out, because converting NaN or
  // infinity to an integer is undefined.
  const TipParams cases[] = {dab(50, 50, 0), dab(50, 50, -3), dab(50, 50, nan), dab(50, 50, inf),
                             dab(inf, 50, 10), dab(50, nan, 10), dab(500, 500, 10)};
  for (const TipParams& p : cases) {
    const PositionedMask m = tip_mask(round_tip, p, true, canvas);
    EXPECT_TRUE(m.is_empty());
    EXPECT_TRUE(m.bytes.empty());
  }
}

TEST(TipMask, SubPixelDabIsOnePixelAtLowerStrength) {
  // The dab is drawn one pixel wide and scaled by its size. It is centred on pixel (10, 10), so
  // the neighbour's centre is a full pixel away and gets nothing.
  const PositionedMask m = tip_mask(round_tip, dab(10.5f, 10.5f, 0.5f), true, canvas);
  EXPECT_EQ(at(m, 10, 10), 128);  // 0.5 · 255 rounded half away from zero
  EXPECT_EQ(at(m, 11, 10), 0);
}

TEST(TipMask, HardRoundTip) {
  const PositionedMask aa = tip_mask(round_tip, dab(50, 50, 10), true, canvas);
  // Box: ±(5 + 1) around the centre.
  EXPECT_EQ(aa.rect(), (kyr_core::RectI{44, 44, 12, 12}));
  EXPECT_EQ(at(aa, 49, 49), 255);
  EXPECT_EQ(at(aa, 46, 50), 255);
  int partial = 0;
  double total = 0;
  for (const std::uint8_t b : aa.bytes) {
    partial += b > 0 && b < 255;
    // Adding up the coverage gives the painted area, here π × 5². This catches a rim that is
    // shifted in or out as a whole, which single pixels might not show.
    total += b / 255.0;
  }
  EXPECT_GT(partial, 8);
  EXPECT_NEAR(total, 3.14159 * 25, 1.0);  // the disc's area

  const PositionedMask hard = tip_mask(round_tip, dab(50, 50, 10), false, canvas);
  for (std::size_t i = 0; i < hard.bytes.size(); ++i) {
    EXPECT_TRUE(hard.bytes[i] == 0 || hard.bytes[i] == 255);
    // Without antialiasing a pixel is on from half coverage, and 127.5 rounds to 128 in the smooth
    // mask. Comparing by index relies on both masks having the same box.
    EXPECT_EQ(hard.bytes[i], aa.bytes[i] >= 128 ? 255 : 0) << i;
  }
}

TEST(TipMask, SoftRims) {
  // Hardness 0: falls steadily from the centre to nothing at the rim.
  const PositionedMask soft = tip_mask(round_tip, dab(50, 50, 40, 0), true, canvas);
  std::uint8_t previous = 255;
  for (int x = 50; x < 72; ++x) {
    EXPECT_LE(at(soft, x, 50), previous) << x;
    previous = at(soft, x, 50);
  }
  EXPECT_GT(at(soft, 50, 50), 250);
  // The smoothstep t²(3 − 2t) gives about 0.0018 here, or 0.46 of a byte step, which rounds to 0.
  EXPECT_EQ(at(soft, 69, 50), 0);  // r = 19.5/20 … just inside: t = 0.025, c tiny
  EXPECT_EQ(at(soft, 75, 50), 0);
  // Hardness 0.5 keeps the inner half solid.
  const PositionedMask half = tip_mask(round_tip, dab(50, 50, 40, 0.5f), true, canvas);
  for (int x = 50; x < 59; ++x) EXPECT_EQ(at(half, x, 50), 255) << x;
  // At 12.5 of 20 pixels r is 0.625, so t = (1 − 0.625) / 0.5 = 0.75 and the smoothstep gives
  // 0.84, a byte of about 215.
  EXPECT_LT(at(half, 62, 50), 255);
  EXPECT_GT(at(half, 62, 50), 0);
}

TEST(TipMask, RoundnessHasAFloor) {
  // Centred on the middle of row 50. Roundness is raised to 0.01, which would still make the
  // half-axis just 0.1 pixels, and a second limit lifts that to 0.5.
  const PositionedMask thin = tip_mask(round_tip, dab(50, 50.5f, 20, 1, 0, 0.001f), true, canvas);
  EXPECT_EQ(thin.bytes, tip_mask(round_tip, dab(50, 50.5f, 20, 1, 0, 0.01f), true, canvas).bytes);
  // The minor half-axis stays half a pixel: one row is fully covered.
  EXPECT_EQ(at(thin, 50, 50), 255);
  EXPECT_EQ(at(thin, 50, 49), 0);
  EXPECT_EQ(at(thin, 50, 51), 0);
}

TEST(TipMask, SquareAt45DegreesIsADiamond) {
  const PositionedMask m = tip_mask(square_tip, dab(50, 50, 10, 1, 45), true, canvas);
  // Half the width and half the height, 5 each, both project onto the axes at 45 degrees, giving
  // 7.07 plus one pixel of margin. The box thus runs from floor(41.93) = 41 to ceil(58.07) = 59.
  const float e = 10 * std::sqrt(0.5f) + 1;  // (hw + hh)·0.7071… + 1
  const auto lo = std::int32_t(std::floor(50 - e)), hi = std::int32_t(std::ceil(50 + e));
  EXPECT_EQ(m.rect(), (kyr_core::RectI{lo, lo, std::uint32_t(hi - lo), std::uint32_t(hi - lo)}));
  EXPECT_EQ(at(m, 50, 50), 255);
  EXPECT_EQ(at(m, 50, 45), 255);  // the square's corner points straight up
  // This pixel centre is 0.5 across and 6.5 up. The sum of 7 is just within the diamond's reach of
  // 7.07, so the edge passes through the pixel and covers it partly.
  EXPECT_GT(at(m, 50, 43), 0);
  EXPECT_LT(at(m, 50, 43), 255);
  EXPECT_EQ(at(m, 44, 44), 0);    // the box corner lies outside the diamond
  const PositionedMask upright = tip_mask(square_tip, dab(50, 50, 10), true, canvas);
  EXPECT_EQ(at(upright, 46, 46), 255);
}

TEST(TipMask, AnimatedTipsPickAnImage) {
  const std::vector<TipImage> images{patterned(8, 4), patterned(4, 8), patterned(6, 6)};
  TipParams p = dab(50, 50, 12);
  // An index past the end wraps round: 7 modulo 3 picks image 1. The three bitmaps differ in
  // shape, so a wrong pick changes the mask.
  p.image_index = 7;
  const TipShape animated{TipShape::Animated{images, TipSelect::Incremental}};
  EXPECT_EQ(tip_mask(animated, p, true, canvas).bytes,
            tip_mask({TipShape::Image{images[1]}}, p, true, canvas).bytes);
  // With no images there is nothing to wrap the index by, so the round tip stands in.
  const TipShape empty{TipShape::Animated{{}, TipSelect::Random}};
  EXPECT_EQ(tip_mask(empty, p, true, canvas).bytes, tip_mask(round_tip, p, true, canvas).bytes);
}

TEST(TipMask, BitmapsSampleTheSmallestLevelAtLeastAsLarge) {
  const TipImage big = patterned(512, 256);
  const auto levels = big.levels();
  // Makes a tip whose full-size image is the halved level, so that drawing it shows what the big
  // tip must look like when it samples that level.
  const TipImage level1(levels[0].width, levels[0].height, levels[0].pixels);
  const TipImage level2(levels[1].width, levels[1].height, levels[1].pixels);
  struct Case {
    float size;
    const TipImage* expected;
  };
  // The widths available are 512, 256 and 128. Size 100 takes 128, size 200 takes 256 because 128
  // would have to be enlarged, and size 300 needs the full image.
  const Case cases[] = {{100, &level2}, {200, &level1}, {300, &big}};
  const kyr_core::RectI wide{0, 0, 400, 400};
  for (const Case& c : cases) {
    const TipParams p = dab(200, 200, c.size);
    EXPECT_EQ(tip_mask({TipShape::Image{big}}, p, true, wide).bytes,
              tip_mask({TipShape::Image{*c.expected}}, p, true, wide).bytes)
        << c.size;
  }
  // The longer side spans the diameter; hardness is ignored.
  const PositionedMask m = tip_mask({TipShape::Image{big}}, dab(200, 200, 100, 0), true, wide);
  EXPECT_EQ(m.w, 102u);  // 100 + one pixel each side
  // The bitmap is twice as wide as it is high, so its height is 50 plus one pixel on each side.
  EXPECT_EQ(m.h, 52u);
}

TEST(TipMask, ClippedAtTheLayerEdge) {
  const PositionedMask whole = tip_mask(round_tip, dab(50, 50, 20), true, canvas);
  // The full box would start at 3 − 11 = −8. Clipping cuts it at 0 and keeps the 14 columns up to
  // x = 13.
  const PositionedMask edge = tip_mask(round_tip, dab(3, 50, 20), true, canvas);
  EXPECT_EQ(edge.x, 0);
  EXPECT_EQ(edge.w, 3u + 11);
  // The two dabs are 47 whole pixels apart, so the pixels that remain must match exactly. An
  // offset lost in clipping would shift the image.
  for (std::int32_t y = 38; y < 62; ++y)
    for (std::int32_t x = 0; x < 14; ++x) EXPECT_EQ(at(edge, x, y), at(whole, x + 47, y)) << x << "," << y;
}

TEST(TipOutline, RoundTipIsAClosedRing) {
  // The odd position is there to be ignored: the outline is drawn around the origin, as the
  // distance check below requires, and only the size of 20 shows in it.
  const auto segments = trace_tip_outline(round_tip, dab(999, -5, 20));
  ASSERT_GT(segments.size(), 40u);
  // Keyed by exact coordinates, so two segments meet only if both compute their common end to the
  // same float values.
  std::map<std::pair<float, float>, int> ends;
  for (const OutlineSegment& s : segments) {
    for (const kyr_core::PointF p : {s.a, s.b}) {
      EXPECT_NEAR(std::hypot(p.x, p.y), 10.0f, 0.6f);
      ++ends[{p.x, p.y}];
    }
  }
  // Every end is shared by exactly two segments.
  for (const auto& [point, count] : ends) EXPECT_EQ(count, 2) << point.first << "," << point.second;
}

}  // namespace
}  // namespace kyr_brush

namespace kyr_brush {
namespace {

// The round tip's coverage of one pixel computed directly, for every pixel of
// the box: the rasteriser must agree byte for byte however it skips work.
std::uint8_t reference_round(const TipParams& p, bool antialias, std::int32_t px, std::int32_t py) {
  // Stays in float and rounds the way the mask does. Double precision here could tip a value near
  // a rounding limit to the next byte.
  const float s = p.size;
  // Below one pixel the diameter stays at 1 and the missing size turns into strength k.
  const float k = std::min(s, 1.0f), d = std::max(s, 1.0f);
  const float q = std::clamp(p.roundness, 0.01f, 1.0f);
  const float a = p.angle * std::numbers::pi_v<float> / 180.0f;
  const float cs = std::cos(a), sn = std::sin(a);
  const float hw = d / 2, hh = std::max(d * q / 2, 0.5f);
  const float dx = static_cast<float>(px) + 0.5f - p.position.x, dy = static_cast<float>(py) + 0.5f - p.position.y;
  // Turns the offset from the dab's centre back by the angle, so that u runs along the major axis
  // and v along the minor one.
  const float u = dx * cs + dy * sn, v = dy * cs - dx * sn;
  // Distance in units of the ellipse: 1 on the rim, less inside.
  const float r = std::sqrt((u / hw) * (u / hw) + (v / hh) * (v / hh));
  const float g = std::sqrt(u * u + v * v);
  // The rim lies at g / r on the ray through this pixel, so e is the distance to it along the ray,
  // negative inside. For a circle of radius 5 and a pixel at 4.5, r = 0.9 and e = −0.5, which is
  // just full coverage. The exact centre has no ray and would divide by zero.
  const float e = r == 0 ? -hw : g - g / r;
  float c = std::clamp(0.5f - e, 0.0f, 1.0f);
  // Past the hard core the coverage eases down to 0 at the rim. With hardness 0.5 and r = 0.75, t
  // is 0.5 and half is left. Near hardness 1 the fade is skipped, as its divisor would approach
  // zero.
  if (r > p.hardness && p.hardness < 0.999f) {
    const float t = std::clamp((1 - r) / (1 - p.hardness), 0.0f, 1.0f);
    c = c * (t * t * (3 - 2 * t));
  }
  const float value = k * c;
  if (!antialias) return value >= 0.5f ? 255 : 0;
  return static_cast<std::uint8_t>(std::min(std::round(value * 255.0f), 255.0f));
}

TEST(TipMask, RoundTipMatchesThePerPixelFormula) {
  // Sizes run from below one pixel to spans wide enough to have a long solid core and long empty
  // corners, where skipping work is most likely to go wrong.
  const float sizes[] = {0.7f, 1, 3.3f, 8, 17.5f, 64, 131, 256};
  const float hardnesses[] = {0, 0.5f, 0.93f, 1};
  const float angles[] = {0, 30, 90, 211};
  const float roundnesses[] = {1, 0.6f, 0.05f};
  const kyr_core::RectI wide{0, 0, 400, 400};
  for (const float size : sizes)
    for (const float hardness : hardnesses)
      for (const float angle : angles)
        for (const float roundness : roundnesses)
          for (const bool antialias : {true, false}) {
            // The fractions keep the centre off pixel centres and pixel edges, so the two halves
            // of the dab are not mirror images and a mix-up between them shows. Even the largest
            // size fits in the 400 pixel rectangle without clipping.
            const TipParams p{{200.3f, 199.71f}, 0, size, angle, roundness, hardness};
            const PositionedMask m = tip_mask(round_tip, p, antialias, wide);
            for (std::uint32_t y = 0; y < m.h; ++y)
              for (std::uint32_t x = 0; x < m.w; ++x) {
                const std::int32_t px = m.x + std::int32_t(x), py = m.y + std::int32_t(y);
                // ASSERT ends the test at the first differing pixel instead of reporting thousands
                // of them, and the message names the full combination.
                ASSERT_EQ(m.bytes[y * m.w + x], reference_round(p, antialias, px, py))
                    << "size " << size << " hardness " << hardness << " angle " << angle << " roundness "
                    << roundness << " antialias " << antialias << " at " << px << "," << py;
              }
          }
}

}  // namespace
}  // namespace kyr_brush
