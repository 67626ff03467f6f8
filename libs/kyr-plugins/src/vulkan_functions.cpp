/*
 * Fills one table of Vulkan functions in a static's initialisation, which C++ runs once even when
 * threads race.
 */
#include "vulkan_functions.hpp"

#include "kyr_core/late_library.hpp"

namespace kyr_plugins {

const VulkanFunctions& vulkan() {
  static const VulkanFunctions bound = kyr_core::late_table<VulkanFunctions>(
      "libvulkan.so.1",
      [](kyr_core::LateLibrary& library, VulkanFunctions& table) { KYR_VULKAN_FUNCTIONS(KYR_LATE_BIND) });
  return bound;
}

}  // namespace kyr_plugins
