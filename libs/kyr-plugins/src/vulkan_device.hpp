#pragma once
// Our small layer over Vulkan for the plugin runtime: the device record behind
// a PluginGpu, buffers, labels and result texts. Only the runtime's sources
// include it, so the Vulkan headers stay out of the public ones.

#include <sys/types.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_plugins/gpu.hpp"

namespace kyr_plugins {

struct VulkanDevice {
  VulkanDevice() = default;
  VulkanDevice(const VulkanDevice&) = delete;
  VulkanDevice& operator=(const VulkanDevice&) = delete;
  ~VulkanDevice();

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
  // Vulkan wants submissions to one queue serialised.
  std::mutex queue_lock;
  // The threads the driver started for this device: their processor time in
  // a device turn is the turn holder's plugin work.
  std::vector<pid_t> driver_threads;

  void label(VkObjectType type, std::uint64_t handle, const char* name) const;

  // Work still running on the device after its run stopped waiting for it:
  // `holds` keeps what it uses (its buffers, its pipeline) until `fence`
  // signals. Released in that order, and always before the device closes.
  void keep_until_done(VkFence fence, std::shared_ptr<const void> holds);
  // Releases the kept work whose fence has signalled, after waiting for each
  // at most `wait`; true when none is left.
  bool release_finished(std::chrono::nanoseconds wait);
  bool has_unfinished();

 private:
  struct Unfinished {
    VkFence fence;
    std::shared_ptr<const void> holds;
  };
  std::mutex unfinished_lock_;
  std::vector<Unfinished> unfinished_;
};

// "VK_ERROR_OUT_OF_DEVICE_MEMORY" and so on; "Out of Memory" for both
// out-of-memory results, the way errors are shown to plugin authors.
std::string vk_error_text(VkResult result);
bool is_out_of_memory(VkResult result);

// The environment the opening reads; tests pass their own.
struct GpuEnvironment {
  std::optional<std::string> backend;  // BRELVA_GPU_BACKEND
  bool fallback = false;               // BRELVA_GPU_FALLBACK present
  static GpuEnvironment from_process();
};

// Opens a device: picks the adapter the environment asks for (or the first
// that qualifies), creates the device, its compute queue and command pool,
// and returns the PluginGpu; otherwise the message "no GPU adapter: …" or
// "could not open the GPU: …".
std::expected<SharedPluginGpu, std::string> open_plugin_device(const GpuEnvironment& env);

// The slot logic, apart from the process-wide instance so that tests can give
// it an opener of their own.
class PluginGpuSlot {
 public:
  using Opener = std::function<std::expected<SharedPluginGpu, std::string>()>;

  std::expected<SharedPluginGpu, std::string> get(const Opener& open);
  // Marks gpu lost; when it still runs work it keeps, the slot keeps it too,
  // apart from its device, until that work has ended and is released (at a
  // later get or at close).
  void discard(const SharedPluginGpu& gpu);
  std::optional<std::string> failure();
  // Opens nothing more, waits for the plugin runs under way, and releases the
  // work that devices kept and that has ended; the compiles and the kept work
  // still running are left running, or waited for and then released.
  void close(AbandonedWork abandoned);
  // Whether a device still runs work that its run gave up on.
  bool has_unfinished();

  static PluginGpuSlot& global();

 private:
  // Drops the discarded devices whose kept work has all been released, after
  // waiting for each at most `wait`.
  void release_retired(std::chrono::nanoseconds wait);

  std::mutex lock_;
  SharedPluginGpu ready_;
  std::vector<SharedPluginGpu> retired_;
  std::optional<std::string> failed_;
  bool closed_ = false;
};

// A buffer with its own memory, mapped for its whole life when host-visible.
class GpuBuffer {
 public:
  GpuBuffer() = default;
  GpuBuffer(GpuBuffer&& other) noexcept { *this = std::move(other); }
  GpuBuffer& operator=(GpuBuffer&& other) noexcept;
  ~GpuBuffer() { reset(); }

  // host_visible: coherent memory the host writes and reads in place.
  static std::expected<GpuBuffer, VkResult> create(const VulkanDevice& device, std::uint64_t size,
                                                   VkBufferUsageFlags usage, bool host_visible, const char* label);

  VkBuffer handle() const { return buffer_; }
  std::uint64_t size() const { return size_; }
  std::byte* mapped() const { return mapped_; }
  void reset();

 private:
  const VulkanDevice* device_ = nullptr;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  std::uint64_t size_ = 0;
  std::byte* mapped_ = nullptr;
};

}  // namespace kyr_plugins
