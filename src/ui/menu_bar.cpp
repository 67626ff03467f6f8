#include "ui/menu_bar.hpp"

#include <imgui.h>

#include <optional>
#include <string>

#include "app/menu_bar.hpp"
#include "app/shell.hpp"
#include "app/toolkit.hpp"

namespace brelva::ui {

namespace {

std::optional<std::string> clipboard_text() {
  const char* text = ImGui::GetClipboardText();
  if (!text) return std::nullopt;
  return std::string(text);
}
constexpr auto clipboard = [] { return clipboard_text(); };

void items(AppShell& shell, Toolkit& toolkit, const std::vector<MenuItem>& list) {
  for (const MenuItem& item : list) {
    switch (item.kind) {
      case MenuItem::Kind::Command: {
        const std::string id = item.label + "##" + item.identifier;
        if (ImGui::MenuItem(id.c_str(), item.accelerator.empty() ? nullptr : item.accelerator.c_str(), false,
                            item.enabled))
          on_menu_item_activated(shell, item.identifier, clipboard);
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
          items(shell, toolkit, item.entries);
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
  if (!ImGui::BeginMainMenuBar()) return;
  const std::vector<MenuItem>& menus = shell.menu.native_menu->menus;
  for (const MenuItem& menu : menus) {
    if (!ImGui::BeginMenu(menu.label.c_str())) continue;
    shell.menu.open = true;
    items(shell, toolkit, menu.entries);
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
}

}  // namespace brelva::ui
