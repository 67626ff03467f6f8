#include "ui/menu_bar.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/menu_bar.hpp"
#include "app/shell/shell.hpp"
#include "app/toolkit.hpp"
#include "kyr_core/log.hpp"

namespace brelva::ui {

namespace {

// Inside the open menu `label`: logs it once it is drawn at its size, which
// takes a frame after it appears. Window tests click its entries after that.
void note_menu_shown(const AppShell& shell, std::vector<std::string>& open, const std::string& label) {
  if (ImGui::IsWindowAppearing()) return;
  open.push_back(label);
  if (std::ranges::find(shell.menu.shown, label) == shell.menu.shown.end())
    kyr_core::log_debug("brelva::ui::menus", fmt::format("menu shown: {}", label));
}

// An item was chosen in this frame: the menus it closed go unseen at once.
// The frame already drew them, and a dialog the item opens before the next
// frame would show the window under it with the menu still open.
void hide_closed_menus() {
  for (ImGuiWindow* window : GImGui->Windows) {
    const bool menu = (window->Flags & ImGuiWindowFlags_ChildMenu) != 0;
    if (window->Active && menu && !ImGui::IsPopupOpen(window->PopupId, ImGuiPopupFlags_None)) window->Hidden = true;
  }
}

// True when an item was chosen.
bool items(AppShell& shell, Toolkit& toolkit, const std::vector<MenuItem>& list, std::vector<std::string>& open) {
  bool chosen = false;
  for (const MenuItem& item : list) {
    switch (item.kind) {
      case MenuItem::Kind::Command: {
        const std::string id = item.label + "##" + item.identifier;
        if (ImGui::MenuItem(id.c_str(), item.accelerator.empty() ? nullptr : item.accelerator.c_str(), false,
                            item.enabled)) {
          on_menu_item_activated(shell, item.identifier, [&] { toolkit.request_clipboard_text(); });
          chosen = true;
        }
        break;
      }
      case MenuItem::Kind::MinimizeWindow:
        if (ImGui::MenuItem(item.label.c_str())) {
          toolkit.minimize_window();
          chosen = true;
        }
        break;
      case MenuItem::Kind::ZoomWindow:
        if (ImGui::MenuItem(item.label.c_str())) {
          toolkit.toggle_maximized();
          chosen = true;
        }
        break;
      case MenuItem::Kind::Disabled: ImGui::MenuItem(item.label.c_str(), nullptr, false, false); break;
      case MenuItem::Kind::Separator: ImGui::Separator(); break;
      case MenuItem::Kind::Submenu:
        if (ImGui::BeginMenu(item.label.c_str())) {
          note_menu_shown(shell, open, item.label);
          chosen = items(shell, toolkit, item.entries, open) || chosen;
          ImGui::EndMenu();
        }
        break;
    }
  }
  return chosen;
}

}  // namespace

void menu_bar(AppShell& shell, Toolkit& toolkit) {
  keep_menu_current(shell);
  shell.menu.open = false;
  std::vector<std::string> open;
  if (!ImGui::BeginMainMenuBar()) {
    shell.menu.shown.clear();
    return;
  }
  const std::vector<MenuItem>& menus = shell.menu.native_menu->menus;
  bool chosen = false;
  for (const MenuItem& menu : menus) {
    if (!ImGui::BeginMenu(menu.label.c_str())) continue;
    shell.menu.open = true;
    note_menu_shown(shell, open, menu.label);
    chosen = items(shell, toolkit, menu.entries, open) || chosen;
    // Dear ImGui closes menus on Escape only when it navigates with the
    // keyboard, which would also move its focus around the window; the open
    // menu, with everything opened from it, is closed here instead.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
      ImGui::CloseCurrentPopup();
      shell.menu.open = false;
    }
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
  if (chosen) {
    hide_closed_menus();
    shell.menu.open = false;
  }
  shell.menu.shown = std::move(open);
}

}  // namespace brelva::ui
