/*
 * Independent helpers for recent colours, HSV conversion, percentages, rasterize prompts, debug
 * records and fonts; they share no state.
 */
#include "app/core/shell_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/core/number_text.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

// The colour comes by value, so one picked from the list itself survives the erase. Erasing first
// keeps a colour from standing in the list twice.
void remember_recent_color(std::vector<kyr_core::ColorBgra>& list, kyr_core::ColorBgra color) {
  std::erase(list, color);
  list.insert(list.begin(), color);
  if (list.size() > 12) list.resize(12);
}

std::uint32_t hsva_to_argb(Hsva color) {
  float h = std::fmod(color.hue, 360.0f);
  // fmod keeps the sign of the hue: -30 stays -30 and becomes 330 here.
  if (h < 0.0f) h += 360.0f;
  h /= 60.0f;
  const float c = color.value * color.saturation;
  // h is now the sixth of the colour wheel and h2 its remainder modulo 2. Hue 90 at full
  // saturation and value gives h 1.5, x 0.5 and case 1: 0xFF80FF00.
  const float h2 = h - 2.0f * std::trunc(h / 2.0f);
  const float x = c * (1.0f - std::fabs(h2 - 1.0f));
  const float m = color.value - c;
  float r = 0, g = 0, b = 0;
  switch (static_cast<unsigned>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  const auto channel = [m](float v) {
    // Clamped so that a saturation or value outside 0 to 1 cannot spill into the neighbouring
    // channel's bits.
    return static_cast<std::uint32_t>(std::clamp(std::round((v + m) * 255.0f), 0.0f, 255.0f));
  };
  return std::uint32_t{color.alpha} << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

std::string percent_text(double value) { return fmt::format("{:.0f}%", value * 100.0); }

std::optional<double> parse_percent(std::string_view text) {
  while (text.ends_with('%')) text.remove_suffix(1);
  // The result is not limited: "150%" gives 1.5 and "-5%" gives -0.05.
  const std::expected<double, std::errc> number = read_decimal(without_blanks(text));
  if (!number) return std::nullopt;
  return *number / 100.0;
}

std::string rasterize_action_apply(kyr_effects::EffectId effect) {
  return fmt::format("apply {}", kyr_effects::effect_name(effect));
}

RasterizeRequest rasterize_request_merge(std::size_t layer) {
  return {"merge the layer above into it", layer, false};
}

RasterizeRequest rasterize_request_transform(std::size_t layer) { return {"transform it", layer, false}; }

void log_debug_record(std::string_view message, std::string_view target) { kyr_core::log_debug(target, message); }

std::span<const std::string> default_font_families() {
  // Static, because the span returned only points into it.
  static const std::vector<std::string> families{"Noto Sans"};
  return families;
}

}  // namespace brelva
