#pragma once
// What a PluginPipeline holds on the device.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kyr_plugins/pipeline.hpp"

namespace kyr_plugins {

struct PluginPipeline::Objects {
  Objects() = default;
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
  ~Objects();

  VkDevice device = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// The shader as SPIR-V for Vulkan 1.1, or the compiler's messages.
std::expected<std::vector<std::uint32_t>, std::string> compile_to_spirv(const GpuShaderSource& shader);

}  // namespace kyr_plugins
