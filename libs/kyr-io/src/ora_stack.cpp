/*
 * Translates between in-memory values and the text of tag attributes. Attribute values are escaped
 * on the way out, and stack_attribute unescapes what it finds on the way in. Blend modes go
 * through one table in both directions, so modes that share an operation come back as the first of
 * them, while an opacity survives the trip through its three decimals unchanged.
 */
#include "ora_stack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kyr_io {

namespace {

// Indexed by the numeric value of BlendMode, so the order must follow the enum. Entries 0, 5, 6
// and 9 share svg:src-over, and a lookup by that name stops at entry 0.
constexpr std::array<std::string_view, kyr_core::blend_mode_count> composite_ops{
    "svg:src-over", "svg:multiply", "svg:plus",    "svg:color-burn", "svg:color-dodge",
    "svg:src-over", "svg:src-over", "svg:overlay", "svg:difference", "svg:src-over",
    "svg:lighten",  "svg:darken",   "svg:screen",  "svg:xor"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The search resumes behind the inserted text; otherwise replacing "&" by "&amp;" would find its
// own ampersand again without end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::string> stack_attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // Only the whole name counts: `y` must not find the end of `opacity`.
    if (at != 0 && !is_space(tag[at - 1])) continue;
    const std::size_t after = at + name.size();
    if (tag.substr(after, 2) != "=\"") continue;
    const std::size_t close = tag.find('"', after + 2);
    if (close == std::string_view::npos) return std::nullopt;
    return unescape_attribute(tag.substr(after + 2, close - after - 2));
  }
  return std::nullopt;
}

std::string escape_attribute(std::string_view value) {
  std::string out(value);
  // The ampersand goes first: done later, it would turn a fresh &quot; into &amp;quot;.
  replace_all(out, "&", "&amp;");
  replace_all(out, "\"", "&quot;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  return out;
}

std::string unescape_attribute(std::string_view value) {
  std::string out(value);
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&apos;", "'");
  // Last, so that &amp;lt; becomes the text &lt; and is not decoded a second time into "<".
  replace_all(out, "&amp;", "&");
  return out;
}

std::string_view composite_op_name(kyr_core::BlendMode mode) { return composite_ops[static_cast<std::size_t>(mode)]; }

kyr_core::BlendMode blend_mode_from_composite_op(std::string_view name) {
  for (std::size_t i = 0; i < composite_ops.size(); ++i) {
    if (composite_ops[i] == name) return kyr_core::all_blend_modes[i];
  }
  return kyr_core::BlendMode::Normal;
}

// Three decimals are enough to get the same byte back: 128 is written as 0.502, and 0.502 × 255 =
// 128.01 rounds to 128.
std::string format_opacity(std::uint8_t opacity) { return fmt::format("{:.3f}", opacity / 255.0); }

std::uint8_t parse_opacity(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size()) return 255;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the sign and size of the exponent tell which end.
    const bool negative = text.front() == '-';
    // For example 1e-400 gives 0 and 1e400 gives 255.
    const std::size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    return negative || tiny ? 0 : 255;
  }
  if (ec != std::errc()) return 255;
  // Caught before the clamp, which lets NaN through to a cast to an integer that is undefined for
  // it.
  if (std::isnan(value)) return 0;
  const double scaled = std::round(std::clamp(value, 0.0, 1.0) * 255);
  return static_cast<std::uint8_t>(std::min(scaled, 255.0));
}

}  // namespace kyr_io
