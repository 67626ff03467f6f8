#pragma once
// What the Resize Image, Canvas Size and Rotate / Zoom sheets do on OK, and
// the live preview of Rotate / Zoom; the sheets themselves only draw and ask.

#include <cstdint>
#include <optional>
#include <string>

#include "app/sheets/sheets.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/image_ops.hpp"
#include "kyr_io/open.hpp"

namespace brelva {

struct AppState;
struct DocumentWindow;

// The most one layer's pixels may take, as for a decoded file.
inline constexpr std::uint64_t layer_memory_limit = kyr_io::decode_memory_limit;

// Why the document cannot be given width × height pixels: one layer past
// `layer_memory_limit`, or all of its layers and masks past what one document
// may use on a computer of `memory_bytes` (kyr_io::document_memory_bound).
// None when it fits. Checked before anything is allocated.
std::optional<std::string> image_size_refusal(const kyr_doc::Document& document, std::uint32_t width,
                                              std::uint32_t height, std::uint64_t memory_bytes);
// The machine's physical memory in bytes; the largest value when unknown.
std::uint64_t machine_memory_bytes();

// OK of Resize Image on the active window: a new size resamples the image and
// sets the resolution in one "Resize Image" entry; the same size changes only
// a different, finite, positive resolution. The view is refreshed when
// something changed and the zoom fitted to the canvas area either way.
void apply_resize_image(AppState& state, std::uint32_t width, std::uint32_t height, kyr_core::ResizeMethod method,
                        double resolution);
// OK of Canvas Size on the active window: `Document::resize_canvas` with the
// secondary colour for the background layer; the view is refreshed when it
// recorded. Both run on a worker for a large image. True unless the size is
// refused at once (zero, or the same).
bool apply_canvas_size(AppState& state, std::uint32_t width, std::uint32_t height, std::uint8_t anchor);

// Rotate / Zoom: every preview and the commit start from the copy the sheet
// took when it opened. Preview writes `params` into the layer without history
// when they differ from what it shows; restore puts the copy back; commit
// restores, then records "Rotate / Zoom" through `rotate_zoom_layer`.
void rotate_zoom_preview(DocumentWindow& window, RotateZoomSheet& edit);
void rotate_zoom_restore(DocumentWindow& window, const RotateZoomSheet& edit);
void rotate_zoom_commit(DocumentWindow& window, RotateZoomSheet& edit);

}  // namespace brelva
