// The DDS writer: one 2-D texture, optionally with its mip chain, in one of
// fourteen pixel formats. BC4, BC5 and BC7 need the DX10 extension header;
// the others fit the classic header alone.

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "bcn.hpp"
#include "codecs.hpp"
#include "dds.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_io/block_compression.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

using namespace dds;

struct DdsLayout {
  // Set for the block formats.
  std::optional<BcFormat> block;
  std::uint32_t unit;
  std::uint32_t flags;
  std::uint32_t fourcc;
  std::uint32_t bit_count;
  std::array<std::uint32_t, 4> masks;  // red, green, blue, alpha
  std::uint32_t dxgi;                  // 0 without the DX10 header
};

const DdsLayout& layout_of(DdsFormat format) {
  static constexpr std::uint32_t a = pf_alpha_pixels | pf_rgb, x = pf_rgb;
  static const std::array<DdsLayout, 14> layouts{{
      {BcFormat::Bc1, 8, pf_fourcc, fourcc("DXT1"), 0, {}, 0},
      {BcFormat::Bc2, 16, pf_fourcc, fourcc("DXT3"), 0, {}, 0},
      {BcFormat::Bc3, 16, pf_fourcc, fourcc("DXT5"), 0, {}, 0},
      {std::nullopt, 4, a, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0},
      {std::nullopt, 4, x, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 0},
      {std::nullopt, 4, a, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 0},
      {std::nullopt, 4, x, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0}, 0},
      {std::nullopt, 2, a, 0, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0},
      {std::nullopt, 2, a, 0, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0},
      {std::nullopt, 3, x, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0}, 0},
      {std::nullopt, 2, x, 0, 16, {0xF800, 0x07E0, 0x001F, 0}, 0},
      {BcFormat::Bc4, 8, pf_fourcc, fourcc("DX10"), 0, {}, dxgi::bc4_unorm},
      {BcFormat::Bc5, 16, pf_fourcc, fourcc("DX10"), 0, {}, dxgi::bc5_unorm},
      {BcFormat::Bc7, 16, pf_fourcc, fourcc("DX10"), 0, {}, dxgi::bc7_unorm},
  }};
  return layouts[static_cast<std::size_t>(format)];
}

void put_u32(FileBytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Header fields are 32-bit; a size beyond that cannot be stored and is
// written as the largest value rather than wrapped.
std::uint32_t field(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// One pixel of an uncompressed format; every narrowing truncates.
void write_pixel(DdsFormat format, kyr_core::ColorBgra p, std::uint8_t* out) {
  const auto word16 = [out](std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
  };
  switch (format) {
    case DdsFormat::A8R8G8B8:
      out[0] = p.b, out[1] = p.g, out[2] = p.r, out[3] = p.a;
      break;
    case DdsFormat::X8R8G8B8:
      out[0] = p.b, out[1] = p.g, out[2] = p.r, out[3] = 255;
      break;
    case DdsFormat::A8B8G8R8:
      out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = p.a;
      break;
    case DdsFormat::X8B8G8R8:
      out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = 255;
      break;
    case DdsFormat::R8G8B8:
      out[0] = p.b, out[1] = p.g, out[2] = p.r;
      break;
    case DdsFormat::A1R5G5B5:
      word16((p.a >= 128 ? 1u : 0u) << 15 | (std::uint32_t{p.r} >> 3) << 10 | (std::uint32_t{p.g} >> 3) << 5 |
             (std::uint32_t{p.b} >> 3));
      break;
    case DdsFormat::A4R4G4B4:
      word16((std::uint32_t{p.a} >> 4) << 12 | (std::uint32_t{p.r} >> 4) << 8 | (std::uint32_t{p.g} >> 4) << 4 |
             (std::uint32_t{p.b} >> 4));
      break;
    case DdsFormat::R5G6B5:
      word16((std::uint32_t{p.r} >> 3) << 11 | (std::uint32_t{p.g} >> 2) << 5 | (std::uint32_t{p.b} >> 3));
      break;
    default:
      break;
  }
}

std::vector<std::uint8_t> pixel_level(const kyr_core::Surface& level, DdsFormat format, std::uint32_t unit) {
  return pack_pixels(level, unit, [format](kyr_core::ColorBgra p, std::uint8_t* out) { write_pixel(format, p, out); });
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_dds(const kyr_core::Surface& image, const SaveOptions::Dds& options) {
  const DdsLayout& layout = layout_of(options.format);
  const std::vector<kyr_core::Surface> chain = build_mip_chain(image, options.mipmaps);
  const bool mip_flags = options.mipmaps && chain.size() >= 2;
  const std::uint32_t width = image.width(), height = image.height();

  // The container's rule for the data length: each level a quarter of the
  // one before, never below one unit.
  const std::uint64_t level0 =
      layout.block ? std::max<std::uint64_t>(1, blocks_along(width)) * layout.unit * blocks_along(height)
                   : std::uint64_t{width} * layout.unit * height;
  std::uint64_t data_length = 0;
  for (std::uint64_t s = level0, i = 0; i < chain.size(); ++i, s = std::max<std::uint64_t>(s / 4, layout.unit)) {
    data_length += s;
  }

  const std::size_t header = layout.dxgi ? dx10_data_offset : data_offset;
  FileBytes out(header);
  out.reserve(header + data_length);
  put_u32(out, 0, magic);
  put_u32(out, 4, header_size);
  put_u32(out, 8,
          flag_caps | flag_height | flag_width | flag_pixel_format | (layout.block ? flag_linear_size : flag_pitch) |
              (mip_flags ? flag_mipmap_count : 0));
  put_u32(out, 12, height);
  put_u32(out, 16, width);
  put_u32(out, 20, field(layout.block ? level0 : std::uint64_t{width} * layout.unit));
  put_u32(out, 28, options.mipmaps ? static_cast<std::uint32_t>(chain.size()) : 0);
  put_u32(out, 76, pixel_format_size);
  put_u32(out, 80, layout.flags);
  put_u32(out, 84, layout.fourcc);
  put_u32(out, 88, layout.bit_count);
  for (std::size_t i = 0; i < 4; ++i) put_u32(out, 92 + 4 * i, layout.masks[i]);
  put_u32(out, 108, caps_texture | (mip_flags ? caps_complex | caps_mipmap : 0));
  if (layout.dxgi) {
    put_u32(out, 128, layout.dxgi);
    put_u32(out, 132, dimension_texture2d);
    put_u32(out, 140, 1);  // array size
  }

  const BlockSettings settings{options.metric, options.weight_by_alpha, options.compressor, options.bc7_quality};
  for (const kyr_core::Surface& level : chain) {
    std::vector<std::uint8_t> bytes;
    if (level.is_empty()) {
      // Nothing to store for a picture without pixels.
    } else if (layout.block) {
      bytes = compress_blocks(rgba_bytes(level), level.width(), level.height(), *layout.block, settings);
    } else {
      bytes = pixel_level(level, options.format, layout.unit);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // Short chains are padded to the container's length; where the minimum
  // level size makes the rule come out shorter than the levels themselves,
  // every level is kept whole rather than cut.
  if (out.size() < header + data_length) out.resize(header + data_length);
  return out;
}

}  // namespace kyr_io
