#pragma once
// Khronos textures: the KTX2 container (header, level index, data format
// descriptor, key/value and supercompression ranges), the Vulkan format
// numbers both KTX readers convert from, and the KTX 1.1 identifier. The
// writer shares the layout constants.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace kyr_io::ktx2 {

inline constexpr std::array<std::uint8_t, 12> identifier = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32,
                                                            0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::array<std::uint8_t, 12> ktx1_identifier = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                                                 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::size_t header_size = 80;
inline constexpr std::size_t level_index_entry_size = 24;

// supercompressionScheme values.
inline constexpr std::uint32_t scheme_none = 0, scheme_basis_lz = 1, scheme_zstd = 2, scheme_zlib = 3;

// The VkFormat numbers the texture code names.
namespace vk {
inline constexpr std::uint32_t undefined = 0;
inline constexpr std::uint32_t r8_unorm = 9, r8_srgb = 15, r8g8_unorm = 16, r8g8_srgb = 22;
inline constexpr std::uint32_t r8g8b8_unorm = 23, r8g8b8_srgb = 29, b8g8r8_unorm = 30, b8g8r8_srgb = 36;
inline constexpr std::uint32_t r8g8b8a8_unorm = 37, r8g8b8a8_srgb = 43, b8g8r8a8_unorm = 44, b8g8r8a8_srgb = 50;
inline constexpr std::uint32_t a8b8g8r8_unorm_pack32 = 51;
inline constexpr std::uint32_t bc1_rgb_unorm = 131, bc1_rgb_srgb = 132, bc1_rgba_unorm = 133, bc1_rgba_srgb = 134;
inline constexpr std::uint32_t bc2_unorm = 135, bc2_srgb = 136, bc3_unorm = 137, bc3_srgb = 138;
inline constexpr std::uint32_t bc4_unorm = 139, bc4_snorm = 140, bc5_unorm = 141, bc5_snorm = 142;
inline constexpr std::uint32_t bc6h_ufloat = 143, bc6h_sfloat = 144, bc7_unorm = 145, bc7_srgb = 146;
}  // namespace vk

struct Header {
  std::uint32_t vk_format = 0;
  std::uint32_t type_size = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  std::uint32_t pixel_depth = 0;
  std::uint32_t layer_count = 0;
  std::uint32_t face_count = 0;
  std::uint32_t level_count = 0;
  std::uint32_t supercompression_scheme = 0;
  std::uint32_t dfd_byte_offset = 0, dfd_byte_length = 0;
  std::uint32_t kvd_byte_offset = 0, kvd_byte_length = 0;
  std::uint64_t sgd_byte_offset = 0, sgd_byte_length = 0;
};

struct Level {
  std::uint64_t byte_offset = 0;
  std::uint64_t byte_length = 0;
  std::uint64_t uncompressed_byte_length = 0;
};

struct Container {
  Header header;
  // levelCount entries (one when it is 0), level 0 first; every range lies in the file.
  std::vector<Level> levels;
  std::span<const std::uint8_t> dfd;
  std::span<const std::uint8_t> key_values;
};

// Parses and checks the container. Failures are the names "BadMagic",
// "ZeroWidth", "ZeroFaceCount", "InvalidSampleBitLength" and "UnexpectedEnd".
std::expected<Container, std::string_view> read_container(std::span<const std::uint8_t> bytes);

}  // namespace kyr_io::ktx2
