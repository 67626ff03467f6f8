// The ICO writer: the chosen square sizes that are no larger than the
// picture, each the picture scaled to fit and centred on transparency, each
// stored as a PNG inside the icon container.

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <vector>

#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/resample.hpp"

namespace kyr_io {

namespace {

// Builds an icon file in memory from one picture. write_ico turns the size bits into a list of
// square images through make_icon_image, encodes each as a PNG, and only then writes the
// container, because the directory at its front needs the length of every PNG. The header, the
// directory entries and the PNG data follow each other in the same icon order, and the offsets
// hold only while that order is kept.
constexpr std::array<std::uint32_t, 6> icon_sides{16, 32, 48, 64, 128, 256};
constexpr std::uint32_t max_icon_side = 256;
constexpr std::size_t header_size = 6;
constexpr std::size_t entry_size = 16;

// Low byte first, and anything above 16 bits is dropped. put32 builds on this, so 0x12345678 comes
// out as 78 56 34 12.
void put16(FileBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(FileBytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Keeps a scaled side between 1 and limit. A 1000 x 1 picture in a 16 icon has a scale of 0.016,
// so its height would round to 0 and the picture would vanish; it becomes 1.
std::uint32_t scaled_side(double scale, std::uint32_t side, std::uint32_t limit) {
  const double scaled = std::round(scale * side);
  return scaled < 1.0 ? 1 : scaled > limit ? limit : static_cast<std::uint32_t>(scaled);
}

}  // namespace

kyr_core::Surface make_icon_image(const kyr_core::Surface& image, std::uint32_t side) {
  KYR_CHECK(side >= 1, "icon side must be at least 1");
  kyr_core::Surface icon(side, side);
  if (image.is_empty()) return icon;  // nothing to scale: a transparent square
  const std::uint32_t longer = std::max(image.width(), image.height());
  const double scale = static_cast<double>(side) / longer;
  const std::uint32_t width = scaled_side(scale, image.width(), side);
  const std::uint32_t height = scaled_side(scale, image.height(), side);
  // An odd remainder goes to the right or the bottom. A 300 x 200 picture in a 64 icon becomes 64
  // x 43 and sits at y = 10, with 11 empty rows under it.
  const auto x = static_cast<std::int32_t>((side - width) / 2), y = static_cast<std::int32_t>((side - height) / 2);
  // A picture already at its final size is pasted as it is, so its pixels do not go through the
  // resampler.
  if (width == image.width() && height == image.height()) {
    icon.paste(image, x, y);
  } else {
    icon.paste(kyr_core::resize_surface(image, width, height, kyr_core::ResizeMethod::BestQuality), x, y);
  }
  return icon;
}

std::expected<FileBytes, ImageFileError> write_ico(const kyr_core::Surface& image, std::uint8_t sizes) {
  const std::uint32_t longer = std::max(image.width(), image.height());
  std::vector<kyr_core::Surface> icons;
  for (std::size_t bit = 0; bit < icon_sides.size(); ++bit) {
    // Bit k of sizes picks icon_sides[k]: the value 5 asks for 16 and 48. Sizes above the longer
    // side are left out, so nothing is enlarged here.
    if ((sizes >> bit & 1) != 0 && icon_sides[bit] <= longer) icons.push_back(make_icon_image(image, icon_sides[bit]));
  }
  // With no usable size, a large picture gives one 256 square and a smaller one is stored at its
  // own size, square or not. An empty picture also lands here and is refused by the width or
  // height check below.
  if (icons.empty()) icons.push_back(longer > max_icon_side ? make_icon_image(image, max_icon_side) : image);

  std::vector<FileBytes> pngs;
  for (const kyr_core::Surface& icon : icons) {
    if (icon.width() < 1 || icon.width() > max_icon_side) {
      return std::unexpected(CodecError::encoding(
          ico_name, fmt::format("the image width must be `1..=256`, instead width {} was provided", icon.width())));
    }
    if (icon.height() < 1 || icon.height() > max_icon_side) {
      return std::unexpected(CodecError::encoding(
          ico_name, fmt::format("the image height must be `1..=256`, instead height {} was provided", icon.height())));
    }
    auto png = write_png(icon, PngDepth::Bits32);
    if (!png) return std::unexpected(CodecError::encoding(png_name, png.error().message()));
    pngs.push_back(std::move(*png));
  }

  FileBytes out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(icons.size()));
  // Offsets count from the start of the file, so the first PNG follows the whole directory: with
  // two icons it begins at 6 + 16 * 2 = 38, and the second at 38 plus the first one's length.
  std::size_t offset = header_size + entry_size * icons.size();
  for (std::size_t i = 0; i < icons.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(icons[i].width()));  // 256 wraps to 0, as the format wants
    out.push_back(static_cast<std::uint8_t>(icons[i].height()));
    out.push_back(0);  // colour count
    out.push_back(0);  // reserved
    put16(out, 0);     // colour planes
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(pngs[i].size()));
    put32(out, static_cast<std::uint32_t>(offset));
    offset += pngs[i].size();
  }
  for (const FileBytes& png : pngs) out.insert(out.end(), png.begin(), png.end());
  return out;
}

}  // namespace kyr_io
