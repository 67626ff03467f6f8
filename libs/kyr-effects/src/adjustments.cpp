// The adjustments that map each pixel on its own: Invert Colors, Black and
// White, Sepia, Posterize, Hue / Saturation and Brightness / Contrast. All keep
// alpha. Whatever depends on bytes alone is tabulated once per render, so the
// rows do lookups; only Hue / Saturation does floating-point work per pixel.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "builtins.hpp"
#include "frame.hpp"
#include "kyr_effects/levels.hpp"
#include "kyr_effects/util.hpp"

namespace kyr_effects {

namespace {

using Pixels = std::span<const ColorBgra>;
using Out = std::span<ColorBgra>;

std::uint8_t clamp_byte(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

class InvertColors final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return no_params(); }
  RenderOutcome render(const RenderContext& context) const override {
    return detail::map_rows(context, [](Pixels src, Out out) {
      for (std::size_t i = 0; i < src.size(); ++i) out[i] = ColorBgra::from_u32(src[i].to_u32() ^ 0x00ffffffu);
    });
  }
};

class BlackAndWhite final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return no_params(); }
  RenderOutcome render(const RenderContext& context) const override {
    return detail::map_rows(context, [](Pixels src, Out out) {
      for (std::size_t i = 0; i < src.size(); ++i) {
        const ColorBgra p = src[i];
        const std::uint8_t l = luma(p.b, p.g, p.r);
        out[i] = {l, l, l, p.a};
      }
    });
  }
};

class Sepia final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return no_params(); }
  RenderOutcome render(const RenderContext& context) const override {
    LevelsConfig config;
    config.gamma = {1.2f, 1.0f, 0.8f};
    const LevelTables t = level_table(config);
    // The toned colour of each luma, alpha left 0 to be filled in per pixel.
    std::array<std::uint32_t, 256> tone;
    for (std::size_t l = 0; l < 256; ++l) tone[l] = ColorBgra{t[0][l], t[1][l], t[2][l], 0}.to_u32();
    return detail::map_rows(context, [&](Pixels src, Out out) {
      for (std::size_t i = 0; i < src.size(); ++i) {
        const ColorBgra p = src[i];
        out[i] = ColorBgra::from_u32(tone[luma(p.b, p.g, p.r)] | (src[i].to_u32() & 0xff000000u));
      }
    });
  }
};

// The table of one channel posterized to max(levels, 2) steps. The walk's
// accumulator is 64-bit and the steps are computed as needed, so any level
// count works without a table of its size.
ByteTable posterize_table(std::int32_t levels) {
  const std::int64_t n = std::max(levels, 2);
  const auto level = [n](std::int64_t k) { return static_cast<std::uint8_t>(255 * k / (n - 1)); };
  ByteTable table;
  std::int64_t j = 0, accumulator = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    table[i] = level(std::min(j, n - 1));
    accumulator += n;
    if (accumulator > 255) {
      accumulator -= 255;
      ++j;
    }
  }
  return table;
}

class Posterize final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{2, 64, 16}, "Red"},
            {IntParam{2, 64, 16}, "Green"},
            {IntParam{2, 64, 16}, "Blue"},
            {BoolParam{true}, "Linked"}};
  }
  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t red = param_int(context.values, 0);
    const bool linked = param_bool(context.values, 3);
    const std::int32_t green = linked ? red : param_int(context.values, 1);
    const std::int32_t blue = linked ? red : param_int(context.values, 2);
    const ByteTable tb = posterize_table(blue), tg = posterize_table(green), tr = posterize_table(red);
    return detail::map_rows(context, [&](Pixels src, Out out) {
      for (std::size_t i = 0; i < src.size(); ++i) {
        const ColorBgra p = src[i];
        out[i] = {tb[p.b], tg[p.g], tr[p.r], p.a};
      }
    });
  }
};

// What Hue / Saturation needs besides the pixel, all derived from its values.
struct HueSaturationTables {
  // Each channel moved away from (or toward) the pixel's luma: [luma · 256 + channel].
  std::vector<std::uint8_t> saturate;
  // The channel values as fractions of 255, exactly as c / 255.0.
  std::array<double, 256> unit;
  // The lightness blend of the final channel value.
  ByteTable light;
  std::int64_t hue = 0;
};

HueSaturationTables hue_saturation_tables(std::int32_t hue, std::int32_t saturation, std::int32_t lightness) {
  HueSaturationTables t;
  // 64-bit throughout: values from outside the sliders' range must not overflow.
  const std::int64_t s = saturation <= 100 ? saturation : 3 * std::int64_t{saturation} - 200;
  const std::int64_t factor = s * 1024 / 100;
  t.saturate.resize(65536);
  for (std::int64_t l = 0; l < 256; ++l)
    for (std::int64_t c = 0; c < 256; ++c) t.saturate[l * 256 + c] = clamp_byte((l * 1024 + (c - l) * factor) >> 10);
  for (std::size_t c = 0; c < 256; ++c) t.unit[c] = static_cast<double>(c) / 255.0;
  const std::int64_t magnitude = lightness < 0 ? -std::int64_t{lightness} : lightness;
  const std::int64_t amount = 255 * magnitude / 100, target = lightness > 0 ? 255 : 0;
  for (std::int64_t c = 0; c < 256; ++c)
    // Within the slider's range this stays below 255; beyond it, clamped.
    t.light[c] =
        lightness == 0 ? static_cast<std::uint8_t>(c) : clamp_byte((c * (255 - amount) + target * amount) >> 8);
  t.hue = hue % 360;
  return t;
}

std::uint8_t unit_to_byte(double x) {
  return static_cast<std::uint8_t>(std::min<std::int64_t>(std::trunc(x * 255), 255));
}

ColorBgra hue_saturation_pixel(const HueSaturationTables& t, ColorBgra p) {
  const std::uint8_t* row = t.saturate.data() + std::size_t{luma(p.b, p.g, p.r)} * 256;
  const std::uint8_t cb = row[p.b], cg = row[p.g], cr = row[p.r];
  const double b = t.unit[cb], g = t.unit[cg], r = t.unit[cr];
  const std::uint8_t cmax = std::max({cb, cg, cr}), cmin = std::min({cb, cg, cr});
  const double max = t.unit[cmax], delta = max - t.unit[cmin];
  double sixths = 0, saturation = 0;
  if (delta != 0 && max != 0) {
    if (cr == cmax)
      sixths = (g - b) / delta;
    else if (cg == cmax)
      sixths = (b - r) / delta + 2;
    else
      sixths = (r - g) / delta + 4;
    saturation = delta / max;
  }
  // Saturation and value are kept to whole percent.
  const double sat = std::trunc(saturation * 100) / 100, value = std::trunc(max * 100) / 100;
  if (sat == 0) {
    const std::uint8_t v = t.light[unit_to_byte(value)];
    return {v, v, v, p.a};
  }
  double degrees = sixths * 60;
  if (degrees < 0) degrees += 360;
  std::int64_t turned = static_cast<std::int64_t>(degrees) + t.hue;
  turned = ((turned % 360) + 360) % 360;
  const double h = static_cast<double>(turned) / 60;
  const double sector = std::floor(h), f = h - sector;
  const double v = value, pp = value * (1 - sat), q = value * (1 - sat * f), tt = value * (1 - sat * (1 - f));
  double red, green, blue;
  switch (static_cast<int>(sector)) {
    case 0:
      red = v, green = tt, blue = pp;
      break;
    case 1:
      red = q, green = v, blue = pp;
      break;
    case 2:
      red = pp, green = v, blue = tt;
      break;
    case 3:
      red = pp, green = q, blue = v;
      break;
    case 4:
      red = tt, green = pp, blue = v;
      break;
    default:
      red = v, green = pp, blue = q;
      break;
  }
  return {t.light[unit_to_byte(blue)], t.light[unit_to_byte(green)], t.light[unit_to_byte(red)], p.a};
}

class HueSaturation final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {
        {IntParam{-180, 180, 0}, "Hue"}, {IntParam{0, 200, 100}, "Saturation"}, {IntParam{-100, 100, 0}, "Lightness"}};
  }
  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t hue = param_int(context.values, 0), saturation = param_int(context.values, 1),
                       lightness = param_int(context.values, 2);
    if (hue == 0 && lightness == 0 && saturation == 100)
      return detail::map_rows(context, [](Pixels src, Out out) { std::ranges::copy(src, out.begin()); });
    const HueSaturationTables t = hue_saturation_tables(hue, saturation, lightness);
    return detail::map_rows(context, [&](Pixels src, Out out) {
      for (std::size_t i = 0; i < src.size(); ++i) out[i] = hue_saturation_pixel(t, src[i]);
    });
  }
};

class BrightnessContrast final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{-100, 100, 0}, "Brightness"}, {IntParam{-100, 100, 0}, "Contrast"}};
  }
  RenderOutcome render(const RenderContext& context) const override {
    const BrightnessContrastTable t =
        brightness_contrast_table(param_int(context.values, 0), param_int(context.values, 1));
    const std::uint8_t* table = t.table.data();
    if (t.divide == 0) {
      return detail::map_rows(context, [&](Pixels src, Out out) {
        for (std::size_t i = 0; i < src.size(); ++i) {
          const ColorBgra p = src[i];
          const std::uint8_t v = table[luma(p.b, p.g, p.r)];
          out[i] = {v, v, v, p.a};
        }
      });
    }
    return detail::map_rows(context, [&](Pixels src, Out out) {
      for (std::size_t i = 0; i < src.size(); ++i) {
        const ColorBgra p = src[i];
        const std::uint8_t* row = table + std::size_t{luma(p.b, p.g, p.r)} * 256;
        out[i] = {row[p.b], row[p.g], row[p.r], p.a};
      }
    });
  }
};

}  // namespace

namespace detail {

const Effect& invert_colors_effect() {
  static const InvertColors effect;
  return effect;
}

const Effect& black_and_white_effect() {
  static const BlackAndWhite effect;
  return effect;
}

const Effect& sepia_effect() {
  static const Sepia effect;
  return effect;
}

const Effect& posterize_effect() {
  static const Posterize effect;
  return effect;
}

const Effect& hue_saturation_effect() {
  static const HueSaturation effect;
  return effect;
}

const Effect& brightness_contrast_effect() {
  static const BrightnessContrast effect;
  return effect;
}

}  // namespace detail

}  // namespace kyr_effects
