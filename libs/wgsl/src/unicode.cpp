/*
 * Sorts code points into the WGSL identifier classes, walks UTF-8 text and prepares source text
 * for messages. The class tests answer ASCII directly and search range tables for the rest.
 * Decoding and length checks go through kyr_core.
 */
#include "unicode.hpp"

#include <algorithm>
#include <span>

#include "kyr_core/utf8.hpp"

namespace wgsl::detail {

namespace {

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
  // Finds the first range that starts after c, which leaves the one before it as the sole
  // candidate. The table must be sorted and free of overlaps.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t value, const CodeRange& r) { return value < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

}  // namespace

bool is_xid_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_ranges({kXidStart, kXidStart_size}, c);
}

bool is_xid_continue(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return in_ranges({kXidContinue, kXidContinue_size}, c);
}

std::size_t find_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = kyr_core::utf8_sequence_length(text, i);
    if (length == 0) return i;
    i += length;
  }
  return text.size();
}

Decoded decode_utf8(std::string_view text, std::size_t pos) {
  const kyr_core::DecodedChar c = kyr_core::decode_utf8(text, pos);
  return {c.cp, c.length};
}

std::string quoted(std::string_view text) {
  constexpr std::size_t kMax = 40;
  if (text.size() > kMax) {
    // text[40] exists here, because the size is above 40.
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return "`" + std::string(text.substr(0, cut)) + "…`";
  }
  return "`" + std::string(text) + "`";
}

}  // namespace wgsl::detail
