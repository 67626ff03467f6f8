#pragma once
// Numbers as the user reads them, and as the user types them.

#include <cmath>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace brelva {

// The value to show at `decimals` places: one that would read "-0" there
// (−0.3 at none, −0.004 at two, −0.0 itself) is shown as 0.
inline double without_minus_zero(double value, int decimals) {
  return std::round(value * std::pow(10.0, decimals)) == 0.0 ? 0.0 : value;
}

// Every reader of typed numbers below shares these two.
// The text without the blanks around it: spaces, tabs and line ends.
std::string_view without_blanks(std::string_view text);
// The whole of `digits` as a decimal number, whatever the locale: a point
// before the decimals, never a comma; an exponent allowed; a "-" first, but
// no "+" and no blanks. Anything left over, and infinity or NaN spelled out,
// is `invalid_argument`; a number past a double's range is `result_out_of_range`.
std::expected<double, std::errc> read_decimal(std::string_view digits);

// A number field as a printf format for one double shows it: the unit
// before and after the number ("x ", " px", " %"), and the places after the
// point it keeps.
struct NumberFormat {
  std::string_view before;
  std::string_view after;
  int decimals = 6;
};
NumberFormat read_number_format(std::string_view format);

// The value a field held to low…high and showing `format` takes when `text`
// is typed into it: the number the text reads as (a sign, a point, an
// exponent, spaces around it and the field's unit allowed), clamped to the
// range and rounded to the places the field shows, so the value used is the
// value shown. Nothing when the text is not a number: the field keeps its value.
std::optional<double> typed_number(std::string_view text, std::string_view format, double low, double high);

}  // namespace brelva
