/*
 * Turns the menu catalogue into a map from identifier text to command, and an activated identifier
 * back into its command. One walk over the catalogue and the application shortcuts fills the map,
 * which answers the fixed items. Identifiers that carry a number are parsed when they arrive and
 * need no entry, so the functions that write them must keep the prefixes the parser tests for.
 */
#include "app/menu_bar.hpp"

#include <fmt/format.h>

#include <charconv>

#include "app/command_text.hpp"

namespace brelva {

namespace {

// Goes down through submenus of any depth; emplace keeps the first command when two items share a
// text.
void add_items(const std::vector<MenuEntry>& entries, MenuIdentifiers& out) {
  for (const MenuEntry& entry : entries) {
    if (entry.kind == MenuEntry::Kind::Item) out.commands.emplace(command_text(entry.command), entry.command);
    if (entry.kind != MenuEntry::Kind::Submenu) continue;
    add_items(entry.entries, out);
    // The submenu is found by its label, so a new label in the catalogue needs the same change
    // here.
    if (entry.label == "Open Recent") out.commands.emplace("ClearRecent", file_command::ClearRecent{});
  }
}

// An optional "+" and decimal digits: no minus, no space, nothing after, nothing that overflows.
template <typename Number>
std::optional<Number> number_after(std::string_view identifier, std::string_view prefix) {
  if (!identifier.starts_with(prefix)) return std::nullopt;
  std::string_view digits = identifier.substr(prefix.size());
  // from_chars takes no plus sign itself; the digit check after this turns away "+-3" and "++3".
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "12x" parses as 12 but ends before the x, so the end is compared as well.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

MenuIdentifiers menu_identifiers(const std::vector<Menu>& catalogue) {
  MenuIdentifiers identifiers;
  for (const Menu& menu : catalogue) add_items(menu.entries, identifiers);
  // Adds commands that have a shortcut but no item in the catalogue; those already in the map stay
  // as they are.
  for (const auto& [command, chord] : application_menu_shortcuts())
    identifiers.commands.emplace(command_text(command), command);
  return identifiers;
}

std::optional<Command> command_for_menu_identifier(const MenuIdentifiers& identifiers, std::string_view identifier) {
  if (const auto found = identifiers.commands.find(identifier); found != identifiers.commands.end())
    return found->second;
  // The position is not compared with the recent list here, so whoever runs the command has to do
  // that.
  if (const auto position = number_after<std::size_t>(identifier, "recent:"))
    return file_command::OpenRecent{*position};
  if (const auto slot = number_after<kyr_effects::PluginId>(identifier, "plugin:"))
    return effect_command::Plugin{*slot};
  return std::nullopt;
}

std::string recent_item_label(const std::filesystem::path& path, const std::filesystem::path& home) {
  const std::filesystem::path name = path.filename();
  if (name.empty()) return path.string();
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return name.string();
  std::string folder = parent.string();
  if (!home.empty()) {
    // With home /home/a, the folder /home/a/art gives "art" and shows as "~/art", while /srv gives
    // "../../srv" and stays whole.
    const std::filesystem::path inside = parent.lexically_relative(home);
    if (inside == ".")
      folder.assign(1, '~');
    else if (!inside.empty() && *inside.begin() != "..")
      folder = fmt::format("~/{}", inside.string());
  }
  return fmt::format("{} \u2014 {}", name.string(), folder);
}

std::string recent_item_identifier(std::size_t position) { return fmt::format("recent:{}", position); }
std::string plugin_item_identifier(kyr_effects::PluginId slot) { return fmt::format("plugin:{}", slot); }

}  // namespace brelva
