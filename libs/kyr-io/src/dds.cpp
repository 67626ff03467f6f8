// The DDS container and the DDS reader. The reader keeps the top mipmap level
// of the first face, array layer or depth slice; every size is computed in 64
// bits and checked against the file before anything is allocated.

#include "dds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "bcn.hpp"
#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_io {

namespace dds {

// Accepts the range 0 to 115 plus two small groups above it. Passing here does not mean the format
// can be sized or decoded: 0 and 103, for example, are known, yet dxgi_sizing has no grid for them
// and dxgi_decoding refuses them.
bool dxgi::is_known(std::uint32_t format) {
  return format <= 115 || (format >= 130 && format <= 132) || format == 189 || format == 190;
}

namespace {

// Indexed by the numeric value of D3dFormat in d3d_format_name, so the order must follow the
// enumeration exactly. An enumerator added or moved there needs the same change here, or error
// messages name the wrong format.
constexpr std::string_view d3d_names[] = {
    "DXT1",        "DXT2",          "DXT3",         "DXT4",         "DXT5",        "A8R8G8B8",      "X8R8G8B8",
    "A8B8G8R8",    "X8B8G8R8",      "R8G8B8",       "A1R5G5B5",     "R5G6B5",      "A4R4G4B4",      "G16R16",
    "A2B10G10R10", "A8",            "A2R10G10B10",  "X1R5G5B5",     "X4R4G4B4",    "A8R3G3B2",      "A8L8",
    "L16",         "L8",            "A4L4",         "R8G8_B8G8",    "G8R8_G8B8",   "A16B16G16R16",  "Q16W16V16U16",
    "R16F",        "G16R16F",       "A16B16G16R16F", "R32F",        "G32R32F",     "A32B32G32R32F", "UYVY",
    "YUY2",        "CXV8U8",
};

// One uncompressed format as the header describes it: bits per pixel and the bits that hold each
// channel. A mask of 0 means the channel is absent. The luminance formats (L8, L16, A8L8, A4L4)
// keep their value in the red mask.
struct MaskedFormat {
  D3dFormat format;
  std::uint32_t bits, r, g, b, a;
};
// Serves two lookups: legacy_format searches it by bit count and masks, d3d_sizing by format. No
// two rows share the same bit count and masks, so the order of the rows does not affect the
// result; a new row must keep it that way.
constexpr MaskedFormat masked_formats[] = {
    {D3dFormat::A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF'0000, 0xFF00'0000},
    {D3dFormat::G16R16, 32, 0xFFFF, 0xFFFF'0000, 0, 0},
    {D3dFormat::A2B10G10R10, 32, 0x3FF, 0xF'FC00, 0x3FF0'0000, 0xC000'0000},
    {D3dFormat::A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3dFormat::R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3dFormat::A8, 8, 0, 0, 0, 0xFF},
    {D3dFormat::A8R8G8B8, 32, 0xFF'0000, 0xFF00, 0xFF, 0xFF00'0000},
    {D3dFormat::X8R8G8B8, 32, 0xFF'0000, 0xFF00, 0xFF, 0},
    {D3dFormat::X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF'0000, 0},
    {D3dFormat::A2R10G10B10, 32, 0x3FF0'0000, 0xF'FC00, 0x3FF, 0xC000'0000},
    {D3dFormat::R8G8B8, 24, 0xFF'0000, 0xFF00, 0xFF, 0},
    {D3dFormat::X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3dFormat::A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3dFormat::X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0},
    {D3dFormat::A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {D3dFormat::A8L8, 16, 0xFF, 0, 0, 0xFF00},
    {D3dFormat::L16, 16, 0xFFFF, 0, 0, 0},
    {D3dFormat::L8, 8, 0xFF, 0, 0, 0},
    {D3dFormat::A4L4, 8, 0xF, 0, 0, 0xF0},
};

// Pairs the header's FourCC field, read as a little-endian number, with the format it names.
struct FourccFormat {
  std::uint32_t code;
  D3dFormat format;
};
// The FourCC field does not always hold letters: the last rows are plain numbers stored in the
// same field and compared as they are. "DX10" must stay out of this table, because legacy_format
// is asked before the DX10 header and a match would hide it.
constexpr FourccFormat fourcc_formats[] = {
    {fourcc("DXT1"), D3dFormat::Dxt1},
    {fourcc("DXT2"), D3dFormat::Dxt2},
    {fourcc("DXT3"), D3dFormat::Dxt3},
    {fourcc("DXT4"), D3dFormat::Dxt4},
    {fourcc("DXT5"), D3dFormat::Dxt5},
    {fourcc("RGBG"), D3dFormat::R8G8_B8G8},
    {fourcc("GRGB"), D3dFormat::G8R8_G8B8},
    {fourcc("UYVY"), D3dFormat::Uyvy},
    {fourcc("YUY2"), D3dFormat::Yuy2},
    {36, D3dFormat::A16B16G16R16},
    {110, D3dFormat::Q16W16V16U16},
    {111, D3dFormat::R16F},
    {112, D3dFormat::G16R16F},
    {113, D3dFormat::A16B16G16R16F},
    {114, D3dFormat::R32F},
    {115, D3dFormat::G32R32F},
    {116, D3dFormat::A32B32G32R32F},
    {117, D3dFormat::Cxv8U8},
};

// The texel grid of a format: blocks of block_w × block_h texels of `bits` bits.
struct Sizing {
  // With bits left at 0 a level comes out as zero bytes, so a usable grid must set it.
  std::uint32_t block_w = 1, block_h = 1, bits = 0;
};

// The switch answers for the formats recognised by FourCC; those recognised by masks take their
// bit count from masked_formats, so that it is written down once.
Sizing d3d_sizing(D3dFormat format) {
  switch (format) {
    case D3dFormat::Dxt1:
      return {4, 4, 64};
    case D3dFormat::Dxt2:
    case D3dFormat::Dxt3:
    case D3dFormat::Dxt4:
    case D3dFormat::Dxt5:
      return {4, 4, 128};
    case D3dFormat::R8G8_B8G8:
    case D3dFormat::G8R8_G8B8:
    case D3dFormat::Uyvy:
    case D3dFormat::Yuy2:
      return {2, 1, 32};
    case D3dFormat::A16B16G16R16:
    case D3dFormat::Q16W16V16U16:
    case D3dFormat::A16B16G16R16F:
    case D3dFormat::G32R32F:
      return {1, 1, 64};
    case D3dFormat::A32B32G32R32F:
      return {1, 1, 128};
    case D3dFormat::R16F:
    case D3dFormat::Cxv8U8:
      return {1, 1, 16};
    case D3dFormat::G16R16F:
    case D3dFormat::R32F:
      return {1, 1, 32};
    default:
      break;
  }
  for (const MaskedFormat& m : masked_formats) {
    if (m.format == format) return {1, 1, m.bits};
  }
  // Reached only by a format in neither the switch nor the table. Its 0 bits would make each level
  // empty and let array_layer_size accept a file without pixel data, so a new enumerator needs an
  // entry in one of the two.
  return {};
}

// The grid of a DXGI format; planar and unknown formats have none.
std::optional<Sizing> dxgi_sizing(std::uint32_t f) {
  // The ranges follow the numbering of DXGI_FORMAT, where formats of the same size mostly stand
  // together. Bits are per block, not per pixel: 64 for a 4 × 4 block is half a byte a pixel.
  if (f >= 1 && f <= 4) return Sizing{1, 1, 128};
  if (f >= 5 && f <= 8) return Sizing{1, 1, 96};
  if (f >= 9 && f <= 22) return Sizing{1, 1, 64};
  if (f >= 23 && f <= 47) return Sizing{1, 1, 32};
  if (f >= 48 && f <= 59) return Sizing{1, 1, 16};
  if (f >= 60 && f <= 65) return Sizing{1, 1, 8};
  // One bit per pixel, the case for which level_size rounds a row up to whole bytes: 9 pixels take
  // 2 bytes.
  if (f == 66) return Sizing{1, 1, 1};
  if (f == 67) return Sizing{1, 1, 32};
  // Two neighbouring pixels share one 32-bit unit, so an odd width is rounded up: 5 pixels take 3
  // units, 12 bytes.
  if (f == 68 || f == 69 || f == 107) return Sizing{2, 1, 32};
  if (f >= 70 && f <= 72) return Sizing{4, 4, 64};
  if (f >= 73 && f <= 78) return Sizing{4, 4, 128};
  if (f >= 79 && f <= 81) return Sizing{4, 4, 64};
  if (f >= 82 && f <= 84) return Sizing{4, 4, 128};
  if (f >= 85 && f <= 86) return Sizing{1, 1, 16};
  if (f >= 87 && f <= 93) return Sizing{1, 1, 32};
  if (f >= 94 && f <= 99) return Sizing{4, 4, 128};
  if (f == 100 || f == 101) return Sizing{1, 1, 32};
  if (f == 102) return Sizing{1, 1, 64};
  if (f == 108 || f == 109) return Sizing{2, 1, 64};
  if (f >= 111 && f <= 113) return Sizing{1, 1, 8};
  if (f == 114 || f == 115) return Sizing{1, 1, 16};
  // Not an error yet: array_layer_size then falls back on the pitch, linear size or bit count of
  // the header.
  return std::nullopt;
}

// FourCCs outside the Direct3D list that name block formats.
std::optional<Sizing> fourcc_sizing(std::uint32_t code) {
  // The signed variants (BC4S, BC5S) get a size here although fourcc_decoding has no decoder for
  // them, so a complete file fails there as an unsupported pixel format rather than here.
  if (code == fourcc("ATI1") || code == fourcc("BC4U") || code == fourcc("BC4S")) return Sizing{4, 4, 64};
  if (code == fourcc("ATI2") || code == fourcc("BC5U") || code == fourcc("BC5S")) return Sizing{4, 4, 128};
  return std::nullopt;
}

// On overflow the result sticks at the largest 64-bit value instead of wrapping round. A wrapped
// size could come out small and pass the bounds check in array_layer; a saturated one is refused
// there as out of bounds.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}

// The side of a mipmap level, never below 1: a side of 5 gives 5, 2, 1, 1. Shifting a 32-bit value
// by 32 or more is undefined in C++, hence the separate answer for those levels.
std::uint32_t halved(std::uint32_t side, std::uint32_t level) { return level >= 32 ? 1 : std::max(side >> level, 1u); }

// Partial blocks count as whole ones: a 5 × 5 picture in 4 × 4 blocks of 64 bits has 2 blocks
// across and 2 down, so 16 bytes a row and 32 in total. The row product needs no saturation even
// with a bit count taken straight from the header, as a width and a bit count below 2^32 multiply
// to less than 2^64.
std::uint64_t level_size(const Sizing& s, std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
  const std::uint64_t across = (std::uint64_t{width} + s.block_w - 1) / s.block_w;
  const std::uint64_t down = (std::uint64_t{height} + s.block_h - 1) / s.block_h;
  const std::uint64_t row = (across * s.bits + 7) / 8;
  return saturating_mul(saturating_mul(row, down), depth);
}

DdsError error(DdsError::Kind kind, std::string_view text = {}) { return DdsError{kind, std::string(text), {}}; }

}  // namespace

// Valid for the named enumerators only; the index is not checked.
std::string_view d3d_format_name(D3dFormat format) { return d3d_names[static_cast<std::size_t>(format)]; }

// The FourCC flag decides alone which table is searched: when it is set, the masks are not tried
// even if the code is unknown. Otherwise the bit count and all four masks must match exactly,
// while the other flags are ignored. An empty result leaves the caller to try the DX10 header or
// the bare FourCC.
std::optional<D3dFormat> legacy_format(const PixelFormat& pf) {
  if (pf.flags & pf_fourcc) {
    for (const FourccFormat& f : fourcc_formats) {
      if (f.code == pf.fourcc) return f.format;
    }
    return std::nullopt;
  }
  for (const MaskedFormat& m : masked_formats) {
    if (m.bits == pf.rgb_bit_count && m.r == pf.r_mask && m.g == pf.g_mask && m.b == pf.b_mask && m.a == pf.a_mask) {
      return m.format;
    }
  }
  return std::nullopt;
}

// Offsets count from the start of the file, so each is 4 more than its place in the header because
// of the magic. The returned data is a view into `bytes`, which must outlive the container.
std::expected<Container, DdsError> read_container(std::span<const std::uint8_t> bytes) {
  // Must come first: the reads below reach up to byte 128, the end of the plain header.
  if (bytes.size() < data_offset) return std::unexpected(error(DdsError::Kind::ShortFile));
  if (read_le32(bytes, 0) != magic) return std::unexpected(error(DdsError::Kind::BadMagic));
  const auto word = [&](std::size_t at) { return read_le32(bytes, at); };
  if (word(4) != header_size) return std::unexpected(error(DdsError::Kind::InvalidField, "Header struct size"));
  if (word(76) != pixel_format_size) {
    return std::unexpected(error(DdsError::Kind::InvalidField, "Pixel format struct size"));
  }
  Container c;
  Header& h = c.header;
  h.flags = word(8);
  h.height = word(12);
  h.width = word(16);
  h.pitch_or_linear_size = word(20);
  h.depth = word(24);
  h.mip_map_count = word(28);
  h.pixel_format = {word(80), word(84), word(88), word(92), word(96), word(100), word(104)};
  h.caps = word(108);
  h.caps2 = word(112);
  h.caps3 = word(116);
  h.caps4 = word(120);
  std::size_t offset = data_offset;
  // Both the flag and the code are required; without the flag the FourCC field is ignored and the
  // data begins right after the plain header.
  if ((h.pixel_format.flags & pf_fourcc) && h.pixel_format.fourcc == fourcc("DX10")) {
    // The file may have passed the first length check and still lack the 20 bytes of the
    // extension, which are read next.
    if (bytes.size() < dx10_data_offset) return std::unexpected(error(DdsError::Kind::ShortFile));
    const Dx10Header dx10{word(128), word(132), word(136), word(140), word(144)};
    if (!dxgi::is_known(dx10.dxgi_format)) return std::unexpected(error(DdsError::Kind::InvalidField, "dxgi_format"));
    if (dx10.resource_dimension >= 5) {
      return std::unexpected(error(DdsError::Kind::InvalidField, "resource_dimension"));
    }
    if (dx10.misc_flags2 >= 5) {
      return std::unexpected(error(DdsError::Kind::InvalidField, "alpha mode (misc_flags2)"));
    }
    h.dx10 = dx10;
    offset = dx10_data_offset;
  }
  // The length check made for this offset keeps subspan in range; a file that ends with its
  // headers gives empty data.
  c.data = bytes.subspan(offset);
  return c;
}

// Works from the header alone, so the result is a claim that array_layer still has to hold against
// the data. It finds the texel grid, adds up the mipmap chain of one face, and multiplies by the
// number of faces.
std::expected<std::uint64_t, DdsError> array_layer_size(const Header& h) {
  std::optional<Sizing> sizing;
  // read_dds picks its decoder in the same order (legacy, DX10, bare FourCC). Keep the two alike,
  // or a picture is measured as one format and decoded as another.
  if (const auto legacy = legacy_format(h.pixel_format)) {
    sizing = d3d_sizing(*legacy);
  } else if (h.dx10) {
    sizing = dxgi_sizing(h.dx10->dxgi_format);
  } else if (h.pixel_format.flags & pf_fourcc) {
    sizing = fourcc_sizing(h.pixel_format.fourcc);
  }

  // The depth field counts only for a volume texture; elsewhere it may hold anything and is taken
  // as 1.
  const bool volume = (h.caps2 & caps2_volume) || (h.dx10 && h.dx10->resource_dimension == dimension_texture3d);
  const std::uint32_t depth = volume ? std::max(h.depth, 1u) : 1;
  std::uint32_t faces = 1;
  // With a DX10 header a cube has six faces. The older caps can list the faces present, one bit
  // for each: 0x0C00 lists two. A cubemap that lists none is taken as complete.
  if (h.dx10 ? (h.dx10->misc_flag & misc_texture_cube) != 0 : (h.caps2 & caps2_cubemap) != 0) {
    const int listed = std::popcount(h.caps2 & caps2_cubemap_faces);
    faces = h.dx10 || listed == 0 ? 6 : static_cast<std::uint32_t>(listed);
  }
  // The count is trusted only when its flag is set, and a flagged count of 0 still means the top
  // level.
  const std::uint32_t levels = (h.flags & flag_mipmap_count) ? std::max(h.mip_map_count, 1u) : 1;

  std::uint64_t total = 0;
  if (sizing) {
    // Past level 32 every side is 1: the rest of a long chain is one size repeated.
    const std::uint32_t walked = std::min(levels, 33u);
    std::uint64_t exact = 0;
    for (std::uint32_t i = 0; i < walked; ++i) {
      // Depth shrinks with the level as well, so each step of a volume holds fewer slices.
      exact = saturating_add(exact, level_size(*sizing, halved(h.width, i), halved(h.height, i), halved(depth, i)));
    }
    const std::uint64_t smallest = level_size(*sizing, 1, 1, 1);
    // The header may claim billions of levels; a multiplication covers them, so the loop stays at
    // 33 rounds at most.
    exact = saturating_add(exact, saturating_mul(levels - walked, smallest));
    // Writers that size each level as a quarter of the one before (never
    // below one block or pixel) give non-square chains another length; a
    // chain complete by either count is accepted.
    std::uint64_t quartered = 0, s = level_size(*sizing, h.width, h.height, depth);
    std::uint32_t i = 0;
    // For 16 × 4 pixels in 64-bit blocks and 5 levels, the exact chain is 32 + 16 + 8 + 8 + 8 = 72
    // bytes, the quartered one 32 + 4 × 8 = 64. Quartering ends the loop after a few dozen rounds
    // at most.
    for (; i < levels && s > smallest; ++i, s = std::max(s / 4, smallest)) quartered = saturating_add(quartered, s);
    quartered = saturating_add(quartered, saturating_mul(levels - i, smallest));
    // For a picture with pixels both counts begin with the full top level, so the smaller one
    // still covers what read_dds decodes.
    total = std::min(exact, quartered);
  } else {
    // A format without a known grid is sized from what the header says of
    // level 0; each further level is a quarter of the one before.
    std::uint64_t level0 = 0;
    // A pitch is the bytes of one row and is multiplied by height and depth; a linear size already
    // covers the whole level. A flagged value of 0 says nothing, so the next source is tried.
    if ((h.flags & flag_pitch) && h.pitch_or_linear_size) {
      level0 = saturating_mul(std::uint64_t{h.pitch_or_linear_size} * h.height, depth);
    } else if ((h.flags & flag_linear_size) && h.pitch_or_linear_size) {
      level0 = h.pitch_or_linear_size;
    } else if (h.pixel_format.rgb_bit_count) {
      level0 = level_size({1, 1, h.pixel_format.rgb_bit_count}, h.width, h.height, depth);
    } else {
      return std::unexpected(error(DdsError::Kind::UnsupportedFormat));
    }
    std::uint64_t s = level0;
    std::uint32_t i = 0;
    // A level takes at least 1 byte: 64 bytes and 5 levels give 64 + 16 + 4, then 1 + 1, so 86.
    // Once `s` is down to 1 the remaining levels are added in one step.
    for (; i < levels && s > 1; ++i, s /= 4) total = saturating_add(total, s);
    total = saturating_add(total, levels - i);
  }
  return saturating_mul(total, faces);
}

// Layers follow one another without gaps, so layer n starts at n times the layer size.
std::expected<std::span<const std::uint8_t>, DdsError> array_layer(const Container& c, std::uint32_t layer) {
  // A file without the DX10 header has one layer. An array_size of 0 in that header makes every
  // index out of bounds.
  const std::uint32_t layers = c.header.dx10 ? c.header.dx10->array_size : 1;
  if (layer >= layers) return std::unexpected(error(DdsError::Kind::OutOfBounds));
  const auto size = array_layer_size(c.header);
  if (!size) return std::unexpected(size.error());
  const std::uint64_t start = saturating_mul(*size, layer);
  // The start is compared first so that the subtraction cannot go below zero, and subtracting
  // avoids a sum that could overflow. It also makes the casts below lossless.
  if (start > c.data.size() || *size > c.data.size() - start) return std::unexpected(error(DdsError::Kind::OutOfBounds));
  return c.data.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(*size));
}

}  // namespace dds

namespace {

constexpr std::string_view dds_noun = "DDS image";

// How the pixels of the top level are laid out.
enum class PixelLayout : std::uint8_t { Bgra, Bgrx, Rgba, Rgbx, Bgr, A1R5G5B5, R5G6B5, A4R4G4B4 };

// Must agree with the bit count the sizing functions give for the same format, since one measures
// the data and the other steps through it.
std::uint32_t bytes_per_pixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Bgr:
      return 3;
    case PixelLayout::A1R5G5B5:
    case PixelLayout::R5G6B5:
    case PixelLayout::A4R4G4B4:
      return 2;
    default:
      return 4;
  }
}

using Decoding = std::variant<PixelLayout, BlockFormat>;

// Scales 0..31 to 0..255, rounding to nearest by adding half the divisor: 16 gives 4095 / 31 =
// 132, and 31 gives exactly 255.
std::uint8_t widen5(std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 15) / 31); }
std::uint8_t widen6(std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); }

// The result lists blue, green, red, alpha. The byte layouts are named in memory order, whereas
// the 16-bit ones name their channels from the highest bit down in a little-endian word. Layouts
// without alpha come out opaque.
kyr_core::ColorBgra convert_pixel(PixelLayout layout, const std::uint8_t* p) {
  switch (layout) {
    case PixelLayout::Bgra:
      return {p[0], p[1], p[2], p[3]};
    case PixelLayout::Bgrx:
      return {p[0], p[1], p[2], 255};
    case PixelLayout::Rgba:
      return {p[2], p[1], p[0], p[3]};
    case PixelLayout::Rgbx:
      return {p[2], p[1], p[0], 255};
    case PixelLayout::Bgr:
      return {p[0], p[1], p[2], 255};
    case PixelLayout::A1R5G5B5: {
      const std::uint32_t v = p[0] | p[1] << 8;
      // 0xFC00 has the top bit and the five red bits set, so it becomes opaque pure red.
      return {widen5(v & 31), widen5(v >> 5 & 31), widen5(v >> 10 & 31), static_cast<std::uint8_t>(v >> 15 ? 255 : 0)};
    }
    case PixelLayout::R5G6B5: {
      const std::uint32_t v = p[0] | p[1] << 8;
      // Red needs no mask: two bytes make up the value, so nothing lies above its five bits.
      return {widen5(v & 31), widen6(v >> 5 & 63), widen5(v >> 11), 255};
    }
    case PixelLayout::A4R4G4B4: {
      const std::uint32_t v = p[0] | p[1] << 8;
      // Multiplying by 17 repeats the four bits in both halves of the byte: 8 becomes 136 (0x88)
      // and 15 becomes 255.
      return {static_cast<std::uint8_t>((v & 15) * 17), static_cast<std::uint8_t>((v >> 4 & 15) * 17),
              static_cast<std::uint8_t>((v >> 8 & 15) * 17), static_cast<std::uint8_t>((v >> 12) * 17)};
    }
  }
  return {};
}

// Covers fewer formats than legacy_format recognises. An empty result thus means a format known by
// name but not decodable, and read_dds puts that name in its message.
std::optional<Decoding> legacy_decoding(dds::D3dFormat format) {
  using F = dds::D3dFormat;
  switch (format) {
    case F::Dxt1:
      return BlockFormat::Bc1;
    case F::Dxt2:
    case F::Dxt3:
      return BlockFormat::Bc2;
    case F::Dxt4:
    case F::Dxt5:
      return BlockFormat::Bc3;
    case F::A8R8G8B8:
      return PixelLayout::Bgra;
    case F::X8R8G8B8:
      return PixelLayout::Bgrx;
    case F::A8B8G8R8:
      return PixelLayout::Rgba;
    case F::X8B8G8R8:
      return PixelLayout::Rgbx;
    case F::R8G8B8:
      return PixelLayout::Bgr;
    case F::A1R5G5B5:
      return PixelLayout::A1R5G5B5;
    case F::R5G6B5:
      return PixelLayout::R5G6B5;
    case F::A4R4G4B4:
      return PixelLayout::A4R4G4B4;
    default:
      return std::nullopt;
  }
}

// The sRGB and typeless variants share the decoding of the plain ones, so the stored values are
// taken without any conversion between colour spaces.
std::optional<Decoding> dxgi_decoding(std::uint32_t format) {
  namespace d = dds::dxgi;
  switch (format) {
    case d::r8g8b8a8_typeless:
    case d::r8g8b8a8_unorm:
    case d::r8g8b8a8_unorm_srgb:
      return PixelLayout::Rgba;
    case d::b8g8r8a8_unorm:
    case d::b8g8r8a8_typeless:
    case d::b8g8r8a8_unorm_srgb:
      return PixelLayout::Bgra;
    case d::b8g8r8x8_unorm:
    case d::b8g8r8x8_typeless:
    case d::b8g8r8x8_unorm_srgb:
      return PixelLayout::Bgrx;
    case d::b5g6r5_unorm:
      return PixelLayout::R5G6B5;
    case d::b5g5r5a1_unorm:
      return PixelLayout::A1R5G5B5;
    case d::b4g4r4a4_unorm:
      return PixelLayout::A4R4G4B4;
    case d::bc1_typeless:
    case d::bc1_unorm:
    case d::bc1_unorm_srgb:
      return BlockFormat::Bc1;
    case d::bc2_typeless:
    case d::bc2_unorm:
    case d::bc2_unorm_srgb:
      return BlockFormat::Bc2;
    case d::bc3_typeless:
    case d::bc3_unorm:
    case d::bc3_unorm_srgb:
      return BlockFormat::Bc3;
    case d::bc4_typeless:
    case d::bc4_unorm:
      return BlockFormat::Bc4;
    case d::bc5_typeless:
    case d::bc5_unorm:
      return BlockFormat::Bc5;
    // A typeless BC6H does not say whether its values are signed; it is read as unsigned.
    case d::bc6h_typeless:
    case d::bc6h_uf16:
      return BlockFormat::Bc6hUfloat;
    case d::bc6h_sf16:
      return BlockFormat::Bc6hSfloat;
    case d::bc7_typeless:
    case d::bc7_unorm:
    case d::bc7_unorm_srgb:
      return BlockFormat::Bc7;
    // The signed BC4 and BC5 numbers end up here too, although dxgi_sizing knows their size.
    default:
      return std::nullopt;
  }
}

std::optional<Decoding> fourcc_decoding(std::uint32_t code) {
  using dds::fourcc;
  if (code == fourcc("DXT1")) return BlockFormat::Bc1;
  if (code == fourcc("DXT3")) return BlockFormat::Bc2;
  if (code == fourcc("DXT5")) return BlockFormat::Bc3;
  // Besides the ATI names, the unsigned BC4 and BC5 go by the codes that
  // Direct3D's own tools write.
  if (code == fourcc("ATI1") || code == fourcc("BC4U")) return BlockFormat::Bc4;
  if (code == fourcc("ATI2") || code == fourcc("BC5U")) return BlockFormat::Bc5;
  return std::nullopt;
}

// The first width × height packed pixels of the data, which holds at least that many.
kyr_core::Surface convert_packed_pixels(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                                        PixelLayout layout) {
  kyr_core::Surface surface(width, height);
  auto out = surface.pixels_mut();
  const std::uint32_t unit = bytes_per_pixel(layout);
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    // The rows y0 to y1 are walked as one run of pixels, which works because neither side has
    // padding between rows. The products are made in std::size_t, as 32 bits could overflow on a
    // large picture.
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      out[i] = convert_pixel(layout, data.data() + i * unit);
    }
  });
  return surface;
}

}  // namespace

// Parses the headers, cuts out the first array layer, chooses a decoding, then decodes from the
// start of that layer, where the top level of the first face lies. Container faults are reported
// as Dds errors, unsupported formats and pixel faults as damaged files.
std::expected<kyr_doc::Document, ImageFileError> read_dds(Bytes bytes) {
  const auto damaged = [](std::string_view detail) {
    return std::unexpected(ImageFileError::damaged(dds_noun, detail));
  };
  auto container = dds::read_container(bytes);
  if (!container) return std::unexpected(ImageFileError::Dds{std::move(container.error())});
  // The whole layer must be present, smaller mipmap levels and further faces included, even though
  // just the top level is decoded.
  auto layer = dds::array_layer(*container, 0);
  if (!layer) return std::unexpected(ImageFileError::Dds{std::move(layer.error())});
  const dds::Header& header = container->header;
  const std::uint32_t width = header.width, height = header.height;

  std::optional<Decoding> decoding;
  // Once a legacy format is recognised the other two sources are not consulted, even when it
  // cannot be decoded.
  if (const auto legacy = dds::legacy_format(header.pixel_format)) {
    decoding = legacy_decoding(*legacy);
    if (!decoding) return damaged(fmt::format("unsupported format {}", dds::d3d_format_name(*legacy)));
  } else if (header.dx10) {
    decoding = dxgi_decoding(header.dx10->dxgi_format);
  } else if (header.pixel_format.flags & dds::pf_fourcc) {
    decoding = fourcc_decoding(header.pixel_format.fourcc);
  }
  if (!decoding) return damaged("unsupported pixel format");

  // Block formats go to the block decoder, which gets the whole layer and the picture's size; the
  // packed layouts continue below.
  if (const auto* block = std::get_if<BlockFormat>(&*decoding)) {
    auto surface = decode_blocks_to_surface(*layer, width, height, *block);
    if (!surface) return damaged(surface.error());
    return single_image_document(std::move(*surface));
  }
  const PixelLayout layout = std::get<PixelLayout>(*decoding);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Upholds the condition convert_packed_pixels relies on, as it indexes the data unchecked.
  // Dividing the size, rather than multiplying the pixel count by up to 4, keeps huge dimensions
  // from overflowing 64 bits.
  if (layer->size() / bytes_per_pixel(layout) < pixels) return damaged("pixel data too short");
  return single_image_document(convert_packed_pixels(*layer, width, height, layout));
}

}  // namespace kyr_io
