// Save As with the options of the chosen format, the size of the file they
// give and what the format will not keep. OK starts the background save of
// the copy taken when the sheet opened.

#include "app/shell/save_flow.hpp"
#include "ui/save_options.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"

namespace brelva::ui {

namespace {

class SaveDialog final : public Sheet {
 public:
  explicit SaveDialog(SaveSheet request)
      : request_(std::move(request)),
        heading_(save_heading(request_.format)),
        layers_warning_(save_layers_warning(*request_.document, request_.format)),
        note_(save_loss_note(kyr_io::save_losses(*request_.document, request_.format))) {}

  std::string title() const override { return "Save"; }

  SheetOutcome ui(SheetEnv& env) override {
    estimator_.update(request_.document, request_.format, request_.options, request_.link);
    const std::string size_line = file_size_line(estimator_.shown(request_.options));
    const SheetDecision decision = show_sheet_frame(heading_, 320.0f, "OK", [&] {
      save_options_body(request_.options, size_line, layers_warning_, note_);
      return SheetDecision::None;
    });
    if (decision == SheetDecision::None) return SheetKeep{};
    // No other save can start while the sheet is open; one already running wins.
    if (decision == SheetDecision::Confirm && !env.save_job)
      env.save_job = spawn_save_job(request_.origin, request_.link, request_.path, request_.format, request_.options,
                                    request_.document);
    return SheetClose{};
  }

 private:
  SaveSheet request_;
  std::string heading_;
  bool layers_warning_;
  std::string note_;
  SizeEstimator estimator_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(SaveSheet request) {
  if (!request.document) return nullptr;
  return std::make_unique<SaveDialog>(std::move(request));
}

}  // namespace brelva::ui
