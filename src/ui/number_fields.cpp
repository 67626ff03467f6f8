#include "ui/number_fields.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <optional>

#include "app/core/number_text.hpp"

namespace brelva::ui {

namespace {

// While the field `id` is being typed into, draws its text field in the
// widget's place and reads the text by the one rule: whether the value
// changed. Nothing when the field is not being typed into. The first frame
// of typing belongs to the widget, which starts it with the value's text.
std::optional<bool> typed(const char* id, double& value, NumberRange range, const char* format) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID item = window->GetID(id);
  if (!ImGui::TempInputIsActive(item)) return std::nullopt;
  const ImVec2 at = window->DC.CursorPos;
  const ImRect frame(at, ImVec2(at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()));
  ImGui::ItemSize(frame, ImGui::GetStyle().FramePadding.y);
  if (!ImGui::ItemAdd(frame, item, &frame, ImGuiItemFlags_Inputable)) return false;
  // The field keeps its own text while typing; this is only what Escape goes back to.
  std::array<char, 64> text{};
  std::array<char, 32> bare{};
  ImGui::DataTypeFormatString(text.data(), static_cast<int>(text.size()), ImGuiDataType_Double, &value,
                              ImParseFormatTrimDecorations(format, bare.data(), bare.size()));
  // Where the widget stands, as Dear ImGui's own typing does.
  window->DC.CursorPos = frame.Min;
  // No character filter: what cannot be read as a number is shown as typed and gives no value.
  constexpr ImGuiInputTextFlags flags = ImGuiInputTextFlags_AutoSelectAll |
                                        static_cast<ImGuiInputTextFlags>(ImGuiInputTextFlags_NoMarkEdited) |
                                        static_cast<ImGuiInputTextFlags>(ImGuiInputTextFlags_MergedItem);
  if (!ImGui::InputTextEx(id, nullptr, text.data(), static_cast<int>(text.size()), frame.GetSize(), flags))
    return false;
  std::optional<double> number = typed_number(text.data(), format, range.low, range.high);
  // Typed letter by letter, "1,5" reads "1" first: text that is no number
  // gives the value the field held when the typing began.
  if (const ImGuiInputTextState* state = ImGui::GetInputTextState(item); !number && state)
    number = typed_number(state->InitialTextA.Data, format, range.low, range.high);
  if (!number || *number == value) return false;
  value = *number;
  ImGui::MarkItemEdited(item);
  return true;
}

// The slider the last plain click (no Ctrl, no drag) began on, when, and the
// value it held before that click moved it: a second click that makes the
// first a double-click puts that value back and types one instead.
struct SliderClick {
  ImGuiID item = 0;
  double time = 0.0;
  double before = 0.0;
};
SliderClick last_slider_click;

template <class Widget>
bool number_field(const char* id, double& value, NumberRange range, const char* format, Widget widget) {
  const int decimals = read_number_format(format).decimals;
  // The value as shown: never "-0".
  double shown = without_minus_zero(value, decimals);
  const std::optional<bool> typing = typed(id, shown, range, format);
  const bool changed = typing ? *typing : widget(shown);
  if (changed) value = shown;
  return changed;
}

}  // namespace

bool drag_number(const char* id, double& value, float speed, NumberRange range, const char* format, int flags) {
  return number_field(id, value, range, format, [&](double& shown) {
    return ImGui::DragScalar(id, ImGuiDataType_Double, &shown, speed, &range.low, &range.high, format,
                             flags | ImGuiSliderFlags_AlwaysClamp);
  });
}

bool slide_number(const char* id, double& value, NumberRange range, const char* format, int flags) {
  return number_field(id, value, range, format, [&](double& shown) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID item = window->GetID(id);
    const ImVec2 at = window->DC.CursorPos;
    const ImRect frame(at, ImVec2(at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()));
    // A double-click types a value, as on the drag fields; the value its
    // first click set goes back first. Dear ImGui's sliders type after
    // Ctrl+click alone: asked as the keyboard asks, this one starts typing
    // in this frame.
    const bool double_click = g.IO.MouseDoubleClicked[0] && frame.Contains(g.IO.MouseClickedPos[0]) &&
                              (flags & ImGuiSliderFlags_NoInput) == 0;
    bool put_back = false;
    if (double_click) {
      if (last_slider_click.item == item && g.Time - last_slider_click.time <= g.IO.MouseDoubleClickTime) {
        put_back = shown != last_slider_click.before;
        shown = last_slider_click.before;
      }
      last_slider_click.item = 0;
      g.NavActivateId = g.NavActivateInputId = item;
      g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
    }
    const double before = shown;
    const bool changed = ImGui::SliderScalar(id, ImGuiDataType_Double, &shown, &range.low, &range.high, format,
                                             flags | ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemActivated() && !double_click && !g.IO.KeyCtrl && !ImGui::TempInputIsActive(item))
      last_slider_click = {item, g.Time, before};
    // A drag moves the value on purpose: no double-click takes it back.
    if (last_slider_click.item == item && ImGui::IsItemActive() && ImGui::IsMouseDragPastThreshold(0))
      last_slider_click.item = 0;
    return changed || put_back;
  });
}

}  // namespace brelva::ui
