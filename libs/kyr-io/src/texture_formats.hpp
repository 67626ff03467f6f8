#pragma once
// Numbers of the DDS and KTX2 containers that their readers and writers share.

#include <array>
#include <cstdint>

namespace kyr_io::texture {

// DDS: the magic "DDS ", the sizes of the header and its pixel format, and
// the length of everything before the data without and with the DX10 header.
inline constexpr std::array<std::uint8_t, 4> dds_magic{'D', 'D', 'S', ' '};
inline constexpr std::uint32_t dds_header_size = 124;
inline constexpr std::uint32_t dds_pixel_format_size = 32;
inline constexpr std::uint32_t dds_data_offset = 128;
inline constexpr std::uint32_t dds_dx10_data_offset = 148;

// Header flags.
inline constexpr std::uint32_t ddsd_caps = 0x1, ddsd_height = 0x2, ddsd_width = 0x4, ddsd_pitch = 0x8,
                               ddsd_pixel_format = 0x1000, ddsd_mipmap_count = 0x20000, ddsd_linear_size = 0x80000;
// Pixel-format flags.
inline constexpr std::uint32_t ddpf_alpha_pixels = 0x1, ddpf_fourcc = 0x4, ddpf_rgb = 0x40;
// Caps.
inline constexpr std::uint32_t ddscaps_complex = 0x8, ddscaps_texture = 0x1000, ddscaps_mipmap = 0x400000;

constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return std::uint32_t{static_cast<std::uint8_t>(a)} | std::uint32_t{static_cast<std::uint8_t>(b)} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(c)} << 16 | std::uint32_t{static_cast<std::uint8_t>(d)} << 24;
}

// DXGI formats and the 2-D texture dimension of the DX10 header.
inline constexpr std::uint32_t dxgi_bc4_unorm = 80, dxgi_bc5_unorm = 83, dxgi_bc7_unorm = 98;
inline constexpr std::uint32_t dx10_dimension_texture2d = 3;

// KTX2: the file identifier, the header length and the supercompression schemes.
inline constexpr std::array<std::uint8_t, 12> ktx2_identifier{0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32,
                                                              0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint32_t ktx2_header_size = 80;
inline constexpr std::uint32_t ktx2_level_entry_size = 24;
inline constexpr std::uint32_t ktx2_scheme_none = 0, ktx2_scheme_zstd = 2;

// Vulkan format numbers the writer stores.
inline constexpr std::uint32_t vk_r8_unorm = 9, vk_r8g8_unorm = 16, vk_r8g8b8_unorm = 23, vk_r8g8b8_srgb = 29,
                               vk_r8g8b8a8_unorm = 37, vk_r8g8b8a8_srgb = 43, vk_b8g8r8a8_unorm = 44,
                               vk_b8g8r8a8_srgb = 50, vk_bc1_rgba_unorm = 133, vk_bc1_rgba_srgb = 134,
                               vk_bc2_unorm = 135, vk_bc2_srgb = 136, vk_bc3_unorm = 137, vk_bc3_srgb = 138,
                               vk_bc4_unorm = 139, vk_bc5_unorm = 141, vk_bc7_unorm = 145, vk_bc7_srgb = 146;

}  // namespace kyr_io::texture
