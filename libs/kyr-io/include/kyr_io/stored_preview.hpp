#pragma once
// The small picture a layered file keeps beside its layers, read without the
// layers, for previews outside the editor.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "kyr_core/surface.hpp"
#include "kyr_io/error.hpp"

namespace kyr_io {

// A native file's thumbnail; an OpenRaster file's thumbnail or, without one,
// its merged image. Only that entry is read from the file, and a picture whose
// header declares more than `max_decoded_bytes` of pixels (width × height × 4)
// is refused before it is decoded. UnsupportedFile for any other extension.
std::expected<kyr_core::Surface, ImageFileError> read_stored_preview(const std::filesystem::path& path,
                                                                     std::uint64_t max_decoded_bytes);

// The picture scaled down, keeping its proportions, until its longer side is
// at most `longest` pixels (each side at least 1); a picture within it
// already comes back unchanged.
kyr_core::Surface fit_within(const kyr_core::Surface& picture, std::uint32_t longest);

}  // namespace kyr_io
