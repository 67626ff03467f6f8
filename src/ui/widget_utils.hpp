#pragma once
// Small text and list services the panels and sheets share: trimming by the
// Unicode White_Space property, the orders of brush tag names and of
// colours by hue, and surface rows as the premultiplied RGBA bytes of a
// texture.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/surface.hpp"

namespace brelva::ui {

// The text without leading and trailing characters that have the Unicode
// White_Space property (no-break and ideographic spaces included); a view
// into the same text. Invalid UTF-8 is never trimmed.
std::string_view trim_whitespace(std::string_view text);

// The order of brush tag names: exactly "Favorites" first, then by the
// full Unicode lower-case form, byte by byte. For a stable sort.
bool compare_categories(std::string_view a, std::string_view b);

// Rows first to last (an end below the start gives none) as red, green,
// blue, alpha bytes with the colour multiplied by alpha, then the trailing
// bytes.
std::vector<std::uint8_t> surface_rows_rgba(const kyr_core::Surface& surface, std::uint32_t first_row,
                                            std::uint32_t end_row, std::span<const std::uint8_t> trailing = {});

}  // namespace brelva::ui
