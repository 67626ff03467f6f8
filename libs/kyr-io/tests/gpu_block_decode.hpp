#pragma once
// An independent decoder of compressed blocks for the tests: a Vulkan device
// (Mesa's CPU device where there is no GPU) blits a block-compressed image
// into an RGBA8 one and reads it back.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kyr_io::test {

// The Vulkan format numbers the tests hand over (UNORM, never sRGB, so the
// device applies no transfer function).
inline constexpr std::uint32_t vk_bc1_rgba_unorm = 133, vk_bc2_unorm = 135, vk_bc3_unorm = 137, vk_bc4_unorm = 139,
                               vk_bc5_unorm = 141, vk_bc7_unorm = 145;

// The r, g, b, a bytes of the blocks of a width × height image (both
// multiples of 4); nothing when no Vulkan device can do it.
std::optional<std::vector<std::uint8_t>> gpu_decode_blocks(std::uint32_t vk_format,
                                                           std::span<const std::uint8_t> blocks, std::uint32_t width,
                                                           std::uint32_t height);

}  // namespace kyr_io::test
