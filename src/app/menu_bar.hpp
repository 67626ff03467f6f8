#pragma once
// The menu bar's model: every item's identifier, the text of a command's
// textual form or "recent:{position}" / "plugin:{slot}" for the items made at
// run time, and the way back from an identifier to its command.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu_catalogue.hpp"

namespace brelva {

struct MenuIdentifiers {
  std::map<std::string, Command, std::less<>> commands;
};

// The identifiers of every command item of the catalogue, and "ClearRecent"
// for the item that clears the recent files.
MenuIdentifiers menu_identifiers(const std::vector<Menu>& catalogue);

// The command an activated item stands for; none for an identifier no item has.
std::optional<Command> command_for_menu_identifier(const MenuIdentifiers& identifiers, std::string_view identifier);

// "{name} — {folder}", the folder under the home folder written from "~".
std::string recent_item_label(const std::filesystem::path& path, const std::filesystem::path& home);

std::string recent_item_identifier(std::size_t position);
std::string plugin_item_identifier(kyr_effects::PluginId slot);

}  // namespace brelva
