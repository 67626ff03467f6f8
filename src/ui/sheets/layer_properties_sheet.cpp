// Name, visibility, blend mode and opacity of the active layer, shown on the
// canvas while they are edited; OK records them as one step, Cancel puts the
// layer back.

#include <imgui.h>
#include <imgui_stdlib.h>

#include <optional>
#include <string>
#include <utility>

#include "app/sheets/layer_properties.hpp"
#include "app/state.hpp"
#include "kyr_core/blend.hpp"
#include "platform/text_field.hpp"
#include "ui/sheets/form_grid.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

class LayerPropertiesDialog final : public Sheet {
 public:
  explicit LayerPropertiesDialog(LayerPropertiesSheet values) : values_(std::move(values)) {}
  std::string title() const override { return "Layer Properties"; }

  SheetOutcome ui(SheetEnv& env) override {
    if (!env.app.active_window()) return SheetClose{};
    const SheetDecision decision = show_sheet_frame(title(), 320.0f, "OK", [&] {
      body();
      return SheetDecision::None;
    });
    switch (decision) {
      case SheetDecision::None:
        if (!preview_layer_properties(env.app, values_)) return SheetClose{};
        return SheetKeep{};
      case SheetDecision::Confirm: commit_layer_properties(env.app, values_); break;
      case SheetDecision::Cancel: restore_layer_properties(env.app, values_); break;
    }
    return SheetClose{};
  }

 private:
  void body() {
    kyr_doc::LayerProperties& edited = values_.edited;
    section_heading("General");
    if (begin_form_grid("layer_general", 12.0f, 8.0f)) {
      form_label("Name:");
      if (first_frame_) ImGui::SetKeyboardFocusHere();
      ImGui::SetNextItemWidth(200.0f);
      platform::text_field("##name", edited.name);
      form_label("");
      ImGui::Checkbox("Visible", &edited.visible);
      end_form_grid();
    }
    first_frame_ = false;
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    section_heading("Blending");
    if (begin_form_grid("layer_blending", 12.0f, 8.0f)) {
      form_label("Mode:");
      ImGui::SetNextItemWidth(200.0f);
      const std::string current(kyr_core::blend_mode_name(edited.blend_mode));
      if (ImGui::BeginCombo("##mode", current.c_str())) {
        for (kyr_core::BlendMode mode : kyr_core::all_blend_modes) {
          const std::string name(kyr_core::blend_mode_name(mode));
          if (ImGui::Selectable(name.c_str(), mode == edited.blend_mode)) edited.blend_mode = mode;
        }
        ImGui::EndCombo();
      }
      form_label("Opacity:");
      opacity_field(edited.opacity);
      end_form_grid();
    }
  }

  // A slider that reads as a percentage; a double click or a Ctrl+click
  // turns it into a text field whose number is taken on leaving it.
  void opacity_field(std::uint8_t& opacity) {
    ImGui::SetNextItemWidth(200.0f);
    if (typing_opacity_) {
      if (std::exchange(focus_opacity_text_, false)) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##opacity_text", &opacity_text_, ImGuiInputTextFlags_AutoSelectAll);
      if (ImGui::IsItemDeactivated()) {
        if (const std::optional<std::uint8_t> typed = parse_opacity_percent(opacity_text_)) opacity = *typed;
        typing_opacity_ = false;
      }
      return;
    }
    int value = opacity;
    const std::uint8_t before = opacity;
    const bool double_click = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // The trailing percent sign doubled: the text is the slider's format.
    const std::string shown = format_opacity_percent(opacity) + '%';
    if (ImGui::SliderInt("##opacity", &value, 0, 255, shown.c_str(), ImGuiSliderFlags_NoInput))
      opacity = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    if (ImGui::IsItemActivated() && !double_click && !ImGui::GetIO().KeyCtrl) opacity_before_click_ = before;
    // A drag moves the opacity on purpose: no double-click takes it back.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) opacity_before_click_.reset();
    if (ImGui::IsItemHovered() &&
        (double_click || (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::GetIO().KeyCtrl))) {
      // The first click of a double-click moved the slider: its value goes back before typing.
      if (double_click && opacity_before_click_) opacity = *std::exchange(opacity_before_click_, std::nullopt);
      typing_opacity_ = true;
      focus_opacity_text_ = true;
      opacity_text_ = format_opacity_percent(opacity);
    }
  }

  LayerPropertiesSheet values_;
  bool first_frame_ = true;
  bool typing_opacity_ = false;
  bool focus_opacity_text_ = false;
  // The opacity before the last click on the slider began.
  std::optional<std::uint8_t> opacity_before_click_;
  std::string opacity_text_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(LayerPropertiesSheet request) {
  return std::make_unique<LayerPropertiesDialog>(std::move(request));
}

}  // namespace brelva::ui
