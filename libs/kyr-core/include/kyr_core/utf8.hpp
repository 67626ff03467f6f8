#pragma once
// UTF-8 steps shared by the text layout, font names, the stored-text notation
// and text read from files. Ill-formed input never stops the decoder: each
// byte of an ill-formed or truncated sequence reads as one U+FFFD of length 1
// (a real U+FFFD has length 3).

#include <cstdint>
#include <string>
#include <string_view>

namespace kyr_core {

bool is_valid_utf8(std::string_view text);
// The offset of the first byte that is not part of well-formed UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included), or npos.
std::size_t find_invalid_utf8(std::string_view text);

// A byte that continues a multi-byte sequence (10xxxxxx): never the start of a character.
constexpr bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
// The characters of UTF-8 text, counted by the bytes that start one.
inline std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += is_utf8_continuation(byte) ? 0 : 1;
  return count;
}
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// UTF-8 text with each control character written as an escape: "\n", "\r",
// "\t", else "\x1b" for the others below U+0020 and U+007F, "\u0085" for
// U+0080 to U+009F. A name shown this way stays on one line wherever it is
// shown or logged, and cannot forge a line of its own. Everything else stays.
std::string escape_controls(std::string_view text);
// The text when it has at most `limit` characters (any text when `limit` is
// 0); otherwise its head, "…" and its tail, `limit` characters in all, the
// head one longer when they differ. Reads at most `limit` + 1 characters from
// each end, however long the text: a text of megabytes is shown this way.
std::string utf8_middle_cut(std::string_view text, std::size_t limit);
// The most characters of one text that the interface wraps into a tooltip,
// an alert or a notice: a screen holds fewer, and wrapping costs every frame.
inline constexpr std::size_t shown_text_characters = 1000;

struct DecodedChar {
  char32_t cp = 0;
  std::uint32_t length = 1;

  // A byte that starts no well-formed sequence, as opposed to a real U+FFFD.
  constexpr bool ill_formed() const { return cp == 0xFFFD && length == 1; }
};

// The character that starts at text[i]; i must be inside the text.

inline DecodedChar decode_utf8(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::uint32_t length;
  char32_t cp, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + length > text.size()) return {0xFFFD, 1};
  for (std::uint32_t k = 1; k < length; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, length};
}

// The length of the well-formed sequence that starts at text[i], or 0 where none does.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const DecodedChar c = decode_utf8(text, i);
  return c.ill_formed() ? 0 : c.length;
}

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace kyr_core
