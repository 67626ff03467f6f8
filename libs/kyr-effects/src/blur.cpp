// Gaussian Blur and the kernels built on its blur: a separable triangle filter
// whose colour is an alpha-weighted average, computed per output row as
// vertical column sums followed by a running horizontal sum.
#include "kyr_effects/blur.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "blur_kernels.hpp"
#include "builtins.hpp"
#include "frame.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_effects/util.hpp"

namespace kyr_effects {

namespace detail {

namespace {

using Sums = BlurSums;

// Grown on demand and kept by each pool thread, so rows allocate nothing.
struct ThreadScratch {
  std::vector<std::uint32_t> sums;
  std::vector<double> columns;

  BlurScratch get(std::uint32_t width, std::int32_t radius) {
    const std::size_t sums_size = 5 * blur_strip_stride;
    if (sums.size() < sums_size) sums.resize(sums_size);
    return {sums.data(), blur_columns(columns, width, radius)};
  }
};

thread_local ThreadScratch thread_scratch;

// The same for the running form.
struct ThreadBandScratch {
  std::vector<std::uint32_t> words;
  std::vector<double> columns;

  BlurBandScratch get(std::uint32_t width, std::int32_t radius) {
    const std::size_t words_size = blur_band_words(width, radius);
    if (words.size() < words_size) words.resize(words_size);
    return {words.data(), blur_columns(columns, width, radius)};
  }
};

thread_local ThreadBandScratch thread_band_scratch;

// From this radius on, carrying the column sums down a band costs less than
// summing the window afresh for every row on AVX2; without it, the plain rows
// cost more at every radius.
constexpr std::int32_t running_radius = 8;

}  // namespace

// The split whose slowest round of tiles over the pool's threads costs least,
// a tile costing its columns of sums times its rows of carrying. Strips hold
// at most max(512, 16r) columns each, so a strip's sums stay near the core,
// and bands are at least r rows high; of two equal splits, the one with less
// work in all. With fewer tiles than threads the spare threads sit idle, and
// with a tile more the last round runs on one: both are in the cost.
BlurTiling blur_tiling(const BlurArea& area, std::int32_t radius, std::uint32_t threads) {
  threads = std::max(1u, threads);
  const auto even = [](std::uint32_t total, std::uint32_t parts) { return (total + parts - 1) / parts; };
  const std::int64_t r = radius, src_w = area.source_width;
  const std::uint32_t min_strips = even(area.width, std::max<std::uint32_t>(512, 16 * static_cast<std::uint32_t>(r)));
  const std::uint32_t max_bands = std::max<std::uint32_t>(1, area.height / static_cast<std::uint32_t>(r));
  BlurTiling best;
  std::int64_t best_round = INT64_MAX, best_total = INT64_MAX;
  for (std::uint32_t wanted = min_strips; wanted <= std::min(min_strips + threads, area.width); ++wanted) {
    // Even shares may need fewer strips than asked for.
    const std::uint32_t strip = even(area.width, wanted), strips = even(area.width, strip);
    std::int64_t widest = 0;
    for (std::uint32_t x0 = 0; x0 < area.width; x0 += strip) {
      const std::int64_t left = std::int64_t{area.x} + x0,
                         right = std::int64_t{area.x} + std::min(x0 + strip, area.width);
      widest = std::max(widest, std::min(right + r, src_w) - std::max<std::int64_t>(left - r, 0));
    }
    for (std::uint32_t wanted_bands = 1; wanted_bands <= std::min(max_bands, threads); ++wanted_bands) {
      const std::uint32_t band = even(area.height, wanted_bands), bands = even(area.height, band);
      // Only the top band can start with fewer than 2r + 1 rows to carry.
      const std::int64_t first_band = band + std::min<std::int64_t>(2 * r + 1, std::int64_t{area.y} + r + 1);
      const std::int64_t tallest = bands > 1 ? band + 2 * r + 1 : first_band;
      const std::int64_t tiles = std::int64_t{strips} * bands;
      const std::int64_t round = (tiles + threads - 1) / threads * widest * tallest;
      const std::int64_t total = tiles * widest * tallest;
      if (round < best_round || (round == best_round && total < best_total)) {
        best = {strips, bands};
        best_round = round;
        best_total = total;
      }
    }
  }
  return best;
}

namespace {

// The running form over the rectangle in tiles (blur_tiling); tiles of a kind
// share the rectangle evenly.
std::optional<Surface> blur_tiles(const RenderContext& context, std::int32_t r, bool avx2) {
  KYR_CHECK(std::uint64_t{context.x} + context.width <= context.source.width() &&
                std::uint64_t{context.y} + context.height <= context.source.height(),
            "render rectangle outside the source");
  // The strips and bands write every pixel.
  Surface out = overwritten_output(context);
  if (context.width == 0 || context.height == 0) return out;
  const auto even = [](std::uint32_t total, std::uint32_t parts) { return (total + parts - 1) / parts; };
  const BlurTiling tiling = blur_tiling({context.x, context.y, context.width, context.height, context.source.width()},
                                        r, std::max(1u, kyr_core::pool_concurrency()));
  const std::uint32_t strips = tiling.strips, bands = tiling.bands;
  const std::uint32_t strip = even(context.width, strips), band = even(context.height, bands);
  KYR_CHECK(even(context.width, strip) == strips && even(context.height, band) == bands, "uneven blur tiles");
  // A row counts once its last strip is written.
  std::vector<std::atomic<std::uint32_t>> strips_done(context.height);

  class Sink final : public BlurBandSink {
   public:
    Sink(const RenderContext& c, Surface& o, std::vector<std::atomic<std::uint32_t>>& d, std::uint32_t x0,
         std::uint32_t n)
        : context_(c), out_(o), done_(d), x0_(x0), strips_(n) {}
    ColorBgra* row(std::uint32_t y) override {
      if (context_.cancel.load(std::memory_order_relaxed)) return nullptr;
      return out_.row_mut(y - context_.y).data() + x0_;
    }
    void done(std::uint32_t y) override {
      if (done_[y - context_.y].fetch_add(1, std::memory_order_relaxed) + 1 == strips_ && context_.progress)
        context_.progress->fetch_add(1, std::memory_order_relaxed);
    }

   private:
    const RenderContext& context_;
    Surface& out_;
    std::vector<std::atomic<std::uint32_t>>& done_;
    std::uint32_t x0_, strips_;
  };

  kyr_core::parallel_rows(
      strips * bands, 1,
      [&](std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t task = begin; task < end; ++task) {
          const std::uint32_t s = task % strips, b = task / strips;
          const std::uint32_t x0 = s * strip, y0 = b * band;
          const BlurBand job{context.source,
                             context.x + x0,
                             std::min(strip, context.width - x0),
                             context.y + y0,
                             context.y + std::min(y0 + band, context.height),
                             r};
          Sink sink(context, out, strips_done, x0, strips);
          const BlurBandScratch scratch = thread_band_scratch.get(job.width, r);
          if (avx2)
            blur_band_avx2(job, scratch, sink);
          else
            blur_band_portable(job, scratch.words, sink);
        }
      },
      &context.cancel);
  if (context.cancel.load(std::memory_order_relaxed)) return std::nullopt;
  return out;
}

class GaussianBlur final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return {{IntParam{0, max_blur_radius, 2}, "Radius"}}; }
  RenderOutcome render(const RenderContext& context) const override {
    return gaussian_blur(context, param_int(context.values, 0));
  }
};

}  // namespace

ColorBgra pixel_from_sums(const Sums& s) {
  const std::int64_t d = s[1] >> 8;
  if (s[0] == 0 || d == 0) return {};
  const auto byte = [](std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); };
  return {byte(s[3] / d), byte(s[4] / d), byte(s[5] / d), byte(s[2] / s[0])};
}

// The triangle sum moves one column by adding 16 · D, D being the difference
// of the box sums of sets u + r … u + 2r and u − 1 … u + r − 1.
void blur_horizontal(const Sums* sets, std::int64_t r, std::int64_t w, ColorBgra* out) {
  Sums sums{}, diff{};
  for (std::int64_t k = 0; k <= 2 * r; ++k)
    for (std::size_t c = 0; c < 6; ++c) sums[c] += 16 * (r + 1 - std::abs(k - r)) * sets[k][c];
  for (std::int64_t j = -1; j <= 2 * r; ++j)
    for (std::size_t c = 0; c < 6; ++c) diff[c] += j < r ? -sets[j][c] : sets[j][c];
  out[0] = pixel_from_sums(sums);
  for (std::int64_t u = 1; u < w; ++u) {
    const Sums &in = sets[u + 2 * r], &mid = sets[u + r - 1], &gone = sets[u - 2];
    for (std::size_t c = 0; c < 6; ++c) {
      diff[c] += in[c] - 2 * mid[c] + gone[c];
      sums[c] += 16 * diff[c];
    }
    out[u] = pixel_from_sums(sums);
  }
}

// Room to align the start as well.
std::size_t blur_columns_doubles(std::uint32_t width, std::int32_t radius) {
  return (std::size_t{width} + 2 * static_cast<std::size_t>(radius) + 1) * 8 + 4;
}

double* blur_columns(std::vector<double>& storage, std::uint32_t width, std::int32_t radius) {
  const std::size_t size = blur_columns_doubles(width, radius);
  if (storage.size() < size) storage.resize(size);
  // The column records are loaded as aligned 32-byte vectors.
  const auto address = (reinterpret_cast<std::uintptr_t>(storage.data()) + 31) & ~std::uintptr_t{31};
  return reinterpret_cast<double*>(address);
}

void blur_row_reference(const BlurRow& job, std::span<ColorBgra> out) {
  const std::int64_t r = job.radius, w = job.width;
  const std::int64_t src_w = job.source.width(), src_h = job.source.height();
  const std::int64_t first = std::int64_t{job.x} - r;  // source column of set 0
  const std::int64_t n = w + 2 * r;
  const auto weight = [r](std::int64_t k) { return 16 * (r + 1 - std::abs(k - r)); };

  // Vertical pass: one set of sums per source column, sets outside the source zero.
  std::vector<Sums> sets(static_cast<std::size_t>(n), Sums{});
  const std::int64_t col_lo = std::max<std::int64_t>(first, 0), col_hi = std::min(std::int64_t{job.x} + w + r, src_w);
  for (std::int64_t k = 0; k <= 2 * r; ++k) {
    const std::int64_t sy = std::int64_t{job.y} + k - r;
    if (sy < 0 || sy >= src_h) continue;
    const std::int64_t tv = weight(k);
    const auto row = job.source.row(static_cast<std::uint32_t>(sy));
    for (std::int64_t cx = col_lo; cx < col_hi; ++cx) {
      const ColorBgra p = row[static_cast<std::size_t>(cx)];
      const std::int64_t a = p.a, ap = a + (a >> 7), q = (tv * ap) >> 8;
      Sums& s = sets[static_cast<std::size_t>(cx - first)];
      s[0] += tv;
      s[1] += tv * ap;
      s[2] += q * a;
      s[3] += q * p.b;
      s[4] += q * p.g;
      s[5] += q * p.r;
    }
  }

  // Prefix sums, then the triangle-weighted horizontal sum updated from them.
  std::vector<Sums> prefix(static_cast<std::size_t>(n) + 1, Sums{});
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
    for (std::size_t c = 0; c < 6; ++c) prefix[i + 1][c] = prefix[i][c] + sets[i][c];
  const auto P = [&](std::int64_t i, std::size_t c) { return prefix[static_cast<std::size_t>(i)][c]; };

  Sums sums{};
  for (std::int64_t k = 0; k <= 2 * r; ++k)
    for (std::size_t c = 0; c < 6; ++c) sums[c] += weight(k) * sets[static_cast<std::size_t>(k)][c];
  out[0] = pixel_from_sums(sums);
  for (std::int64_t u = 1; u < w; ++u) {
    for (std::size_t c = 0; c < 6; ++c)
      sums[c] += 16 * (P(u + 2 * r + 1, c) - P(u + r, c)) - 16 * (P(u + r, c) - P(u - 1, c));
    out[static_cast<std::size_t>(u)] = pixel_from_sums(sums);
  }
}

std::size_t blur_band_words(std::uint32_t width, std::int32_t radius) {
  const std::size_t stride = (std::size_t{width} + 2 * static_cast<std::size_t>(radius) + 7) & ~std::size_t{7};
  // Per block of eight columns 120 words of triangle sums and 512 of
  // correction sums, and one 64-bit row number; per row of a chunk the five
  // column sums.
  const std::size_t blocks = stride / 8;
  return blocks * (120 + 512) + 2 * blocks + static_cast<std::size_t>(blur_band_chunk_rows) * 5 * stride;
}

#if !defined(__x86_64__)
void blur_row_avx2(const BlurRow& job, std::span<ColorBgra> out, BlurScratch) { blur_row_reference(job, out); }
void blur_band_avx2(const BlurBand&, BlurBandScratch, BlurBandSink&) {}
void blur_band_phases_avx512(const BlurBandPhases&) {}
#endif

const Effect& gaussian_blur_effect() {
  static const GaussianBlur effect;
  return effect;
}

}  // namespace detail

std::optional<Surface> gaussian_blur(const RenderContext& context, std::int32_t radius) {
  // Beyond the largest offered radius the column sums would outgrow their
  // 32-bit lanes and the scratch memory would grow without bound.
  const std::int32_t r = std::clamp(radius, 0, max_blur_radius);
  if (r == 0) {
    return detail::render_rows(
        context,
        [&](std::uint32_t row, std::span<ColorBgra> out) {
          std::ranges::copy(detail::source_row(context, row), out.begin());
        },
        detail::Progress::Counted, detail::Output::Overwritten);
  }
  const kyr_core::CpuFeatures cpu = kyr_core::cpu_features();
  const bool avx2 = cpu.avx2 && cpu.fma;
  if (!avx2 || r >= detail::running_radius) return detail::blur_tiles(context, r, avx2);
  return detail::render_rows(
      context,
      [&](std::uint32_t row, std::span<ColorBgra> out) {
        const detail::BlurRow job{context.source, context.x, context.width, context.y + row, r};
        detail::blur_row_avx2(job, out, detail::thread_scratch.get(context.width, r));
      },
      detail::Progress::Counted, detail::Output::Overwritten);
}

std::optional<Surface> blur_region(const Surface& source, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                   std::uint32_t height, std::int32_t radius, const RenderEnv& env,
                                   const std::atomic<bool>& cancel) {
  const RenderContext context{source, {}, env, cancel, x, y, width, height, nullptr};
  return gaussian_blur(context, radius);
}

std::optional<Surface> glow_composite(const RenderContext& context, std::int32_t radius, std::int32_t brightness,
                                      std::int32_t contrast) {
  const std::optional<Surface> blurred = blur_region(context.source, context.x, context.y, context.width,
                                                     context.height, radius, context.env, context.cancel);
  if (!blurred) return std::nullopt;
  const BrightnessContrastTable table = brightness_contrast_table(brightness, contrast);
  using kyr_core::mul255;
  return detail::render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
    const auto src = detail::source_row(context, row);
    const auto blur = blurred->row(row);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const ColorBgra s = src[i], c = blur[i];
      const ColorBgra m = map_color(table, c);
      // Screen of the mapped blur over the source, weighted by who covers what.
      const std::uint32_t sa = s.a, ca = c.a;
      const std::uint32_t f = mul255(255 - ca, sa), alpha = ca + f;
      if (alpha == 0) {
        out[i] = {};
        continue;
      }
      const std::uint32_t both = mul255(ca, sa), blur_only = ca - both;
      const auto channel = [&](std::uint32_t sv, std::uint32_t mv) {
        const std::uint32_t screen = mv + sv - mul255(sv, mv);
        return static_cast<std::uint8_t>((f * sv + blur_only * mv + both * screen) / alpha);
      };
      out[i] = {channel(s.b, m.b), channel(s.g, m.g), channel(s.r, m.r), static_cast<std::uint8_t>(alpha)};
    }
  });
}

}  // namespace kyr_effects
