#include "kyr_brush/base64.hpp"

#include <array>

namespace kyr_brush {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0–63 for alphabet characters, 255 for everything else.
constexpr std::array<std::uint8_t, 256> decode_table = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(255);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return table;
}();

constexpr bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(alphabet[group >> 18 & 63]);
    out.push_back(alphabet[group >> 12 & 63]);
    out.push_back(rest == 2 ? alphabet[group >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::string chars;
  chars.reserve(text.size());
  for (const char c : text)
    if (!is_ascii_space(c)) chars.push_back(c);
  if (chars.ends_with("=="))
    chars.resize(chars.size() - 2);
  else if (chars.ends_with('='))
    chars.pop_back();

  std::vector<std::uint8_t> out;
  out.reserve(chars.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int filled = 0;
  for (const char c : chars) {
    const std::uint8_t value = decode_table[static_cast<unsigned char>(c)];
    if (value == 255) return std::nullopt;
    group = group << 6 | value;
    if (++filled == 4) {
      out.push_back(std::uint8_t(group >> 16));
      out.push_back(std::uint8_t(group >> 8));
      out.push_back(std::uint8_t(group));
      group = 0;
      filled = 0;
    }
  }
  // A final group of two characters carries one byte, of three two bytes; of
  // one, no whole byte. Leftover low bits are dropped unchecked.
  if (filled == 2) {
    out.push_back(std::uint8_t(group >> 4));
  } else if (filled == 3) {
    out.push_back(std::uint8_t(group >> 10));
    out.push_back(std::uint8_t(group >> 2));
  }
  return out;
}

}  // namespace kyr_brush
