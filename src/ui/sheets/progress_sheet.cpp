/*
 * Keeps a modal layer up while an effect render runs, and closes it once polling says the render
 * has answered. Each frame polls first; until 0.15 seconds have passed it draws only an unseen
 * blocking layer, and afterwards a framed window with the effect's name, a bar when a fraction is
 * known, and Cancel. Cancel, Escape and a quit only send a request to the job, so closing still
 * goes through the poll. The progress is held by shared pointer, and both factories wrap it in the
 * same dialog.
 */
#include "ui/sheets/progress_sheet.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/shell/effect_flow.hpp"
#include "app/toolkit.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

constexpr double quiet_seconds = 0.15;

// The modal layer alone, transparent and without a frame: it takes every
// click while a short render finishes unseen. An Escape pressed meanwhile is
// the sheet's all the same: true then.
bool blocking_layer(const std::string& title) {
  // The part after ### alone makes the id, and it matches the one begin_sheet_window builds, so
  // the visible sheet takes over this popup instead of opening a second.
  const std::string id = fmt::format("{}###sheet/{}", title, title);
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2.0f, viewport->Pos.y + 52.0f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 0));
  const bool open = ImGui::BeginPopupModal(id.c_str(), nullptr,
                                           ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                               ImGuiWindowFlags_NoDecoration);
  ImGui::PopStyleColor();
  if (!open) return false;
  // Read between begin and end: sheet_escape_pressed compares the current window's popup with the
  // topmost one.
  const bool escape = sheet_escape_pressed();
  ImGui::EndPopup();
  return escape;
}

class ProgressDialog final : public Sheet {
 public:
  explicit ProgressDialog(std::shared_ptr<EffectProgress> progress) : progress_(std::move(progress)) {}

  std::string title() const override { return "Applying"; }
  // Nothing is written into the document before the render has answered, so
  // cancelling it leaves the document as it was.
  bool gives_way_to_quit() const override { return true; }
  void quit_goes_on() override { progress_->job.request_cancel(); }

  SheetOutcome ui(SheetEnv& env) override {
    EffectProgress& progress = *progress_;
    if (progress.poll(env.app)) return SheetClose{};
    const double elapsed = effect_clock_seconds() - progress.started;
    if (elapsed <= quiet_seconds) {
      // Without input no frame might come to end the quiet time. Asked at 0.05 seconds, the next
      // frame comes by about 0.20, past the limit.
      env.toolkit.request_repaint_after(quiet_seconds);
      if (blocking_layer(title())) progress.job.request_cancel();
      return SheetKeep{};
    }
    const std::optional<float> fraction = progress.fraction();
    if (!begin_sheet_window(title(), 280.0f)) return SheetKeep{};
    ImGui::TextUnformatted(fmt::format("Applying {}\u2026", kyr_effects::effect_name(progress.effect)).c_str());
    if (fraction) {
      ImGui::Dummy(ImVec2(0.0f, 10.0f));
      const float shown = std::clamp(*fraction, 0.0f, 1.0f);
      // The cast cuts off rather than rounds: 0.999 reads 99%, and 100% appears only at a full
      // 1.0.
      const std::string label = fmt::format("{}%", static_cast<int>(shown * 100.0f));
      labelled_progress_bar(shown, ImVec2(std::max(ImGui::GetContentRegionAvail().x, 96.0f), 14.0f), label);
      env.toolkit.request_repaint_after(0.1);
    }
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    const float cancel_width = std::max(72.0f, ImGui::CalcTextSize("Cancel").x + ImGui::GetStyle().FramePadding.x * 2);
    // Pushes the button to the right edge of the 280 points: one 72 wide moves 208.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, 280.0f - cancel_width));
    // Cancelling is a request: the sheet stays until the render has answered.
    if (secondary_button("Cancel") || sheet_escape_pressed()) progress.job.request_cancel();
    end_sheet_window();
    return SheetKeep{};
  }

 private:
  std::shared_ptr<EffectProgress> progress_;
};

}  // namespace

std::unique_ptr<Sheet> make_progress_sheet(EffectProgress progress) {
  return std::make_unique<ProgressDialog>(std::make_shared<EffectProgress>(std::move(progress)));
}

std::unique_ptr<Sheet> make_sheet(ProgressSheet request) {
  // The dialog dereferences its progress unchecked, so a null one yields no sheet.
  if (!request.progress) return nullptr;
  return std::make_unique<ProgressDialog>(std::move(request.progress));
}

}  // namespace brelva::ui
