#pragma once
// Encoding documents into file bytes and saving them without ever leaving a
// half-written file at the target.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_io/error.hpp"
#include "kyr_io/format.hpp"
#include "kyr_io/progress.hpp"

namespace kyr_io {

// The whole file in the format. The layered formats get the document, every
// other format its flattened composite; options of another kind than the
// format's are replaced by the format's defaults. Touches no file.
std::expected<std::vector<std::uint8_t>, ImageFileError> encode_image(const kyr_doc::Document& document,
                                                                      ImageFormat format, const SaveOptions& options);

// Encodes, writes a temporary file of its own beside the target, flushes it to
// disk and renames it over the target, as write_file_atomically does (through
// a symbolic link unless `at_link` replaces a link at the target's name,
// keeping the replaced file's permissions). On failure the
// old target is untouched and no temporary file remains; the error names the
// target. `progress`, when given, counts what the format's writer can count
// (the native format's layers); other writers leave its total unknown.
std::expected<void, ImageFileError> save_image_file(const kyr_doc::Document& document,
                                                    const std::filesystem::path& target, ImageFormat format,
                                                    const SaveOptions& options, Progress* progress = nullptr,
                                                    LinkAtName at_link = LinkAtName::Follow);

// The pixel over opaque white as r, g, b (truncating).
std::array<std::uint8_t, 3> composite_over_white(kyr_core::ColorBgra pixel);
// Each pixel over white, reduced to gray as (299 r + 587 g + 114 b + 500) / 1000.
std::vector<std::uint8_t> gray_over_white(std::span<const kyr_core::ColorBgra> pixels);

}  // namespace kyr_io
