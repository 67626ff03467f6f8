/*
 * Trims and orders text by Unicode rules through ICU and turns surface rows into texture bytes.
 * The functions keep no state; compare_categories builds its sort keys with lower_case, which goes
 * through UTF-16 and back and falls back to the unchanged text when ICU reports a failure.
 */
#include "ui/widget_utils.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace brelva::ui {

namespace {

// The full lower-case mapping (one character may become several), in UTF-8.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never has fewer bytes than the same text has UTF-16 units, so this size suffices, with
  // one unit for the terminator.
  std::u16string wide(text.size() + 1, u'\0');
  int32_t length = 0;
  // Ill-formed bytes become U+FFFD instead of failing the conversion.
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  wide.resize(static_cast<std::size_t>(length));
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  // The empty locale is ICU's root locale, so the order does not change with the user's language.
  const int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                            static_cast<int32_t>(wide.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
  // units.
  std::string out(static_cast<std::size_t>(lower_length) * 3 + 1, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // The ICU macros give a negative code point for ill-formed bytes, which ends the trimming
    // there.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  // Stops at `start`, so text of nothing but white space gives an empty view.
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool compare_categories(std::string_view a, std::string_view b) {
  const bool fa = a == "Favorites";
  const bool fb = b == "Favorites";
  // The match is exact: "favorites" is sorted among the others. Names that differ only in case
  // compare as equal, which is why the sort has to be stable.
  if (fa != fb) return fa;
  // Byte order of UTF-8 is code point order, and std::string compares bytes unsigned.
  return lower_case(a) < lower_case(b);
}

std::vector<std::uint8_t> surface_rows_rgba(const kyr_core::Surface& surface, std::uint32_t first_row,
                                            std::uint32_t end_row, std::span<const std::uint8_t> trailing) {
  end_row = std::min(end_row, surface.height());
  std::vector<std::uint8_t> out;
  // The guard keeps the unsigned difference from wrapping round when the range is empty.
  if (end_row > first_row) out.reserve(static_cast<std::size_t>(end_row - first_row) * surface.width() * 4);
  // Rounds to nearest: channel 200 at alpha 128 is 25600, plus 127 and divided by 255 gives 100.
  const auto times_alpha = [](std::uint8_t channel, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
  };
  for (std::uint32_t y = first_row; y < end_row; ++y)
    for (const kyr_core::ColorBgra p : surface.row(y))
      out.insert(out.end(), {times_alpha(p.r, p.a), times_alpha(p.g, p.a), times_alpha(p.b, p.a), p.a});
  out.insert(out.end(), trailing.begin(), trailing.end());
  return out;
}

}  // namespace brelva::ui
