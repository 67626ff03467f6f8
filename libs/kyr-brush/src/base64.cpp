#include "kyr_brush/base64.hpp"

#include <algorithm>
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
  // The stored tips hold no whitespace: the text is copied without it only
  // when it has some.
  std::string stripped;
  if (std::ranges::any_of(text, is_ascii_space)) {
    stripped.reserve(text.size());
    for (const char c : text)
      if (!is_ascii_space(c)) stripped.push_back(c);
    text = stripped;
  }
  if (text.ends_with("=="))
    text.remove_suffix(2);
  else if (text.ends_with('='))
    text.remove_suffix(1);

  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 2);
  std::uint8_t* to = out.data();
  const auto value = [&](std::size_t i) -> std::uint32_t { return decode_table[static_cast<unsigned char>(text[i])]; };
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint32_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    // An entry of 255 sets bits no alphabet character has.
    if ((a | b | c | d) > 63) return std::nullopt;
    const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
    to[0] = std::uint8_t(group >> 16);
    to[1] = std::uint8_t(group >> 8);
    to[2] = std::uint8_t(group);
    to += 3;
  }
  std::uint32_t group = 0;
  const std::size_t filled = text.size() - i;
  for (; i < text.size(); ++i) {
    if (value(i) > 63) return std::nullopt;
    group = group << 6 | value(i);
  }
  // A final group of two characters carries one byte, of three two bytes; of
  // one, no whole byte. Leftover low bits are dropped unchecked.
  if (filled == 2) {
    *to++ = std::uint8_t(group >> 4);
  } else if (filled == 3) {
    *to++ = std::uint8_t(group >> 10);
    *to++ = std::uint8_t(group >> 2);
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

}  // namespace kyr_brush
