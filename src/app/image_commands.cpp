// The Image group: whole-image operations and the sheets that ask for a new size.

#include "app/commands.hpp"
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
                   if (document.crop_to_selection(history)) image_operation_tail(*window);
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
                   document.flip_image(history, flip.direction);
                   image_operation_tail(*window);
                 },
                 [&](const Rotate& rotate) {
                   document.rotate_image(history, rotate.kind);
                   image_operation_tail(*window);
                 },
                 [&](const Flatten&) {
                   if (document.flatten_image(history)) image_operation_tail(*window);
                 },
             },
             command);
}

}  // namespace brelva
