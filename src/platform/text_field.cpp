#include "platform/text_field.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <vector>

#include "app/core/field_text.hpp"

namespace brelva::platform {

namespace {

// What the field is handed in place of a character it cannot take, as Dear
// ImGui itself puts it for a character beyond its plane.
constexpr char32_t placeholder = 0xFFFD;

// A character the field cannot take, typed between the frame `frame` of the
// context `context` and the next.
struct Typed {
  const void* context = nullptr;
  int frame = -1;
  char32_t character = 0;
};
std::vector<Typed> typed_beyond;

// Only the characters typed for the frame `frame` of the current context:
// the rest were typed for a frame gone by, or for a dialog closed since.
void keep_typed_for(int frame) {
  std::erase_if(typed_beyond,
                [&](const Typed& t) { return t.context != ImGui::GetCurrentContext() || t.frame != frame; });
}

// The field's character filter: a placeholder typed on the keyboard becomes
// the stand-in of the character it holds the place of, in the order typed.
int take_typed(ImGuiInputTextCallbackData* data) {
  if (data->EventChar != placeholder) return 0;
  keep_typed_for(ImGui::GetFrameCount() - 1);
  if (typed_beyond.empty()) return 0;
  data->EventChar = static_cast<ImWchar>(to_field_character(typed_beyond.front().character));
  typed_beyond.erase(typed_beyond.begin());
  return 0;
}

}  // namespace

void add_typed_character(char32_t typed) {
  ImGuiIO& io = ImGui::GetIO();
  if (!needs_field_stand_in(typed)) {
    io.AddInputCharacter(typed);
    return;
  }
  keep_typed_for(ImGui::GetFrameCount());
  typed_beyond.push_back({ImGui::GetCurrentContext(), ImGui::GetFrameCount(), typed});
  io.AddInputCharacter(placeholder);
}

bool text_field(const char* id, std::string& text, int flags, const char* hint) {
  // Dear ImGui keeps one editing state and reuses it when the field of the
  // same id takes the keyboard again: the caret or selection left by the
  // last sheet of this kind would come back, and a sheet's field focused on
  // appearing would not have its text selected. Every activation starts afresh.
  ImGuiContext& context = *ImGui::GetCurrentContext();
  if (const ImGuiID item = ImGui::GetID(id); context.InputTextState.ID == item && context.ActiveId != item)
    context.InputTextState.ID = 0;
  std::string shown = to_field_text(text);
  flags |= ImGuiInputTextFlags_CallbackCharFilter;
  const bool answered = hint ? ImGui::InputTextWithHint(id, hint, &shown, flags, take_typed)
                             : ImGui::InputText(id, &shown, flags, take_typed);
  std::string edited = from_field_text(shown);
  const bool changed = edited != text;
  if (changed) text = std::move(edited);
  return (flags & ImGuiInputTextFlags_EnterReturnsTrue) ? answered : changed;
}

}  // namespace brelva::platform
