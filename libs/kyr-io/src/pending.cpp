// Readers and writers that are not built yet. Each answers with the codec
// error for an unsupported format, so that the dispatches and their callers
// already see the final shape of a failure.

#include "codecs.hpp"

namespace kyr_io {

namespace {

// The readers and writers below get their error from here, so the wording is the same throughout
// and only the format's display name tells one refusal from another.
ImageFileError not_supported(ImageFormat format) { return CodecError::format_unsupported(format_display_name(format)); }

}  // namespace

// The bytes are unnamed because they are never looked at: an empty span, a damaged file and a
// valid one get the same answer.
std::expected<kyr_doc::Document, ImageFileError> read_native(Bytes) {
  return std::unexpected(not_supported(ImageFormat::Native));
}
// Success here would carry a LoadedImage rather than a Document, as in the two other readers; the
// error side is the same.
std::expected<LoadedImage, ImageFileError> read_openraster(Bytes) {
  return std::unexpected(not_supported(ImageFormat::OpenRaster));
}
std::expected<kyr_doc::Document, ImageFileError> read_pdn(Bytes) {
  return std::unexpected(not_supported(ImageFormat::Pdn));
}

// No part of the document is read and no bytes are produced, so a caller must test the result
// before using its value.
std::expected<FileBytes, ImageFileError> write_native(const kyr_doc::Document&) {
  return std::unexpected(not_supported(ImageFormat::Native));
}
std::expected<FileBytes, ImageFileError> write_openraster(const kyr_doc::Document&) {
  return std::unexpected(not_supported(ImageFormat::OpenRaster));
}
// The depth is ignored too, so no choice of BmpDepth makes this succeed.
std::expected<FileBytes, ImageFileError> write_bmp(const kyr_core::Surface&, BmpDepth) {
  return std::unexpected(not_supported(ImageFormat::Bmp));
}
std::expected<FileBytes, ImageFileError> write_gif(const kyr_core::Surface&, std::uint8_t) {
  return std::unexpected(not_supported(ImageFormat::Gif));
}
std::expected<FileBytes, ImageFileError> write_tga(const kyr_core::Surface&, bool) {
  return std::unexpected(not_supported(ImageFormat::Tga));
}
std::expected<FileBytes, ImageFileError> write_tiff(const kyr_core::Surface&) {
  return std::unexpected(not_supported(ImageFormat::Tiff));
}
std::expected<FileBytes, ImageFileError> write_webp(const kyr_core::Surface&) {
  return std::unexpected(not_supported(ImageFormat::WebP));
}
std::expected<FileBytes, ImageFileError> write_qoi(const kyr_core::Surface&) {
  return std::unexpected(not_supported(ImageFormat::Qoi));
}
std::expected<FileBytes, ImageFileError> write_ico(const kyr_core::Surface&, std::uint8_t) {
  return std::unexpected(not_supported(ImageFormat::Ico));
}
// The error names Netpbm whatever the PnmKind, so the requested kind is not visible in it.
std::expected<FileBytes, ImageFileError> write_pnm(const kyr_core::Surface&, PnmKind) {
  return std::unexpected(not_supported(ImageFormat::Netpbm));
}
}  // namespace kyr_io
