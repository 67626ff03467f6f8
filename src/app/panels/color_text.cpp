/*
 * Writes a colour as hex digits and reads typed hex text back into a packed number, which has
 * alpha first where the text has it last.
 */
#include "app/panels/color_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace brelva {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string color_hex_text(kyr_core::ColorBgra color) {
  if (color.a == 255) return fmt::format("{:02X}{:02X}{:02X}", color.r, color.g, color.b);
  return fmt::format("{:02X}{:02X}{:02X}{:02X}", color.r, color.g, color.b, color.a);
}

std::optional<std::uint32_t> parse_hex_color(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // At most eight digits of four bits each get through, so the sum below fits 32 bits.
  if (text.size() != 3 && text.size() != 6 && text.size() != 8) return std::nullopt;
  std::uint32_t n = 0;
  for (const char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    n = n << 4 | static_cast<std::uint32_t>(digit);
  }
  if (text.size() == 6) return 0xFF000000u | n;
  // Moves alpha from the end to the front: 11223380 becomes 0x80112233.
  if (text.size() == 8) return n << 24 | n >> 8;
  std::uint32_t out = 0xFF000000u;
  // Doubles each digit, starting from blue: "F80" adds 00, then 88, then FF, giving 0xFFFF8800.
  for (int shift = 0; shift < 3; ++shift) {
    const std::uint32_t digit = n >> (4 * shift) & 0xF;
    out |= (digit << 4 | digit) << (8 * shift);
  }
  return out;
}

}  // namespace brelva
