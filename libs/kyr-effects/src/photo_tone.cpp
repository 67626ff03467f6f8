// Vignette, Soften Portrait and Glow: three photo effects that reshape tone,
// the first in linear light through two sRGB tables, the others on top of the
// shared blur.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "builtins.hpp"
#include "frame.hpp"
#include "fx_math.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_effects/blur.hpp"
#include "kyr_effects/util.hpp"
#include "srgb.hpp"

namespace kyr_effects::detail {

// Built on the first call and then shared; initialization of a local static is thread-safe. Byte
// 10 (0.039) falls on the linear piece of the curve, byte 11 (0.043) on the power piece.
const std::array<double, 256>& srgb_to_linear_lut() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (std::size_t i = 0; i < 256; ++i) {
      const double c = static_cast<double>(i) / 255;
      t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

// The index is the linear value times 65535. The table is this fine because dark bytes lie close
// together in linear light: byte 1 decodes to about 0.0003, which is index 20, so a 256-entry
// table would merge many of them.
const std::array<std::uint8_t, 65536>& linear_to_srgb_lut() {
  static const std::array<std::uint8_t, 65536> table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double c = std::min(static_cast<double>(i) / 65535, 1.0);
      const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
      t[i] = truncate_byte(255 * s + 0.5);
    }
    return t;
  }();
  return table;
}

namespace {

// ---------------------------------------------------------------------------
// Vignette

// Index of the encoding table for a linear value: clamped to 0 … 1 (NaN as
// 0), times 65535, rounded half away from zero.
std::size_t linear_index(double v) {
  // Written as a negation so that NaN returns here too; converting NaN to an integer would be
  // undefined.
  if (!(v > 0)) return 0;
  return static_cast<std::size_t>(std::round(std::min(v, 1.0) * 65535));
}

// Darkens by the fourth power of a cosine of the squared distance from the centre. Each channel is
// decoded to linear light, scaled by the factor and encoded again, while alpha is kept.
class Vignette final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{PanParam{2}, "Center"}, {DoubleParam{0.1, 4, 0.5}, "Radius"}, {DoubleParam{0, 1, 1}, "Density"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const VectorValue centre = param_vector(context.values, 0);
    const double radius = param_f64(context.values, 1), density = param_f64(context.values, 2);
    // Density 0 would make the factor 1 everywhere, so the rows are copied without passing through
    // the tables.
    if (density == 0.0) {
      return map_rows(context, [](std::span<const ColorBgra> src, std::span<ColorBgra> out) {
        std::ranges::copy(src, out.begin());
      });
    }

    const RectI b = context.env.selection_bounds;
    const auto bw = static_cast<double>(b.width), bh = static_cast<double>(b.height);
    // Maps −1 … 1 to the selection's edges: with x = 10 and width 200, a centre of 0 lands at 110.
    const double cx = (centre.x + 1) * bw * 0.5 + b.x, cy = (centre.y + 1) * bh * 0.5 + b.y;
    const double l = radius * std::max(bw, bh) * 0.5;
    // Chosen so that the angle is π/8 at distance l, where the cosine term is about 0.73, and π/2
    // at distance 2 · l, where the factor reaches its floor.
    const double k = std::numbers::pi / (8 * l * l);
    const double floor_factor = 1 - density;

    // The squared horizontal distance of each output column, shared by the rows.
    std::vector<double> dx2(context.width);
    for (std::uint32_t c = 0; c < context.width; ++c) {
      // The sum is taken in 64 bits so that a large offset cannot overflow.
      const double dx = static_cast<double>(std::int64_t{context.x} + c) - cx;
      dx2[c] = dx * dx;
    }
    const std::array<double, 256>& decode = srgb_to_linear_lut();
    const std::array<std::uint8_t, 65536>& encode = linear_to_srgb_lut();
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto src = source_row(context, row);
      const double dy = static_cast<double>(std::int64_t{context.y} + row) - cy, dy2 = dy * dy;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const double a = k * (dx2[i] + dy2);
        double f = floor_factor;
        // Past π the cosine would turn positive again and draw bright rings, so the floor stays. A
        // NaN angle passes both negated tests, and linear_index then sends the product to entry 0.
        if (!(a > std::numbers::pi)) {
          const double c = std::cos(a);
          if (!(c <= 0)) {
            const double c2 = c * c;
            f = floor_factor + density * (c2 * c2);
          }
        }
        const ColorBgra p = src[i];
        const auto channel = [&](std::uint8_t v) { return encode[linear_index(decode[v] * f)]; };
        out[i] = {channel(p.b), channel(p.g), channel(p.r), p.a};
      }
    });
  }
};

// ---------------------------------------------------------------------------
// Soften Portrait

struct PortraitScratch {
  std::vector<ColorBgra> adjusted;
};

// One buffer per thread, so rows rendered at the same time do not share it and its storage is
// reused from row to row.
thread_local PortraitScratch portrait_scratch;

// Blurs the source, adjusts the blur's brightness and contrast, and overlays it on a tinted gray
// version of the sharp source. Detail therefore comes from the luminance and colour from the blur.
class SoftenPortrait final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{0, 10, 5}, "Softness"}, {IntParam{-20, 20, 0}, "Lighting"}, {IntParam{0, 20, 10}, "Warmth"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const std::int64_t softness = param_int(context.values, 0);
    const std::int32_t lighting = param_int(context.values, 1), warmth = param_int(context.values, 2);
    // The blur treats radii past its largest one alike; saturating the product
    // only keeps it from overflowing.
    const auto radius = static_cast<std::int32_t>(std::clamp<std::int64_t>(3 * softness, INT32_MIN, INT32_MAX));
    const std::optional<Surface> blurred = blur_region(context.source, context.x, context.y, context.width,
                                                       context.height, radius, context.env, context.cancel);
    // Without a blurred surface there is nothing to composite, so an empty outcome is passed on.
    if (!blurred) return std::optional<Surface>{};
    // The second argument counters half the lighting; integer division rounds toward zero, so 7
    // gives −3 and −7 gives 3.
    const BrightnessContrastTable table = brightness_contrast_table(lighting, -(lighting / 2));
    // Warmth 10 gives factors of about 1.1 and 0.9: a luminance of 200 becomes red 220, green 200,
    // blue 180.
    const float w = static_cast<float>(warmth) / 100;
    const float red_factor = 1 + w, blue_factor = 1 - w;

    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto src = source_row(context, row);
      const auto blur = blurred->row(row);
      std::vector<ColorBgra>& adjusted = portrait_scratch.adjusted;
      adjusted.resize(out.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        adjusted[i] = map_color(table, blur[i]);
        const ColorBgra s = src[i];
        const std::uint8_t l = luma(s.b, s.g, s.r);
        out[i] = {truncate_byte(blue_factor * static_cast<float>(l)), l,
                  truncate_byte(red_factor * static_cast<float>(l)), s.a};
      }
      // The warm gray tint is the backdrop; the adjusted blur lies over it.
      kyr_core::blend_row(kyr_core::BlendMode::Overlay, out, adjusted, 255);
    });
  }
};

// ---------------------------------------------------------------------------
// Glow

class Glow final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {
        {IntParam{1, 20, 6}, "Radius"}, {IntParam{-100, 100, 10}, "Brightness"}, {IntParam{-100, 100, 10}, "Contrast"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    return glow_composite(context, param_int(context.values, 0), param_int(context.values, 1),
                          param_int(context.values, 2));
  }
};

}  // namespace

// The effect has no data members and render is const, so one instance built on the first call can
// serve concurrent renders. The same holds for the two accessors below.
const Effect& vignette_effect() {
  static const Vignette effect;
  return effect;
}

const Effect& soften_portrait_effect() {
  static const SoftenPortrait effect;
  return effect;
}

const Effect& glow_effect() {
  static const Glow effect;
  return effect;
}

}  // namespace kyr_effects::detail
