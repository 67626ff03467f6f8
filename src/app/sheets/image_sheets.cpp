/*
 * Carries out what the image sheets were answered with. Resize and canvas size go through
 * run_document_job in two steps: a function that changes the document and history it is handed,
 * and the function it returns, which updates the window afterwards. Rotate / Zoom writes to the
 * layer directly, always starting from the copy held in the sheet, so previews can be repeated or
 * taken back. Size refusals and the machine's memory are worked out separately and change nothing.
 */
#include "app/sheets/image_sheets.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "app/documents/document_jobs.hpp"
#include "app/documents/image_geometry.hpp"
#include "app/sheets/resize_summary.hpp"
#include "app/state.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/log.hpp"
#include "kyr_doc/history.hpp"

namespace brelva {

std::optional<std::string> image_size_refusal(const kyr_doc::Document& document, std::uint32_t width,
                                              std::uint32_t height, std::uint64_t memory_bytes) {
  // Both sides are at most 2^32 − 1, so neither product overflows 64 bits
  // before it is compared; the surface count is small.
  const std::uint64_t layer_bytes = std::uint64_t{width} * height * 4;
  // A layer of exactly the limit passes. This test comes first, so a size that breaks both limits
  // is reported with the per-layer message.
  if (layer_bytes > layer_memory_limit)
    return fmt::format(
        "The image can't be made {} \u00d7 {} pixels: each layer would need {}, more than the limit of 512 MiB.", width,
        height, byte_size_text(layer_bytes));
  // The bound the readers hold a document to: past it, the image saved would not open again.
  if (std::optional<std::string> refused = kyr_io::added_layers_refusal(document, 0, width, height, memory_bytes))
    return fmt::format("The image can't be made {} \u00d7 {} pixels: {}.", width, height, *refused);
  return std::nullopt;
}

std::uint64_t machine_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell. That has to be caught before the casts below,
  // which would turn it into a huge factor.
  if (pages <= 0 || page <= 0) return std::numeric_limits<std::uint64_t>::max();
  // For example, 4194304 pages of 4096 bytes give 17179869184 bytes, which is 16 GiB.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

void apply_resize_image(AppState& state, std::uint32_t width, std::uint32_t height, kyr_core::ResizeMethod method,
                        double resolution) {
  DocumentWindow* window = state.active_window();
  if (!window) return;
  // A resolution that is NaN, infinite, zero or negative does not stop the resize; the document
  // just keeps the one it has.
  const bool valid_resolution = std::isfinite(resolution) && resolution > 0;
  // Copied here because the job can run on a worker; its functions then hold plain values and need
  // not read the application state.
  const float viewport_width = state.last_viewport_width, viewport_height = state.last_viewport_height;
  // Builds the window step. With a geometry the view is carried over by image_operation_tail
  // first; without one only the zoom is set. The zoom is fitted to the document's size at that
  // time, so it uses the size after the resize.
  const auto finish = [viewport_width, viewport_height](std::optional<kyr_doc::Affine> geometry) -> DocumentFinish {
    return [geometry, viewport_width, viewport_height](DocumentWindow& done) {
      if (geometry) image_operation_tail(done, *geometry);
      done.view.zoom = fit_zoom(done.document.width, done.document.height, viewport_width, viewport_height);
    };
  };
  run_document_job(
      *window, state.job_starts, state.link, "Resizing", whole_image_pixels(window->document),
      [=](kyr_doc::Document& document, kyr_doc::History& history, kyr_io::Progress&) -> DocumentFinish {
        // Read before resize_image replaces them, since the geometry needs both the old and the
        // new size.
        const std::uint32_t old_width = document.width, old_height = document.height;
        if (kyr_doc::resize_image(document, history, width, height, method)) {
          // The entry holds the old resolution, so one undo brings both back.
          if (valid_resolution) document.dpi = resolution;
          return finish(resize_geometry(old_width, old_height, document.width, document.height));
        }
        if (valid_resolution && resolution != document.dpi) {
          // The same size, or a text whose font is missing holds the size:
          // the resolution alone changes, and the picture stays where it is.
          kyr_doc::history_push(history, "Resize Image", kyr_doc::HistoryIcon::ResizeImage,
                                kyr_doc::HistoryEntry{kyr_doc::HistoryEntry::Dpi{document.dpi}});
          // Assigned only after the history entry has been built from the old value; the other
          // order would make undo restore the new resolution.
          document.dpi = resolution;
          // No pixel moved, hence the identity, but passing a geometry still makes the window
          // refresh.
          return finish(kyr_doc::Affine::identity());
        }
        // Neither size nor resolution changed, so there is no history entry and just the zoom is
        // fitted.
        return finish(std::nullopt);
      });
}

bool apply_canvas_size(AppState& state, std::uint32_t width, std::uint32_t height, std::uint8_t anchor) {
  DocumentWindow* window = state.active_window();
  if (!window) return false;
  const kyr_doc::Document& document = window->document;
  // False means that no job was started. True says only that one was handed over, as resize_canvas
  // can still decline inside it.
  if (width == 0 || height == 0 || (width == document.width && height == document.height)) return false;
  // Taken by value now, so a later change of the secondary colour does not affect a job already
  // under way.
  const kyr_core::ColorBgra background = state.env.secondary;
  run_document_job(*window, state.job_starts, state.link, "Changing the canvas size", whole_image_pixels(document),
                   [=](kyr_doc::Document& document, kyr_doc::History& history, kyr_io::Progress&) -> DocumentFinish {
                     // The document here is the job's parameter, which hides the outer reference.
                     // The geometry must be computed before resize_canvas, while the document
                     // still has its old size.
                     const kyr_doc::Affine geometry =
                         canvas_size_geometry(document.width, document.height, width, height, anchor);
                     // An empty function leaves the window's view as it was.
                     if (!document.resize_canvas(history, width, height, anchor, background)) return nullptr;
                     return [geometry](DocumentWindow& done) { image_operation_tail(done, geometry); };
                   });
  return true;
}

namespace {

// The layer is looked up by index on each call, and the check covers only the range. Layers must
// therefore not be reordered while the sheet is open, or another layer would be edited.
kyr_doc::Layer& edited_layer(DocumentWindow& window, const RotateZoomSheet& edit) {
  KYR_CHECK(edit.layer < window.document.layers.size(), "rotate / zoom layer vanished");
  return window.document.layers[edit.layer];
}

}  // namespace

void rotate_zoom_preview(DocumentWindow& window, RotateZoomSheet& edit) {
  // Unchanged parameters return early, which avoids rendering the same picture again.
  if (edit.params == edit.previewed) return;
  kyr_doc::Layer& layer = edited_layer(window, edit);
  if (!edit.source) {
    KYR_CHECK(layer.is_raster() && layer.content_surface().width() == edit.pixels.width() &&
                  layer.content_surface().height() == edit.pixels.height(),
              "rotate / zoom layer is no longer the raster layer it was");
    // Rendered from the sheet's copy and not from the layer, so the losses of successive previews
    // do not add up.
    layer.replace_pixels(kyr_doc::rotate_zoom_surface(edit.pixels, edit.params));
  } else {
    // A text or vector layer keeps its source and only gets a new transform. The rendered pixels
    // supply nothing but the size here.
    const kyr_doc::Affine turn = kyr_doc::rotate_zoom_transform(edit.params, edit.pixels.width(), edit.pixels.height());
    layer.set_source(edit.source->first, kyr_content::compose(turn, edit.source->second));
  }
  edit.previewed = edit.params;
  window.mark_changed(ChangeScope::whole());
}

// Leaves the window unmarked and the previewed parameters as they are; rotate_zoom_commit takes
// care of both after calling it.
void rotate_zoom_restore(DocumentWindow& window, const RotateZoomSheet& edit) {
  kyr_doc::Layer& layer = edited_layer(window, edit);
  if (!edit.source) {
    KYR_CHECK(layer.is_raster(), "rotate / zoom layer is no longer a raster layer");
    layer.replace_pixels(edit.pixels);
  } else {
    layer.set_source(edit.source->first, edit.source->second);
  }
}

void rotate_zoom_commit(DocumentWindow& window, RotateZoomSheet& edit) {
  // The recorded operation has to start from the original layer. On top of a preview, an angle of
  // 30 would be applied twice and end at 60.
  rotate_zoom_restore(window, edit);
  edit.previewed = {};
  kyr_doc::rotate_zoom_layer(window.document, window.history, edit.layer, edit.params);
  window.mark_changed(ChangeScope::whole());
  // Window tests read from it what the sheet was answered with.
  kyr_core::log_debug("brelva::app",
                      fmt::format("rotate / zoom recorded: angle {}, zoom {}, pan {}, {}", edit.params.angle,
                                  edit.params.zoom, edit.params.pan_x, edit.params.pan_y));
}

}  // namespace brelva
