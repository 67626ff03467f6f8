#include <charconv>
#include <cstdlib>
#include <string>

#include "kyr_brush/brush_files.hpp"

namespace kyr_brush {

namespace {

template <class T>
std::optional<T> parse_number(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // "+-1" is not a number.
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out-of-range text reads as the infinity or zero it is closest to, as ordinary float parsing does.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const double approx = std::strtod(std::string(text).c_str(), nullptr);
    return static_cast<T>(approx);
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) { return parse_number<float>(text); }
std::optional<double> parse_f64(std::string_view text) { return parse_number<double>(text); }

}  // namespace kyr_brush
