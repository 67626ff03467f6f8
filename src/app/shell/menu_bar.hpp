#pragma once
// The menu bar's model: the items the window draws, built from the catalogue
// with the user's bindings applied, and the upkeep that keeps it current. An
// item's identifier is the text of its command's textual form, or
// "recent:{position}" / "plugin:{slot}" for the items made at run time; a
// click maps it back to its command.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_queue.hpp"
#include "app/commands/menu_catalogue.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_effects/external.hpp"

namespace brelva {

struct AppShell;

struct MenuIdentifiers {
  std::map<std::string, Command, std::less<>> commands;
};

// One entry of the bar: a top-level menu, a submenu or an item.
struct MenuItem {
  // Window items act on the window itself, not on the program's state.
  enum class Kind : std::uint8_t { Command, Disabled, Separator, Submenu, MinimizeWindow, ZoomWindow };
  // Submenus whose items follow the program's state.
  enum class Role : std::uint8_t { None, OpenRecent, Effects };
  Kind kind = Kind::Disabled;
  std::string label;
  // Command items: the catalogue's label, which the upkeep puts back.
  std::string catalogue_label;
  std::string identifier;
  std::optional<Command> command;
  // The shortcut as shown, "Ctrl+Shift+S"; empty for none.
  std::string accelerator;
  bool enabled = true;
  std::vector<MenuItem> entries;
  Role role = Role::None;
  // Effects submenus: the items before the plugin items, and the category of
  // the plugins listed (none for the Adjustments menu).
  std::size_t builtin_items = 0;
  std::optional<kyr_effects::EffectCategory> category;
};

struct NativeMenu {
  // One submenu per title, in bar order.
  std::vector<MenuItem> menus;
  MenuIdentifiers identifiers;
};

// The bar as the catalogue describes it, About, Settings… and Quit where this
// platform's users look for them; Open Recent and the plugin items empty.
NativeMenu build_menu_bar(const std::vector<Menu>& catalogue);

// The cached inputs of the bar: each part is redone only when its input changed.
struct MenuUpkeep {
  // Absent: built again from the catalogue.
  std::optional<NativeMenu> native_menu;
  std::optional<std::uint64_t> effects_menu_generation;
  std::optional<CommandState> menu_state;
  std::optional<std::vector<std::filesystem::path>> recent_menu_snapshot;
  // A menu of the bar was open when it was last drawn: it has the keyboard.
  bool open = false;
  // The open menus and submenus whose "menu shown" line is in the log.
  std::vector<std::string> shown;
  // Where the plugin items come from; tests put in their own.
  const kyr_effects::ExternalEffectRegistry* effects = &kyr_effects::ExternalEffectRegistry::global();
};

// Once per frame: rebuilds the bar after new bindings, Open Recent after the
// recent files changed, the plugin items after the registry changed, and the
// items' enabled states and labels after the document's state changed.
void keep_menu_current(AppShell& shell);

// A click on the item: its command is queued. While the Text tool edits a
// text, Undo, Redo, Cut, Copy, Paste and Select All go to that text as
// keyboard input instead; Paste then asks for the clipboard's text with
// `request_clipboard_text`, which comes later as a Paste event.
void on_menu_item_activated(AppShell& shell, std::string_view identifier,
                            kyr_core::FunctionRef<void()> request_clipboard_text);

// The command an activated item stands for; none for an identifier no item has.
std::optional<Command> command_for_menu_identifier(const MenuIdentifiers& identifiers, std::string_view identifier);

// "{name} — {folder}", the folder under the home folder written from "~";
// past 120 characters its middle gives way to "…".
std::string recent_item_label(const std::filesystem::path& path, const std::filesystem::path& home);

std::string recent_item_identifier(std::size_t position);
std::string plugin_item_identifier(kyr_effects::PluginId slot);

}  // namespace brelva
