#pragma once
// Many byte offsets of one text to lines and columns in one pass over the text,
// so that a long manifest with many problems stays linear.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "kyr_plugins/diag.hpp"

namespace kyr_plugins {

// diagnostic_at for each offset, in the order given.
std::vector<LineColumn> diagnostic_positions(std::string_view text, std::span<const std::size_t> offsets);

}  // namespace kyr_plugins
