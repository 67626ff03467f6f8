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
    return ImGui::SliderScalar(id, ImGuiDataType_Double, &shown, &range.low, &range.high, format,
                               flags | ImGuiSliderFlags_AlwaysClamp);
  });
}

}  // namespace brelva::ui
