#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "blur_kernels.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_effects/blur.hpp"
#include "kyr_effects/util.hpp"
#include "support.hpp"

namespace kyr_effects {
namespace {

using test::random_surface;
using test::render;

Surface blurred(const Surface& src, std::int32_t radius) {
  return render(EffectKind::GaussianBlur, src, {radius}).surface();
}

TEST(GaussianBlur, RadiusZeroCopiesTheRectangle) {
  const Surface src = random_surface(30, 20, 1);
  EXPECT_EQ(blurred(src, 0), src);
  EXPECT_EQ(render(EffectKind::GaussianBlur, src, {std::int32_t{0}}, test::RenderArgs().over({3, 4, 10, 5})).surface(),
            src.copy_rect({3, 4, 10, 5}));
  // A radius below the range is treated as 0.
  EXPECT_EQ(blurred(src, -5), src);
}

// A live preview offers the pixels of an earlier render: each form of the
// blur writes every one of them, and takes them only when they fit and no
// other surface reads them.
TEST(GaussianBlur, WritesIntoReusablePixelsOnlyWhenTheyFitAndNothingElseReadsThem) {
  const Surface src = random_surface(50, 40, 7);
  const Surface stale = random_surface(50, 40, 9);
  for (const std::int32_t r : {0, 3, 12}) {
    SCOPED_TRACE(r);
    const Surface fresh = blurred(src, r);

    Surface spare = random_surface(50, 40, 9);
    const ColorBgra* memory = std::as_const(spare).pixels().data();
    const Surface taken = render(EffectKind::GaussianBlur, src, {r}, test::RenderArgs().reusing(&spare)).surface();
    EXPECT_EQ(taken, fresh);
    EXPECT_EQ(taken.pixels().data(), memory) << "fresh memory instead of the spare";

    Surface read_elsewhere = random_surface(50, 40, 9);
    const Surface reader = read_elsewhere;
    EXPECT_EQ(render(EffectKind::GaussianBlur, src, {r}, test::RenderArgs().reusing(&read_elsewhere)).surface(), fresh);
    EXPECT_EQ(reader, stale);
    EXPECT_EQ(read_elsewhere, stale);

    Surface other_size = random_surface(20, 10, 9);
    EXPECT_EQ(render(EffectKind::GaussianBlur, src, {r}, test::RenderArgs().reusing(&other_size)).surface(), fresh);
    EXPECT_EQ(other_size, random_surface(20, 10, 9));
  }
}

TEST(GaussianBlur, OpaqueUniformAreaIsUnchangedAtAnyRadius) {
  const Surface src = Surface::filled(40, 25, {12, 200, 77, 255});
  for (const std::int32_t r : {1, 2, 7, 30, 200}) EXPECT_EQ(blurred(src, r), src) << "radius " << r;
}

TEST(GaussianBlur, WorkedValues) {
  // A uniform half-transparent area: the colour shifts down a little and the
  // alpha is about a · a′ / 256.
  const Surface uniform = Surface::filled(16, 16, {200, 100, 50, 128});
  for (const std::int32_t r : {1, 2}) EXPECT_EQ(blurred(uniform, r).at(8, 8), (ColorBgra{198, 99, 49, 64})) << r;

  // One opaque white pixel on transparent black, radius 1.
  Surface dot(5, 5);
  dot.row_mut(2)[2] = {255, 255, 255, 255};
  const Surface out = blurred(dot, 1);
  EXPECT_EQ(out.at(2, 2), (ColorBgra{255, 255, 255, 63}));
  for (const auto& [x, y] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}})
    EXPECT_EQ(out.at(x, y), (ColorBgra{255, 255, 255, 31})) << x << "," << y;
  for (const auto& [x, y] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}})
    EXPECT_EQ(out.at(x, y), (ColorBgra{255, 255, 255, 15})) << x << "," << y;
  EXPECT_EQ(out.at(0, 2), ColorBgra{});

  // Alpha 1 or less everywhere: q is 0 for every sample at radius 1.
  Surface faint = random_surface(9, 9, 2);
  for (ColorBgra& p : faint.pixels_mut()) p.a = p.a & 1;
  const Surface faint_out = blurred(faint, 1);
  for (const ColorBgra p : faint_out.pixels()) EXPECT_EQ(p, ColorBgra{});
}

TEST(GaussianBlur, CountsEveryRowOnceAndClampsLargeRadii) {
  const Surface src = random_surface(50, 37, 3);
  const test::Rendered r = render(EffectKind::GaussianBlur, src, {std::int32_t{4}});
  EXPECT_EQ(r.rows_counted, 37u);
  EXPECT_EQ(
      render(EffectKind::GaussianBlur, src, {std::int32_t{4}}, test::RenderArgs().over({0, 9, 50, 1})).rows_counted,
      1u);
  EXPECT_EQ(blurred(src, 100000), blurred(src, 200));
  // A double where the radius is read is truncated.
  EXPECT_EQ(render(EffectKind::GaussianBlur, src, {4.9}).surface(), r.surface());
}

TEST(GaussianBlur, CancelMidRenderReturnsNothingPromptly) {
  // Rows of a wide radius take long enough that the cancelling thread always
  // gets its turn long before the last one.
  const Surface src = random_surface(1024, 4096, 10);
  const RenderEnv env{{0, 0, 1024, 4096}, {}, {}};
  std::atomic<bool> cancel{false};
  std::atomic<std::uint32_t> progress{0};
  std::jthread canceller([&] {
    while (progress.load() == 0) std::this_thread::yield();
    cancel.store(true);
  });
  const std::vector<ParamValue> values{std::int32_t{60}};
  const RenderContext context{src, values, env, cancel, 0, 0, 1024, 4096, &progress};
  const RenderOutcome out = effect_by_id(EffectKind::GaussianBlur).render(context);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->has_value());
  EXPECT_LT(progress.load(), 4096u);
}

// The fast row against the plain 64-bit one, over random pixels of random
// alpha, for radii, rectangles and image shapes that reach every edge case
// (sets off both sides, rows off top and bottom, tails shorter than a vector).
struct RowCase {
  std::uint32_t src_w, src_h;
  RectI rect;
  std::int32_t radius;
};

void PrintTo(const RowCase& c, std::ostream* os) {
  *os << c.src_w << "×" << c.src_h << " " << c.rect << " r" << c.radius;
}

class BlurRow : public testing::TestWithParam<RowCase> {};

TEST_P(BlurRow, FastRowMatchesThePlainIntegerRow) {
  const RowCase& c = GetParam();
  if (!(kyr_core::cpu_features().avx2 && kyr_core::cpu_features().fma)) GTEST_SKIP() << "no AVX2 in use";
  const Surface src = random_surface(c.src_w, c.src_h, c.src_w * 31 + c.src_h + static_cast<std::uint32_t>(c.radius));
  std::vector<std::uint32_t> sums(5 * detail::blur_strip_stride, 0xDEADBEEF);
  std::vector<double> columns(detail::blur_columns_doubles(c.rect.width, c.radius) + 4, 12345.0);
  double* aligned = detail::blur_columns(columns, c.rect.width, c.radius);
  std::vector<ColorBgra> fast(c.rect.width), plain(c.rect.width);
  for (std::uint32_t j = 0; j < c.rect.height; ++j) {
    const detail::BlurRow job{src, static_cast<std::uint32_t>(c.rect.x), c.rect.width,
                              static_cast<std::uint32_t>(c.rect.y) + j, c.radius};
    detail::blur_row_reference(job, plain);
    detail::blur_row_avx2(job, fast, {sums.data(), aligned});
    ASSERT_EQ(fast, plain) << "row " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlurRow,
                         testing::Values(RowCase{64, 48, {0, 0, 64, 48}, 1}, RowCase{64, 48, {0, 0, 64, 48}, 2},
                                         RowCase{64, 48, {5, 3, 41, 40}, 3}, RowCase{70, 33, {0, 0, 70, 33}, 17},
                                         RowCase{33, 70, {1, 10, 31, 50}, 40}, RowCase{9, 9, {0, 0, 9, 9}, 200},
                                         RowCase{1, 30, {0, 0, 1, 30}, 5}, RowCase{600, 20, {0, 0, 600, 20}, 6},
                                         RowCase{1030, 5, {3, 0, 1027, 5}, 200}, RowCase{40, 40, {39, 39, 1, 1}, 2}));

// A larger image of solid regions and hard alpha edges, where the quotients
// land on and next to whole numbers.
TEST(GaussianBlur, FastAndPlainAgreeOnHardEdges) {
  if (!(kyr_core::cpu_features().avx2 && kyr_core::cpu_features().fma)) GTEST_SKIP() << "no AVX2 in use";
  Surface src(96, 64);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x)
      src.row_mut(y)[x] = (x / 8 + y / 8) % 3 == 0   ? ColorBgra{}
                          : (x / 8 + y / 8) % 3 == 1 ? ColorBgra{255, 255, 255, 255}
                                                     : ColorBgra{0, 128, 255, static_cast<std::uint8_t>(x * 2 + 1)};
  for (const std::int32_t r : {1, 2, 5, 11}) {
    std::vector<std::uint32_t> sums(5 * detail::blur_strip_stride);
    std::vector<double> columns(detail::blur_columns_doubles(96, r) + 4);
    double* aligned = detail::blur_columns(columns, 96, r);
    std::vector<ColorBgra> fast(96), plain(96);
    for (std::uint32_t y = 0; y < 64; ++y) {
      const detail::BlurRow job{src, 0, 96, y, r};
      detail::blur_row_reference(job, plain);
      detail::blur_row_avx2(job, fast, {sums.data(), aligned});
      ASSERT_EQ(fast, plain) << "radius " << r << " row " << y;
    }
  }
}

std::uint64_t pixel_hash(const Surface& s) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const ColorBgra p : s.pixels())
    for (const std::uint8_t byte : {p.b, p.g, p.r, p.a}) h = (h ^ byte) * 1099511628211ull;
  return h;
}

// Opaque colour ramps with a band of alpha rising across the columns and a
// transparent corner: the picture the blur mostly meets.
Surface soft_band_surface(std::uint32_t w, std::uint32_t h) {
  Surface s(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t a = x < w / 5 && y < h / 5 ? 0 : (y > h / 3 && y < h / 2) ? x * 255 / w : 255;
      s.row_mut(y)[x] = {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
                         static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(a)};
    }
  return s;
}

// Whole renders held to the bytes they gave when this was written, across
// radii, edges, sub-rectangles and every alpha.
TEST(GaussianBlur, RendersKeepTheirExactBytes) {
  const Surface noisy = random_surface(123, 77, 5), band = soft_band_surface(301, 211);
  struct Case {
    const Surface* src;
    RectI rect;
    std::int32_t radius;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {&noisy, {0, 0, 123, 77}, 1, 0x65e30517deb4aa04ull},   {&noisy, {0, 0, 123, 77}, 2, 0x70974d1b8e0d97edull},
      {&noisy, {0, 0, 123, 77}, 10, 0x759e0f0a1ce1238eull},  {&noisy, {0, 0, 123, 77}, 50, 0x987ce2a22dcf88ceull},
      {&noisy, {0, 0, 123, 77}, 200, 0x92bebcb0892cd3e8ull}, {&noisy, {7, 5, 101, 63}, 10, 0xae8b4970bbc08708ull},
      {&band, {0, 0, 301, 211}, 1, 0xe0437a1754360a51ull},   {&band, {0, 0, 301, 211}, 2, 0x59249bc4f24ec829ull},
      {&band, {0, 0, 301, 211}, 10, 0x906766c046d7aa14ull},  {&band, {0, 0, 301, 211}, 50, 0xc33c986ab8296fb6ull},
      {&band, {0, 0, 301, 211}, 200, 0x493a6ce70ed87f5cull}, {&band, {13, 40, 250, 150}, 50, 0xd66250ae03bc01bfull},
  };
  for (const Case& c : cases) {
    const Surface out = render(EffectKind::GaussianBlur, *c.src, {c.radius}, test::RenderArgs().over(c.rect)).surface();
    EXPECT_EQ(pixel_hash(out), c.hash) << c.src->width() << "×" << c.src->height() << " r" << c.radius;
  }
}

// Wide radii carry the column sums down bands of rows in strips of columns:
// pictures larger than one strip and one band, whole and in part, against the
// plain rows. Opaque stripes between noisy ones let the correction for
// fractional alpha switch on and off along each column.
TEST(GaussianBlur, RunningSumsMatchThePlainRowsAcrossTiles) {
  const auto striped = [](std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Surface s = random_surface(w, h, seed);
    for (std::uint32_t y = 0; y < h; ++y)
      if (y % 150 < 60)
        for (ColorBgra& p : s.row_mut(y)) p.a = y % 300 < 150 ? 255 : 0;
    return s;
  };
  const Surface wide = striped(1100, 620, 6), tall = striped(300, 1300, 7);
  const struct {
    const Surface* src;
    RectI rect;
    std::int32_t radius;
  } cases[] = {{&wide, {0, 0, 1100, 620}, 6},   {&wide, {37, 13, 1050, 590}, 9}, {&wide, {0, 0, 1100, 620}, 70},
               {&wide, {5, 3, 1090, 615}, 200}, {&tall, {0, 0, 300, 1300}, 40},  {&tall, {2, 100, 290, 1150}, 130}};
  for (const auto& c : cases) {
    const test::Rendered rendered =
        render(EffectKind::GaussianBlur, *c.src, {c.radius}, test::RenderArgs().over(c.rect));
    // Every row counts once, whatever number of strips it is made of.
    EXPECT_EQ(rendered.rows_counted, c.rect.height) << "radius " << c.radius;
    const Surface& out = rendered.surface();
    std::vector<ColorBgra> plain(c.rect.width);
    for (std::uint32_t j = 0; j < c.rect.height; ++j) {
      detail::blur_row_reference({*c.src, static_cast<std::uint32_t>(c.rect.x), c.rect.width,
                                  static_cast<std::uint32_t>(c.rect.y) + j, c.radius},
                                 plain);
      ASSERT_TRUE(std::ranges::equal(out.row(j), plain)) << "radius " << c.radius << " row " << j;
    }
  }
}

// The running form's tiles: the picture of the benchmark on two and on eight
// threads, and for any small area, radius and pool, strips and bands that
// share the area evenly with none left empty.
TEST(GaussianBlur, TilesShareTheAreaEvenlyAndKeepEveryThreadBusy) {
  const struct {
    detail::BlurArea area;
    std::int32_t radius;
    std::uint32_t threads, strips, bands;
  } cases[] = {
      // Two strips of the whole height carry no rows twice; four tiles would.
      {{0, 0, 4096, 4096, 4096}, 200, 2, 2, 1},
      {{0, 0, 4096, 4096, 4096}, 200, 8, 2, 4},
      {{0, 0, 4096, 4096, 4096}, 8, 1, 8, 1},
  };
  for (const auto& c : cases) {
    const detail::BlurTiling t = detail::blur_tiling(c.area, c.radius, c.threads);
    EXPECT_EQ(t.strips, c.strips) << c.threads << " threads";
    EXPECT_EQ(t.bands, c.bands) << c.threads << " threads";
  }
  const auto even = [](std::uint32_t total, std::uint32_t parts) { return (total + parts - 1) / parts; };
  for (std::uint32_t width = 1; width <= 40; width += 3)
    for (std::uint32_t height : {1u, 2u, 7u, 33u})
      for (std::int32_t radius : {1, 3, 8, 200})
        for (std::uint32_t threads = 1; threads <= 9; ++threads) {
          const detail::BlurTiling t = detail::blur_tiling({2, 1, width, height, width + 5}, radius, threads);
          ASSERT_TRUE(t.strips >= 1 && t.bands >= 1 && even(width, even(width, t.strips)) == t.strips &&
                      even(height, even(height, t.bands)) == t.bands)
              << width << "×" << height << " r" << radius << " on " << threads << ": " << t.strips << " strips, "
              << t.bands << " bands";
        }
}

// The running forms called directly, the one without AVX2 whatever the
// processor and the vector one at the level in use: bands that start at, near
// and far below the top, end at and above the bottom, and strips off both
// sides, over noise whose rows of opaque and clear pixels switch the
// correction off and on.
TEST(GaussianBlur, RunningFormsMatchThePlainRows) {
  Surface src = random_surface(90, 120, 9);
  for (std::uint32_t y = 30; y < 60; ++y)
    for (ColorBgra& p : src.row_mut(y)) p.a = y < 45 ? 255 : 0;
  class Rows final : public detail::BlurBandSink {
   public:
    Rows(std::uint32_t y0, std::uint32_t rows, std::uint32_t width)
        : y0_(y0), width_(width), pixels_(std::size_t{rows} * width) {}
    ColorBgra* row(std::uint32_t y) override { return pixels_.data() + std::size_t{y - y0_} * width_; }
    void done(std::uint32_t) override { ++done_; }
    std::span<const ColorBgra> at(std::uint32_t y) const {
      return std::span(pixels_).subspan(std::size_t{y - y0_} * width_, width_);
    }
    std::uint32_t done_count() const { return done_; }

   private:
    std::uint32_t y0_, width_, done_ = 0;
    std::vector<ColorBgra> pixels_;
  };
  const struct {
    std::uint32_t x, width, y_begin, y_end;
    std::int32_t radius;
  } cases[] = {{0, 90, 0, 120, 1}, {0, 90, 0, 120, 7},  {3, 81, 17, 101, 5},  {40, 50, 50, 120, 12},
               {0, 33, 2, 9, 40},  {20, 70, 60, 61, 3}, {0, 90, 0, 120, 200}, {1, 89, 100, 120, 64}};
  const bool avx2 = kyr_core::cpu_features().avx2 && kyr_core::cpu_features().fma;
  std::vector<std::uint32_t> words;
  std::vector<double> columns;
  for (const auto& c : cases)
    for (const bool vector_form : {false, true}) {
      if (vector_form && !avx2) continue;
      words.assign(detail::blur_band_words(c.width, c.radius), 0xDEADBEEF);
      Rows rows(c.y_begin, c.y_end - c.y_begin, c.width);
      const detail::BlurBand band{src, c.x, c.width, c.y_begin, c.y_end, c.radius};
      if (vector_form)
        detail::blur_band_avx2(band, {words.data(), detail::blur_columns(columns, c.width, c.radius)}, rows);
      else
        detail::blur_band_portable(band, words.data(), rows);
      EXPECT_EQ(rows.done_count(), c.y_end - c.y_begin);
      std::vector<ColorBgra> plain(c.width);
      for (std::uint32_t y = c.y_begin; y < c.y_end; ++y) {
        detail::blur_row_reference({src, c.x, c.width, y, c.radius}, plain);
        ASSERT_TRUE(std::ranges::equal(rows.at(y), plain))
            << (vector_form ? "vector" : "plain") << " radius " << c.radius << " x " << c.x << " row " << y;
      }
    }
}

TEST(BlurRegion, IsTheBlurOfTheRectangleWithoutCounting) {
  const Surface src = random_surface(40, 30, 4);
  const RenderEnv env{{0, 0, 40, 30}, {}, {}};
  std::atomic<bool> cancel{false};
  const std::optional<Surface> region = blur_region(src, 5, 6, 20, 10, 3, env, cancel);
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(*region, blurred(src, 3).copy_rect({5, 6, 20, 10}));
  cancel = true;
  EXPECT_FALSE(blur_region(src, 5, 6, 20, 10, 3, env, cancel).has_value());
}

// ---------------------------------------------------------------------------
// Brightness and contrast table

std::uint8_t entry(const BrightnessContrastTable& t, int intensity, int value) {
  return t.table[intensity * 256 + value];
}

TEST(BrightnessContrastTable, WorkedValues) {
  const BrightnessContrastTable identity = brightness_contrast_table(0, 0);
  EXPECT_EQ(identity.divide, 1);
  for (int i = 0; i < 256; i += 17)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(entry(identity, i, v), v);

  // Contrast 0: every value moves by the brightness, clamped.
  const BrightnessContrastTable brighter = brightness_contrast_table(40, 0);
  for (int i : {0, 128, 255}) {
    EXPECT_EQ(entry(brighter, i, 0), 40);
    EXPECT_EQ(entry(brighter, i, 200), 240);
    EXPECT_EQ(entry(brighter, i, 230), 255);
  }
  const BrightnessContrastTable darker = brightness_contrast_table(-100, 0);
  EXPECT_EQ(entry(darker, 50, 60), 0);
  EXPECT_EQ(entry(darker, 50, 160), 60);

  // Contrast 100: the threshold table, nothing beyond its first row.
  const BrightnessContrastTable threshold = brightness_contrast_table(0, 100);
  EXPECT_EQ(threshold.divide, 0);
  EXPECT_EQ(threshold.table[127], 0);
  EXPECT_EQ(threshold.table[128], 255);
  for (std::size_t i = 256; i < threshold.table.size(); ++i) ASSERT_EQ(threshold.table[i], 0);
  EXPECT_EQ(brightness_contrast_table(10, 100).table[118], 255);

  // Lowered contrast, brightness outside the scaled term:
  // shift = (i − 127) · (c + 100) / 100 + 127 − i + b.
  const BrightnessContrastTable low = brightness_contrast_table(5, -50);
  EXPECT_EQ(low.divide, 100);
  EXPECT_EQ(entry(low, 200, 200), 200 + (73 * 50 / 100 + 127 - 200 + 5));  // shift −32
  EXPECT_EQ(entry(low, 0, 10), 10 + (-127 * 50 / 100 + 127 + 5));          // shift 69 (−63 truncated)

  // Raised contrast, brightness inside it: shift = (i − 127 + b) · 100 / (100 − c) + 127 − i.
  const BrightnessContrastTable high = brightness_contrast_table(-3, 40);
  EXPECT_EQ(high.divide, 60);
  EXPECT_EQ(entry(high, 100, 100), 100 + (-30 * 100 / 60 + 27));  // shift −23
  EXPECT_EQ(entry(high, 250, 250), 255);
  EXPECT_EQ(entry(high, 10, 60), 0);
}

TEST(BrightnessContrastTable, MapColorUsesTheLumaRow) {
  const BrightnessContrastTable t = brightness_contrast_table(0, 50);
  const ColorBgra c{10, 200, 90, 77};
  const std::uint8_t l = luma(10, 200, 90);
  EXPECT_EQ(map_color(t, c), (ColorBgra{entry(t, l, 10), entry(t, l, 200), entry(t, l, 90), 77}));
  const BrightnessContrastTable threshold = brightness_contrast_table(0, 100);
  EXPECT_EQ(map_color(threshold, {0, 0, 255, 9}), (ColorBgra{0, 0, 0, 9}));        // luma 76
  EXPECT_EQ(map_color(threshold, {0, 255, 0, 9}), (ColorBgra{255, 255, 255, 9}));  // luma 149
}

// ---------------------------------------------------------------------------
// Glow composite

TEST(GlowComposite, CoverageDecidesBetweenSourceAndMappedBlur) {
  // An opaque block on the left, a transparent gap, and a half-transparent
  // block on the right whose blur never reaches the far left column.
  Surface src(40, 10);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) src.row_mut(y)[x] = {30, 60, 90, 255};
    for (std::uint32_t x = 30; x < 40; ++x) src.row_mut(y)[x] = {200, 10, 120, 128};
  }
  const RenderEnv env{{0, 0, 40, 10}, {}, {}};
  std::atomic<bool> cancel{false};
  std::atomic<std::uint32_t> progress{0};
  const RenderContext context{src, {}, env, cancel, 0, 0, 40, 10, &progress};
  const std::optional<Surface> glow = glow_composite(context, 3, 20, 30);
  ASSERT_TRUE(glow.has_value());
  EXPECT_EQ(progress.load(), 10u);
  const Surface blur = *blur_region(src, 0, 0, 40, 10, 3, env, cancel);
  const BrightnessContrastTable table = brightness_contrast_table(20, 30);
  for (std::uint32_t y = 0; y < 10; ++y) {
    // Far from the blocks both are transparent.
    EXPECT_EQ(glow->at(20, y), ColorBgra{});
    // Beside a block the source is transparent: the mapped blur with its alpha.
    ASSERT_NE(blur.at(9, y).a, 0);
    EXPECT_EQ(glow->at(9, y), map_color(table, blur.at(9, y)));
    EXPECT_EQ(glow->at(28, y), map_color(table, blur.at(28, y)));
  }
  // Where the blur is transparent the source is returned unchanged.
  Surface lone(12, 12);
  lone.row_mut(0)[0] = {1, 2, 3, 4};
  const RenderContext lone_context{lone, {}, env, cancel, 0, 0, 12, 12, nullptr};
  const Surface lone_glow = *glow_composite(lone_context, 1, 0, 0);
  // Alpha 4 blurs to nothing at radius 1 (q = 0), so the pixel stays itself.
  EXPECT_EQ(lone_glow.at(0, 0), (ColorBgra{1, 2, 3, 4}));
  EXPECT_EQ(lone_glow.at(5, 5), ColorBgra{});

  cancel = true;
  EXPECT_FALSE(glow_composite(context, 3, 20, 30).has_value());
}

}  // namespace
}  // namespace kyr_effects
