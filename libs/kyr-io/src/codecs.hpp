#pragma once
// The entry points of every reader and writer, as the open and save
// dispatches call them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/error.hpp"
#include "kyr_io/format.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/writers.hpp"
#include "zip_archive.hpp"

namespace kyr_io {

using Bytes = std::span<const std::uint8_t>;

// Readers.
// `discard`, when given, is called with each stored layer and mask block (a
// range of `bytes`) once it is decompressed and no longer read: a caller that owns the bytes may give
// their pages back, so that opening needs no more than the file and the pixels.
// `progress`, when given, counts the layers as they are decompressed.
// The layered readers refuse a document that does not fit `room`.
std::expected<kyr_doc::Document, ImageFileError> read_native(Bytes bytes, void (*discard)(Bytes) = nullptr,
                                                             Progress* progress = nullptr, const MemoryRoom& room = {});
// The same from an open regular file of `size` bytes, each layer's block read
// a piece at a time straight into its surface.
std::expected<kyr_doc::Document, ImageFileError> read_native_file(int fd, std::uint64_t size);
// The document of a native archive already open, in memory or in a file.
std::expected<kyr_doc::Document, ImageFileError> read_native_archive(const ZipReader& zip,
                                                                     void (*discard)(Bytes) = nullptr,
                                                                     Progress* progress = nullptr,
                                                                     const MemoryRoom& room = {});
std::expected<LoadedImage, ImageFileError> read_openraster(Bytes bytes, const MemoryRoom& room = {});
std::expected<kyr_doc::Document, ImageFileError> read_pdn(Bytes bytes, const MemoryRoom& room = {});
std::expected<kyr_doc::Document, ImageFileError> read_dds(Bytes bytes);
std::expected<kyr_doc::Document, ImageFileError> read_ktx(Bytes bytes);
std::expected<kyr_doc::Document, ImageFileError> read_ktx2(Bytes bytes);
std::expected<kyr_doc::Document, ImageFileError> read_jpeg_xl(Bytes bytes);
// The flat formats, recognised from the content first, then as the given
// format. A picture whose data ends early adds cut_short_warning.
inline constexpr std::string_view cut_short_warning =
    "The file is cut short: part of the picture is missing and shows grey";
// A TIFF whose strips or tiles could not all be read opens with them clear.
inline constexpr std::string_view unread_pieces_warning =
    "The file is damaged or cut short: part of the picture could not be read and is transparent";
std::expected<kyr_doc::Document, ImageFileError> decode_flat(Bytes bytes, std::optional<ImageFormat> format,
                                                             std::vector<std::string>* warnings = nullptr);

// Appends, bottom layer first, the warning about each text or vector layer
// that shows its saved pixels because its font is not installed here.
void add_missing_font_warnings(const kyr_doc::Document& document, std::vector<std::string>& warnings);

// Writers of the layered formats get the document and hand the file to `sink`
// in the pieces it was made in (headers, compressed blocks, archive entries),
// for writing straight to disk without joining them; the writers of the other
// formats get the flattened picture.
// The native writer counts its compressed blocks and the hand-over to the
// sink on `progress`; the OpenRaster writer cannot tell how far it is.
std::expected<void, ImageFileError> write_native_with(const kyr_doc::Document& document, PiecesSink sink,
                                                      Progress* progress = nullptr);
std::expected<void, ImageFileError> write_openraster_with(const kyr_doc::Document& document, PiecesSink sink,
                                                          Progress* progress = nullptr);
std::expected<FileBytes, ImageFileError> write_bmp(const kyr_core::Surface& image, BmpDepth depth);
std::expected<FileBytes, ImageFileError> write_gif(const kyr_core::Surface& image, std::uint8_t threshold);
std::expected<FileBytes, ImageFileError> write_tga(const kyr_core::Surface& image, bool rle);
std::expected<FileBytes, ImageFileError> write_tiff(const kyr_core::Surface& image);
std::expected<FileBytes, ImageFileError> write_webp(const kyr_core::Surface& image);
std::expected<FileBytes, ImageFileError> write_qoi(const kyr_core::Surface& image);
std::expected<FileBytes, ImageFileError> write_ico(const kyr_core::Surface& image, std::uint8_t sizes);
// A side × side picture (side at least 1) holding the image scaled to fit and
// centred, transparent around it; an image of its own size is not resampled.
kyr_core::Surface make_icon_image(const kyr_core::Surface& image, std::uint32_t side);
std::expected<FileBytes, ImageFileError> write_netpbm(const kyr_core::Surface& image, PnmKind kind);
std::expected<FileBytes, ImageFileError> write_dds(const kyr_core::Surface& image, const SaveOptions::Dds& options);
std::expected<FileBytes, ImageFileError> write_ktx2(const kyr_core::Surface& image, const SaveOptions::Ktx2& options);

}  // namespace kyr_io
