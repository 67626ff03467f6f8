/*
 * Turns the menu catalogue into a tree of items and, in the same pass, fills a map from
 * identifiers to commands, so that a click needs only the identifier string. Once per frame the
 * upkeep compares cached inputs with the present ones and redoes just the parts that differ, in a
 * fixed order: bar, recent files, plugin items, then enabled states and labels. Each earlier part
 * clears the cached state behind the last one, because new items must still be given theirs. A
 * click goes from identifier to command, and from there either to the command queue or, during
 * text editing, to the event channel as keyboard input.
 */
#include "app/shell/commands.hpp"
#include "app/shell/menu_bar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "app/commands/command_text.hpp"
#include "app/shell/key_routing.hpp"
#include "app/shell/shell.hpp"
#include "kyr_core/utf8.hpp"

namespace brelva {

namespace {

// Registered in the identifier map by walk and put on the item by fill_open_recent; both must use
// the same text or the click finds no command.
constexpr std::string_view clear_recent_identifier = "ClearRecent";

// The label is stored twice because apply_menu_state may replace the shown one and needs the
// original to go back to.
MenuItem command_item(std::string_view label, const Command& command, std::string identifier,
                      const std::optional<KeyChord>& chord) {
  MenuItem item;
  item.kind = MenuItem::Kind::Command;
  item.label = std::string(label);
  item.catalogue_label = item.label;
  item.identifier = std::move(identifier);
  item.command = command;
  if (chord) item.accelerator = shortcut_text(*chord);
  return item;
}

MenuItem separator_item() {
  MenuItem item;
  item.kind = MenuItem::Kind::Separator;
  return item;
}

// The kind stays at its default, Disabled, so the pass over command items skips this one and never
// enables it.
MenuItem disabled_item(std::string_view label) {
  MenuItem item;
  item.label = std::string(label);
  item.enabled = false;
  return item;
}

// Category is written on each attempt, so after a false result it holds the last one tried; read
// it only when the result is true.
bool is_effect_category(std::string_view label, kyr_effects::EffectCategory& category) {
  for (std::size_t c = 0; c < kyr_effects::effect_category_count; ++c) {
    category = static_cast<kyr_effects::EffectCategory>(c);
    if (kyr_effects::category_name(category) == label) return true;
  }
  return false;
}

// Passed down unchanged through the nested levels: title stays that of the top-level menu, and
// identifiers refers to the one map of the whole bar.
struct BuildContext {
  MenuIdentifiers& identifiers;
  std::string_view title;
};

std::vector<MenuItem> walk(BuildContext& ctx, const std::vector<MenuEntry>& entries) {
  std::vector<MenuItem> items;
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::Item: {
        std::string identifier = command_text(entry.command);
        // The map takes its copy before the string is moved into the item, so this order matters.
        // If two entries have the same command text, emplace keeps the first.
        ctx.identifiers.commands.emplace(identifier, entry.command);
        items.push_back(command_item(entry.label, entry.command, std::move(identifier), entry.chord));
        break;
      }
      case MenuEntry::Kind::Plain: items.push_back(disabled_item(entry.label)); break;
      case MenuEntry::Kind::Separator: items.push_back(separator_item()); break;
      case MenuEntry::Kind::Submenu: {
        MenuItem submenu;
        submenu.kind = MenuItem::Kind::Submenu;
        submenu.label = entry.label;
        submenu.entries = walk(ctx, entry.entries);
        kyr_effects::EffectCategory category{};
        if (ctx.title == "Effects" && is_effect_category(entry.label, category)) {
          submenu.role = MenuItem::Role::Effects;
          // Counted before any plugin item is added, this is the length to which fill_plugin_items
          // cuts the list back.
          submenu.builtin_items = submenu.entries.size();
          submenu.category = category;
        }
        if (entry.label == "Open Recent") {
          submenu.role = MenuItem::Role::OpenRecent;
          // The Clear Menu item is made later, when the map is no longer being filled, so its
          // command is registered here.
          ctx.identifiers.commands.emplace(clear_recent_identifier, file_command::ClearRecent{});
        }
        items.push_back(std::move(submenu));
        break;
      }
    }
  }
  return items;
}

// About, Settings…, Quit and Toggle Full Screen, with the user's binding of their chords.
MenuItem application_item(MenuIdentifiers& identifiers, std::string_view label, const Command& command) {
  // Stays empty for a command that is not among the application shortcuts, and the item then shows
  // no accelerator.
  std::optional<KeyChord> chord;
  for (const auto& [app_command, fallback] : application_menu_shortcuts())
    if (app_command == command) chord = menu_accelerator_for(command, fallback);
  std::string identifier = command_text(command);
  identifiers.commands.emplace(identifier, command);
  return command_item(label, command, std::move(identifier), chord);
}

// Calls `visit` on every submenu of the bar, top-level menus included.
template <typename Visit>
void each_submenu(std::vector<MenuItem>& items, Visit&& visit) {
  for (MenuItem& item : items) {
    if (item.kind != MenuItem::Kind::Submenu) continue;
    // The visit comes before the descent, so entries it replaces are walked in their new form. A
    // visitor may change the item's own entries but not the list that holds it, which is being
    // iterated.
    visit(item);
    each_submenu(item.entries, visit);
  }
}

// Separators, disabled lines and the window items are passed over, so whatever is done to command
// items leaves their enabled flag alone.
template <typename Visit>
void each_command_item(std::vector<MenuItem>& items, Visit&& visit) {
  for (MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Submenu)
      each_command_item(item.entries, visit);
    else if (item.kind == MenuItem::Kind::Command)
      visit(item);
  }
}

// Rebuilds the submenu from nothing, so repeated calls do not pile up items. Each item carries its
// position in the list, not its path, which is why the items must be refilled whenever the list
// changes.
void fill_open_recent(MenuItem& submenu, const std::vector<std::filesystem::path>& recent) {
  submenu.entries.clear();
  if (recent.empty()) {
    submenu.entries.push_back(disabled_item("No Recent Images"));
    return;
  }
  // getenv gives null when the variable is not set; the empty string used instead makes the labels
  // show full folders.
  const char* home = std::getenv("HOME");
  for (std::size_t i = 0; i < recent.size(); ++i)
    submenu.entries.push_back(command_item(recent_item_label(recent[i], home ? home : ""),
                                           file_command::OpenRecent{i}, recent_item_identifier(i), std::nullopt));
  submenu.entries.push_back(separator_item());
  submenu.entries.push_back(
      command_item("Clear Menu", file_command::ClearRecent{}, std::string(clear_recent_identifier), std::nullopt));
}

void fill_plugin_items(MenuItem& submenu, const kyr_effects::ExternalEffectRegistry& registry) {
  // Drops the plugin items of the previous fill. With 8 built-in items and 2 plugins the list of
  // 10 is cut to 8 before the present plugins are appended.
  submenu.entries.resize(submenu.builtin_items);
  std::vector<kyr_effects::ExternalEffectEntry> plugins = registry.entries();
  // A submenu lists just the plugins whose category equals its own; the Adjustments menu has an
  // empty one.
  std::erase_if(plugins, [&](const kyr_effects::ExternalEffectEntry& plugin) {
    return plugin.second->category() != submenu.category;
  });
  kyr_effects::sort_effects_by_name(plugins);
  for (const auto& [slot, effect] : plugins) {
    // The ellipsis marks an effect that has parameters.
    const std::string label =
        effect->params().empty() ? std::string(effect->name()) : fmt::format("{}\u2026", effect->name());
    submenu.entries.push_back(
        command_item(label, effect_command::Plugin{slot}, plugin_item_identifier(slot), std::nullopt));
  }
}

void apply_menu_state(std::vector<MenuItem>& menus, const CommandState& state,
                      const kyr_effects::ExternalEffectRegistry& registry) {
  each_command_item(menus, [&](MenuItem& item) {
    if (!item.command) return;
    item.enabled = command_enabled(state, *item.command);
    // A plugin item needs more than the general state: its slot must still be in the registry and
    // its effect must have no GPU error. The shared pointer keeps the effect alive during the
    // check.
    if (const auto* plugin = item.command->as<effect_command::Plugin>()) {
      const std::shared_ptr<const kyr_effects::ExternalEffect> effect = registry.get(plugin->id);
      item.enabled = item.enabled && effect && !effect->gpu_error();
    }
    // Always worked out from the catalogue label, never from the shown one. After an effect named
    // Blur the item reads "Repeat Blur", and without a last effect the catalogue's wording
    // returns.
    item.label = item.command->as<effect_command::RepeatLast>() && state.last_effect_name
                     ? fmt::format("Repeat {}", *state.last_effect_name)
                     : item.catalogue_label;
  });
}

// Keyboard input that does on the text being edited what the Edit item does
// on the document; none for the items that stay commands.
std::optional<std::vector<InputEvent>> text_editing_input(const Command& command,
                                                          kyr_core::FunctionRef<void()> request_clipboard_text) {
  // One stroke is two events, the press and then the release with the same modifiers.
  const auto key_stroke = [](const std::string& key, bool shift) {
    return std::vector<InputEvent>{key_input(key, {true, shift, false}), key_input(key, {true, shift, false}, false)};
  };
  if (command.as<edit_command::Undo>()) return key_stroke("Z", false);
  if (command.as<edit_command::Redo>()) return key_stroke("Z", true);
  if (command.as<edit_command::SelectAll>()) return key_stroke("A", false);
  if (command.as<edit_command::Cut>()) return std::vector{text_input(InputEvent::Kind::Cut)};
  if (command.as<edit_command::Copy>()) return std::vector{text_input(InputEvent::Kind::Copy)};
  // The text arrives later, so the result is an empty list, not nullopt: the item counts as
  // handled and the caller does not queue the document's Paste as well.
  if (command.as<edit_command::Paste>()) {
    request_clipboard_text();
    return std::vector<InputEvent>();
  }
  return std::nullopt;
}

// An optional "+" and decimal digits: no minus, no space, nothing after, nothing that overflows.
template <typename Number>
std::optional<Number> number_after(std::string_view identifier, std::string_view prefix) {
  // With the prefix "recent:", "recent:12" gives 12 and "recent:+3" gives 3, while "recent:",
  // "recent:-1" and "recent:3x" give nothing.
  if (!identifier.starts_with(prefix)) return std::nullopt;
  std::string_view digits = identifier.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars would take a minus sign for a signed type, so the first character must be a digit.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that does not fit and still reports success, so the
  // end is checked as well as the error, which covers overflow.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// Titles decide which menus get extra items. These are added after the catalogue's entries, except
// in the Window menu, where they go in front.
NativeMenu build_menu_bar(const std::vector<Menu>& catalogue) {
  NativeMenu bar;
  for (const Menu& menu : catalogue) {
    BuildContext ctx{bar.identifiers, menu.title};
    MenuItem top;
    top.kind = MenuItem::Kind::Submenu;
    top.label = std::string(menu.title);
    top.entries = walk(ctx, menu.entries);
    if (menu.title == "Adjustments") {
      top.role = MenuItem::Role::Effects;
      // Makes the whole top-level menu a place for plugins. Its category stays empty, unlike that
      // of the Effects submenus.
      top.builtin_items = top.entries.size();
    } else if (menu.title == "File") {
      top.entries.push_back(separator_item());
      top.entries.push_back(application_item(bar.identifiers, "Quit Brelva", file_command::Quit{}));
    } else if (menu.title == "Edit") {
      top.entries.push_back(separator_item());
      top.entries.push_back(application_item(bar.identifiers, "Settings\u2026", window_command::Preferences{}));
    } else if (menu.title == "Help") {
      top.entries.push_back(application_item(bar.identifiers, "About Brelva", window_command::About{}));
    } else if (menu.title == "Window") {
      // These items have no command, so the state pass skips them and they stay enabled.
      const auto window_item = [](MenuItem::Kind kind, std::string label, std::string identifier) {
        MenuItem item;
        item.kind = kind;
        item.label = std::move(label);
        item.identifier = std::move(identifier);
        return item;
      };
      top.entries.insert(top.entries.begin(),
                         {window_item(MenuItem::Kind::MinimizeWindow, "Minimize", "window:minimize"),
                          window_item(MenuItem::Kind::ZoomWindow, "Zoom", "window:zoom"),
                          application_item(bar.identifiers, "Toggle Full Screen", window_command::ToggleFullScreen{}),
                          separator_item()});
    }
    bar.menus.push_back(std::move(top));
  }
  return bar;
}

void keep_menu_current(AppShell& shell) {
  // Has to run first, since the bar below is built from the catalogue with the bindings applied.
  refresh_frame_shortcuts(shell);
  MenuUpkeep& upkeep = shell.menu;
  const AppState& state = shell.state;
  if (!upkeep.native_menu) {
    upkeep.native_menu = build_menu_bar(shell.shortcut_catalogue);
    // A new bar has neither recent files nor plugin items. Without clearing these three, unchanged
    // inputs would match their cached values and the new menus would stay unfilled.
    upkeep.effects_menu_generation.reset();
    upkeep.menu_state.reset();
    upkeep.recent_menu_snapshot.reset();
  }
  std::vector<MenuItem>& menus = upkeep.native_menu->menus;
  // An absent snapshot differs from any list, even an empty one, so a new bar gets its "No Recent
  // Images" line too.
  if (upkeep.recent_menu_snapshot != state.recent_files) {
    each_submenu(menus, [&](MenuItem& submenu) {
      if (submenu.role == MenuItem::Role::OpenRecent) fill_open_recent(submenu, state.recent_files);
    });
    upkeep.recent_menu_snapshot = state.recent_files;
    // The new items take their enabled state below.
    upkeep.menu_state.reset();
  }
  // Read before the items are filled: if the registry changes meanwhile, the older number is
  // stored and the next frame fills them again.
  const std::uint64_t generation = upkeep.effects->generation();
  if (upkeep.effects_menu_generation != generation) {
    each_submenu(menus, [&](MenuItem& submenu) {
      if (submenu.role == MenuItem::Role::Effects) fill_plugin_items(submenu, *upkeep.effects);
    });
    upkeep.effects_menu_generation = generation;
    upkeep.menu_state.reset();
  }
  // Comes last so that the items made above are covered. The state is moved into the cache only
  // after it has been applied.
  CommandState now = command_state(state, state.last_effect_name);
  if (upkeep.menu_state != now) {
    apply_menu_state(menus, now, *upkeep.effects);
    upkeep.menu_state = std::move(now);
  }
}

// An unknown identifier, or a click before the bar exists, is ignored.
void on_menu_item_activated(AppShell& shell, std::string_view identifier,
                            kyr_core::FunctionRef<void()> request_clipboard_text) {
  if (!shell.menu.native_menu) return;
  const std::optional<Command> command = command_for_menu_identifier(shell.menu.native_menu->identifiers, identifier);
  if (!command) return;
  // Only the flag's own value is used, and a relaxed load orders no other data with it.
  if (shell.events.link->text_editing.load(std::memory_order_relaxed)) {
    if (std::optional<std::vector<InputEvent>> input = text_editing_input(*command, request_clipboard_text)) {
      for (InputEvent& event : *input) send_ui_event(shell.event_sender, InputEventMessage{std::move(event)});
      // Also reached with an empty list, so Paste ends here after its clipboard request.
      return;
    }
  }
  queue_command(*command);
}

// The map is searched first; only the items made at run time, whose numbers are not in it, are
// read from the identifier's text. The map's transparent comparison allows the search without
// building a string.
std::optional<Command> command_for_menu_identifier(const MenuIdentifiers& identifiers, std::string_view identifier) {
  if (const auto found = identifiers.commands.find(identifier); found != identifiers.commands.end())
    return found->second;
  if (const auto position = number_after<std::size_t>(identifier, "recent:"))
    return file_command::OpenRecent{*position};
  if (const auto slot = number_after<kyr_effects::PluginId>(identifier, "plugin:"))
    return effect_command::Plugin{*slot};
  return std::nullopt;
}

std::string recent_item_label(const std::filesystem::path& path, const std::filesystem::path& home) {
  // A path may run to thousands of characters; a menu as wide as the screen holds about this many.
  constexpr std::size_t label_characters = 120;
  const auto shown = [](std::string_view label) { return kyr_core::utf8_middle_cut(label, label_characters); };
  const std::filesystem::path name = path.filename();
  // A path that ends in a separator has no file name, so it is shown whole.
  if (name.empty()) return shown(path.native());
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return shown(name.native());
  std::string folder = parent.string();
  if (!home.empty()) {
    // The comparison is on the text of the paths and does not touch the disk. With home /home/u,
    // the folder /home/u/Pictures becomes ~/Pictures and /home/u itself gives "." and so "~". For
    // /srv/art the result starts with "..", and the full folder stays.
    const std::filesystem::path inside = parent.lexically_relative(home);
    if (inside == ".")
      folder.assign(1, '~');
    else if (!inside.empty() && *inside.begin() != "..")
      folder = fmt::format("~/{}", inside.string());
  }
  // Cut only once the label is complete, so the limit covers name, dash and folder together.
  return shown(fmt::format("{} \u2014 {}", name.string(), folder));
}

// The prefixes here and below must match those that command_for_menu_identifier reads back.
std::string recent_item_identifier(std::size_t position) { return fmt::format("recent:{}", position); }
std::string plugin_item_identifier(kyr_effects::PluginId slot) { return fmt::format("plugin:{}", slot); }

}  // namespace brelva
