// ICO: the largest entry of the directory, stored as PNG or as a bare DIB
// with its transparency mask.

#include <cstring>

#include "flat.hpp"

namespace kyr_io {

Decoded decode_ico(Bytes bytes) {
  const auto bad = [](std::string_view what) { return std::unexpected(CodecError::decoding(ico_name, what)); };
  if (bytes.size() < 6 || read_le16(bytes, 0) != 0 || read_le16(bytes, 2) != 1) return bad("not an icon file");
  const std::size_t count = read_le16(bytes, 4);
  if (count == 0) return bad("the icon holds no image");
  if (6 + count * 16 > bytes.size()) return bad("the directory is cut short");

  // The entry with the most pixels, then the most bits per pixel; a size byte
  // of 0 stands for 256.
  std::size_t best = 0;
  std::uint64_t best_key = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    const std::uint64_t w = bytes[at] ? bytes[at] : 256, h = bytes[at + 1] ? bytes[at + 1] : 256;
    const std::uint64_t key = (w * h) << 16 | read_le16(bytes, at + 6);
    if (i == 0 || key > best_key) best = i, best_key = key;
  }
  const std::size_t at = 6 + best * 16;
  const std::uint64_t size = read_le32(bytes, at + 8), offset = read_le32(bytes, at + 12);
  if (offset > bytes.size() || size > bytes.size() - offset) return bad("the image data lies outside the file");
  const Bytes entry = bytes.subspan(offset, size);

  if (entry.size() >= 8 && std::memcmp(entry.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(entry);
  if (entry.size() < 40) return bad("the image data is cut short");
  // The DIB height counts the colour rows and the mask rows.
  const auto dib_height = static_cast<std::int32_t>(read_le32(entry, 8));
  if (dib_height <= 0) return bad("the icon is empty");
  return decode_dib(entry, static_cast<std::uint32_t>(dib_height) / 2, true);
}

}  // namespace kyr_io
