// Resize Image: the new pixel size, the resampling and the resolution; the
// document changes only on OK.

#include <imgui.h>

#include "app/sheets/image_sheets.hpp"
#include "app/state.hpp"
#include "ui/resize_fields.hpp"
#include "ui/sheets/image_size_check.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"

namespace brelva::ui {

namespace {

// Edits its own copies of the size, method and resolution, and passes them on only after a
// confirmed size has been accepted.
class ResizeImageDialog final : public Sheet {
 public:
  explicit ResizeImageDialog(const ResizeImageSheet& request)
      : size_{request.width,         request.height,          request.choices.percentage, request.new_width,
              request.new_height,    request.choices.by_percentage, request.choices.keep_ratio},
        method_(request.choices.method),
        resolution_(request.dpi) {}

  std::string title() const override { return "Resize Image"; }

  SheetOutcome ui(SheetEnv& env) override {
    const auto [width, height] = resize_new_size(size_);
    // Worked out before the body runs, so the line shown judges the size this frame began with.
    std::optional<std::string> refusal = size_refusal(env.app, width, height);
    const SheetDecision decision = show_sheet_frame(title(), 340.0f, "OK", [&] {
      resize_sheet_body(size_, method_, resolution_);
      refusal_line(refusal);
      return SheetDecision::None;
    });
    if (decision == SheetDecision::None) return SheetKeep{};
    if (decision == SheetDecision::Cancel) return SheetClose{};
    // Stored before the size check, so an OK that is refused still remembers these choices, while
    // Cancel leaves the memory alone.
    env.resize_memory = ResizeMemory{size_.percentage, size_.by_percentage, size_.keep_ratio, method_};
    // Computed again because the body may have changed the fields in the very frame that
    // confirmed.
    const auto [new_width, new_height] = resize_new_size(size_);
    if (std::optional<std::string> refused = size_refusal(env.app, new_width, new_height)) {
      env.app.error_notices.push_back(std::move(*refused));
      // The frame has already closed its popup on this OK; keeping the sheet lets
      // begin_sheet_window open it again next frame, with the entered values intact for
      // correction.
      return SheetKeep{};
    }
    apply_resize_image(env.app, new_width, new_height, method_, resolution_);
    return SheetClose{};
  }

 private:
  SizeChoice size_;
  kyr_core::ResizeMethod method_;
  double resolution_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(ResizeImageSheet request) { return std::make_unique<ResizeImageDialog>(request); }

}  // namespace brelva::ui
