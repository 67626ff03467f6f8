#pragma once
// UTF-8 steps of the text code: the decoder and encoder are kyr-core's, the
// line-break test is the layout's own.

#include "kyr_core/utf8.hpp"

namespace kyr_content {

using kyr_core::append_utf8;
using kyr_core::decode_utf8;
using kyr_core::DecodedChar;

// The characters that end a line: U+000A to U+000D, U+0085, U+2028, U+2029.
constexpr bool is_line_break(char32_t cp) {
  return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

}  // namespace kyr_content
