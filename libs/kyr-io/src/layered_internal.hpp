#pragma once
// What the native and OpenRaster formats share: the memory budget of a
// document being opened, and the rules by which a stored text or vector
// source becomes a layer again.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "kyr_doc/layer.hpp"
#include "kyr_doc/limits.hpp"
#include "kyr_io/document_memory.hpp"
#include "kyr_io/error.hpp"

namespace kyr_io {

// Refuses a document of more than kyr_doc::max_layers layers (Damaged, with
// `what` as the noun), one whose canvas is past the decode limit, and (TooLarge)
// one whose layers and masks together do not fit the room (see
// document_memory_refusal), before anything is allocated.
std::expected<void, ImageFileError> check_document_budget(std::string_view what, std::uint32_t width,
                                                          std::uint32_t height, std::uint64_t layers,
                                                          std::uint64_t masks, const MemoryRoom& room);

// The size of a w × h picture scaled down to fit `longest` on its longer
// side, proportions kept, each side at least 1 (w × h itself when it fits).
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t longest);

// make_thumbnail's picture from the document's flattened canvas, for writers
// that need the flattened canvas anyway.
kyr_core::Surface thumbnail_of_flat(const kyr_core::Surface& flat, std::uint32_t width, std::uint32_t height);

// pixel_fingerprint of the pixels as write_png_clearing_hidden stores them.
std::string cleared_pixel_fingerprint(const kyr_core::Surface& surface);

// True when the source names an installed font that is not installed here or
// whose file differs from the stored one.
bool text_font_missing(const kyr_content::TextSource& source);

// A text layer's content from its stored source and pixels. With a missing
// font the stored pixels stay and are marked; otherwise they stay only when
// the stored key equals the key of the source, and the source is rendered
// again when it does not (or when no key was stored).
kyr_doc::Layer::Content restore_text(kyr_content::TextSource source, const kyr_content::Affine& transform,
                                     kyr_core::Surface stored, std::optional<std::uint64_t> stored_key,
                                     std::uint32_t width, std::uint32_t height);
// The same for a vector layer, which has no font to miss.
kyr_doc::Layer::Content restore_vector(kyr_content::VectorSource source, const kyr_content::Affine& transform,
                                       kyr_core::Surface stored, std::optional<std::uint64_t> stored_key,
                                       std::uint32_t width, std::uint32_t height);

}  // namespace kyr_io
