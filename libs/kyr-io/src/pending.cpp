// Readers and writers that are not built yet. Each answers with the codec
// error for an unsupported format, so that the dispatches and their callers
// already see the final shape of a failure.

#include "codecs.hpp"

namespace kyr_io {

namespace {

ImageFileError not_supported(ImageFormat format) { return CodecError::format_unsupported(format_display_name(format)); }

}  // namespace

std::expected<kyr_doc::Document, ImageFileError> read_dds(Bytes) {
  return std::unexpected(not_supported(ImageFormat::Dds));
}
std::expected<kyr_doc::Document, ImageFileError> read_ktx(Bytes) {
  return std::unexpected(not_supported(ImageFormat::Ktx));
}
std::expected<kyr_doc::Document, ImageFileError> read_ktx2(Bytes) {
  return std::unexpected(not_supported(ImageFormat::Ktx2));
}

std::expected<FileBytes, ImageFileError> write_dds(const kyr_core::Surface&, const SaveOptions::Dds&) {
  return std::unexpected(not_supported(ImageFormat::Dds));
}
std::expected<FileBytes, ImageFileError> write_ktx2(const kyr_core::Surface&, const SaveOptions::Ktx2&) {
  return std::unexpected(not_supported(ImageFormat::Ktx2));
}

}  // namespace kyr_io
