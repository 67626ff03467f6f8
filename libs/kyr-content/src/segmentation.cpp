/*
 * Converts UTF-8 into parallel arrays and uses them to turn ICU's UTF-16 boundaries into code
 * point indices. segment_starts relies on the maps and end entries that decode_text builds.
 */
#include "segmentation.hpp"

#include "kyr_core/check.hpp"
#include "utf8.hpp"

namespace kyr_content {

DecodedText decode_text(std::string_view text) {
  // Keeps byte offsets within the 32-bit values stored below.
  KYR_CHECK(text.size() < (std::size_t{1} << 31), "text too long");
  DecodedText d;
  d.cps.reserve(text.size());
  d.byte_of.reserve(text.size() + 1);
  d.u16_of.reserve(text.size() + 1);
  d.u16.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    const auto index = static_cast<std::uint32_t>(d.cps.size());
    d.cps.push_back(c.cp);
    d.byte_of.push_back(static_cast<std::uint32_t>(i));
    d.u16_of.push_back(static_cast<std::uint32_t>(d.u16.size()));
    // Splits the code point into a surrogate pair, both units mapping to the same index. U+1F600
    // gives 0xD83D and 0xDE00.
    if (c.cp >= 0x10000) {
      d.u16.push_back(static_cast<UChar>(0xD800 + ((c.cp - 0x10000) >> 10)));
      d.u16.push_back(static_cast<UChar>(0xDC00 + ((c.cp - 0x10000) & 0x3FF)));
      d.char_of_u16.push_back(index);
      d.char_of_u16.push_back(index);
    } else {
      d.u16.push_back(static_cast<UChar>(c.cp));
      d.char_of_u16.push_back(index);
    }
    i += c.length;
  }
  d.byte_of.push_back(static_cast<std::uint32_t>(text.size()));
  d.u16_of.push_back(static_cast<std::uint32_t>(d.u16.size()));
  d.char_of_u16.push_back(d.size());
  return d;
}

std::vector<std::uint32_t> segment_starts(UBreakIterator* iterator, const DecodedText& text) {
  std::vector<std::uint32_t> starts{0};
  // For empty text the single 0 is both start and end.
  if (text.cps.empty()) return starts;
  UErrorCode status = U_ZERO_ERROR;
  ubrk_setText(iterator, text.u16.data(), static_cast<std::int32_t>(text.u16.size()), &status);
  KYR_CHECK(U_SUCCESS(status), "text segmentation failed");
  for (std::int32_t b = ubrk_next(iterator); b != UBRK_DONE; b = ubrk_next(iterator)) {
    const std::uint32_t c = text.char_of_u16[static_cast<std::size_t>(b)];
    // Keeps the starts strictly increasing, so a boundary that maps to an index already listed
    // adds nothing.
    if (c > starts.back()) starts.push_back(c);
  }
  if (starts.back() != text.size()) starts.push_back(text.size());
  return starts;
}

}  // namespace kyr_content
