#pragma once
// The interface colours the bars, panels and canvas chrome share, as
// Dear ImGui's packed ABGR words.

#include <cstdint>

namespace brelva::ui::palette {

constexpr std::uint32_t rgb(std::uint32_t hex, std::uint32_t alpha = 255) {
  return (alpha << 24) | ((hex & 0xFF) << 16) | (hex & 0xFF00) | ((hex >> 16) & 0xFF);
}

inline constexpr std::uint32_t bars = rgb(0x2B2B2D);
inline constexpr std::uint32_t side_panels = rgb(0x262628);
inline constexpr std::uint32_t canvas_surround = rgb(0x1E1E20);
inline constexpr std::uint32_t separator = rgb(0x353538);
inline constexpr std::uint32_t raised = rgb(0x303033);
inline constexpr std::uint32_t border = rgb(0x3D3D41);
inline constexpr std::uint32_t primary_text = rgb(0xECECF0);
inline constexpr std::uint32_t secondary_text = rgb(0xA8A8AE);
inline constexpr std::uint32_t accent = rgb(0x0A84FF);
inline constexpr std::uint32_t error_border = rgb(0xFF6B61);

}  // namespace brelva::ui::palette
