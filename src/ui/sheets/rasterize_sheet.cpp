// Asks before a command turns a text or vector source, or a vector mask,
// into pixels; confirming rasterizes it as one step and runs the command again.

#include <imgui.h>

#include "app/shell/commands.hpp"
#include "ui/resize_fields.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"

namespace brelva::ui {

namespace {

class RasterizeDialog final : public Sheet {
 public:
  explicit RasterizeDialog(RasterizePrompt prompt) : prompt_(std::move(prompt)) {}
  std::string title() const override { return prompt_.part == 1 ? "Rasterize Mask" : "Rasterize Layer"; }
  SheetOutcome ui(SheetEnv& env) override {
    constexpr float width = 340.0f;
    const SheetDecision decision = show_sheet_frame(title(), width, prompt_.button, [&] {
      // A long layer name wraps within the sheet instead of widening it.
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
      rasterize_prompt_body(prompt_.message);
      ImGui::PopTextWrapPos();
      return SheetDecision::None;
    });
    if (decision == SheetDecision::None) return SheetKeep{};
    if (decision == SheetDecision::Confirm) confirm_rasterize(env.app, prompt_);
    return SheetClose{};
  }

 private:
  RasterizePrompt prompt_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(RasterizePrompt request) {
  return std::make_unique<RasterizeDialog>(std::move(request));
}

}  // namespace brelva::ui
