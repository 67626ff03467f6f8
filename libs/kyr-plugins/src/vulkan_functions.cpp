#include "vulkan_functions.hpp"

#include "kyr_core/late_library.hpp"

namespace kyr_plugins {

const VulkanFunctions& vulkan() {
  static const VulkanFunctions bound = [] {
    static kyr_core::LateLibrary library("libvulkan.so.1");
    VulkanFunctions f;
#define KYR_VULKAN_BIND(name) library.bind(f.name, #name);
    KYR_VULKAN_FUNCTIONS(KYR_VULKAN_BIND)
#undef KYR_VULKAN_BIND
    if (!library.loaded()) f.error = library.error();
    return f;
  }();
  return bound;
}

}  // namespace kyr_plugins
