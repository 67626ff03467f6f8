// The Image group: whole-image operations and the sheets that ask for a new size.

#include <functional>

#include "app/commands.hpp"
#include "app/document_jobs.hpp"
#include "app/overloaded.hpp"
#include "app/shell.hpp"

namespace brelva {

namespace {

// Runs a whole-image operation on the window's document, on a worker when
// the image is large; `operation` tells whether it recorded anything.
void run_image_operation(AppState& state, DocumentWindow& window, std::string label,
                         std::function<bool(kyr_doc::Document&, kyr_doc::History&)> operation) {
  // The closure owns the operation, because a worker may still run it after this call has
  // returned.
  run_document_job(window, state.link, std::move(label), whole_image_pixels(window.document),
                   [operation = std::move(operation)](kyr_doc::Document& document, kyr_doc::History& history,
                                                      std::atomic<float>&) -> DocumentFinish {
                     // A null finish means nothing was recorded, so the tail is skipped. Otherwise
                     // the tail gets its window as an argument when the finish runs and holds no
                     // reference to this one.
                     if (!operation(document, history)) return nullptr;
                     return [](DocumentWindow& done) { image_operation_tail(done); };
                   });
}

}  // namespace

// Crop, flip, rotate and flatten change the document through run_image_operation. The two size
// commands only leave a sheet request in the shell and do not touch the document. Without an
// active window the command is dropped.
void execute_image(AppShell& shell, const ImageCommand& command) {
  DocumentWindow* window = shell.state.active_window();
  if (!window) return;
  kyr_doc::Document& document = window->document;
  using namespace image_command;
  // Capturing by reference works here because run is called only before execute_image returns. The
  // operation passed in may live longer, so it must hold its values itself.
  const auto run = [&](std::string label, std::function<bool(kyr_doc::Document&, kyr_doc::History&)> operation) {
    run_image_operation(shell.state, *window, std::move(label), std::move(operation));
  };
  std::visit(Overloaded{
                 [&](const CropToSelection&) {
                   run("Cropping", [](kyr_doc::Document& d, kyr_doc::History& h) { return d.crop_to_selection(h); });
                 },
                 [&](const Resize&) {
                   // The sheet starts from the document's present size and the remembered choices,
                   // or default ones when none are kept.
                   shell.sheet_request =
                       ResizeImageSheet{document.dpi,   document.width,  document.height,
                                        document.width, document.height, shell.resize_memory.value_or(ResizeMemory{})};
                 },
                 [&](const CanvasSize&) {
                   shell.sheet_request =
                       CanvasSizeSheet{document.width, document.height, document.width, document.height,
                                       shell.canvas_size_memory.value_or(CanvasSizeMemory{})};
                 },
                 [&](const Flip& flip) {
                   // The direction is copied out of the command, since the reference may no longer
                   // be valid when a worker runs the operation.
                   run("Flipping", [direction = flip.direction](kyr_doc::Document& d, kyr_doc::History& h) {
                     d.flip_image(h, direction);
                     // A flip has no result to test, so it counts as recorded and the tail
                     // follows.
                     return true;
                   });
                 },
                 [&](const Rotate& rotate) {
                   // As with Flip, the kind is copied and the rotation counts as recorded.
                   run("Rotating", [kind = rotate.kind](kyr_doc::Document& d, kyr_doc::History& h) {
                     d.rotate_image(h, kind);
                     return true;
                   });
                 },
                 [&](const Flatten&) {
                   run("Flattening", [](kyr_doc::Document& d, kyr_doc::History& h) { return d.flatten_image(h); });
                 },
             },
             command);
}

}  // namespace brelva
