#include "app/plugins/plugin_version.hpp"

#include <algorithm>
#include <charconv>

namespace brelva {

std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text) {
  // A pre-release or build suffix does not count, nor any dot after it.
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    numbers.push_back(value);
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

std::string_view version_relation(std::string_view installed, std::string_view folder) {
  const auto old_version = parse_version_numbers(installed);
  const auto new_version = parse_version_numbers(folder);
  if (!old_version || !new_version) return "a different version";
  // Lexicographic, so a shorter list that runs out first is the earlier one.
  const auto order = *new_version <=> *old_version;
  if (order == 0) return "the same version";
  return order > 0 ? "an upgrade" : "a downgrade";
}

}  // namespace brelva
