/*
 * Checks wet painting, both smudging and colour mixing, first with single dabs on small surfaces
 * and then with whole strokes. A `WetState` carries paint between dabs: the dab tests call
 * `wet_paint_dab` repeatedly on one state and look at the pixels, `carried` and `pickup` it
 * leaves. The middle tests compare the sRGB encoders and the AVX2 kernels with plain reference
 * results, bit for bit where floats are involved. The stroke tests send a fixed path through
 * `place_dabs` and `wet_paint_dab`, then compare either a recorded hash or the portable result
 * with the vector one. Dab order matters throughout, since each dab starts from the state the
 * previous one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>
#include <vector>

#include "kyr_brush/wet.hpp"
#include "kyr_core/cpu.hpp"
#include "srgb_codec.hpp"
#include "wet_kernels.hpp"

namespace kyr_brush {
namespace {

using kyr_core::ColorBgra;
using kyr_core::RectI;

// The members run b, g, r, a, so the third value is the red channel.
constexpr ColorBgra red{0, 0, 255, 255};
constexpr ColorBgra blue{255, 0, 0, 255};

Dab dab_at(float x, float y, float size) {
  Dab d;
  d.position = {x, y};
  d.size = size;
  return d;
}

// Left half red, right half blue.
kyr_core::Surface halves(std::uint32_t w, std::uint32_t h) {
  // `w / 2` is an integer division: a width of 40 puts red in columns 0 to 19 and blue in 20 to
  // 39. The tests choose dab centres relative to that edge.
  kyr_core::Surface s(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) s.row_mut(y)[x] = x < w / 2 ? red : blue;
  }
  return s;
}

const TipShape wet_round_tip{TipShape::Round{}};

// Shortcut for tests that ignore the write callback. The state is passed by reference, so
// consecutive calls act as consecutive dabs of one stroke.
RectI paint(WetState& state, const Dab& dab, kyr_core::Surface& s, const kyr_core::Mask* selection = nullptr) {
  return wet_paint_dab(state, wet_round_tip, dab, true, s, selection, [](RectI) {});
}

TEST(WetPaint, SmudgeLoadsFirstThenDrags) {
  kyr_core::Surface s = halves(40, 20);
  const kyr_core::Surface original = s;
  WetState state(BrushMode{BrushMode::Smudge{0.85f, 0.7f}}, red);
  int writes = 0;
  const RectI first =
      wet_paint_dab(state, wet_round_tip, dab_at(16, 10, 8), true, s, nullptr, [&](RectI) { ++writes; });
  // The 8 pixel dab spans x 12 to 20 and y 6 to 14; the reported rect has one more pixel on each
  // side, hence 11, 5 and a size of 10.
  EXPECT_EQ(first, (RectI{11, 5, 10, 10}));
  // The callback runs once although the first dab only loads the pickup buffer and leaves the
  // pixels equal to the original.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(s, original);
  ASSERT_TRUE(state.pickup);
  EXPECT_EQ(state.pickup->side, 8u);
  paint(state, dab_at(22, 10, 8), s);
  // The second dab spans x 18 to 26. Column 21 was blue, but it lies just left of the centre,
  // where the buffer holds the red loaded around x = 16.
  const ColorBgra dragged = s.at(21, 10);
  EXPECT_GT(dragged.r, 100);  // red pulled into the blue half
  EXPECT_LT(dragged.b, 250);
  // Column 30 lies beyond the second dab's right edge at 26, so it must keep its colour.
  EXPECT_EQ(s.at(30, 10), blue);
}

TEST(WetPaint, SmudgeLengthOneNeverRefreshes) {
  kyr_core::Surface s = halves(40, 20);
  WetState state(BrushMode{BrushMode::Smudge{1, 1}}, red);
  paint(state, dab_at(10, 10, 6), s);
  // `auto` makes a copy here; a reference would follow the buffer and the comparison below could
  // not fail.
  const auto loaded = state.pickup->cells;
  // Centres run 12, 14, … 28 with dabs 6 wide, so neighbours overlap. The last one spans 25 to 31
  // and covers the column 27 checked below, well inside the blue half.
  for (float x = 12; x < 30; x += 2) paint(state, dab_at(x, 10, 6), s);
  EXPECT_EQ(state.pickup->cells, loaded);
  EXPECT_EQ(s.at(27, 10), red);  // the first dab's colour dragged to the end
}

TEST(WetPaint, ColorMixWithoutWetnessPaintsTheCarriedColour) {
  kyr_core::Surface s = halves(40, 20);
  WetState state(BrushMode{BrushMode::ColorMix{0, 0.5f, 1}}, ColorBgra{0, 255, 0, 255});
  // Overrides the green start so that carried paint and reservoir differ; otherwise the recharge
  // checked below would change nothing.
  state.carried = to_linear(blue);
  paint(state, dab_at(10, 10, 6), s);
  // Pure blue, with no green in it, shows that the pixel gets the paint carried before the
  // recharge. It also shows that a full-strength colour survives the trip to linear and back
  // exactly.
  EXPECT_EQ(s.at(9, 9), blue);
  // Recharged half way to the reservoir.
  const LinearColor g = to_linear(ColorBgra{0, 255, 0, 255}), b = to_linear(blue);
  // With green at 1 in the reservoir and 0 in the blue paint, half way gives 0 + (1 - 0) · 0.5 =
  // 0.5; the blue channel falls from 1 to 0.5 likewise.
  EXPECT_FLOAT_EQ(state.carried.g, b.g + (g.g - b.g) * 0.5f);
  EXPECT_FLOAT_EQ(state.carried.b, b.b + (g.b - b.b) * 0.5f);
}

TEST(WetPaint, ColorMixPicksUpNothingFromTransparentPixels) {
  kyr_core::Surface s(20, 20);
  WetState state(BrushMode{BrushMode::ColorMix{1, 0, 0}}, red);
  const LinearColor before = state.carried;
  paint(state, dab_at(10, 10, 6), s);
  // The pick-up is at full strength, yet empty pixels hold no paint to average, so the carried
  // colour has to come through exactly, not faded or darkened.
  EXPECT_EQ(state.carried, before);
  EXPECT_EQ(s.at(9, 9), red);

  // Over red, a blue brush picks red up.
  kyr_core::Surface reds = kyr_core::Surface::filled(20, 20, red);
  WetState pick(BrushMode{BrushMode::ColorMix{1, 0, 0}}, blue);
  paint(pick, dab_at(10, 10, 6), reds);
  EXPECT_GT(pick.carried.r, 0.9f);
  EXPECT_FLOAT_EQ(pick.carried.a, 1);
}

TEST(WetPaint, PickupSideFollowsTheFirstDab) {
  kyr_core::Surface s = halves(64, 64);
  WetState big(BrushMode{BrushMode::Smudge{0.5f, 0.5f}}, red);
  paint(big, dab_at(32, 32, 500), s);
  // The buffer side is bounded: a 500 pixel dab gets 96 cells a side and a half-pixel dab gets 2,
  // while the 8 pixel dab in the first test gets 8.
  EXPECT_EQ(big.pickup->side, 96u);
  WetState tiny(BrushMode{BrushMode::Smudge{0.5f, 0.5f}}, red);
  paint(tiny, dab_at(32, 32, 0.5f), s);
  EXPECT_EQ(tiny.pickup->side, 2u);
  paint(tiny, dab_at(34, 32, 20), s);
  // A later, larger dab keeps the side chosen at the first one, so the loaded cells stay valid
  // when the dab size changes within a stroke.
  EXPECT_EQ(tiny.pickup->side, 2u);
}

TEST(WetPaint, StaysInsideTheSelection) {
  kyr_core::Surface s = halves(40, 20);
  const kyr_core::Surface original = s;
  const kyr_core::Mask selection = kyr_core::Mask::from_rect(40, 20, {0, 0, 20, 20});
  WetState state(BrushMode{BrushMode::ColorMix{0, 1, 0}}, ColorBgra{0, 255, 0, 255});
  // The dab spans x 15 to 25 and so straddles the selection's edge at 20: column 18 takes the
  // paint, while columns from 20 on must stay as they were.
  paint(state, dab_at(20, 10, 10), s, &selection);
  EXPECT_EQ(s.at(18, 10), (ColorBgra{0, 255, 0, 255}));
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 20; x < 40; ++x) EXPECT_EQ(s.at(x, y), original.at(x, y));
  }
}

TEST(WetPaint, VanishingAlphaBecomesTransparentBlack) {
  kyr_core::Surface s(20, 20);
  // Colour under zero alpha is invisible but still stored, which lets the test tell a pixel that
  // was rewritten from one left alone.
  for (auto& p : s.pixels_mut()) p = ColorBgra{10, 20, 30, 0};
  WetState state(BrushMode{BrushMode::ColorMix{0, 0, 0}}, ColorBgra{0, 0, 255, 0});
  paint(state, dab_at(10, 10, 6), s);
  // Paint of alpha 0 over a pixel of alpha 0 leaves no alpha, so neither the red of the paint nor
  // the old 10, 20, 30 may remain in the result.
  EXPECT_EQ(s.at(10, 10), kyr_core::transparent);
  EXPECT_EQ(s.at(0, 0), (ColorBgra{10, 20, 30, 0}));  // outside the dab: untouched
}

TEST(WetPaint, SampleAndExchange) {
  PickupBuffer buffer{2, {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}}};
  EXPECT_EQ(wet_sample(buffer, 0, 0), (LinearColor{1, 0, 0, 1}));
  // Half way between the two top cells, red and green, each contributes 0.5, and the alpha stays 1
  // because both cells are opaque.
  EXPECT_EQ(wet_sample(buffer, 0.5f, 0), (LinearColor{0.5f, 0.5f, 0, 1}));
  EXPECT_EQ(wet_sample(buffer, 1, 1), (LinearColor{1, 1, 1, 1}));
  const LinearColor pixels[] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  // Cells over (9, 9), (10, 9), (9, 10), (10, 10); only the first row lies in the 2 × 1 rect at (9, 9).
  wet_exchange(buffer, pixels, {9, 9, 2, 1}, {10, 10}, 2, 0.5f);
  // At strength 0.5 an empty pixel pulls all four channels half way to 0, alpha included: (1, 0,
  // 0, 1) becomes (0.5, 0, 0, 0.5).
  EXPECT_EQ(buffer.cells[0], (LinearColor{0.5f, 0, 0, 0.5f}));
  EXPECT_EQ(buffer.cells[1], (LinearColor{0, 0.5f, 0, 0.5f}));
  // This cell sits over (9, 10), below the one-row rect, so it has no pixel to exchange with and
  // keeps its value.
  EXPECT_EQ(buffer.cells[2], (LinearColor{0, 0, 1, 1}));
}

}  // namespace
}  // namespace kyr_brush

namespace kyr_brush {
namespace {

// The encoder that wet dabs lean on for every pixel finds the same code as a search of the table.
TEST(WetPaint, EncoderMatchesTableSearch) {
  const auto& t = srgb_to_linear_table();
  for (std::uint32_t k = 0; k <= 200000; ++k) {
    const float v = static_cast<float>(k) / 200000;
    // Index of the first table entry not below `v`; it is 256 when `v` lies above the whole table.
    const auto i = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), v) - t.begin());
    // Picks the nearer of the two entries around `v`, and the lower code on a tie. The two end
    // cases come first because `t[i - 1]` and `t[i]` would otherwise read outside the table.
    const int expected = i == 0 ? 0 : i == 256 ? 255 : (v - t[i - 1] <= t[i] - v ? int(i) - 1 : int(i));
    ASSERT_EQ(linear_to_srgb8(v), expected) << v;
  }
}

// The vector rows encode with one table entry a step; over the floats where codes change, the
// step starts and a sweep of [0, 1], they find the codes the plain encoder finds.
TEST(WetPaint, VectorEncoderMatchesThePlainOne) {
  // The kernel is called directly, without dispatch, so a processor lacking AVX2 must skip the
  // test rather than run it.
  if (!kyr_core::cpu_features().avx2) GTEST_SKIP() << "no AVX2";
  const auto& t = srgb_to_linear_table();
  // Adds `v` and its neighbouring floats by stepping the bit pattern, since adjacent non-negative
  // floats have consecutive patterns. The sum is taken in 64 bits so that steps below zero come
  // out negative and are dropped instead of wrapping to huge patterns.
  const auto near = [](float v, int ulps, std::vector<float>& out) {
    for (int i = -ulps; i <= ulps; ++i) {
      const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(v)) + i;
      if (bits >= 0) out.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    }
  };
  std::vector<float> values = {-1.0f,
                               -0.0f,
                               0.0f,
                               std::nanf(""),
                               1.0f,
                               1.5f,
                               std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min()};
  // Steps through bit patterns, not values, so each power-of-two range gets about 13,700 samples
  // and tiny values are covered as densely, in proportion, as those near 1. That makes about 1.7
  // million samples.
  for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(1.0f); bits += 613) {
    values.push_back(std::bit_cast<float>(bits));
  }
  // The nearest code changes half way between two table entries, so rounding differences would
  // show up there first.
  for (std::size_t k = 0; k + 1 < t.size(); ++k) near((t[k] + t[k + 1]) / 2, 40, values);
  // The bound is inclusive so that the end of the last step, 1.0, is probed from both sides as
  // well.
  for (std::size_t b = 0; b <= detail::srgb_steps; ++b) near(static_cast<float>(b) / detail::srgb_steps, 3, values);
  // Pads to a multiple of eight, the kernel's run length: 13 values become (13 + 7) & ~7 = 16. The
  // padding is compared like the rest.
  values.resize((values.size() + 7) & ~std::size_t{7}, 0.5f);
  std::vector<std::uint8_t> codes(values.size());
  const detail::SrgbEncoder& encoder = detail::srgb_encoder();
  detail::srgb8_encode_avx2(values.data(), codes.data(), values.size(), encoder.step_entry.data(),
                            encoder.first_step_threshold);
  // `ASSERT_EQ` stops at the first mismatch; with this many values, a broken encoder would
  // otherwise flood the log.
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(codes[i], linear_to_srgb8(values[i])) << values[i];
}

// The vector pick-up hands the pixels it decoded on to the vector rows: every byte of every
// channel decodes as to_linear does, and the rows mix to the same pixels and values with those
// planes as when they decode for themselves. Runs of eight whose mask is all 0 are left to the
// rows, and the last run is short.
TEST(WetPaint, PickupPlanesAreTheDecodedPixels) {
  if (!kyr_core::cpu_features().avx2) GTEST_SKIP() << "no AVX2";
  // A width of 37 is four runs of eight and a short one of five. The stride exceeds the width, so
  // code that confuses the two reads the wrong pixels.
  constexpr std::uint32_t width = 37, height = 64, stride = width + 3;
  const std::size_t lin_stride = (width + 7) & ~7u;
  std::vector<ColorBgra> pixels(std::size_t{stride} * height);
  std::vector<std::uint8_t> mask(std::size_t{width} * height);
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      const std::uint32_t i = r * width + c;
      // The factors are odd, so within any 256 consecutive values of `i` each channel takes all
      // 256 byte values.
      pixels[std::size_t{r} * stride + c] = {static_cast<std::uint8_t>(i * 29), static_cast<std::uint8_t>(i * 13),
                                             static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i)};
      // Rows 3, 11, … leave their first run unmasked; elsewhere a ramp with zeros in it.
      mask[i] = r % 8 == 3 && c < 8 ? 0 : static_cast<std::uint8_t>((i * 37) % 5 == 0 ? 0 : i * 37);
    }
  }
  const auto& linear = srgb_to_linear_table();
  float sum[4] = {};
  float total = 0;
  // No byte decodes to -1, so a value the pick-up failed to write cannot pass the check below.
  std::vector<float> planes(4 * lin_stride * height, -1.0f);
  detail::wet_pickup_sums_avx2(pixels.data(), stride, mask.data(), width, height, linear.data(), sum, total,
                               planes.data(), lin_stride);
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      if (r % 8 == 3 && c < 8) continue;
      const LinearColor want = to_linear(pixels[std::size_t{r} * stride + c]);
      // Each row holds four planes in the order r, g, b, a, `lin_stride` floats apart. With a
      // stride of 40, the green of row 2, column 5 is at 2 · 160 + 40 + 5 = 365.
      const float* row = planes.data() + std::size_t{r} * 4 * lin_stride + c;
      const float got[4] = {row[0], row[lin_stride], row[2 * lin_stride], row[3 * lin_stride]};
      const float expect[4] = {want.r, want.g, want.b, want.a};
      for (int k = 0; k < 4; ++k) {
        // Bit patterns also tell -0 from 0, which a float comparison would treat as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(expect[k])) << r << ' ' << c;
      }
    }
  }

  const detail::SrgbEncoder& encoder = detail::srgb_encoder();
  const auto mixed = [&](const float* lin) {
    // The rows mix in place, so each call needs its own copy; otherwise the second run would start
    // from the first one's output.
    std::vector<ColorBgra> target = pixels;
    std::vector<LinearColor> out(std::size_t{width} * height);
    detail::WetRows job;
    job.pixels = target.data();
    job.stride = stride;
    job.mask = mask.data();
    job.out = out.data();
    // Null makes the rows decode the pixels themselves; otherwise they take the planes filled
    // above.
    job.lin = lin;
    job.lin_stride = lin_stride;
    job.width = width;
    job.k = 0.7f;
    job.carried = {0.2f, 0.1f, 0.05f, 0.6f};
    job.linear = linear.data();
    job.steps = encoder.step_entry.data();
    job.first_threshold = encoder.first_step_threshold;
    detail::wet_mix_rows_avx2(job, 0, height);
    std::vector<std::uint32_t> bits;
    // This covers the whole stride, so a write past the width in just one of the two runs shows up
    // too.
    for (const ColorBgra p : target) bits.push_back(std::bit_cast<std::uint32_t>(p));
    for (const LinearColor v : out) {
      for (const float f : {v.r, v.g, v.b, v.a}) bits.push_back(std::bit_cast<std::uint32_t>(f));
    }
    return bits;
  };
  EXPECT_EQ(mixed(planes.data()), mixed(nullptr));
}

}  // namespace
}  // namespace kyr_brush

#include <cmath>

#include "kyr_brush/engine.hpp"

namespace kyr_brush {
namespace {

// FNV-1a over the pixels' bytes, to hold whole wet strokes to the exact result they gave when
// this was written.
std::uint64_t pixel_hash(const kyr_core::Surface& s) {
  // The start value and the b, g, r, a byte order are part of the recorded hashes: changing either
  // invalidates the whole table in the stroke test.
  std::uint64_t h = 1469598103934665603ull;
  for (const ColorBgra p : s.pixels()) {
    for (const std::uint8_t byte : {p.b, p.g, p.r, p.a}) h = (h ^ byte) * 1099511628211ull;
  }
  return h;
}

// Colour ramps with a band of fading alpha and a fully transparent corner, so that mixing meets
// opaque, half-covered and empty pixels.
kyr_core::Surface wet_canvas() {
  kyr_core::Surface s(333, 301);
  for (std::uint32_t y = 0; y < s.height(); ++y) {
    for (std::uint32_t x = 0; x < s.width(); ++x) {
      // The corner takes precedence. In rows 121 to 199 alpha climbs with x from 0 to 332 · 255 /
      // 333 = 254; elsewhere it is 255. The colour bytes below wrap at 256, which adds hard edges
      // to the ramps.
      const auto alpha = x < 60 && y < 60 ? 0u : (y > 120 && y < 200) ? (x * 255) / s.width() : 255u;
      s.row_mut(y)[x] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                         static_cast<std::uint8_t>(alpha)};
    }
  }
  return s;
}

// Keeps the final state beside the pixels, so that a comparison can include carried paint and
// pickup cells that have not reached the canvas yet.
struct WetStroke {
  kyr_core::Surface pixels;
  WetState state;
};

// A wavy stroke across the canvas at the given width, through the dab loop as drags feed it.
WetStroke wet_stroke(BrushMode mode, float width, const kyr_core::Mask* selection) {
  BrushPreset preset = brush_preset_named_brush();
  // The preset must be complete before the stroke and the wet state are built from it below.
  preset.hardness = 0.5f;
  preset.mode = mode;
  kyr_core::Surface s = wet_canvas();
  BrushStroke stroke(preset, width, 1);
  WetState wet(preset.mode, ColorBgra{40, 90, 230, 200});
  std::vector<Dab> dabs;
  std::vector<StrokePoint> path;
  // The path runs from x = 10 to 329.7, swings between y = 40 and 260, and varies pressure between
  // 0.2 and 1. It therefore crosses the fading band and stays on the 333 × 301 canvas.
  for (int i = 0; i < 140; ++i) {
    StrokePoint p;
    p.position = {10 + static_cast<float>(i) * 2.3f, 150 + 110 * std::sin(static_cast<float>(i) / 17)};
    p.pen.pressure = 0.6f + 0.4f * std::sin(static_cast<float>(i) / 9);
    p.pen.time = i * 0.004;
    path.push_back(p);
  }
  // Runs after each `place_dabs` call, so a batch is painted before the next is placed. `wet` and
  // `s` are captured by reference and carry on from batch to batch.
  const auto paint_all = [&] {
    for (const Dab& dab : dabs) wet_paint_dab(wet, preset.tip, dab, true, s, selection, [](RectI) {});
  };
  StrokePoint last = path.front();
  // Starts the stroke at the first point with an empty batch; the loop below then begins at index
  // 1 so that this point is not fed twice.
  place_dabs(stroke, dabs, last, {}, true);
  paint_all();
  for (std::size_t i = 1; i < path.size(); i += 8) {
    // The remaining 139 points make 17 batches of eight and a last one of three, which the `min`
    // keeps inside the path.
    const std::span<const StrokePoint> batch(path.data() + i, std::min<std::size_t>(8, path.size() - i));
    place_dabs(stroke, dabs, last, batch, false);
    paint_all();
    // The next batch continues from the last point already fed, so no gap opens between batches.
    last = batch.back();
  }
  return {std::move(s), std::move(wet)};
}

kyr_core::Surface wet_stroke_result(BrushMode mode, float width, const kyr_core::Mask* selection) {
  return wet_stroke(mode, width, selection).pixels;
}

TEST(WetPaint, WholeStrokesKeepTheirExactPixels) {
  const BrushMode smudge{BrushMode::Smudge{0.85f, 0.7f}}, mix{BrushMode::ColorMix{0.5f, 0.3f, 0.3f}},
      dry_mix{BrushMode::ColorMix{0, 0.4f, 0.5f}};
  const kyr_core::Mask selection = kyr_core::Mask::from_rect(333, 301, {0, 0, 200, 301});
  struct Case {
    const char* name;
    BrushMode mode;
    float width;
    bool selected;
    std::uint64_t hash;
  };
  // Each hash depends on the canvas, path, preset and placement as well as the mixing arithmetic,
  // so a change to any of them can move it. Only pixels are hashed, not the state left at the end.
  const Case cases[] = {
      {"smudge 8", smudge, 8, false, 0x97ff896cc86c3cddull},
      {"smudge 64", smudge, 64, false, 0x47ec4ac700cac2e9ull},
      {"smudge 256", smudge, 256, false, 0xeb75e5963d001a14ull},
      {"colormix 8", mix, 8, false, 0xc840f22c0deeb61bull},
      {"colormix 64", mix, 64, false, 0x77883271cf3a461eull},
      {"colormix 256", mix, 256, false, 0xe4a4d721b9706a89ull},
      {"dry colormix 64", dry_mix, 64, false, 0x4c72627aa97d5546ull},
      {"smudge 64 in a selection", smudge, 64, true, 0x9f7aed31bbafc251ull},
      {"colormix 64 in a selection", mix, 64, true, 0xad0a2a0a7e2f6836ull},
  };
  for (const Case& c : cases) {
    const std::uint64_t h = pixel_hash(wet_stroke_result(c.mode, c.width, c.selected ? &selection : nullptr));
    EXPECT_EQ(h, c.hash) << c.name;
  }
}

// The vector rows weigh each pixel by the selection as the plain loop does: whole strokes give the
// same pixels, pickup buffer and carried paint to the bit, on selections whose runs of eight mix
// 0, 255 and values between, and on one that fades out across the stroke.
TEST(WetPaint, VectorRowsInASelectionMatchThePlainLoop) {
  if (!kyr_core::cpu_features().avx2) GTEST_SKIP() << "no AVX2";
  // Takes the widest level the processor offers, so the AVX-512 rows, where present, are the ones
  // compared.
  const kyr_core::SimdLevel level =
      kyr_core::cpu_features().avx512f ? kyr_core::SimdLevel::Native : kyr_core::SimdLevel::Avx2;
  const auto selection_of = [](auto byte) {
    kyr_core::Mask m(333, 301);
    for (std::uint32_t y = 0; y < m.height(); ++y) {
      for (std::uint32_t x = 0; x < m.width(); ++x) m.row_mut(y)[x] = static_cast<std::uint8_t>(byte(x, y));
    }
    return m;
  };
  const kyr_core::Mask speckled = selection_of([](std::uint32_t x, std::uint32_t y) {
    // For example, (0, 0) gives v = 0 and mask 0, (5, 0) gives 185 and so 255, and (1, 0) gives
    // 37, kept as it is.
    const std::uint32_t v = (x * 37 + y * 11) ^ (x * y);
    return v % 7 == 0 ? 0u : v % 5 == 0 ? 255u : v & 0xFF;
  });
  const kyr_core::Mask feathered = selection_of([](std::uint32_t x, std::uint32_t y) {
    // The mask is 255 up to 45 pixels from (170, 150), falls by 3 per pixel, giving 90 at distance
    // 100, and reaches 0 at 130.
    const float d = std::hypot(static_cast<float>(x) - 170, static_cast<float>(y) - 150);
    return static_cast<std::uint32_t>(std::clamp((130 - d) * 3, 0.0f, 255.0f));
  });
  // Flattens pixels first, then the four carried channels, then four words per pickup cell. The
  // word index in the failure message can be traced back through this order.
  const auto bits = [](const WetStroke& w) {
    std::vector<std::uint32_t> b;
    for (const ColorBgra p : w.pixels.pixels()) b.push_back(std::bit_cast<std::uint32_t>(p));
    std::vector<LinearColor> values{w.state.carried};
    if (w.state.pickup) values.insert(values.end(), w.state.pickup->cells.begin(), w.state.pickup->cells.end());
    for (const LinearColor v : values) {
      for (const float f : {v.r, v.g, v.b, v.a}) b.push_back(std::bit_cast<std::uint32_t>(f));
    }
    return b;
  };
  const std::pair<const char*, BrushMode> modes[] = {{"smudge", BrushMode{BrushMode::Smudge{0.85f, 0.7f}}},
                                                     {"colormix", BrushMode{BrushMode::ColorMix{0.5f, 0.3f, 0.3f}}},
                                                     {"dry colormix", BrushMode{BrushMode::ColorMix{0, 0.4f, 0.5f}}}};
  for (const auto& [name, mode] : modes) {
    for (const float width : {8.0f, 64.0f, 256.0f}) {
      for (const kyr_core::Mask* selection : {&speckled, &feathered}) {
        // The limit is set before each stroke because both run the same code and differ only in
        // the level allowed. Each round ends at `level`, so the portable limit is not left behind.
        kyr_core::limit_simd(kyr_core::SimdLevel::Portable);
        const auto plain = bits(wet_stroke(mode, width, selection));
        kyr_core::limit_simd(level);
        const auto vector = bits(wet_stroke(mode, width, selection));
        // Comparing to a bool keeps the two long vectors out of the log; `mismatch` stops at the
        // shorter range, so a difference in length is handled as well.
        EXPECT_TRUE(vector == plain) << name << ' ' << width << (selection == &speckled ? " speckled" : " feathered")
                                     << ": first difference at word "
                                     << std::ranges::mismatch(vector, plain).in1 - vector.begin();
      }
    }
  }
}

}  // namespace
}  // namespace kyr_brush
