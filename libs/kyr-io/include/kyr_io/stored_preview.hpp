#pragma once
// The small picture a layered file keeps beside its layers, read without the
// layers, for previews outside the editor.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "kyr_core/regular_file.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_io/error.hpp"

namespace kyr_io {

// A native file's thumbnail; an OpenRaster file's thumbnail or, without one,
// its merged image. Which of the two the file is, its content says, whatever
// its name. Only that entry is read from the file, and a picture whose header
// declares more pixels than `max_side` × `max_side` is refused before it is
// decoded. `path` is the file's name in the messages.
std::expected<kyr_core::Surface, ImageFileError> read_stored_preview(const kyr_core::RegularFile& file,
                                                                     const std::filesystem::path& path,
                                                                     std::uint32_t max_side);

// The picture scaled down, keeping its proportions, until its longer side is
// at most `longest` pixels (each side at least 1); a picture within it
// already comes back unchanged.
kyr_core::Surface fit_within(const kyr_core::Surface& picture, std::uint32_t longest);

}  // namespace kyr_io
