#pragma once
// The Vulkan loader's functions the plugin runtime calls, bound when a plugin
// first opens the GPU: stored plugins are installed after the first frame, so
// no start loads and relocates the loader before it. The library is built
// with VK_NO_PROTOTYPES, so a call that does not go through here is a
// compile error rather than a link against the loader.

#include <vulkan/vulkan.h>

#include <string>

namespace kyr_plugins {

// clang-format off
#define KYR_VULKAN_FUNCTIONS(X) \
  X(vkAllocateCommandBuffers) X(vkAllocateDescriptorSets) X(vkAllocateMemory) X(vkBeginCommandBuffer) \
  X(vkBindBufferMemory) X(vkCmdBindDescriptorSets) X(vkCmdBindPipeline) X(vkCmdCopyBuffer) X(vkCmdDispatch) \
  X(vkCmdFillBuffer) X(vkCmdPipelineBarrier) X(vkCreateBuffer) X(vkCreateCommandPool) \
  X(vkCreateComputePipelines) X(vkCreateDescriptorPool) X(vkCreateDescriptorSetLayout) X(vkCreateDevice) \
  X(vkCreateFence) X(vkCreateInstance) X(vkCreatePipelineLayout) X(vkCreateShaderModule) X(vkDestroyBuffer) \
  X(vkDestroyCommandPool) X(vkDestroyDescriptorPool) X(vkDestroyDescriptorSetLayout) X(vkDestroyDevice) \
  X(vkDestroyFence) X(vkDestroyInstance) X(vkDestroyPipeline) X(vkDestroyPipelineLayout) \
  X(vkDestroyShaderModule) X(vkDeviceWaitIdle) X(vkEndCommandBuffer) X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumeratePhysicalDevices) X(vkFreeMemory) X(vkGetBufferMemoryRequirements) X(vkGetDeviceQueue) \
  X(vkGetInstanceProcAddr) X(vkGetPhysicalDeviceFeatures) X(vkGetPhysicalDeviceMemoryProperties) \
  X(vkGetPhysicalDeviceProperties) X(vkGetPhysicalDeviceProperties2) \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkMapMemory) X(vkQueueSubmit) X(vkResetCommandBuffer) \
  X(vkResetFences) X(vkUnmapMemory) X(vkUpdateDescriptorSets) X(vkWaitForFences)
// clang-format on

struct VulkanFunctions {
#define KYR_VULKAN_POINTER(name) PFN_##name name = nullptr;
  KYR_VULKAN_FUNCTIONS(KYR_VULKAN_POINTER)
#undef KYR_VULKAN_POINTER
  // Why the loader could not be had, in the loader's words; empty when every function is bound.
  std::string error;
};

// Bound at the first call, from any thread.
const VulkanFunctions& vulkan();

}  // namespace kyr_plugins
