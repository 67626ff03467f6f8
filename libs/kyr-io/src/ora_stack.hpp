#pragma once
// The pieces of OpenRaster's stack.xml that the reader scans for and the
// writer produces: attribute lookup inside one tag's text, escaping, the
// composite operations and the opacity text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kyr_core/blend.hpp"

namespace kyr_io {

// The decoded value of the attribute in one tag's text: the first occurrence
// of the whole name, at the start of the text or after white space, directly
// followed by =". None without a closing quote or without an occurrence.
std::optional<std::string> stack_attribute(std::string_view tag, std::string_view name);

// "&", the double quote, "<" and ">" as entities, in that order.
std::string escape_attribute(std::string_view value);
// &quot; &lt; &gt; &apos; and finally &amp;; numeric references stay.
std::string unescape_attribute(std::string_view value);

std::string_view composite_op_name(kyr_core::BlendMode mode);
// The first mode whose operation has the name; Normal for any other name.
kyr_core::BlendMode blend_mode_from_composite_op(std::string_view name);

// opacity ÷ 255 with exactly three decimals.
std::string format_opacity(std::uint8_t opacity);
// A number clamped to 0 … 1, scaled to 255 and rounded half away from zero;
// NaN gives 0 and text that is no number 255.
std::uint8_t parse_opacity(std::string_view text);

}  // namespace kyr_io
