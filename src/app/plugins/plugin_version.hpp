#pragma once
// Version texts of plugins as numbers, and the word the replace question
// uses for how a folder's version relates to the installed one.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brelva {

// One number per dot-separated part of the text before its first "-" or "+";
// nothing when a part is empty, holds anything but ASCII digits or exceeds
// 2^64 − 1.
std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text);

// "the same version", "an upgrade", "a downgrade", or "a different version"
// when either text is unreadable. A list that is a prefix of the other is the
// earlier version.
std::string_view version_relation(std::string_view installed, std::string_view folder);

}  // namespace brelva
