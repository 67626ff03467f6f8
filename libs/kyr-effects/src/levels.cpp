// Levels, Curves and Auto-Level: per-channel byte tables built once per render,
// then one lookup per channel and pixel.
#include "kyr_effects/levels.hpp"

#include <algorithm>
#include <cmath>

#include "builtins.hpp"
#include "frame.hpp"
#include "kyr_core/spline.hpp"
#include "kyr_effects/histogram.hpp"

namespace kyr_effects {

namespace {

std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Clamped to [0, 255] and truncated; NaN, which no comparison orders, reads as 0.
std::uint8_t truncate_byte(double v) {
  if (!(v > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(v, 255.0));
}

// One unusable channel is enough to switch the whole adjustment off: the pixels are then copied
// unchanged.
std::optional<Surface> apply_level_tables(const RenderContext& context, const LevelsConfig& config) {
  if (!config.is_usable()) {
    return detail::map_rows(
        context, [](std::span<const ColorBgra> src, std::span<ColorBgra> out) { std::ranges::copy(src, out.begin()); });
  }
  // Built before the rows start and only read by them, so the row callback can share it by
  // reference.
  const LevelTables t = level_table(config);
  return detail::map_rows(context, [&](std::span<const ColorBgra> src, std::span<ColorBgra> out) {
    for (std::size_t i = 0; i < src.size(); ++i) {
      const ColorBgra p = src[i];
      out[i] = {t[0][p.b], t[1][p.g], t[2][p.r], p.a};
    }
  });
}

class Levels final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return no_params(); }
  RenderOutcome render(const RenderContext& context) const override {
    // A missing value, or one of another type, gives a null pointer and falls back to the identity
    // configuration.
    const auto* config = context.values.empty() ? nullptr : std::get_if<LevelsConfig>(&context.values[0]);
    return apply_level_tables(context, config ? *config : LevelsConfig::identity());
  }
};

class AutoLevel final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return no_params(); }
  // The histogram covers the selection bounds and not the region being rendered, so regions
  // rendered separately from the same source and selection get the same tables. An empty region
  // skips the count.
  RenderOutcome render(const RenderContext& context) const override {
    // The histogram pass runs to its end; only the row loop looks at the flag.
    const LevelsConfig config = context.width == 0 || context.height == 0
                                    ? LevelsConfig::identity()
                                    : auto_levels(context.source, context.env.selection_bounds);
    return apply_level_tables(context, config);
  }
};

class Curves final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return no_params(); }
  RenderOutcome render(const RenderContext& context) const override {
    const auto* given = context.values.empty() ? nullptr : std::get_if<CurvesConfig>(&context.values[0]);
    const CurvesConfig config = given ? *given : CurvesConfig{};
    // Curve order is red, green, blue, the reverse of the blue-first order in LevelsConfig and in
    // the pixel; hence t[2] for blue below. In the luminance mode the first curve is the luminance
    // curve.
    const std::array<ByteTable, 3> t{curve_table(config.points[0]), curve_table(config.points[1]),
                                     curve_table(config.points[2])};
    if (config.mode == CurveMode::Rgb) {
      return detail::map_rows(context, [&](std::span<const ColorBgra> src, std::span<ColorBgra> out) {
        for (std::size_t i = 0; i < src.size(); ++i) {
          const ColorBgra p = src[i];
          out[i] = {t[2][p.b], t[1][p.g], t[0][p.r], p.a};
        }
      });
    }
    // Every channel moves by the luminance curve's change at the pixel's luma.
    std::array<std::int32_t, 256> delta;
    // Changes lie in −255 … 255. If the curve lifts 100 to 130, a pixel of luma 100 gains 30 in
    // each colour channel, and a channel at 240 stops at 255.
    for (std::int32_t l = 0; l < 256; ++l) delta[l] = t[0][l] - l;
    return detail::map_rows(context, [&](std::span<const ColorBgra> src, std::span<ColorBgra> out) {
      for (std::size_t i = 0; i < src.size(); ++i) {
        const ColorBgra p = src[i];
        const std::int32_t d = delta[luma(p.b, p.g, p.r)];
        out[i] = {clamp_byte(p.b + d), clamp_byte(p.g + d), clamp_byte(p.r + d), p.a};
      }
    });
  }
};

}  // namespace

// Equal output bounds pass and give a constant channel; equal input bounds do not pass.
bool LevelsConfig::is_usable() const {
  for (std::size_t c = 0; c < 3; ++c) {
    // gamma ≥ 0 is false for NaN.
    if (out_high[c] < out_low[c] || in_high[c] <= in_low[c] || !(gamma[c] >= 0.0f)) return false;
  }
  return true;
}

// Maps each input byte through the input range, the gamma and the output range. With input 0 …
// 200, gamma 1 and output 20 … 120, the value 50 becomes 0.25 · 100 + 20 = 45.
LevelTables level_table(const LevelsConfig& config) {
  LevelTables tables{};
  for (std::size_t c = 0; c < 3; ++c) {
    const float lo = config.in_low[c];
    const double in_range = static_cast<double>(config.in_high[c]) - static_cast<double>(config.in_low[c]);
    const double out_range = static_cast<double>(config.out_high[c]) - static_cast<double>(config.out_low[c]);
    for (std::int32_t i = 0; i < 256; ++i) {
      // Values below in_low and those from in_high upward are settled by the first two branches.
      // The power therefore sees a base from 0 to below 1, and the division a positive in_range,
      // even for bounds that is_usable rejects. A gamma of 0 sends everything from in_low upward
      // to out_high, as x^0 is 1.
      const float d = static_cast<float>(i) - lo;
      std::uint8_t v;
      if (d < 0)
        v = config.out_low[c];
      else if (d + lo >= config.in_high[c])
        v = config.out_high[c];
      else
        v = truncate_byte(std::pow(static_cast<double>(d) / in_range, static_cast<double>(config.gamma[c])) *
                              out_range +
                          config.out_low[c]);
      tables[c][i] = v;
    }
  }
  return tables;
}

// Samples a spline built from the curve's points at all 256 input values.
ByteTable curve_table(const std::vector<CurvePoint>& points) {
  std::vector<kyr_core::PointD> knots;
  knots.reserve(points.size());
  for (CurvePoint p : points) knots.push_back({static_cast<double>(p.input), static_cast<double>(p.output)});
  const kyr_core::Spline spline(knots);
  ByteTable table;
  for (std::int32_t x = 0; x < 256; ++x) {
    // Half away from zero; the spline of byte points is always finite.
    const double y = std::round(spline.eval(x));
    // The clamp keeps the cast defined should the curve leave the byte range between or beyond its
    // points.
    table[x] = static_cast<std::uint8_t>(std::clamp(y, 0.0, 255.0));
  }
  return table;
}

namespace detail {

// The effect is a function-local static: constructed once on first use, even with several threads
// calling, and valid until the program ends.
const Effect& auto_level_effect() {
  static const AutoLevel effect;
  return effect;
}

const Effect& curves_effect() {
  static const Curves effect;
  return effect;
}

const Effect& levels_effect() {
  static const Levels effect;
  return effect;
}

}  // namespace detail

}  // namespace kyr_effects
