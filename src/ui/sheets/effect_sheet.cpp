#include <memory>

#include "app/shell/effect_flow.hpp"
#include "app/state.hpp"
#include "app/toolkit.hpp"
#include "ui/effects/effect_body.hpp"
#include "ui/sheets/progress_sheet.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"

namespace brelva::ui {

namespace {

// The dialog of an effect with parameters, beside the canvas so that the
// live preview in the layer stays in view.
class EffectDialog final : public Sheet {
 public:
  explicit EffectDialog(std::shared_ptr<EffectPreview> preview) : preview_(std::move(preview)) {}

  std::string title() const override { return preview_->title; }

  // A render that answered since the last frame is written before the
  // canvas is drawn, so the frame that takes it shows it; the body drawn
  // later in the same frame already shows the render done.
  void before_canvas(SheetEnv& env) override {
    EffectPreview& preview = *preview_;
    if (preview.refresh(env.app)) preview.take_answer(env.app);
  }

  SheetOutcome ui(SheetEnv& env) override {
    EffectPreview& preview = *preview_;
    if (!preview.refresh(env.app)) return SheetClose{};
    bool compare = false;
    // The preview is the point of the sheet: the canvas stays undimmed, and
    // the canvas moves its view for the pointer beside the sheet.
    const CanvasFrame& canvas = env.app.canvas;
    kyr_core::RectF taken;
    const SheetDecision decision = show_sheet_frame(
        preview.title, 300.0f, "OK",
        [&] {
          compare = effect_dialog_body({preview.effect_id, preview.specs, preview.values, preview.target.source,
                                        preview.target.rect, preview.reseed_count, preview.error(),
                                        preview.rendering(), preview.previewed_values()});
          return SheetDecision::None;
        },
        SheetAnchor::TopRight, canvas.known ? std::optional(canvas.rect) : std::nullopt, &taken);
    // Without a sheet drawn this frame, the canvas moves nothing.
    if (taken.width() > 0.0f) env.app.effect_sheet_rect = taken;
    std::optional<EffectProgress> handover;
    const std::size_t state_before = preview.preview.index();
    const bool comparing_before = preview.comparing;
    // What the body showed: "rendering" for a render running or due, the error of none.
    const bool drawn_plain = preview.render_due() && !preview.rendering() && !preview.error();
    const EffectPreview::Outcome outcome =
        preview.step(env.app, env.effect_memory, decision, compare, effect_clock_seconds(), handover);
    // The canvas and the body of this frame were drawn before the step: one
    // more frame shows what it changed. A render started for values the body
    // already showed as rendering changes nothing on screen, and a frame
    // drawn for it would only take the processor from the render.
    const bool started_as_shown = drawn_plain && preview.rendering();
    if ((preview.preview.index() != state_before && !started_as_shown) || preview.comparing != comparing_before)
      env.toolkit.request_repaint();
    switch (outcome) {
      case EffectPreview::Outcome::Keep:
        return SheetKeep{};
      case EffectPreview::Outcome::Close:
        return SheetClose{};
      case EffectPreview::Outcome::HandOver:
        break;
    }
    return SheetReplace{make_progress_sheet(std::move(*handover))};
  }

 private:
  std::shared_ptr<EffectPreview> preview_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(EffectSheet request) {
  if (!request.preview) return nullptr;
  return std::make_unique<EffectDialog>(std::move(request.preview));
}

}  // namespace brelva::ui
