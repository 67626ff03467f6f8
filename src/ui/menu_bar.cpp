#include "ui/menu_bar.hpp"

#include <fmt/format.h>
#include <imgui.h>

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

void items(AppShell& shell, Toolkit& toolkit, const std::vector<MenuItem>& list, std::vector<std::string>& open) {
  for (const MenuItem& item : list) {
    switch (item.kind) {
      case MenuItem::Kind::Command: {
        const std::string id = item.label + "##" + item.identifier;
        if (ImGui::MenuItem(id.c_str(), item.accelerator.empty() ? nullptr : item.accelerator.c_str(), false,
                            item.enabled))
          on_menu_item_activated(shell, item.identifier, [&] { toolkit.request_clipboard_text(); });
        break;
      }
      case MenuItem::Kind::MinimizeWindow:
        if (ImGui::MenuItem(item.label.c_str())) toolkit.minimize_window();
        break;
      case MenuItem::Kind::ZoomWindow:
        if (ImGui::MenuItem(item.label.c_str())) toolkit.toggle_maximized();
        break;
      case MenuItem::Kind::Disabled: ImGui::MenuItem(item.label.c_str(), nullptr, false, false); break;
      case MenuItem::Kind::Separator: ImGui::Separator(); break;
      case MenuItem::Kind::Submenu:
        if (ImGui::BeginMenu(item.label.c_str())) {
          note_menu_shown(shell, open, item.label);
          items(shell, toolkit, item.entries, open);
          ImGui::EndMenu();
        }
        break;
    }
  }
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
  for (const MenuItem& menu : menus) {
    if (!ImGui::BeginMenu(menu.label.c_str())) continue;
    shell.menu.open = true;
    note_menu_shown(shell, open, menu.label);
    items(shell, toolkit, menu.entries, open);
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
  shell.menu.shown = std::move(open);
}

}  // namespace brelva::ui
