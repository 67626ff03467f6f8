#pragma once
// The writers of the flat formats: each turns the flattened picture into the
// complete bytes of one file.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_io/error.hpp"
#include "kyr_io/format.hpp"

namespace kyr_io {

using FileBytes = std::vector<std::uint8_t>;

// Takes a file's bytes in order, as a writer makes them; the bytes live only
// during the call. An error ends the write and the writer returns it as it is.
using ByteSink = kyr_core::FunctionRef<std::expected<void, ImageFileError>(std::span<const std::uint8_t>)>;

// PNG with the colour type the depth choice asks for: an exact palette where
// Auto-detect finds at most 256 colours, else RGBA or RGB.
std::expected<FileBytes, ImageFileError> write_png(const kyr_core::Surface& image, PngDepth depth);
// The same bytes handed to `sink` while they are made.
std::expected<void, ImageFileError> write_png_to(const kyr_core::Surface& image, PngDepth depth, ByteSink sink);
// The 32-bit PNG of the picture with 0, 0, 0, 0 written for every pixel of
// alpha 0, a row at a time: for a picture that goes out as it is shown
// (a layer, the clipboard, a preview) and that is not the writer's to clear.
std::expected<FileBytes, ImageFileError> write_png_clearing_hidden(const kyr_core::Surface& image);
// Baseline JPEG of the picture over white, quality clamped to 1–100.
std::expected<FileBytes, ImageFileError> write_jpeg(const kyr_core::Surface& image, std::uint8_t quality);
// The same bytes handed to `sink` while they are made.
std::expected<void, ImageFileError> write_jpeg_to(const kyr_core::Surface& image, std::uint8_t quality, ByteSink sink);

// The distinct colours in order of first appearance (top row first) and each
// pixel's index into them.
struct ExactPalette {
  std::vector<kyr_core::ColorBgra> colors;
  std::vector<std::uint8_t> indices;
};
// None when the pixels hold more than 256 distinct colours.
std::optional<ExactPalette> build_exact_palette(std::span<const kyr_core::ColorBgra> pixels);

}  // namespace kyr_io
