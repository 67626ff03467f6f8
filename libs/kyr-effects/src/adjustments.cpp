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
        const std::uint32_t l = luma(p.b, p.g, p.r);
        out[i] = ColorBgra::from_u32(l * 0x010101u | (p.to_u32() & 0xff000000u));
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

// The parts of the hue / saturation / value model that depend on channel bytes
// alone, computed with the same operations as per pixel.
struct ColorModelTables {
  // c / 255.0.
  std::array<double, 256> unit;
  // The value of a colour whose largest channel is c, kept to whole percent.
  std::array<double, 256> value;
  // That value as a channel byte.
  ByteTable value_byte;
  // The saturation in whole percent, by largest channel · 256 + smallest.
  std::vector<std::uint8_t> saturation_percent;
  std::array<double, 101> percent;
  // Hue position within its sixth, and the sixth, by hue in whole degrees.
  std::array<double, 360> fraction;
  std::array<std::uint8_t, 360> sector;
};

std::uint8_t unit_to_byte(double x) {
  return static_cast<std::uint8_t>(std::min<std::int64_t>(static_cast<std::int64_t>(x * 255), 255));
}

const ColorModelTables& color_model_tables() {
  static const ColorModelTables tables = [] {
    ColorModelTables t;
    for (std::size_t c = 0; c < 256; ++c) {
      t.unit[c] = static_cast<double>(c) / 255.0;
      t.value[c] = std::trunc(t.unit[c] * 100) / 100;
      t.value_byte[c] = unit_to_byte(t.value[c]);
    }
    t.saturation_percent.assign(65536, 0);
    for (std::size_t max = 1; max < 256; ++max) {
      for (std::size_t min = 0; min < max; ++min) {
        const double saturation = (t.unit[max] - t.unit[min]) / t.unit[max];
        t.saturation_percent[max * 256 + min] = static_cast<std::uint8_t>(std::trunc(saturation * 100));
      }
    }
    for (std::size_t k = 0; k <= 100; ++k) t.percent[k] = static_cast<double>(k) / 100;
    for (std::size_t h = 0; h < 360; ++h) {
      const double sixth = static_cast<double>(h) / 60;
      const double sector = std::floor(sixth);
      t.fraction[h] = sixth - sector;
      t.sector[h] = static_cast<std::uint8_t>(sector);
    }
    return t;
  }();
  return tables;
}

// Which of (value, p, q, t) becomes red, green and blue in each sixth of the
// hue circle, two bits each: red in bits 0–1, green 2–3, blue 4–5.
constexpr std::array<std::uint8_t, 6> sector_channels{
    0 | 3 << 2 | 1 << 4,  // value, t, p
    2 | 0 << 2 | 1 << 4,  // q, value, p
    1 | 0 << 2 | 3 << 4,  // p, value, t
    1 | 2 << 2 | 0 << 4,  // p, q, value
    3 | 1 << 2 | 0 << 4,  // t, p, value
    0 | 1 << 2 | 2 << 4,  // value, p, q
};

// What Hue / Saturation needs besides the pixel, all derived from its values.
struct HueSaturationTables {
  const ColorModelTables& model = color_model_tables();
  // Each channel moved away from (or toward) the pixel's luma: [luma · 256 + channel].
  std::vector<std::uint8_t> saturate;
  // The lightness blend of the final channel value.
  ByteTable light;
  // The hue turn in (−360, 360).
  std::int32_t hue = 0;
};

HueSaturationTables hue_saturation_tables(std::int32_t hue, std::int32_t saturation, std::int32_t lightness) {
  HueSaturationTables t;
  // 64-bit throughout: values from outside the sliders' range must not overflow.
  const std::int64_t s = saturation <= 100 ? saturation : 3 * std::int64_t{saturation} - 200;
  const std::int64_t factor = s * 1024 / 100;
  t.saturate.resize(65536);
  for (std::int64_t l = 0; l < 256; ++l)
    for (std::int64_t c = 0; c < 256; ++c) t.saturate[l * 256 + c] = clamp_byte((l * 1024 + (c - l) * factor) >> 10);
  const std::int64_t magnitude = lightness < 0 ? -std::int64_t{lightness} : lightness;
  const std::int64_t amount = 255 * magnitude / 100, target = lightness > 0 ? 255 : 0;
  for (std::int64_t c = 0; c < 256; ++c)
    // Within the slider's range this stays below 255; beyond it, clamped.
    t.light[c] =
        lightness == 0 ? static_cast<std::uint8_t>(c) : clamp_byte((c * (255 - amount) + target * amount) >> 8);
  t.hue = hue % 360;
  return t;
}

ColorBgra hue_saturation_pixel(const HueSaturationTables& t, ColorBgra p) {
  const ColorModelTables& m = t.model;
  const std::uint8_t* row = t.saturate.data() + std::size_t{luma(p.b, p.g, p.r)} * 256;
  const std::uint8_t cb = row[p.b], cg = row[p.g], cr = row[p.r];
  const std::uint8_t cmax = std::max({cb, cg, cr}), cmin = std::min({cb, cg, cr});
  // Also 0 when all three are equal or black.
  const std::uint8_t sat_percent = m.saturation_percent[std::size_t{cmax} * 256 + cmin];
  if (sat_percent == 0) {
    const std::uint8_t v = t.light[m.value_byte[cmax]];
    return {v, v, v, p.a};
  }
  const double b = m.unit[cb], g = m.unit[cg], r = m.unit[cr];
  const double delta = m.unit[cmax] - m.unit[cmin];
  // The hue in sixths of the circle, from the largest channel.
  const double numerator = cr == cmax ? g - b : cg == cmax ? b - r : r - g;
  const double offset = cr == cmax ? 0.0 : cg == cmax ? 2.0 : 4.0;
  double degrees = (numerator / delta + offset) * 60;
  degrees = degrees < 0 ? degrees + 360 : degrees;
  std::int32_t turned = static_cast<std::int32_t>(degrees) + t.hue;
  turned = turned < 0 ? turned + 360 : turned;
  turned = turned >= 360 ? turned - 360 : turned;

  const double sat = m.percent[sat_percent], value = m.value[cmax], f = m.fraction[turned];
  const std::array<std::uint8_t, 4> candidates{m.value_byte[cmax], unit_to_byte(value * (1 - sat)),
                                               unit_to_byte(value * (1 - sat * f)),
                                               unit_to_byte(value * (1 - sat * (1 - f)))};
  const std::uint32_t pick = sector_channels[m.sector[turned]];
  return {t.light[candidates[pick >> 4]], t.light[candidates[(pick >> 2) & 3]], t.light[candidates[pick & 3]], p.a};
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
