/*
 * Turns what the user types into a number field into the value the field takes. typed_number gets
 * the unit and the decimal places from the field's printf format, strips the unit and a sign from
 * the text and has read_decimal parse the rest; then it rounds, clamps and drops a minus zero. A
 * number too large or too small for a double is not refused there: out_of_range makes it infinity
 * or 0, which the clamp can still bring into the field's range.
 */
#include "app/core/number_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace brelva {

namespace {

// What from_chars refused as out of range: too large unless the exponent is
// negative or no digit but 0 stands before the point.
double out_of_range(std::string_view digits) {
  const std::size_t exponent = digits.find_first_of("eE");
  const std::string_view mantissa = digits.substr(0, exponent);
  int exponent_sign = 0;
  if (exponent != std::string_view::npos) {
    const std::string_view power = digits.substr(exponent + 1);
    // An exponent of zeros alone counts as none, and the digits before the point decide. "1e400"
    // gives infinity and "1e-400" gives 0; without an exponent, a 1 with 400 zeros after it gives
    // infinity.
    exponent_sign = power.starts_with('-') ? -1 : power.find_first_of("123456789") != std::string_view::npos ? 1 : 0;
  }
  const bool large_whole = mantissa.substr(0, mantissa.find('.')).find_first_of("123456789") != std::string_view::npos;
  const bool large = exponent_sign > 0 || (exponent_sign == 0 && large_whole);
  return large ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

std::string_view without_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::expected<double, std::errc> read_decimal(std::string_view digits) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Leftover characters are checked before the range error, so "1e999px" is invalid rather than
  // out of range.
  if (digits.empty() || end != digits.data() + digits.size()) return std::unexpected(std::errc::invalid_argument);
  if (error != std::errc()) return std::unexpected(error);
  // from_chars also reads "inf" and "nan" as numbers, without an error.
  if (!std::isfinite(value)) return std::unexpected(std::errc::invalid_argument);
  return value;
}

NumberFormat read_number_format(std::string_view format) {
  NumberFormat out;
  std::size_t at = 0;
  while ((at = format.find('%', at)) != std::string_view::npos && at + 1 < format.size() && format[at + 1] == '%')
    at += 2;
  // Without a conversion the whole format is unit text, and the decimals stay at 6, printf's
  // default.
  if (at == std::string_view::npos || at + 1 >= format.size()) {
    out.before = without_blanks(format);
    return out;
  }
  out.before = without_blanks(format.substr(0, at));
  std::size_t end = at + 1;
  while (end < format.size() && std::string_view("-+ #0123456789.").find(format[end]) != std::string_view::npos) ++end;
  const std::string_view spec = format.substr(at + 1, end - at - 1);
  if (const std::size_t point = spec.find('.'); point != std::string_view::npos) {
    // Stays 0 when no digit follows the point, as printf reads "%.f"; "%5.2f" gives 2.
    int places = 0;
    std::from_chars(spec.data() + point + 1, spec.data() + spec.size(), places);
    out.decimals = places;
  }
  if (end < format.size() && std::string_view("diu").find(format[end]) != std::string_view::npos) out.decimals = 0;
  std::string_view after = end < format.size() ? format.substr(end + 1) : std::string_view();
  // "%%" shows one "%".
  if (after.find("%%") != std::string_view::npos) after = without_blanks(after.substr(0, after.find("%%") + 1));
  out.after = without_blanks(after);
  return out;
}

std::optional<double> typed_number(std::string_view text, std::string_view format, double low, double high) {
  const NumberFormat shown = read_number_format(format);
  text = without_blanks(text);
  // Each part of the unit may be left out: for "x %.0f px" the texts "x 12 px", "12 px" and "12"
  // all read as 12.
  if (!shown.before.empty() && text.starts_with(shown.before)) text = without_blanks(text.substr(shown.before.size()));
  if (!shown.after.empty() && text.ends_with(shown.after))
    text = without_blanks(text.substr(0, text.size() - shown.after.size()));
  bool negative = false;
  // The typographic minus counts as one, as a document or a web page writes it.
  constexpr std::string_view minus_sign = "\u2212";
  // The sign comes off here because read_decimal takes neither "+" nor the typographic minus; it
  // is put back after the parse.
  if (text.starts_with('-') || text.starts_with('+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  } else if (text.starts_with(minus_sign)) {
    negative = true;
    text.remove_prefix(minus_sign.size());
  }
  // Digits or a point after the one sign: "--5" is no number.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
    return std::nullopt;
  const std::expected<double, std::errc> read = read_decimal(text);
  if (!read && read.error() != std::errc::result_out_of_range) return std::nullopt;
  double value = read ? *read : out_of_range(text);
  if (negative) value = -value;
  const double scale = std::pow(10.0, shown.decimals);
  // Rounded before the clamp, so that rounding cannot carry the value past a limit: at one place
  // with a high of 0.25, "0.26" becomes 0.3 and then 0.25.
  if (std::isfinite(value)) value = std::round(value * scale) / scale;
  if (low < high) value = std::clamp(value, low, high);
  if (!std::isfinite(value)) return std::nullopt;
  return without_minus_zero(value, shown.decimals);
}

}  // namespace brelva
