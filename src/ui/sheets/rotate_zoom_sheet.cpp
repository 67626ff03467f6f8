// Rotate / Zoom: the active layer turned, scaled and moved about the image
// centre, shown live in the layer; Cancel puts it back, OK records it.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/sheets/image_sheets.hpp"
#include "app/state.hpp"
#include "ui/number_fields.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"

namespace brelva::ui {

namespace {

constexpr float angle_limit = 180.0f;
// Far enough to move the largest layer at the largest zoom out of sight.
constexpr double pan_limit = 65535.0 * 16.0;
// With Shift held a drag on the angle slider turns it a tenth as far.
constexpr float fine_angle_share = 0.1f;

// The angle's whole range spread over the slider's width; with Shift held the
// drag moves the value from where it was by a tenth of that pace, so the grab
// does not jump to the pointer and a hand can aim at a tenth of a degree.
bool angle_slider(float& angle) {
  const float before = angle;
  const bool changed = slide_number("##angle", angle, {-angle_limit, angle_limit}, "%.1f\u00b0");
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsItemActive() || !io.KeyShift || ImGui::TempInputIsActive(ImGui::GetItemID())) return changed;
  const float per_point = 2.0f * angle_limit / std::max(ImGui::GetItemRectSize().x, 1.0f);
  angle = std::clamp(before + io.MouseDelta.x * per_point * fine_angle_share, -angle_limit, angle_limit);
  return angle != before;
}

void rotate_zoom_controls(kyr_doc::RotateZoomParams& params) {
  if (!ImGui::BeginTable("rotate_zoom_grid", 2)) return;
  // The labels as wide as they need; the sliders take the rest of the sheet.
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Angle:");
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-1.0f);
  angle_slider(params.angle);
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Zoom:");
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-1.0f);
  slide_number("##zoom", params.zoom, {0.05, 16.0}, "%.2f", ImGuiSliderFlags_Logarithmic);
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Pan:");
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(90.0f);
  drag_number("##pan_x", params.pan_x, 1.0f, {-pan_limit, pan_limit}, "x %.0f");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(90.0f);
  drag_number("##pan_y", params.pan_y, 1.0f, {-pan_limit, pan_limit}, "y %.0f");
  ImGui::EndTable();
}

class RotateZoomDialog final : public Sheet {
 public:
  explicit RotateZoomDialog(RotateZoomSheet request) : edit_(std::move(request)) {}

  std::string title() const override { return "Rotate / Zoom"; }

  SheetOutcome ui(SheetEnv& env) override {
    // The live preview is the point of the sheet: as beside an effect sheet,
    // the canvas stays undimmed and moves its view for the pointer beside it.
    const CanvasFrame& canvas = env.app.canvas;
    kyr_core::RectF taken;
    const SheetDecision decision = show_sheet_frame(
        title(), 320.0f, "OK",
        [&] {
          ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 4.0f));
          rotate_zoom_controls(edit_.params);
          ImGui::PopStyleVar();
          return SheetDecision::None;
        },
        SheetAnchor::TopRight, canvas.known ? std::optional(canvas.rect) : std::nullopt, &taken);
    if (taken.width() > 0.0f) env.app.effect_sheet_rect = taken;
    DocumentWindow* window = env.app.active_window();
    // The sheet keeps everything else from changing the document; without
    // one there is nothing left to put back.
    if (!window || edit_.layer >= window->document.layers.size()) return SheetClose{};
    if (decision == SheetDecision::Cancel) {
      rotate_zoom_restore(*window, edit_);
      window->mark_changed(ChangeScope::whole());
      return SheetClose{};
    }
    rotate_zoom_preview(*window, edit_);
    if (decision == SheetDecision::None) return SheetKeep{};
    rotate_zoom_commit(*window, edit_);
    return SheetClose{};
  }

 private:
  RotateZoomSheet edit_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(RotateZoomSheet request) {
  return std::make_unique<RotateZoomDialog>(std::move(request));
}

}  // namespace brelva::ui
