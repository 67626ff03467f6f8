#include "ui/frame.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/command_queue.hpp"
#include "app/key_routing.hpp"
#include "app/shell.hpp"
#include "app/shortcuts.hpp"
#include "ui/canvas/canvas_view.hpp"
#include "ui/menu_bar.hpp"
#include "ui/toolbar_buttons.hpp"

namespace brelva::ui {

namespace {

constexpr double toast_seconds = 4.0;

void take_notices(AppState& state, Toasts& toasts) {
  const double now = ImGui::GetTime();
  for (std::string& text : state.notices) toasts.shown.push_back({std::move(text), false, now + toast_seconds});
  for (std::string& text : state.error_notices) toasts.shown.push_back({std::move(text), true, now + toast_seconds});
  state.notices.clear();
  state.error_notices.clear();
  std::erase_if(toasts.shown, [now](const Toasts::Toast& toast) { return toast.until <= now; });
}

void toolbar(const AppState& state) {
  const CommandState enabled = command_state(state, std::nullopt);
  toolbar_edit_button(state.shortcut_bindings, "\u2039", command_enabled(enabled, edit_command::Undo{}), "Undo",
                      edit_command::Undo{});
  ImGui::SameLine();
  toolbar_edit_button(state.shortcut_bindings, "\u203a", command_enabled(enabled, edit_command::Redo{}), "Redo",
                      edit_command::Redo{});
  ImGui::SameLine();
}

void document_tabs(AppState& state) {
  if (!ImGui::BeginTabBar("documents", ImGuiTabBarFlags_FittingPolicyScroll)) return;
  for (std::size_t i = 0; i < state.windows.size(); ++i) {
    const DocumentWindow& window = state.windows[i];
    const std::string label =
        fmt::format("{}{}###tab{}", window.name, window.is_dirty() ? " \u2022" : "", window.id);
    const ImGuiTabItemFlags flags = i == state.active ? ImGuiTabItemFlags_SetSelected : 0;
    const bool open = ImGui::BeginTabItem(label.c_str(), nullptr, flags);
    if (ImGui::IsItemClicked() && i != state.active) queue_command(window_command::SelectDocument{i});
    if (open) ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

void image_area(AppState& state, float status_height) { canvas_view(state, ImVec2(0, -status_height)); }

void status_strip(const AppState& state) {
  ImGui::Separator();
  const std::string tool(kyr_tools::ToolKind::display_name(state.tool_kind));
  ImGui::TextUnformatted(state.status ? state.status->c_str() : tool.c_str());
}

void toast_overlay(const Toasts& toasts) {
  if (toasts.shown.empty()) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - 16, viewport->WorkPos.y + 48),
                          ImGuiCond_Always, ImVec2(1, 0));
  ImGui::SetNextWindowBgAlpha(0.85f);
  ImGui::Begin("toasts", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  for (const Toasts::Toast& toast : toasts.shown) {
    if (toast.error)
      ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", toast.text.c_str());
    else
      ImGui::TextUnformatted(toast.text.c_str());
  }
  ImGui::End();
}

}  // namespace

void queue_key_chord_commands(AppShell& shell, std::vector<KeyChord> presses) {
  // A focused text field owns the keyboard: no tool and no shortcut sees its keys.
  if (ImGui::GetIO().WantTextInput) return;
  route_key_presses(shell, presses);
}

void per_frame_ui(AppShell& shell, Toasts& toasts) {
  AppState& state = shell.state;
  take_notices(state, toasts);
  // Drawn first: the bar takes its height from the viewport's work area.
  menu_bar(shell);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("Brelva", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  shell.window_width = viewport->WorkSize.x;
  toolbar(state);
  document_tabs(state);
  image_area(state, ImGui::GetFrameHeightWithSpacing());
  status_strip(state);
  ImGui::End();
  toast_overlay(toasts);
}

}  // namespace brelva::ui
