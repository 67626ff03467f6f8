// A Vulkan buffer of ours, created on the plugin device and never destroyed,
// must show in the sanitizer build's leak report: what the report leaves out
// for the drivers may not hide it. With `--destroy` the buffer is destroyed
// and the report must stay empty, so that the first run's report is the
// buffer and not the driver. Exits 77 where no Vulkan device opens.

#include <cstdio>
#include <cstring>
#include <thread>

#include "vulkan_device.hpp"

namespace {

// On a thread of its own, so that no stale copy of the handle stays on a
// stack the leak check reads.
bool make_buffer(const kyr_plugins::VulkanDevice& vk, bool destroy) {
  bool made = false;
  std::thread([&] {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 4096;
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    made = vkCreateBuffer(vk.device, &info, nullptr, &buffer) == VK_SUCCESS;
    if (made && destroy) vkDestroyBuffer(vk.device, buffer, nullptr);
  }).join();
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  const bool destroy = argc > 1 && std::strcmp(argv[1], "--destroy") == 0;
  auto gpu = kyr_plugins::open_plugin_device(kyr_plugins::GpuEnvironment::from_process());
  if (!gpu) {
    std::fprintf(stderr, "%s\n", gpu.error().c_str());
    return 77;
  }
  if (!make_buffer(*(*gpu)->vulkan(), destroy)) {
    std::fprintf(stderr, "the buffer could not be created\n");
    return 1;
  }
  std::printf("buffer %s\n", destroy ? "destroyed" : "left undestroyed");
  return 0;
}
