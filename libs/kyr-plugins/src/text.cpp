/*
 * Decodes UTF-8 one character at a time and trims white space from both ends, returning a view
 * into the caller's bytes.
 */
#include "text.hpp"

#include "kyr_core/utf8.hpp"

namespace kyr_plugins::text {

char32_t decode(std::string_view s, std::size_t& i) {
  const kyr_core::DecodedChar c = kyr_core::decode_utf8(s, i);
  i += c.length;
  return c.cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Backs up to the character's first byte: for U+3000 (E3 80 80), from end - 1 to end - 3.
    std::size_t start = end - 1;
    while (start > begin && kyr_core::is_utf8_continuation(s[start]) && end - start < 4) --start;
    std::size_t next = start;
    // A space followed by a stray 0x80 decodes short of end, so both stay.
    if (!is_white_space(decode(s, next)) || next != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace kyr_plugins::text
