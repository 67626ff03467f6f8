#include "kyr_brush/tip.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kyr_core/parallel.hpp"

namespace kyr_brush {

namespace {

// Masks of at least this many pixels are rasterised on the pool.
constexpr std::size_t parallel_area = 128 * 128;

// x rounded to the nearest integer, halves away from zero, for x in [0, 2^23).
inline std::uint8_t round_byte(float x) {
  const auto whole = static_cast<std::int32_t>(x);
  return static_cast<std::uint8_t>(whole + (x - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

inline std::uint8_t coverage_byte(float value, bool antialias) {
  if (!antialias) return value >= 0.5f ? 255 : 0;
  return std::min<std::uint8_t>(round_byte(value * 255.0f), 255);
}

// Everything a row of the box needs, fixed per dab.
struct Raster {
  float x = 0, y = 0;          // dab centre
  float cos_a = 1, sin_a = 0;  // tip rotation
  float hw = 0, hh = 0;        // half extents
  float hardness = 1;
  float strength = 1;          // below 1 for sub-pixel dabs
  bool antialias = true;
  // Bitmap tips: the level sampled and its steps per tip unit.
  const std::uint8_t* level = nullptr;
  std::int32_t lw = 0, lh = 0;
  float x_step = 0, y_step = 0;
};

// Round and Square share the soft rim: zero at r = 1, solid inside r = hardness.
inline float falloff(const Raster& k, float c, float r) {
  if (k.hardness < 0.999f && r > k.hardness) {
    const float t = clamp01((1.0f - r) / (1.0f - k.hardness));
    c = c * (t * t * (3.0f - 2.0f * t));
  }
  return c;
}

void round_row(const Raster& k, std::int32_t py, std::int32_t px0, std::uint8_t* out, std::uint32_t w) {
  const float dy = static_cast<float>(py) + 0.5f - k.y;
  for (std::uint32_t i = 0; i < w; ++i) {
    const float dx = static_cast<float>(px0 + static_cast<std::int32_t>(i)) + 0.5f - k.x;
    const float u = dx * k.cos_a + dy * k.sin_a;
    const float v = dy * k.cos_a - dx * k.sin_a;
    const float un = u / k.hw;
    const float vn = v / k.hh;
    const float r = std::sqrt(un * un + vn * vn);
    const float g = std::sqrt(u * u + v * v);
    const float e = r > 0 ? g - g / r : -k.hw;
    const float c = falloff(k, clamp01(0.5f - e), r);
    out[i] = coverage_byte(k.strength * c, k.antialias);
  }
}

void square_row(const Raster& k, std::int32_t py, std::int32_t px0, std::uint8_t* out, std::uint32_t w) {
  const float dy = static_cast<float>(py) + 0.5f - k.y;
  for (std::uint32_t i = 0; i < w; ++i) {
    const float dx = static_cast<float>(px0 + static_cast<std::int32_t>(i)) + 0.5f - k.x;
    const float u = std::abs(dx * k.cos_a + dy * k.sin_a);
    const float v = std::abs(dy * k.cos_a - dx * k.sin_a);
    const float e = std::max(u - k.hw, v - k.hh);
    const float r = std::max(u / k.hw, v / k.hh);
    const float c = falloff(k, clamp01(0.5f - e), r);
    out[i] = coverage_byte(k.strength * c, k.antialias);
  }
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
    out[i] = coverage_byte(k.strength * c, k.antialias);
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
  const float s = std::isnan(params.size) ? 0.0f : std::max(params.size, 0.0f);
  // An infinite size has no box to draw in.
  if (s <= 0 || !std::isfinite(s) || !std::isfinite(params.position.x) || !std::isfinite(params.position.y))
    return {};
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
  if (x0 >= x1 || y0 >= y1) return {};

  PositionedMask mask;
  mask.x = static_cast<std::int32_t>(x0);
  mask.y = static_cast<std::int32_t>(y0);
  mask.w = static_cast<std::uint32_t>(x1 - x0);
  mask.h = static_cast<std::uint32_t>(y1 - y0);
  mask.bytes.resize(std::size_t{mask.w} * mask.h);

  void (*row)(const Raster&, std::int32_t, std::int32_t, std::uint8_t*, std::uint32_t) =
      std::holds_alternative<TipShape::Square>(tip.kind) ? square_row : round_row;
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

  const auto rows = [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t r = begin; r < end; ++r)
      row(k, mask.y + static_cast<std::int32_t>(r), mask.x, mask.bytes.data() + std::size_t{r} * mask.w, mask.w);
  };
  if (mask.bytes.size() >= parallel_area)
    kyr_core::parallel_rows(mask.h, 16, rows);
  else
    rows(0, mask.h);
  return mask;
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
