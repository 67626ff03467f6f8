#pragma once
// Opening image files into documents.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/document_memory.hpp"
#include "kyr_io/error.hpp"
#include "kyr_io/format.hpp"
#include "kyr_io/progress.hpp"

namespace kyr_io {

// An opened document with what the user must be told about it, in the order
// produced.
struct LoadedImage {
  kyr_doc::Document document;
  std::vector<std::string> warnings;
};

// The largest decoded picture a reader accepts: width × height × 4 bytes.
inline constexpr std::uint64_t decode_memory_limit = 536'870'912;
// The largest file read whole into memory.
inline constexpr std::uint64_t max_file_size = std::uint64_t{2} << 30;

// Chooses the reader from the file's content where it carries a signature
// (every format but TGA; a ZIP archive by the entries of its format), else
// from the path's extension, reads the whole file and decodes it: a picture
// opens without an extension or under another's. Nothing more than its first
// bytes is read when neither names a format, nor anything from anything but
// a regular file (see kyr_core::RegularFile).
// `progress`, when given, follows the PNG reader through the file and the
// native reader through its layers; the other readers leave its total unknown.
// Its stop ends the reading within a fraction of a second in every reader that
// can take long (between rows, scans, pieces or layers), with an error.
// A layered document (native, OpenRaster, Paint.NET) whose layers and masks
// do not fit `room` is refused before they are allocated.
std::expected<LoadedImage, ImageFileError> open_image_file(const std::filesystem::path& path,
                                                           Progress* progress = nullptr, const MemoryRoom& room = {});
// Decodes file bytes of the format (none: recognised from the content only)
// and adds the warnings about layers whose font is missing here.
std::expected<LoadedImage, ImageFileError> decode_image(std::span<const std::uint8_t> bytes,
                                                        std::optional<ImageFormat> format, const MemoryRoom& room = {});
// The reader of the format alone, without warnings.
std::expected<kyr_doc::Document, ImageFileError> decode_by_format(std::span<const std::uint8_t> bytes,
                                                                  std::optional<ImageFormat> format,
                                                                  const MemoryRoom& room = {});
// Opens like `open_image_file` and drops the warnings.
std::expected<kyr_doc::Document, ImageFileError> import_image_file(const std::filesystem::path& path,
                                                                   const MemoryRoom& room = {});

// The most a preview decodes of a layered document that keeps no preview of
// its own: a flat picture's worth, however small its canvas.
inline constexpr std::uint64_t preview_memory_limit = decode_memory_limit;

// A picture made for a preview, and the size of the image it shows.
struct PreviewPicture {
  kyr_core::Surface picture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A picture of the file for a preview fitted within box_width × box_height,
// made at what the preview needs rather than what the file holds: a layered
// file's stored preview (see read_stored_preview; its own size stands for the
// image's), a JPEG decoded at a reduced scale that still has the fitted
// picture's pixels. Any other file, and a layered one that keeps no readable
// preview, is opened whole and flattened; a layered one only when its layers
// and masks fit preview_memory_limit, else it gives no picture. The format is
// chosen as open_image_file chooses it. The caller fits the picture to the
// box; nothing is read from anything but a regular file. `progress`, when
// given, can stop the reading as it stops open_image_file's.
std::expected<PreviewPicture, ImageFileError> open_preview_picture(const std::filesystem::path& path,
                                                                   std::uint32_t box_width, std::uint32_t box_height,
                                                                   Progress* progress = nullptr);

// The flat image decoder: recognises the format from the bytes' signature and
// decodes one picture to 8-bit RGBA. The OpenRaster reader decodes its layer
// and side pictures with it.
std::expected<kyr_core::Surface, CodecError> decode_picture(std::span<const std::uint8_t> bytes);

// A surface of width × height from r, g, b, a bytes; the buffer must hold
// exactly width × height × 4 bytes.
kyr_core::Surface surface_from_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// The pixels as r, g, b, a bytes (its own inverse on the byte level).
std::vector<std::uint8_t> rgba8_to_pixels(std::span<const kyr_core::ColorBgra> pixels);

// The one-layer document of a flat picture: a visible background raster layer
// named "Background", Normal, opaque, without a mask, at 96 dpi.
kyr_doc::Document single_image_document(kyr_core::Surface pixels);

}  // namespace kyr_io
