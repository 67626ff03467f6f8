// The Image group: whole-image operations and the sheets that ask for a new size.

#include <functional>
#include <optional>

#include "app/core/overloaded.hpp"
#include "app/documents/document_jobs.hpp"
#include "app/documents/image_geometry.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"

namespace brelva {

namespace {

// A whole-image operation's change: where it moved the image's points
// (app/documents/image_geometry.hpp), or nothing when it recorded nothing.
using ImageOperation = std::function<std::optional<kyr_doc::Affine>(kyr_doc::Document&, kyr_doc::History&)>;

// Runs a whole-image operation on the window's document, on a worker when
// the image is large. The window learns where the pixels went only when the
// change is shown, on the interface thread, as after a small image's.
void run_image_operation(AppState& state, DocumentWindow& window, std::string label, ImageOperation operation) {
  run_document_job(window, state.job_starts, state.link, std::move(label), whole_image_pixels(window.document),
                   [operation = std::move(operation)](kyr_doc::Document& document, kyr_doc::History& history,
                                                      kyr_io::Progress&) -> DocumentFinish {
                     const std::optional<kyr_doc::Affine> geometry = operation(document, history);
                     if (!geometry) return nullptr;
                     return [geometry](DocumentWindow& done) { image_operation_tail(done, geometry); };
                   });
}

}  // namespace

void execute_image(AppShell& shell, const ImageCommand& command) {
  DocumentWindow* window = shell.state.active_window();
  if (!window) return;
  kyr_doc::Document& document = window->document;
  using namespace image_command;
  using kyr_doc::Affine;
  using kyr_doc::Document;
  using kyr_doc::History;
  const auto run = [&](std::string label, ImageOperation operation) {
    run_image_operation(shell.state, *window, std::move(label), std::move(operation));
  };
  std::visit(Overloaded{
                 [&](const CropToSelection&) {
                   run("Cropping", [](Document& d, History& h) -> std::optional<Affine> {
                     // The box is read before the crop drops the selection.
                     const std::optional<kyr_core::RectI> box =
                         d.selection ? std::optional(d.selection->bounds()) : std::nullopt;
                     if (!d.crop_to_selection(h)) return std::nullopt;
                     return crop_geometry(*box);
                   });
                 },
                 [&](const Resize&) {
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
                   run("Flipping", [direction = flip.direction](Document& d, History& h) -> std::optional<Affine> {
                     const Affine geometry = flip_geometry(direction, d.width, d.height);
                     d.flip_image(h, direction);
                     return geometry;
                   });
                 },
                 [&](const Rotate& rotate) {
                   run("Rotating", [kind = rotate.kind](Document& d, History& h) -> std::optional<Affine> {
                     const Affine geometry = rotation_geometry(kind, d.width, d.height);
                     d.rotate_image(h, kind);
                     return geometry;
                   });
                 },
                 [&](const Flatten&) {
                   run("Flattening", [](Document& d, History& h) -> std::optional<Affine> {
                     if (!d.flatten_image(h)) return std::nullopt;
                     return Affine::identity();
                   });
                 },
             },
             command);
}

}  // namespace brelva
