// The Image group: whole-image operations and the sheets that ask for a new size.

#include "app/commands.hpp"
#include "app/image_geometry.hpp"
#include "app/overloaded.hpp"
#include "app/shell.hpp"

namespace brelva {

void execute_image(AppShell& shell, const ImageCommand& command) {
  DocumentWindow* window = shell.state.active_window();
  if (!window) return;
  kyr_doc::Document& document = window->document;
  kyr_doc::History& history = window->history;
  using namespace image_command;
  std::visit(Overloaded{
                 [&](const CropToSelection&) {
                   const std::optional<kyr_core::RectI> box =
                       document.selection ? std::optional(document.selection->bounds()) : std::nullopt;
                   if (document.crop_to_selection(history)) image_operation_tail(*window, crop_geometry(*box));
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
                   const kyr_doc::Affine geometry = flip_geometry(flip.direction, document.width, document.height);
                   document.flip_image(history, flip.direction);
                   image_operation_tail(*window, geometry);
                 },
                 [&](const Rotate& rotate) {
                   const kyr_doc::Affine geometry = rotation_geometry(rotate.kind, document.width, document.height);
                   document.rotate_image(history, rotate.kind);
                   image_operation_tail(*window, geometry);
                 },
                 [&](const Flatten&) {
                   if (document.flatten_image(history)) image_operation_tail(*window, kyr_doc::Affine::identity());
                 },
             },
             command);
}

}  // namespace brelva
