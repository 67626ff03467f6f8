#pragma once
// The DDS container: the 124-byte header with its pixel format, the optional
// DX10 extension, the legacy Direct3D formats recognised from the pixel
// format, and the size of one array layer with all its mipmap levels. The
// reader uses it; the constants and the header layout serve the writer too.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "kyr_io/error.hpp"

namespace kyr_io::dds {

// File layout: the magic, the header, then the DX10 header when the FourCC
// says "DX10", then the data.
inline constexpr std::uint32_t magic = 0x2053'4444;  // "DDS "
inline constexpr std::uint32_t header_size = 124;
inline constexpr std::uint32_t pixel_format_size = 32;
inline constexpr std::uint32_t dx10_header_size = 20;
inline constexpr std::size_t data_offset = 4 + header_size;
inline constexpr std::size_t dx10_data_offset = data_offset + dx10_header_size;

// Header flags.
inline constexpr std::uint32_t flag_caps = 0x1, flag_height = 0x2, flag_width = 0x4, flag_pitch = 0x8,
                               flag_pixel_format = 0x1000, flag_mipmap_count = 0x20000,
                               flag_linear_size = 0x80000, flag_depth = 0x80'0000;
// Pixel-format flags.
inline constexpr std::uint32_t pf_alpha_pixels = 0x1, pf_alpha = 0x2, pf_fourcc = 0x4, pf_rgb = 0x40,
                               pf_yuv = 0x200, pf_luminance = 0x2'0000;
// Caps and caps 2.
inline constexpr std::uint32_t caps_complex = 0x8, caps_texture = 0x1000, caps_mipmap = 0x40'0000;
inline constexpr std::uint32_t caps2_cubemap = 0x200, caps2_cubemap_faces = 0xFC00, caps2_volume = 0x20'0000;
// DX10 header: resource dimensions and the cube flag of the misc field.
inline constexpr std::uint32_t dimension_texture2d = 3, dimension_texture3d = 4, misc_texture_cube = 0x4;

// The FourCC of four ASCII characters, as stored little-endian.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
         std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

// DXGI_FORMAT numbers the texture code names.
namespace dxgi {
inline constexpr std::uint32_t r8g8b8a8_typeless = 27, r8g8b8a8_unorm = 28, r8g8b8a8_unorm_srgb = 29;
inline constexpr std::uint32_t bc1_typeless = 70, bc1_unorm = 71, bc1_unorm_srgb = 72;
inline constexpr std::uint32_t bc2_typeless = 73, bc2_unorm = 74, bc2_unorm_srgb = 75;
inline constexpr std::uint32_t bc3_typeless = 76, bc3_unorm = 77, bc3_unorm_srgb = 78;
inline constexpr std::uint32_t bc4_typeless = 79, bc4_unorm = 80, bc4_snorm = 81;
inline constexpr std::uint32_t bc5_typeless = 82, bc5_unorm = 83, bc5_snorm = 84;
inline constexpr std::uint32_t b5g6r5_unorm = 85, b5g5r5a1_unorm = 86, b8g8r8a8_unorm = 87, b8g8r8x8_unorm = 88;
inline constexpr std::uint32_t b8g8r8a8_typeless = 90, b8g8r8a8_unorm_srgb = 91, b8g8r8x8_typeless = 92,
                               b8g8r8x8_unorm_srgb = 93;
inline constexpr std::uint32_t bc6h_typeless = 94, bc6h_uf16 = 95, bc6h_sf16 = 96;
inline constexpr std::uint32_t bc7_typeless = 97, bc7_unorm = 98, bc7_unorm_srgb = 99;
inline constexpr std::uint32_t b4g4r4a4_unorm = 115;
// Whether the number is one of the DXGI_FORMAT enumeration.
bool is_known(std::uint32_t format);
}  // namespace dxgi

struct PixelFormat {
  std::uint32_t flags = 0;
  std::uint32_t fourcc = 0;
  std::uint32_t rgb_bit_count = 0;
  std::uint32_t r_mask = 0, g_mask = 0, b_mask = 0, a_mask = 0;
};

struct Dx10Header {
  std::uint32_t dxgi_format = 0;
  std::uint32_t resource_dimension = 0;
  std::uint32_t misc_flag = 0;
  std::uint32_t array_size = 0;
  std::uint32_t misc_flags2 = 0;
};

struct Header {
  std::uint32_t flags = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t pitch_or_linear_size = 0;
  std::uint32_t depth = 0;
  std::uint32_t mip_map_count = 0;
  PixelFormat pixel_format;
  std::uint32_t caps = 0, caps2 = 0, caps3 = 0, caps4 = 0;
  std::optional<Dx10Header> dx10;
};

// The legacy Direct3D formats a pixel format can name.
enum class D3dFormat : std::uint8_t {
  Dxt1, Dxt2, Dxt3, Dxt4, Dxt5,
  A8R8G8B8, X8R8G8B8, A8B8G8R8, X8B8G8R8, R8G8B8, A1R5G5B5, R5G6B5, A4R4G4B4,
  G16R16, A2B10G10R10, A8, A2R10G10B10, X1R5G5B5, X4R4G4B4, A8R3G3B2, A8L8, L16, L8, A4L4,
  R8G8_B8G8, G8R8_G8B8, A16B16G16R16, Q16W16V16U16, R16F, G16R16F, A16B16G16R16F, R32F, G32R32F,
  A32B32G32R32F, Uyvy, Yuy2, Cxv8U8,
};
std::string_view d3d_format_name(D3dFormat format);
// The legacy format of a pixel format: by FourCC when it has the FourCC flag,
// otherwise by bit count and channel masks.
std::optional<D3dFormat> legacy_format(const PixelFormat& pixel_format);

struct Container {
  Header header;
  // Everything after the headers.
  std::span<const std::uint8_t> data;
};

// Parses the headers; the data is not looked at.
std::expected<Container, DdsError> read_container(std::span<const std::uint8_t> bytes);
// Bytes of one array layer: every face and depth slice of every mipmap level,
// computed in 64 bits (saturating).
std::expected<std::uint64_t, DdsError> array_layer_size(const Header& header);
// The data of array layer `layer`, all of whose bytes must be present.
std::expected<std::span<const std::uint8_t>, DdsError> array_layer(const Container& container, std::uint32_t layer);

}  // namespace kyr_io::dds
