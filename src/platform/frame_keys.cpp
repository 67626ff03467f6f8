#include "platform/frame_keys.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "kyr_core/log.hpp"

namespace brelva::platform {

namespace {

FrameKeys frame_keys;
// The context and frame in which a key press was last taken.
const void* taken_context = nullptr;
int taken_frame = -1;

bool found_this_frame() { return frame_keys.context == GImGui && frame_keys.frame == ImGui::GetFrameCount(); }

bool pressed(int key, bool repeat = false) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat); }

// A list or menu open above the topmost modal layer (a sheet, which is one,
// has its own rule) that drew in the frame `drawn` tells of.
bool list_open(bool ImGuiWindow::*drawn) {
  const ImVector<ImGuiPopupData>& stack = GImGui->OpenPopupStack;
  for (int i = stack.Size - 1; i >= 0; --i) {
    const ImGuiWindow* window = stack[i].Window;
    if (window && (window->Flags & ImGuiWindowFlags_Modal)) return false;
    if (window && window->*drawn) return true;
  }
  return false;
}

// The field that has the keyboard holds other text than when its typing
// began: the live text, which the field's own buffer may not hold yet.
bool field_typed() {
  const ImGuiContext& g = *GImGui;
  const ImGuiInputTextState& state = g.InputTextState;
  if (g.ActiveId == 0 || state.ID != g.ActiveId || (state.Flags & ImGuiInputTextFlags_ReadOnly) ||
      state.TextW.Size == 0 || state.InitialTextA.Size == 0)
    return false;
  const ImWchar* end = state.TextW.Data + state.CurLenW;
  std::string text(static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(state.TextW.Data, end)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(ImTextStrToUtf8(text.data(), static_cast<int>(text.size()), state.TextW.Data, end)));
  return text != std::string_view(state.InitialTextA.Data);
}

// The field Tab was pressed in, and the frame it was pressed in.
struct TabbedFrom {
  const void* context = nullptr;
  ImGuiID field = 0;
  int frame = -1;
};
TabbedFrom tabbed_from;

// Tab in the field being typed into looks for the next field the user can
// type in, Shift+Tab for the one before. Where there is no other (a sheet
// whose other fields are greyed), Tab finds the same field again and starts
// its typing over, Shift+Tab finds nothing: either way the field is left,
// what was typed kept, as it is when Tab does find another field.
void leave_field_tabbed_to_itself() {
  ImGuiContext& g = *GImGui;
  const bool waiting = tabbed_from.context == GImGui && g.ActiveId == tabbed_from.field;
  if (waiting && g.FrameCount > tabbed_from.frame && !g.NavMoveSubmitted) {
    if (g.NavActivateInputId == 0 || g.NavActivateInputId == g.ActiveId) {
      g.NavActivateInputId = 0;
      ImGui::ClearActiveID();
    }
    tabbed_from = {};
  } else if (!waiting) {
    tabbed_from = {};
  }
  // A field that types the Tab itself (the plugin code editor's) makes no request.
  if (g.ActiveId != 0 && g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) && pressed(ImGuiKey_Tab))
    tabbed_from = {GImGui, g.ActiveId, g.FrameCount};
}

}  // namespace

void begin_frame_keys() {
  leave_field_tabbed_to_itself();
  frame_keys = {GImGui, ImGui::GetFrameCount(), list_open(&ImGuiWindow::WasActive), false};
  if (frame_keys.list) {
    // The keyboard navigation that would close some popups on Escape is off in
    // the window and the chooser: the list it was typed at closes here, whichever it is.
    if (pressed(ImGuiKey_Escape)) {
      ImGui::ClosePopupsExceptModals();
      take_key_press(ImGuiKey_Escape);
      kyr_core::log_debug("brelva::platform::keys", "Escape closed the list");
    }
    return;
  }
  frame_keys.field = field_typed();
  if (!frame_keys.field) return;
  // The field itself acts on them as it is drawn: Escape is its alone, while
  // the Return that commits its text goes on to the sheet or dialog.
  if (pressed(ImGuiKey_Escape)) kyr_core::log_debug("brelva::platform::keys", "Escape put back the typed field");
  if (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter))
    kyr_core::log_debug("brelva::platform::keys", "Return committed the typed field");
}

bool own_key_pressed(int key, bool repeat) {
  if (found_this_frame() && (frame_keys.list || (frame_keys.field && key == ImGuiKey_Escape))) return false;
  return pressed(key, repeat);
}

bool own_escape_pressed() {
  return ImGui::GetIO().KeyMods == ImGuiKeyModFlags_None && own_key_pressed(ImGuiKey_Escape);
}

void take_key_press(int key) {
  const int index = ImGui::GetKeyIndex(key);
  if (index < 0) return;
  // The press was counted when the frame began: its duration says whether
  // the key went down, and up it stays until it is pressed again.
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[index] = false;
  io.KeysDownDuration[index] = -1.0f;
  taken_context = GImGui;
  taken_frame = ImGui::GetFrameCount();
}

bool key_went_down() {
  if (taken_context == GImGui && taken_frame == ImGui::GetFrameCount()) return true;
  const ImGuiIO& io = ImGui::GetIO();
  for (const float duration : io.KeysDownDuration)
    if (duration == 0.0f) return true;
  return false;
}

bool list_drawn() { return list_open(&ImGuiWindow::Active); }

bool popup_drawn() {
  for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
    if (popup.Window && popup.Window->Active) return true;
  return false;
}

FrameKeys current_frame_keys() { return frame_keys; }

void restore_frame_keys(const FrameKeys& keys) { frame_keys = keys; }

}  // namespace brelva::platform
