#pragma once
// SVG path data for the `path` member of stored shapes: written with absolute
// M, L, Q, C and Z only; read with every command of the SVG grammar, arcs
// becoming cubic curves.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_content/content.hpp"

namespace kyr_io {

// "M0,0 L10,0 Z": elements separated by one space, coordinates as the
// shortest decimal that reads back to the same double, never with an
// exponent. None when a coordinate is not finite.
std::optional<std::string> write_svg_path(std::span<const kyr_content::PathElement> path);

// The elements of the path data, or one of "Unable to parse a number",
// "Unexpected EOF", "Uninitialized path (missing moveto command)" and
// "Unknown command, \"{}\"".
std::expected<std::vector<kyr_content::PathElement>, std::string> parse_svg_path(std::string_view text);

}  // namespace kyr_io
