// The size of a new blank image: presets (the clipboard image's size first),
// width and height with an optional ratio lock, and the memory it will take.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/sheets/new_image.hpp"
#include "app/sheets/resize_summary.hpp"
#include "app/state.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/sheets/form_grid.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"

namespace brelva::ui {

namespace {

// A drag field over one side, held to 1–65535 whether dragged or typed.
bool side_field(const char* id, std::uint32_t& value) {
  // The width applies to the next widget only, so it is set just before the field. The result says
  // whether the value changed in this frame, which body() turns into the edit it reports.
  ImGui::SetNextItemWidth(120.0f);
  return drag_number(id, value, 1.0f, {1.0, max_new_image_side}, "%.0f px");
}

// Holds the edited size between frames. ui() draws the form through show_sheet_frame and acts on
// its decision: None keeps the sheet, Cancel closes it, and OK creates the image only if the size
// is not refused.
class NewImageDialog final : public Sheet {
 public:
  explicit NewImageDialog(NewImageSheet values) : values_(std::move(values)) {}
  std::string title() const override { return "New Image"; }

  SheetOutcome ui(SheetEnv& env) override {
    const SheetDecision decision = show_sheet_frame(title(), 300.0f, "OK", [&] {
      body();
      return SheetDecision::None;
    });
    if (decision == SheetDecision::None) return SheetKeep{};
    if (decision == SheetDecision::Cancel) return SheetClose{};
    // Refused before anything is allocated; the sheet stays with the reason shown.
    if (new_image_refusal(values_.width, values_.height, machine_memory_bytes())) return SheetKeep{};
    create_new_image(env.app, env.new_image_width, env.new_image_height, values_.width, values_.height);
    return SheetClose{};
  }

 private:
  void body() {
    // Names the control changed in this frame; a later control in the grid overwrites an earlier
    // one. It stays None when only a preset was picked.
    NewImageEdit edit = NewImageEdit::None;
    if (begin_form_grid("new_image", 8.0f, 8.0f)) {
      form_label("Preset:");
      presets();
      form_label("Width:");
      // Keyboard focus goes to the next widget, so the request stands right before the width
      // field. The flag is cleared as it is read, otherwise the field would take the focus back in
      // each frame.
      if (std::exchange(first_frame_, false)) ImGui::SetKeyboardFocusHere();
      if (side_field("##width", values_.width)) edit = NewImageEdit::Width;
      form_label("Height:");
      if (side_field("##height", values_.height)) edit = NewImageEdit::Height;
      form_label("");
      if (ImGui::Checkbox("Maintain aspect ratio", &values_.keep_aspect)) edit = NewImageEdit::RatioLock;
      end_form_grid();
    }
    // Runs after both fields and before the estimate, so the memory text and the refusal below
    // describe the size after the lock was applied.
    apply_ratio_lock(values_, edit);

    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
    ImGui::TextUnformatted(
        fmt::format("New image size: {}", memory_estimate_text(values_.width, values_.height)).c_str());
    ImGui::PopStyleColor();
    if (const std::optional<std::string> refusal =
            new_image_refusal(values_.width, values_.height, machine_memory_bytes())) {
      ImGui::PushStyleColor(ImGuiCol_Text, palette::error_border);
      // Wraps 300 points from the cursor, the same width ui() gives the frame, so a long reason
      // does not stretch the sheet.
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 300.0f);
      ImGui::TextUnformatted(refusal->c_str());
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
    }
  }

  void presets() {
    ImGui::SetNextItemWidth(200.0f);
    // EndCombo may only follow a BeginCombo that returned true, hence the early return while the
    // list is closed. The preview text is fixed and does not show the last pick.
    if (!ImGui::BeginCombo("##preset", "Choose a size\u2026")) return;
    // Remembers the pick until the combo has ended; only then is the size written through
    // pick_new_image_size.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> picked;
    if (values_.clipboard_size) {
      const auto [width, height] = *values_.clipboard_size;
      if (ImGui::Selectable(fmt::format("Clipboard {} \u00d7 {}", width, height).c_str())) picked = {width, height};
    }
    for (const NewImagePreset& preset : new_image_presets)
      if (ImGui::Selectable(std::string(preset.label).c_str())) picked = {preset.width, preset.height};
    ImGui::EndCombo();
    if (picked) pick_new_image_size(values_, picked->first, picked->second);
  }

  NewImageSheet values_;
  bool first_frame_ = true;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(NewImageSheet request) { return std::make_unique<NewImageDialog>(std::move(request)); }

}  // namespace brelva::ui
