#pragma once
// What a PluginPipeline holds on the device.

#include <vulkan/vulkan.h>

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

}  // namespace kyr_plugins
