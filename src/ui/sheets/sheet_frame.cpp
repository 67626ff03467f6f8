#include "ui/sheets/sheet_frame.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "kyr_core/log.hpp"
#include "platform/frame_keys.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

constexpr float sheet_margin = 20.0f;

// Set by a sheet whose window has not reached its size yet; the host reads and clears it.
bool sheet_still_settling = false;
// A quit waits for the sheet drawn now to be cancelled.
bool giving_way_to_quit = false;

float anchor_offset(SheetAnchor anchor) { return anchor == SheetAnchor::TopRight ? 84.0f : 52.0f; }

// Nothing is open above this sheet's own layer.
bool topmost_without_popup() {
  const ImGuiContext& context = *GImGui;
  return !context.OpenPopupStack.empty() && context.OpenPopupStack.back().PopupId == ImGui::GetCurrentWindow()->PopupId;
}

// The id of the sheet's own layer, alike for two sheets with one title.
std::string sheet_layer_id(std::string_view title) { return fmt::format("{}###sheet/{}", title, title); }

// The dimmed backdrop over the whole window but `clear`, fading in as the
// toolkit fades its modal layers. It goes into the sheet's own draw list and
// is moved to its start, so it lies over everything drawn before the sheet
// and under the sheet itself. Its indices move to the start of the index
// buffer with it: the commands keep ascending, contiguous ranges, which the
// draw list's merging of commands relies on.
void dim_behind_sheet(std::optional<kyr_core::RectF> clear) {
  const ImU32 colour = IM_COL32(0, 0, 0, static_cast<int>(100.0f * std::clamp(GImGui->DimBgRatio, 0.0f, 1.0f)));
  if ((colour & IM_COL32_A_MASK) == 0) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 min = viewport->Pos, max(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y);
  ImDrawList& list = *ImGui::GetCurrentWindow()->RootWindow->DrawList;
  const int first = list.IdxBuffer.Size;
  // A clip rectangle unlike the window's gives the backdrop a command of its own.
  list.PushClipRect(ImVec2(min.x - 1.0f, min.y - 1.0f), ImVec2(max.x + 1.0f, max.y + 1.0f), false);
  const auto fill = [&](float left, float top, float right, float bottom) {
    if (right > left && bottom > top) list.AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), colour);
  };
  if (!clear) {
    fill(min.x, min.y, max.x, max.y);
  } else {
    const float left = std::clamp(clear->left, min.x, max.x), right = std::clamp(clear->right, left, max.x);
    const float top = std::clamp(clear->top, min.y, max.y), bottom = std::clamp(clear->bottom, top, max.y);
    fill(min.x, min.y, max.x, top);
    fill(min.x, bottom, max.x, max.y);
    fill(min.x, top, left, bottom);
    fill(right, top, max.x, bottom);
  }
  const int count = list.IdxBuffer.Size - first;
  int at = list.CmdBuffer.Size - 1;
  while (at >= 0 && list.CmdBuffer[at].IdxOffset > static_cast<unsigned>(first)) --at;
  // Merged into a command that began earlier, it cannot move alone; it then stays on top.
  if (count > 0 && at >= 0 && list.CmdBuffer[at].IdxOffset == static_cast<unsigned>(first) &&
      static_cast<int>(list.CmdBuffer[at].ElemCount) == count) {
    std::rotate(list.IdxBuffer.Data, list.IdxBuffer.Data + first, list.IdxBuffer.Data + first + count);
    ImDrawCmd backdrop = list.CmdBuffer[at];
    list.CmdBuffer.erase(list.CmdBuffer.Data + at);
    for (int i = 0; i < at; ++i) list.CmdBuffer[i].IdxOffset += static_cast<unsigned>(count);
    backdrop.IdxOffset = 0;
    list.CmdBuffer.push_front(backdrop);
  }
  list.PopClipRect();
}

}  // namespace

float sheet_body_max_height(float window_height, SheetAnchor anchor) {
  return std::max(std::round(window_height) - anchor_offset(anchor) - 150.0f, 120.0f);
}

bool begin_sheet_window(std::string_view title, float width, SheetAnchor anchor,
                        std::optional<kyr_core::RectF> undimmed) {
  const std::string id = sheet_layer_id(title);
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  switch (anchor) {
    case SheetAnchor::TopCentre:
      ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2.0f, viewport->Pos.y + 52.0f),
                              ImGuiCond_Always, ImVec2(0.5f, 0.0f));
      break;
    case SheetAnchor::TopRight:
      ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x - 16.0f, viewport->Pos.y + 84.0f),
                              ImGuiCond_Always, ImVec2(1.0f, 0.0f));
      break;
    case SheetAnchor::Centre:
      ImGui::SetNextWindowPos(
          ImVec2(viewport->Pos.x + viewport->Size.x / 2.0f, viewport->Pos.y + viewport->Size.y / 2.0f),
          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
      break;
  }
  ImGui::SetNextWindowContentSize(ImVec2(width, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, palette::rgb(0x2A2A2C));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(sheet_margin, sheet_margin));
  const bool open = ImGui::BeginPopupModal(id.c_str(), nullptr,
                                           ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  if (open) dim_behind_sheet(undimmed);
  return open;
}

void end_sheet_window() {
  // An auto-sized window takes its size from what it drew the frame before,
  // and its backdrop fades in: both need frames that no input brings.
  const ImGuiWindow& window = *ImGui::GetCurrentWindow();
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID width_key = ImGui::GetID("sheet_window_width"), height_key = ImGui::GetID("sheet_window_height");
  const bool resized =
      storage->GetFloat(width_key, -1.0f) != window.Size.x || storage->GetFloat(height_key, -1.0f) != window.Size.y;
  storage->SetFloat(width_key, window.Size.x);
  storage->SetFloat(height_key, window.Size.y);
  if (resized || window.Appearing || GImGui->DimBgRatio < 1.0f) sheet_still_settling = true;
  ImGui::EndPopup();
}

bool take_sheet_settling() { return std::exchange(sheet_still_settling, false); }

void set_sheet_giving_way(bool giving_way) { giving_way_to_quit = giving_way; }

bool sheet_giving_way() { return giving_way_to_quit; }

bool sheet_escape_pressed() {
  if (giving_way_to_quit) return true;
  if (!topmost_without_popup() || !platform::own_escape_pressed()) return false;
  // Taken: nothing drawn after the sheet sees it.
  platform::take_key_press(ImGuiKey_Escape);
  return true;
}

bool sheet_enter_pressed() {
  return topmost_without_popup() &&
         (platform::own_key_pressed(ImGuiKey_Enter) || platform::own_key_pressed(ImGuiKey_KeyPadEnter));
}

SheetDecision show_sheet_frame(std::string_view title, float width, std::string_view default_label,
                               const std::function<SheetDecision()>& body, SheetAnchor anchor,
                               std::optional<kyr_core::RectF> undimmed, kyr_core::RectF* taken) {
  if (!begin_sheet_window(title, width, anchor, undimmed)) return SheetDecision::None;
  if (ImFont* heading = text_font(TextStyle::Heading))
    ImGui::PushFont(heading);
  else
    ImGui::PushFont(ImGui::GetFont());
  ImGui::TextUnformatted(title.data(), title.data() + title.size());
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0.0f, 12.0f - ImGui::GetStyle().ItemSpacing.y));

  // The body is as high as what it drew last frame, up to the most the window allows.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID("sheet_body_height");
  const float max_height = sheet_body_max_height(ImGui::GetMainViewport()->Size.y, anchor);
  const float last_height = storage->GetFloat(height_key, max_height);
  const std::string body_id = fmt::format("sheet_body/{}", title);
  ImGui::BeginChild(body_id.c_str(), ImVec2(width, std::min(last_height, max_height)), false);
  SheetDecision decision = body();
  // The lowest edge anything reached, not the cursor: a body that changed the
  // item spacing for its last rows would otherwise be measured short and scroll.
  const ImGuiWindow& body_window = *ImGui::GetCurrentWindow();
  const float body_height = std::ceil(body_window.DC.CursorMaxPos.y - body_window.DC.CursorStartPos.y);
  storage->SetFloat(height_key, body_height);
  ImGui::EndChild();
  // The sheet takes its size from the frame before: when the body's height
  // guessed on appearing was wrong, the next frame would show that size, so it
  // stays hidden too (the count drops by one as each frame's Begin starts).
  if (ImGui::IsWindowAppearing() && body_height != std::min(last_height, max_height))
    ImGui::GetCurrentWindow()->HiddenFramesCannotSkipItems = 2;

  ImGui::Dummy(ImVec2(0.0f, 16.0f - ImGui::GetStyle().ItemSpacing.y));
  // Right to left: the default button at the right edge, Cancel to its left.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float default_width = dialog_button_width(default_label);
  const float cancel_width = dialog_button_width("Cancel");
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, width - default_width - cancel_width - spacing));
  const bool cancelled = secondary_button("Cancel");
  ImGui::SameLine();
  const bool confirmed = accent_button(default_label);

  // A quit waits: whatever the body or a button decided, the sheet is cancelled.
  if (giving_way_to_quit) decision = SheetDecision::Cancel;
  if (decision == SheetDecision::None) {
    if (confirmed)
      decision = SheetDecision::Confirm;
    else if (cancelled)
      decision = SheetDecision::Cancel;
    else if (sheet_escape_pressed())
      decision = SheetDecision::Cancel;
    else if (sheet_enter_pressed())
      decision = SheetDecision::Confirm;
  }
  if (decision != SheetDecision::None) {
    ImGui::CloseCurrentPopup();
    // Window tests tell by it whether a key answered the sheet or stopped short of it.
    const char* answer = decision == SheetDecision::Confirm ? "confirmed" : "cancelled";
    kyr_core::log_debug("brelva::ui::sheets", fmt::format("sheet {}: {}", answer, title));
  }
  if (taken) {
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    *taken = {at.x, at.y, at.x + size.x, at.y + size.y};
  }
  end_sheet_window();
  return decision;
}

}  // namespace brelva::ui
