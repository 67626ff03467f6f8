#include "kyr_io/stored_preview.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "flat.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/format.hpp"
#include "opened_file.hpp"
#include "zip_archive.hpp"

namespace kyr_io {

namespace {

constexpr std::array<std::string_view, 1> native_previews{"thumbnail.png"};
// The thumbnail is at most 256 pixels on its longer side; the merged image is
// the whole canvas and only taken when a writer left the thumbnail out.
constexpr std::array<std::string_view, 2> openraster_previews{"Thumbnails/thumbnail.png", "mergedimage.png"};

std::uint32_t big_endian_32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The width and height the header chunk declares, which a PNG holds right
// after its signature; nothing when the bytes do not start that way.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_declared_size(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> signature{137, 80, 78, 71, 13, 10, 26, 10};
  static constexpr std::array<std::uint8_t, 4> header{'I', 'H', 'D', 'R'};
  if (bytes.size() < 24 || !std::ranges::equal(bytes.first(8), signature) ||
      !std::ranges::equal(bytes.subspan(12, 4), header)) {
    return std::nullopt;
  }
  return std::pair{big_endian_32(bytes.data() + 16), big_endian_32(bytes.data() + 20)};
}

}  // namespace

std::expected<kyr_core::Surface, ImageFileError> read_stored_preview(const std::filesystem::path& path,
                                                                     std::uint64_t max_decoded_bytes) {
  const std::optional<ImageFormat> format = image_format_from_path(path);
  std::span<const std::string_view> names;
  if (format == ImageFormat::Native) names = native_previews;
  if (format == ImageFormat::OpenRaster) names = openraster_previews;
  if (names.empty()) return std::unexpected(ImageFileError::UnsupportedFile{path});
  const std::string_view what = format_display_name(*format);

  OpenedFile file;
  if (!open_regular_file(path, file)) {
    const int code = errno;
    return std::unexpected(ImageFileError::io(
        path, file.fd < 0 ? IoError::from_errno(code) : IoError::other("it is not a regular file")));
  }
  KYR_TRY_ASSIGN(const ZipReader zip, ZipReader::open_file(file.fd, file.size));
  const auto name = std::ranges::find_if(names, [&](std::string_view n) { return zip.contains(n); });
  if (name == names.end()) return std::unexpected(ImageFileError::damaged(what, "it keeps no preview picture"));
  // A compressed picture is smaller than its pixels: more bytes than that are refused too.
  KYR_TRY_ASSIGN(const std::vector<std::uint8_t> bytes, zip.read(*name, max_decoded_bytes));
  const auto size = png_declared_size(bytes);
  if (!size) return std::unexpected(ImageFileError::damaged(what, "its preview picture is not a PNG"));
  if (size->first == 0 || size->second == 0) {
    return std::unexpected(ImageFileError::damaged(what, "its preview picture is empty"));
  }
  if (std::uint64_t{size->first} * size->second * 4 > max_decoded_bytes) {
    return std::unexpected(CodecError::memory_limit());
  }
  KYR_TRY_ASSIGN(kyr_core::Surface picture, decode_png(bytes));
  return picture;
}

}  // namespace kyr_io
