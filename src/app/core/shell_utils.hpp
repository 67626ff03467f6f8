#pragma once
// Small routines that several parts of the interface share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_effects/effect.hpp"

namespace brelva {

// Moves or puts the colour at the front, keeping at most 12.
void remember_recent_color(std::vector<kyr_core::ColorBgra>& list, kyr_core::ColorBgra color);

struct Hsva {
  // Degrees, any value.
  float hue = 0.0f;
  float saturation = 0.0f;
  float value = 0.0f;
  std::uint8_t alpha = 255;
};
// 0xAARRGGBB.
std::uint32_t hsva_to_argb(Hsva color);

// "40%" for 0.4.
std::string percent_text(double value);
// "40%", "40%%", "12.5 %" → 0.4, 0.4, 0.125; none without a number.
std::optional<double> parse_percent(std::string_view text);

// What the rasterize prompt asks about.
struct RasterizeRequest {
  std::string action;
  std::size_t layer = 0;
  // The layer's vector mask rather than its own source.
  bool mask_part = false;
};
// "apply {effect name}".
std::string rasterize_action_apply(kyr_effects::EffectId effect);
RasterizeRequest rasterize_request_merge(std::size_t layer);
RasterizeRequest rasterize_request_transform(std::size_t layer);

// One debug record under the target.
void log_debug_record(std::string_view message, std::string_view target);

// The font families the text tool offers: Noto Sans, which is embedded.
std::span<const std::string> default_font_families();

}  // namespace brelva
