/*
 * Exposes the linked-in icon font as the bytes between its two symbols, and encodes a code point
 * as UTF-8.
 */
#include "ui/icons.hpp"

#include "kyr_core/utf8.hpp"

extern "C" {
extern const std::uint8_t brelva_icon_font_begin[], brelva_icon_font_end[];
}

namespace brelva::ui {

std::span<const std::uint8_t> icon_font_bytes() { return {brelva_icon_font_begin, brelva_icon_font_end}; }

std::string icon_text(char32_t code_point) {
  std::string text;
  kyr_core::append_utf8(text, code_point);
  return text;
}

}  // namespace brelva::ui
