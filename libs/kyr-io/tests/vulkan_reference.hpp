#pragma once
// An independent block decoder for the tests: a Vulkan device (Mesa's
// lavapipe on a machine without a GPU) samples block-compressed images while
// it blits them into a plain image. The Vulkan loader is opened at run time,
// so the tests build without it and skip where it is missing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kyr_io::test {

class VulkanBlockDecoder {
 public:
  // The shared decoder, or nothing (with the reason in `why_not`) when no
  // device here can blit from block-compressed images.
  static VulkanBlockDecoder* get(std::string* why_not);

  // Decodes width × height texels of blocks in the Vulkan format `format`
  // (a VkFormat number) by a nearest-neighbour blit into a 32-bit float RGBA
  // image; returns the floats, four per texel, rows top to bottom, or nothing
  // when the device refuses.
  std::optional<std::vector<float>> decode(std::uint32_t format, std::span<const std::uint8_t> blocks,
                                           std::uint32_t width, std::uint32_t height);

  struct State;
  explicit VulkanBlockDecoder(State* state) : state_(state) {}
  ~VulkanBlockDecoder();
  VulkanBlockDecoder(const VulkanBlockDecoder&) = delete;
  VulkanBlockDecoder& operator=(const VulkanBlockDecoder&) = delete;

 private:
  State* state_;
};

}  // namespace kyr_io::test
