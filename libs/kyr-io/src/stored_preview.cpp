#include "kyr_io/stored_preview.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "flat.hpp"
#include "kyr_core/try.hpp"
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

std::expected<kyr_core::Surface, ImageFileError> read_stored_preview(const kyr_core::RegularFile& file,
                                                                     const std::filesystem::path& path,
                                                                     std::uint32_t max_side) {
  const auto refused = [&](std::string text) { return std::unexpected(ImageFileError::io(path, IoError::other(text))); };
  // Both are ZIP archives: the entry that only the format's own reader needs tells them apart.
  static constexpr std::array<std::uint8_t, 4> zip_signature{'P', 'K', 3, 4};
  std::array<std::uint8_t, 4> start{};
  const bool zip_like = ::pread(file.fd(), start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
                        start == zip_signature;
  const auto neither = [&] { return refused("the file is neither a brelva image nor an OpenRaster image"); };
  if (!zip_like) return neither();
  KYR_TRY_ASSIGN(const ZipReader zip, ZipReader::open_file(file.fd(), file.size()));
  std::span<const std::string_view> names;
  if (zip.contains("brelva.json")) names = native_previews;
  else if (zip.contains("stack.xml")) names = openraster_previews;
  if (names.empty()) return neither();

  const auto name = std::ranges::find_if(names, [&](std::string_view n) { return zip.contains(n); });
  if (name == names.end()) return refused("the file keeps no preview picture");
  // A compressed picture is smaller than its pixels: more bytes than that are refused too.
  const std::uint64_t max_pixels = std::uint64_t{max_side} * max_side;
  KYR_TRY_ASSIGN(const std::vector<std::uint8_t> bytes, zip.read(*name, max_pixels * 4));
  const auto size = png_declared_size(bytes);
  if (!size) return refused("its preview picture is not a PNG");
  if (size->first == 0 || size->second == 0) return refused("its preview picture is empty");
  if (std::uint64_t{size->first} * size->second > max_pixels) {
    return refused(fmt::format("its preview picture of {} × {} pixels is larger than the {} × {} a preview may have",
                               size->first, size->second, max_side, max_side));
  }
  KYR_TRY_ASSIGN(kyr_core::Surface picture, decode_png(bytes));
  return picture;
}

}  // namespace kyr_io
