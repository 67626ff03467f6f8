// Unfocus and Surface Blur: each pixel from the disc of pixels around it,
// clipped to the source.
//
// Unfocus's alpha-weighted histogram only ever feeds sums of value · alpha,
// so it is kept as those sums: per disc row a prefix sum along the source
// row gives the row's share of every output pixel. Surface Blur needs the
// per-value counts, so it slides three 256-bin histograms along the row and
// reads each pixel's weighted neighbourhood off them as two dot products.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "blur_disc.hpp"
#include "builtins.hpp"
#include "frame.hpp"
#include "kyr_core/cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kyr_effects::detail {

std::vector<std::int64_t> disc_widths(std::int64_t radius) {
  if (radius < 0) return {};
  const std::int64_t limit = ((2 * radius + 1) * (2 * radius + 1) + 2) / 4;
  std::vector<std::int64_t> widths(static_cast<std::size_t>(radius) + 1);
  std::int64_t j = radius;
  for (std::int64_t i = 0; i <= radius; ++i) {
    while (j > 0 && i * i + j * j > limit) --j;
    widths[static_cast<std::size_t>(i)] = j;
  }
  return widths;
}

std::int64_t effective_disc_radius(std::int64_t radius, std::int64_t largest, std::uint32_t width,
                                   std::uint32_t height) {
  // From W + H on, the disc around any pixel covers the whole source, so every
  // larger radius gives the same pixels. Past the dialog's largest radius the
  // cost per pixel would keep growing with the radius, so it stops there.
  return std::min<std::int64_t>({radius, largest, std::int64_t{width} + height});
}

namespace {

constexpr std::int32_t unfocus_radius_max = 200, surface_radius_max = 100;

// ---------------------------------------------------------------------------
// Unfocus

struct UnfocusScratch {
  std::array<std::vector<std::int64_t>, 4> prefix;  // alpha, blue·alpha, green·alpha, red·alpha
  std::array<std::vector<std::int64_t>, 4> sums;
  std::vector<std::int64_t> count;
};

thread_local UnfocusScratch unfocus_scratch;

void unfocus_row(const RenderContext& context, std::span<const std::int64_t> widths, std::uint32_t row,
                 std::span<ColorBgra> out) {
  const Surface& src = context.source;
  const std::int64_t W = src.width(), H = src.height(), r = static_cast<std::int64_t>(widths.size()) - 1;
  const std::int64_t Y = std::int64_t{context.y} + row, x0 = context.x, n = context.width;
  UnfocusScratch& s = unfocus_scratch;
  for (auto& v : s.sums) v.assign(static_cast<std::size_t>(n), 0);
  s.count.assign(static_cast<std::size_t>(n), 0);

  for (std::int64_t dy = -std::min(Y, r); dy <= std::min(H - 1 - Y, r); ++dy) {
    const std::int64_t hw = widths[static_cast<std::size_t>(std::abs(dy))];
    const std::int64_t first = std::max<std::int64_t>(x0 - hw, 0), last = std::min(x0 + n - 1 + hw, W - 1);
    const ColorBgra* p = src.row(static_cast<std::uint32_t>(Y + dy)).data();
    // prefix[k] sums the columns first … first + k − 1.
    const auto len = static_cast<std::size_t>(last - first + 1);
    for (auto& v : s.prefix) v.resize(len + 1);
    std::int64_t* pa = s.prefix[0].data();
    std::int64_t* pb = s.prefix[1].data();
    std::int64_t* pg = s.prefix[2].data();
    std::int64_t* pr = s.prefix[3].data();
    pa[0] = pb[0] = pg[0] = pr[0] = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const ColorBgra c = p[first + static_cast<std::int64_t>(k)];
      const std::int64_t a = c.a;
      pa[k + 1] = pa[k] + a;
      pb[k + 1] = pb[k] + c.b * a;
      pg[k + 1] = pg[k] + c.g * a;
      pr[k + 1] = pr[k] + c.r * a;
    }
    std::int64_t* sa = s.sums[0].data();
    std::int64_t* sb = s.sums[1].data();
    std::int64_t* sg = s.sums[2].data();
    std::int64_t* sr = s.sums[3].data();
    std::int64_t* cnt = s.count.data();
    const auto add = [&](std::int64_t i, std::int64_t lo, std::int64_t hi) {
      // Columns lo … hi, as offsets into the prefix sums.
      lo -= first;
      hi -= first - 1;
      sa[i] += pa[hi] - pa[lo];
      sb[i] += pb[hi] - pb[lo];
      sg[i] += pg[hi] - pg[lo];
      sr[i] += pr[hi] - pr[lo];
      cnt[i] += hi - lo;
    };
    // Output columns whose window lies inside the source take the plain form.
    const std::int64_t inner_lo = std::clamp<std::int64_t>(hw - x0, 0, n);
    const std::int64_t inner_hi = std::clamp<std::int64_t>(W - hw - x0, inner_lo, n);
    for (std::int64_t i = 0; i < inner_lo; ++i)
      add(i, std::max<std::int64_t>(x0 + i - hw, 0), std::min(x0 + i + hw, W - 1));
    {
      const std::int64_t off = x0 - hw - first;
      const std::int64_t span = 2 * hw + 1;
      for (std::int64_t i = inner_lo; i < inner_hi; ++i) {
        const std::int64_t lo = i + off, hi = lo + span;
        sa[i] += pa[hi] - pa[lo];
        sb[i] += pb[hi] - pb[lo];
        sg[i] += pg[hi] - pg[lo];
        sr[i] += pr[hi] - pr[lo];
        cnt[i] += span;
      }
    }
    for (std::int64_t i = inner_hi; i < n; ++i)
      add(i, std::max<std::int64_t>(x0 + i - hw, 0), std::min(x0 + i + hw, W - 1));
  }

  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t c = s.count[i];
    if (c == 0) {
      out[i] = {};
      continue;
    }
    const auto byte = [](std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); };
    const std::int64_t d = 255 * c;
    out[i] = {byte(s.sums[1][i] / d), byte(s.sums[2][i] / d), byte(s.sums[3][i] / d), byte(s.sums[0][i] / c)};
  }
}

class UnfocusBlur final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return {{IntParam{1, unfocus_radius_max, 4}, "Radius"}}; }

  RenderOutcome render(const RenderContext& context) const override {
    const std::int64_t r = effective_disc_radius(param_int(context.values, 0), unfocus_radius_max,
                                                 context.source.width(), context.source.height());
    const std::vector<std::int64_t> widths = disc_widths(r);
    if (widths.empty()) {
      // No disc: every window is empty.
      return render_rows(context, [](std::uint32_t, std::span<ColorBgra>) {});
    }
    return render_rows(context,
                       [&](std::uint32_t row, std::span<ColorBgra> out) { unfocus_row(context, widths, row, out); });
  }
};

// ---------------------------------------------------------------------------
// Surface Blur

// Histogram of one channel with `pad` empty bins on either side, so that the
// weight window around any value reads bins without clipping.
struct SurfaceWeights {
  std::int64_t pad = 0;          // min(Q, 255)
  std::size_t length = 0;        // 2 · pad + 1, rounded up to a multiple of 8
  std::vector<std::int32_t> w;   // w[j] = f[|j − pad|]
  std::vector<std::int32_t> wj;  // w[j] · (j − pad)
};

SurfaceWeights surface_weights(std::int32_t threshold) {
  const double step = 96.0 / threshold;
  std::array<std::int64_t, 256> f{};
  for (std::size_t i = 0; i < 256; ++i)
    f[i] = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(255 - static_cast<double>(i) * step)), 0);
  const auto q = static_cast<std::int64_t>(std::ceil(255 / step));
  SurfaceWeights sw;
  // Values further apart than 255 never meet, so a larger cut-off changes nothing.
  sw.pad = std::clamp<std::int64_t>(q, 0, 255);
  sw.length = static_cast<std::size_t>((2 * sw.pad + 1 + 7) / 8 * 8);
  sw.w.assign(sw.length, 0);
  sw.wj.assign(sw.length, 0);
  for (std::int64_t j = 0; j <= 2 * sw.pad; ++j) {
    const std::int64_t d = std::abs(j - sw.pad);
    sw.w[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(f[static_cast<std::size_t>(d)]);
    sw.wj[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(f[static_cast<std::size_t>(d)] * (j - sw.pad));
  }
  return sw;
}

// S = Σ bins[j] · w[j] and U = Σ bins[j] · wj[j]: the weight and the weighted
// offset from the pixel's own value. Exact in 32 bits while a window holds at
// most small_window_limit pixels.
constexpr std::int64_t small_window_limit = 33025;

struct DotSums {
  std::int64_t s = 0;
  std::int64_t u = 0;
};

DotSums dot_wide(const std::uint32_t* bins, const SurfaceWeights& sw) {
  DotSums d;
  for (std::size_t j = 0; j < sw.length; ++j) {
    d.s += std::int64_t{bins[j]} * sw.w[j];
    d.u += std::int64_t{bins[j]} * sw.wj[j];
  }
  return d;
}

DotSums dot_narrow_plain(const std::uint32_t* bins, const SurfaceWeights& sw) {
  std::int32_t s = 0, u = 0;
  for (std::size_t j = 0; j < sw.length; ++j) {
    const auto b = static_cast<std::int32_t>(bins[j]);
    s += b * sw.w[j];
    u += b * sw.wj[j];
  }
  return {s, u};
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) DotSums dot_narrow_avx2(const std::uint32_t* bins, const SurfaceWeights& sw) {
  __m256i s = _mm256_setzero_si256(), u = _mm256_setzero_si256();
  const std::int32_t* w = sw.w.data();
  const std::int32_t* wj = sw.wj.data();
  for (std::size_t j = 0; j < sw.length; j += 8) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bins + j));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j))));
    u = _mm256_add_epi32(u, _mm256_mullo_epi32(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wj + j))));
  }
  alignas(32) std::array<std::int32_t, 8> ls, lu;
  _mm256_store_si256(reinterpret_cast<__m256i*>(ls.data()), s);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lu.data()), u);
  std::int32_t ts = 0, tu = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    ts += ls[i];
    tu += lu[i];
  }
  return {ts, tu};
}
#else
DotSums dot_narrow_avx2(const std::uint32_t* bins, const SurfaceWeights& sw) { return dot_narrow_plain(bins, sw); }
#endif

using DotFn = DotSums (*)(const std::uint32_t*, const SurfaceWeights&);

struct SurfaceScratch {
  std::vector<std::uint32_t> bins;  // three padded histograms
};

thread_local SurfaceScratch surface_scratch;

void surface_row(const RenderContext& context, std::span<const std::int64_t> widths, const SurfaceWeights& sw,
                 DotFn dot, std::uint32_t row, std::span<ColorBgra> out) {
  const Surface& src = context.source;
  const std::int64_t W = src.width(), H = src.height(), r = static_cast<std::int64_t>(widths.size()) - 1;
  const std::int64_t Y = std::int64_t{context.y} + row, x0 = context.x;
  // Each histogram: pad empty bins, 256 value bins, then room for the last
  // window read (length − 1 past the highest value's window start).
  const auto stride = static_cast<std::size_t>(256 + sw.length + 8);
  std::vector<std::uint32_t>& bins = surface_scratch.bins;
  bins.assign(3 * stride, 0);
  std::uint32_t* hb = bins.data() + sw.pad;
  std::uint32_t* hg = hb + stride;
  std::uint32_t* hr = hg + stride;

  const std::int64_t dy_lo = -std::min(Y, r), dy_hi = std::min(H - 1 - Y, r);
  for (std::int64_t dy = dy_lo; dy <= dy_hi; ++dy) {
    const std::int64_t hw = widths[static_cast<std::size_t>(std::abs(dy))];
    const ColorBgra* p = src.row(static_cast<std::uint32_t>(Y + dy)).data();
    for (std::int64_t c = std::max<std::int64_t>(x0 - hw, 0); c <= std::min(W - 1, x0 + hw); ++c) {
      ++hb[p[c].b];
      ++hg[p[c].g];
      ++hr[p[c].r];
    }
  }

  const ColorBgra* centre = src.row(static_cast<std::uint32_t>(Y)).data();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t X = x0 + static_cast<std::int64_t>(i);
    const ColorBgra v = centre[X];
    const auto channel = [&](const std::uint32_t* h, std::uint8_t value) {
      // The window of bins value − pad … value + pad starts at the padded index value.
      const DotSums d = dot(h - sw.pad + value, sw);
      if (d.s <= 0) return value;
      const std::int64_t t = std::int64_t{value} * d.s + d.u;
      return static_cast<std::uint8_t>((t + d.s / 2) / d.s);
    };
    out[i] = {channel(hb, v.b), channel(hg, v.g), channel(hr, v.r), v.a};
    if (i + 1 == out.size()) break;
    for (std::int64_t dy = dy_lo; dy <= dy_hi; ++dy) {
      const std::int64_t hw = widths[static_cast<std::size_t>(std::abs(dy))];
      const ColorBgra* p = src.row(static_cast<std::uint32_t>(Y + dy)).data();
      if (X - hw >= 0) {
        const ColorBgra o = p[X - hw];
        --hb[o.b];
        --hg[o.g];
        --hr[o.r];
      }
      if (X + hw + 1 < W) {
        const ColorBgra a = p[X + hw + 1];
        ++hb[a.b];
        ++hg[a.g];
        ++hr[a.r];
      }
    }
  }
}

class SurfaceBlur final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{1, surface_radius_max, 6}, "Radius"}, {IntParam{1, 100, 15}, "Threshold"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const std::int64_t r = effective_disc_radius(param_int(context.values, 0), surface_radius_max,
                                                 context.source.width(), context.source.height());
    const std::int32_t threshold = param_int(context.values, 1);
    if (r < 0 || threshold <= 0) {
      // No window, or weights that are zero everywhere (a threshold of 0 or
      // below): every pixel keeps its value.
      return map_rows(context, [](std::span<const ColorBgra> src, std::span<ColorBgra> out) {
        std::ranges::copy(src, out.begin());
      });
    }
    const std::vector<std::int64_t> widths = disc_widths(r);
    std::int64_t area = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) area += (i == 0 ? 1 : 2) * (2 * widths[i] + 1);
    const SurfaceWeights sw = surface_weights(threshold);
    const DotFn dot = area > small_window_limit       ? dot_wide
                      : kyr_core::cpu_features().avx2 ? dot_narrow_avx2
                                                      : dot_narrow_plain;
    return render_rows(
        context, [&](std::uint32_t row, std::span<ColorBgra> out) { surface_row(context, widths, sw, dot, row, out); });
  }
};

}  // namespace

const Effect& unfocus_blur_effect() {
  static const UnfocusBlur effect;
  return effect;
}

const Effect& surface_blur_effect() {
  static const SurfaceBlur effect;
  return effect;
}

}  // namespace kyr_effects::detail
