#pragma once
// Text decoded once for the layout: code points for HarfBuzz, UTF-16 for ICU,
// and the maps between them and the UTF-8 byte offsets of the source.

#include <unicode/ubrk.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kyr_content {

struct DecodedText {
  std::vector<std::uint32_t> cps;
  // Per code point, plus one past the end: its UTF-8 and UTF-16 offsets.
  std::vector<std::uint32_t> byte_of;
  std::vector<std::uint32_t> u16_of;
  std::vector<UChar> u16;
  // Per UTF-16 unit, plus one past the end: the code point it belongs to.
  std::vector<std::uint32_t> char_of_u16;

  std::uint32_t size() const { return static_cast<std::uint32_t>(cps.size()); }
};

DecodedText decode_text(std::string_view text);

// Code point indices where the iterator's segments start, 0 and size() included.
std::vector<std::uint32_t> segment_starts(UBreakIterator* iterator, const DecodedText& text);

}  // namespace kyr_content
