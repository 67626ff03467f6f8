#include "ui/menu_bar.hpp"

#include <imgui.h>

#include <cstdlib>
#include <string>

#include "app/command_queue.hpp"
#include "app/command_text.hpp"
#include "app/key_routing.hpp"
#include "app/menu_bar.hpp"
#include "app/shell.hpp"

namespace brelva::ui {

namespace {

struct MenuContext {
  AppShell& shell;
  const CommandState& enabled;
};

void activate(AppShell& shell, std::string_view identifier) {
  if (std::optional<Command> command = command_for_menu_identifier(shell.menu_items, identifier))
    queue_command(*command);
}

void command_item(MenuContext& ctx, std::string_view label, const Command& command,
                  const std::optional<KeyChord>& chord) {
  const std::string identifier = command_text(command);
  const std::string id = std::string(label) + "##" + identifier;
  const std::string shown = chord ? shortcut_text(*chord) : std::string();
  if (ImGui::MenuItem(id.c_str(), chord ? shown.c_str() : nullptr, false, command_enabled(ctx.enabled, command)))
    activate(ctx.shell, identifier);
}

void open_recent(MenuContext& ctx) {
  const std::vector<std::filesystem::path>& recent = ctx.shell.state.recent_files;
  if (recent.empty()) {
    ImGui::MenuItem("No Recent Images", nullptr, false, false);
    return;
  }
  const char* home = std::getenv("HOME");
  for (std::size_t i = 0; i < recent.size(); ++i) {
    const std::string identifier = recent_item_identifier(i);
    const std::string id = recent_item_label(recent[i], home ? home : "") + "##" + identifier;
    if (ImGui::MenuItem(id.c_str())) activate(ctx.shell, identifier);
  }
  ImGui::Separator();
  if (ImGui::MenuItem("Clear Menu")) activate(ctx.shell, "ClearRecent");
}

void entries(MenuContext& ctx, const std::vector<MenuEntry>& list) {
  for (const MenuEntry& entry : list) {
    switch (entry.kind) {
      case MenuEntry::Kind::Item: command_item(ctx, entry.label, entry.command, entry.chord); break;
      case MenuEntry::Kind::Plain: ImGui::MenuItem(entry.label.c_str(), nullptr, false, false); break;
      case MenuEntry::Kind::Separator: ImGui::Separator(); break;
      case MenuEntry::Kind::Submenu:
        if (ImGui::BeginMenu(entry.label.c_str())) {
          if (entry.label == "Open Recent")
            open_recent(ctx);
          else
            entries(ctx, entry.entries);
          ImGui::EndMenu();
        }
        break;
    }
  }
}

// About, Settings… and Quit sit where this platform's users look for them.
void application_item(MenuContext& ctx, std::string_view label, const Command& command) {
  for (const auto& [app_command, fallback] : application_menu_shortcuts())
    if (app_command == command) command_item(ctx, label, command, menu_accelerator_for(command, fallback));
}

}  // namespace

void menu_bar(AppShell& shell) {
  refresh_frame_shortcuts(shell);
  if (!ImGui::BeginMainMenuBar()) return;
  const CommandState enabled = command_state(shell.state, std::nullopt);
  MenuContext ctx{shell, enabled};
  for (const Menu& menu : shell.shortcut_catalogue) {
    const std::string title(menu.title);
    if (!ImGui::BeginMenu(title.c_str())) continue;
    entries(ctx, menu.entries);
    if (menu.title == "File") {
      ImGui::Separator();
      application_item(ctx, "Quit Brelva", file_command::Quit{});
    } else if (menu.title == "Edit") {
      ImGui::Separator();
      application_item(ctx, "Settings\u2026", window_command::Preferences{});
    } else if (menu.title == "Help") {
      application_item(ctx, "About Brelva", window_command::About{});
    }
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}

}  // namespace brelva::ui
