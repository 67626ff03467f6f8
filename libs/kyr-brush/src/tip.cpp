#include "kyr_brush/tip.hpp"

#include <algorithm>
#include <limits>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "kyr_core/parallel.hpp"

namespace kyr_brush {

namespace {

// Round tip rows narrower than this are cheaper to compute whole than to
// divide into the covered ring and the rest.
constexpr std::uint32_t narrow_row = 32;
// Masks of at least this many pixels are rasterised on the pool.
constexpr std::size_t parallel_mask_area = 128 * 128;

// x rounded to the nearest integer, halves away from zero, for x in [0, 2^23).
inline std::uint8_t round_half_up_byte(float x) {
  const auto whole = static_cast<std::int32_t>(x);
  return static_cast<std::uint8_t>(whole + (x - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

inline float clamp_coverage(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// The tip ellipse scaled by some factor, as the quadratic in dx whose
// negative values are the pixel centres of a row at dy inside it:
// a·dx² + (b·dy)·dx + (c·dy² − 1).
struct EllipseBand {
  double a = 0, b = 0, c = 0;
  bool exists = false;

  EllipseBand() = default;
  EllipseBand(double hw, double hh, double cos_a, double sin_a, double scale) : exists(scale > 0) {
    const double ia = 1.0 / (hw * scale * hw * scale), ib = 1.0 / (hh * scale * hh * scale);
    a = cos_a * cos_a * ia + sin_a * sin_a * ib;
    b = 2.0 * sin_a * cos_a * (ia - ib);
    c = sin_a * sin_a * ia + cos_a * cos_a * ib;
  }

  // The open interval of dx inside the ellipse on the row at dy, if any.
  std::optional<std::pair<double, double>> span(double dy) const {
    if (!exists) return std::nullopt;
    const double bb = b * dy, cc = c * dy * dy - 1.0;
    const double disc = bb * bb - 4.0 * a * cc;
    if (!(disc > 0)) return std::nullopt;
    const double root = std::sqrt(disc);
    return std::pair{(-bb - root) / (2.0 * a), (-bb + root) / (2.0 * a)};
  }
};

// Everything a row of the box needs, fixed per dab.
struct Raster {
  float x = 0, y = 0;          // dab centre
  float cos_a = 1, sin_a = 0;  // tip rotation
  float hw = 0, hh = 0;        // half extents
  // Round tips: where a pixel can be covered at all, and where it is surely
  // covered in full (see round_row).
  EllipseBand reach, solid;
  // An unrotated round tip: u/hw of each column of the box (and 16 beyond),
  // for the rows to share; else null.
  const float* column_un = nullptr;
  float hardness = 1;
  float strength = 1;          // below 1 for sub-pixel dabs
  bool antialias = true;
  // Bitmap tips: the level sampled and its steps per tip unit.
  const std::uint8_t* level = nullptr;
  std::int32_t lw = 0, lh = 0;
  float x_step = 0, y_step = 0;
};

// The soft rim shared by Round and Square: zero at r = 1, solid inside
// r = hardness; below hardness 0.999 only.
template <bool Soft>
inline float falloff(float c, float r, float hardness, float soft_width) {
  if constexpr (!Soft) return c;
  const float t = clamp_coverage((1.0f - r) / soft_width);
  return r > hardness ? c * (t * t * (3.0f - 2.0f * t)) : c;
}

template <bool Antialias>
inline std::uint8_t coverage_byte(float value) {
  if constexpr (Antialias) return round_half_up_byte(value * 255.0f);  // value ≤ 1
  return value >= 0.5f ? 255 : 0;
}

// What the per-pixel loops of one row of a computed tip read, in locals: the
// output bytes could alias a Raster, which would keep the loops scalar.
struct RowFrame {
  std::int32_t px0;  // layer x of index 0
  float x;           // dab centre
  float dy_sin, dy_cos, cos_a, sin_a, hw, hh, hardness, soft_width, strength;
  // Unrotated tips: Raster::column_un from index 0, and v/hh of the row.
  const float* column_un;
  float vn;

  RowFrame(const Raster& k, std::int32_t py, std::int32_t first_x)
      : px0(first_x), x(k.x), cos_a(k.cos_a), sin_a(k.sin_a), hw(k.hw), hh(k.hh), hardness(k.hardness),
        soft_width(1.0f - k.hardness), strength(k.strength), column_un(k.column_un) {
    const float dy = static_cast<float>(py) + 0.5f - k.y;
    dy_sin = dy * sin_a;
    dy_cos = dy * cos_a;
    vn = dy_cos / hh;
  }
};

// The round tip's coverage at a pixel centre dx from the dab centre on a row
// whose dy·sin and dy·cos are given. Everything by value, so that the loops
// calling it keep the constants in registers and vectorise.
template <bool Soft, bool Antialias>
inline std::uint8_t round_coverage(const RowFrame& k, float u, float v, float un, float vn) {
  const float r = std::sqrt(un * un + vn * vn);
  const float g = std::sqrt(u * u + v * v);
  // At the very centre the edge is a full half-width away.
  const float edge = g - g / std::max(r, std::numeric_limits<float>::min());
  const float e = r > 0 ? edge : -k.hw;
  const float c = falloff<Soft>(clamp_coverage(0.5f - e), r, k.hardness, k.soft_width);
  return coverage_byte<Antialias>(k.strength * c);
}

template <bool Soft, bool Antialias>
inline std::uint8_t round_pixel(const RowFrame& k, float dx, float dy_sin, float dy_cos) {
  const float u = dx * k.cos_a + dy_sin;
  const float v = dy_cos - dx * k.sin_a;
  return round_coverage<Soft, Antialias>(k, u, v, u / k.hw, v / k.hh);
}

// round_pixel unrotated, with two divisions fewer: u is dx (dx · 1 + dy · 0)
// and v is dy but for the sign of a zero, which every use squares away; u/hw
// comes from the column and v/hh from the row.
template <bool Soft, bool Antialias>
inline std::uint8_t round_axis_pixel(const RowFrame& k, float dx, float un) {
  return round_coverage<Soft, Antialias>(k, dx, k.dy_cos, un, k.vn);
}

// Loops over many pixels are compiled for the wider vector units too and
// picked at load time: the same operations in the same order, so every width
// gives the same bytes. They compute whole vectors into scratch bytes, the
// extra pixels thrown away: rows and rims are short, and a remainder loop would
// run the divisions one pixel at a time.

// The round tip's coverage of pixels [from, to) of a row.
template <bool Soft, bool Antialias>
[[gnu::always_inline]] inline void round_ring_body(const RowFrame frame, std::uint8_t* out, std::uint32_t from,
                                                   std::uint32_t to) {
  const RowFrame k = frame;
  constexpr std::uint32_t piece = 256;
  std::uint8_t scratch[piece];
  for (std::uint32_t start = from; start < to; start += piece) {
    const std::uint32_t n = std::min(piece, to - start);
    const std::uint32_t padded = (n + 15) & ~15u;
    const std::int32_t first = k.px0 + static_cast<std::int32_t>(start);
    if (k.column_un) {
      const float* un = k.column_un + start;
      for (std::uint32_t i = 0; i < padded; ++i) {
        const float dx = static_cast<float>(first + static_cast<std::int32_t>(i)) + 0.5f - k.x;
        scratch[i] = round_axis_pixel<Soft, Antialias>(k, dx, un[i]);
      }
    } else {
      for (std::uint32_t i = 0; i < padded; ++i) {
        const float dx = static_cast<float>(first + static_cast<std::int32_t>(i)) + 0.5f - k.x;
        scratch[i] = round_pixel<Soft, Antialias>(k, dx, k.dy_sin, k.dy_cos);
      }
    }
    std::copy_n(scratch, n, out + start);
  }
}

// Masks of at most this many bytes are computed as one run of pixels rather
// than row by row: their rows are too short to fill vectors.
constexpr std::size_t small_mask = 1024;

// A whole small round mask: the pixel centres laid out first, then one loop.
template <bool Soft, bool Antialias>
[[gnu::always_inline]] inline void round_small_body(const RowFrame frame, float dab_y, PositionedMask& mask) {
  const RowFrame k = frame;
  constexpr std::size_t capacity = small_mask + 16;
  float dxs[capacity], dy_sins[capacity], dy_coss[capacity];
  std::uint8_t scratch[capacity];
  std::size_t n = 0;
  for (std::uint32_t row = 0; row < mask.h; ++row) {
    const float dy = static_cast<float>(mask.y + static_cast<std::int32_t>(row)) + 0.5f - dab_y;
    const float dy_sin = dy * k.sin_a, dy_cos = dy * k.cos_a;
    for (std::uint32_t col = 0; col < mask.w; ++col, ++n) {
      dxs[n] = static_cast<float>(mask.x + static_cast<std::int32_t>(col)) + 0.5f - k.x;
      dy_sins[n] = dy_sin;
      dy_coss[n] = dy_cos;
    }
  }
  const std::size_t padded = (n + 15) & ~std::size_t{15};
  std::fill(dxs + n, dxs + padded, 0.0f);
  std::fill(dy_sins + n, dy_sins + padded, 0.0f);
  std::fill(dy_coss + n, dy_coss + padded, 0.0f);
  for (std::size_t i = 0; i < padded; ++i) scratch[i] = round_pixel<Soft, Antialias>(k, dxs[i], dy_sins[i], dy_coss[i]);
  std::copy_n(scratch, n, mask.bytes.data());
}

// Clones of function templates are refused by some compilers: each variant
// gets a plain function of its own, and the body is inlined into each clone.
#define KYR_ROUND_CLONES(name, soft, antialias)                                                                     \
  __attribute__((target_clones("avx2", "default"))) void round_ring_##name(const RowFrame frame, std::uint8_t* out, \
                                                                           std::uint32_t from, std::uint32_t to) {  \
    round_ring_body<soft, antialias>(frame, out, from, to);                                                         \
  }                                                                                                                 \
  __attribute__((target_clones("avx2", "default"))) void round_small_##name(const RowFrame frame, float dab_y,      \
                                                                            PositionedMask& mask) {                 \
    round_small_body<soft, antialias>(frame, dab_y, mask);                                                          \
  }
KYR_ROUND_CLONES(hard, false, false)
KYR_ROUND_CLONES(hard_antialiased, false, true)
KYR_ROUND_CLONES(soft, true, false)
KYR_ROUND_CLONES(soft_antialiased, true, true)
#undef KYR_ROUND_CLONES

template <bool Soft, bool Antialias>
void round_ring(const RowFrame frame, std::uint8_t* out, std::uint32_t from, std::uint32_t to) {
  if constexpr (Soft && Antialias)
    round_ring_soft_antialiased(frame, out, from, to);
  else if constexpr (Soft)
    round_ring_soft(frame, out, from, to);
  else if constexpr (Antialias)
    round_ring_hard_antialiased(frame, out, from, to);
  else
    round_ring_hard(frame, out, from, to);
}

template <bool Soft, bool Antialias>
void round_small(const RowFrame frame, float dab_y, PositionedMask& mask) {
  if constexpr (Soft && Antialias)
    round_small_soft_antialiased(frame, dab_y, mask);
  else if constexpr (Soft)
    round_small_soft(frame, dab_y, mask);
  else if constexpr (Antialias)
    round_small_hard_antialiased(frame, dab_y, mask);
  else
    round_small_hard(frame, dab_y, mask);
}

template <bool Soft, bool Antialias>
void round_row(const Raster& k, std::int32_t py, std::int32_t px0, std::uint8_t* out, std::uint32_t w) {
  const RowFrame ring(k, py, px0);
  const float x = ring.x;
  const float dy = static_cast<float>(py) + 0.5f - k.y;
  if (w < narrow_row) {
    round_ring<Soft, Antialias>(ring, out, 0, w);
    return;
  }

  // Only pixels with r < 1 + 0.5/(minor half-axis) can be covered (the edge
  // distance along a ray is at least the minor half-axis times r − 1), and
  // pixels with r ≤ min(hardness, 1 − 0.5/(minor half-axis)) are fully
  // covered: the loop computes only the ring between, with a pixel to spare
  // on either side of each bound.
  const double first_centre = static_cast<double>(px0) + 0.5 - static_cast<double>(x);
  const auto index = [&](double dx) { return dx - first_centre; };
  const auto span = k.reach.span(dy);
  if (!span) {
    std::fill_n(out, w, std::uint8_t{0});
    return;
  }
  const auto clamp_index = [w](double i) {
    return static_cast<std::uint32_t>(std::clamp(i, 0.0, static_cast<double>(w)));
  };
  const std::uint32_t begin = clamp_index(std::floor(index(span->first)) - 1);
  const std::uint32_t end = clamp_index(std::ceil(index(span->second)) + 2);
  std::uint32_t solid_begin = end, solid_end = end;
  if (const auto solid = k.solid.span(dy)) {
    const std::uint32_t b = clamp_index(std::ceil(index(solid->first)) + 1);
    const std::uint32_t e = clamp_index(std::floor(index(solid->second)));
    if (b < e && b >= begin && e <= end) {
      solid_begin = b;
      solid_end = e;
    }
  }

  std::fill_n(out, begin, std::uint8_t{0});
  round_ring<Soft, Antialias>(ring, out, begin, solid_begin);
  std::fill(out + solid_begin, out + solid_end, coverage_byte<Antialias>(ring.strength));
  round_ring<Soft, Antialias>(ring, out, solid_end, end);
  std::fill(out + end, out + w, std::uint8_t{0});
}

template <bool Soft, bool Antialias>
void square_row(const Raster& k, std::int32_t py, std::int32_t px0, std::uint8_t* out, std::uint32_t w) {
  const RowFrame f(k, py, px0);
  const float x = f.x, cos_a = f.cos_a, sin_a = f.sin_a, hw = f.hw, hh = f.hh, strength = f.strength;
  const float hardness = f.hardness, soft_width = f.soft_width, dy_sin = f.dy_sin, dy_cos = f.dy_cos;
  for (std::uint32_t i = 0; i < w; ++i) {
    const float dx = static_cast<float>(px0 + static_cast<std::int32_t>(i)) + 0.5f - x;
    const float u = std::abs(dx * cos_a + dy_sin);
    const float v = std::abs(dy_cos - dx * sin_a);
    const float e = std::max(u - hw, v - hh);
    const float r = std::max(u / hw, v / hh);
    const float c = falloff<Soft>(clamp_coverage(0.5f - e), r, hardness, soft_width);
    out[i] = coverage_byte<Antialias>(strength * c);
  }
}

using RowFunction = void (*)(const Raster&, std::int32_t, std::int32_t, std::uint8_t*, std::uint32_t);

// The row function of a computed shape for the dab's hardness and antialias flag.
template <void (*F00)(const Raster&, std::int32_t, std::int32_t, std::uint8_t*, std::uint32_t),
          void (*F01)(const Raster&, std::int32_t, std::int32_t, std::uint8_t*, std::uint32_t),
          void (*F10)(const Raster&, std::int32_t, std::int32_t, std::uint8_t*, std::uint32_t),
          void (*F11)(const Raster&, std::int32_t, std::int32_t, std::uint8_t*, std::uint32_t)>
RowFunction pick(bool soft, bool antialias) {
  return soft ? (antialias ? F11 : F10) : (antialias ? F01 : F00);
}

inline float level_at(const Raster& k, std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= k.lw || y >= k.lh) return 0.0f;
  return static_cast<float>(k.level[static_cast<std::size_t>(y) * static_cast<std::size_t>(k.lw) +
                                    static_cast<std::size_t>(x)]);
}

void bitmap_row(const Raster& k, std::int32_t py, std::int32_t px0, std::uint8_t* out, std::uint32_t w) {
  const float dy = static_cast<float>(py) + 0.5f - k.y;
  const float cx = static_cast<float>(k.lw) / 2.0f - 0.5f;
  const float cy = static_cast<float>(k.lh) / 2.0f - 0.5f;
  for (std::uint32_t i = 0; i < w; ++i) {
    const float dx = static_cast<float>(px0 + static_cast<std::int32_t>(i)) + 0.5f - k.x;
    const float u = dx * k.cos_a + dy * k.sin_a;
    const float v = dy * k.cos_a - dx * k.sin_a;
    const float sx = u * k.x_step + cx;
    const float sy = v * k.y_step + cy;
    const float fx0 = std::floor(sx);
    const float fy0 = std::floor(sy);
    // Far outside the level every sample reads 0.
    if (!(fx0 >= -1.0f && fy0 >= -1.0f && fx0 < static_cast<float>(k.lw) && fy0 < static_cast<float>(k.lh))) {
      out[i] = 0;
      continue;
    }
    const auto ix = static_cast<std::int32_t>(fx0);
    const auto iy = static_cast<std::int32_t>(fy0);
    const float fx = sx - fx0;
    const float fy = sy - fy0;
    const float p00 = level_at(k, ix, iy), p10 = level_at(k, ix + 1, iy);
    const float p01 = level_at(k, ix, iy + 1), p11 = level_at(k, ix + 1, iy + 1);
    const float top = p00 + (p10 - p00) * fx;
    const float bottom = p01 + (p11 - p01) * fx;
    const float c = (top + (bottom - top) * fy) / 255.0f;
    out[i] = k.antialias ? coverage_byte<true>(k.strength * c) : coverage_byte<false>(k.strength * c);
  }
}

// The image a bitmap tip draws with, or none for the computed shapes.
const TipImage* tip_bitmap(const TipShape& tip, std::uint64_t image_index) {
  if (const auto* image = std::get_if<TipShape::Image>(&tip.kind)) return &image->image;
  if (const auto* animated = std::get_if<TipShape::Animated>(&tip.kind); animated && !animated->images.empty())
    return &animated->images[image_index % animated->images.size()];
  return nullptr;
}

}  // namespace

PositionedMask tip_mask(const TipShape& tip, const TipParams& params, bool antialias, kyr_core::RectI clip) {
  PositionedMask mask;
  tip_mask(tip, params, antialias, clip, mask);
  return mask;
}

void tip_mask(const TipShape& tip, const TipParams& params, bool antialias, kyr_core::RectI clip,
              PositionedMask& mask) {
  mask.x = mask.y = 0;
  mask.w = mask.h = 0;
  mask.bytes.clear();
  const float s = std::isnan(params.size) ? 0.0f : std::max(params.size, 0.0f);
  // An infinite size has no box to draw in.
  if (s <= 0 || !std::isfinite(s) || !std::isfinite(params.position.x) || !std::isfinite(params.position.y))
    return;
  const float d = std::max(s, 1.0f);
  const float q = params.roundness >= 0.01f ? std::min(params.roundness, 1.0f) : 0.01f;
  const float a = params.angle * std::numbers::pi_v<float> / 180.0f;

  Raster k;
  k.x = params.position.x;
  k.y = params.position.y;
  k.cos_a = std::cos(a);
  k.sin_a = std::sin(a);
  k.hardness = params.hardness;
  k.strength = std::min(s, 1.0f);
  k.antialias = antialias;

  const TipImage* bitmap = tip_bitmap(tip, params.image_index);
  float width = d;
  float height = d * q;
  float m0 = 0;
  if (bitmap) {
    m0 = static_cast<float>(std::max(bitmap->width(), bitmap->height()));
    width = d * static_cast<float>(bitmap->width()) / m0;
    height = d * static_cast<float>(bitmap->height()) / m0 * q;
  }
  k.hw = width / 2.0f;
  k.hh = std::max(height / 2.0f, 0.5f);

  const float ex = std::abs(k.hw * k.cos_a) + std::abs(k.hh * k.sin_a) + 1.0f;
  const float ey = std::abs(k.hw * k.sin_a) + std::abs(k.hh * k.cos_a) + 1.0f;
  // Far-off boxes are clipped in 64 bits before anything is allocated.
  const auto edge = [](float v) { return static_cast<std::int64_t>(std::clamp(v, -4.0e9f, 4.0e9f)); };
  const std::int64_t x0 = std::max(edge(std::floor(k.x - ex)), std::int64_t{clip.x});
  const std::int64_t y0 = std::max(edge(std::floor(k.y - ey)), std::int64_t{clip.y});
  const std::int64_t x1 = std::min(edge(std::ceil(k.x + ex)), clip.right());
  const std::int64_t y1 = std::min(edge(std::ceil(k.y + ey)), clip.bottom());
  if (x0 >= x1 || y0 >= y1) return;

  mask.x = static_cast<std::int32_t>(x0);
  mask.y = static_cast<std::int32_t>(y0);
  mask.w = static_cast<std::uint32_t>(x1 - x0);
  mask.h = static_cast<std::uint32_t>(y1 - y0);
  mask.bytes.resize(std::size_t{mask.w} * mask.h);

  const bool soft = k.hardness < 0.999f;
  std::vector<float> column_un;
  if (mask.w >= narrow_row) {
    const double minor = std::min(k.hw, k.hh);
    k.reach = EllipseBand(k.hw, k.hh, k.cos_a, k.sin_a, 1.0 + 0.5 / minor);
    k.solid = EllipseBand(k.hw, k.hh, k.cos_a, k.sin_a,
                          std::min(soft ? static_cast<double>(k.hardness) : 1.0, 1.0 - 0.5 / minor));
    // The rows of an unrotated round tip share one division per column.
    if (k.cos_a == 1.0f && k.sin_a == 0.0f && !bitmap && !std::holds_alternative<TipShape::Square>(tip.kind) &&
        mask.bytes.size() > small_mask) {
      column_un.resize(std::size_t{mask.w} + 16);
      for (std::size_t i = 0; i < column_un.size(); ++i)
        column_un[i] = (static_cast<float>(mask.x + static_cast<std::int32_t>(i)) + 0.5f - k.x) / k.hw;
      k.column_un = column_un.data();
    }
  }
  RowFunction row = std::holds_alternative<TipShape::Square>(tip.kind)
                        ? pick<square_row<false, false>, square_row<false, true>, square_row<true, false>,
                               square_row<true, true>>(soft, antialias)
                        : pick<round_row<false, false>, round_row<false, true>, round_row<true, false>,
                               round_row<true, true>>(soft, antialias);
  if (bitmap) {
    // The smallest halving still at least as large as the dab.
    int halvings = 0;
    while (halvings < 16 && m0 / static_cast<float>(1u << (halvings + 1)) >= d) ++halvings;
    const auto levels = halvings > 0 ? bitmap->levels() : std::span<const TipLevel>{};
    const std::size_t level = std::min<std::size_t>(static_cast<std::size_t>(halvings), levels.size());
    const float w0 = static_cast<float>(bitmap->width());
    const float h0 = static_cast<float>(bitmap->height());
    if (level == 0) {
      k.level = bitmap->pixels().data();
      k.lw = static_cast<std::int32_t>(bitmap->width());
      k.lh = static_cast<std::int32_t>(bitmap->height());
    } else {
      const TipLevel& chosen = levels[level - 1];
      k.level = chosen.pixels.data();
      k.lw = static_cast<std::int32_t>(chosen.width);
      k.lh = static_cast<std::int32_t>(chosen.height);
    }
    const float scale = d / m0;
    k.x_step = (static_cast<float>(k.lw) / w0) / scale;
    k.y_step = (static_cast<float>(k.lh) / h0) / (q * scale);
    row = bitmap_row;
  }

  if (!bitmap && !std::holds_alternative<TipShape::Square>(tip.kind) && mask.bytes.size() <= small_mask) {
    const RowFrame frame(k, mask.y, mask.x);
    if (soft)
      antialias ? round_small<true, true>(frame, k.y, mask) : round_small<true, false>(frame, k.y, mask);
    else
      antialias ? round_small<false, true>(frame, k.y, mask) : round_small<false, false>(frame, k.y, mask);
    return;
  }
  const auto rows = [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t r = begin; r < end; ++r)
      row(k, mask.y + static_cast<std::int32_t>(r), mask.x, mask.bytes.data() + std::size_t{r} * mask.w, mask.w);
  };
  if (mask.bytes.size() >= parallel_mask_area)
    kyr_core::parallel_rows(mask.h, 16, rows);
  else
    rows(0, mask.h);
}

std::vector<OutlineSegment> trace_tip_outline(const TipShape& tip, const TipParams& params) {
  const float size = std::isfinite(params.size) ? params.size : 1.0f;
  const auto b = static_cast<std::int32_t>(std::ceil(std::max(size, 1.0f) / 2.0f));
  const std::int32_t n = 2 * b + 4;
  TipParams centred = params;
  centred.position = {static_cast<float>(b + 2), static_cast<float>(b + 2)};
  const PositionedMask mask =
      tip_mask(tip, centred, true, {0, 0, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n)});

  const auto value = [&](std::int32_t x, std::int32_t y) -> float {
    if (x < mask.x || y < mask.y || x >= mask.x + static_cast<std::int32_t>(mask.w) ||
        y >= mask.y + static_cast<std::int32_t>(mask.h))
      return 0.0f;
    return mask.bytes[static_cast<std::size_t>(y - mask.y) * mask.w + static_cast<std::size_t>(x - mask.x)] /
           255.0f;
  };
  const float shift = static_cast<float>(b + 2);
  std::vector<OutlineSegment> segments;
  for (std::int32_t l = -1; l < n; ++l) {
    for (std::int32_t kx = -1; kx < n; ++kx) {
      const float c00 = value(kx, l), c10 = value(kx + 1, l), c11 = value(kx + 1, l + 1), c01 = value(kx, l + 1);
      kyr_core::PointF points[4];
      int count = 0;
      const auto cross = [&](float from, float to, auto at) {
        if ((0.5f <= from) != (0.5f <= to)) points[count++] = at((0.5f - from) / (to - from));
      };
      const float fx = static_cast<float>(kx), fy = static_cast<float>(l);
      cross(c00, c10, [&](float t) { return kyr_core::PointF{fx + 0.5f + t, fy + 0.5f}; });
      cross(c10, c11, [&](float t) { return kyr_core::PointF{fx + 1.5f, fy + 0.5f + t}; });
      cross(c11, c01, [&](float t) { return kyr_core::PointF{fx + 1.5f - t, fy + 1.5f}; });
      cross(c01, c00, [&](float t) { return kyr_core::PointF{fx + 0.5f, fy + 1.5f - t}; });
      for (int i = 0; i + 1 < count; i += 2)
        segments.push_back({{points[i].x - shift, points[i].y - shift}, {points[i + 1].x - shift, points[i + 1].y - shift}});
    }
  }
  return segments;
}

}  // namespace kyr_brush
