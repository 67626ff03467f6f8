#pragma once
// The one GPU device that every plugin effect of the process runs on: opened on
// first use (or by the prewarm after the first frame), shared by reference
// count, replaced on the next use after it was lost, and never retried once
// opening failed. The device is a Vulkan device; where the machine has no GPU
// the CPU device that Mesa provides is the fallback adapter.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace kyr_plugins {

// What the adapter says about itself. backend and device_type use the names the
// log line shows: "Vulkan"; "DiscreteGpu", "IntegratedGpu", "VirtualGpu",
// "Cpu" or "Other".
struct GpuAdapterInfo {
  std::string name;
  std::string backend;
  std::string device_type;
  std::string driver;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t api_version = 0;
};

// The device limits the tiled runs size their buffers by.
struct GpuLimits {
  std::uint64_t max_storage_buffer_binding_size = 0;
  std::uint64_t max_buffer_size = 0;
  std::uint32_t max_compute_workgroup_count[3] = {0, 0, 0};
};

// The Vulkan objects behind a PluginGpu; only the library's sources see inside.
struct VulkanDevice;

// One opened device. Immutable apart from its lost flag, which only ever goes
// from false to true.
class PluginGpu {
 public:
  // device may be null for a stand-in that runs nothing (tests of the slot).
  PluginGpu(GpuAdapterInfo info, GpuLimits limits, std::unique_ptr<VulkanDevice> device);
  ~PluginGpu();
  PluginGpu(const PluginGpu&) = delete;
  PluginGpu& operator=(const PluginGpu&) = delete;

  const GpuAdapterInfo& adapter_info() const { return info_; }
  const GpuLimits& limits() const { return limits_; }
  bool is_lost() const { return lost_.load(std::memory_order_acquire); }
  // Sets the flag; true when this call was the one that set it.
  bool mark_lost() { return !lost_.exchange(true, std::memory_order_release); }

  VulkanDevice* vulkan() const { return device_.get(); }

 private:
  GpuAdapterInfo info_;
  GpuLimits limits_;
  std::unique_ptr<VulkanDevice> device_;
  std::atomic<bool> lost_{false};
};

using SharedPluginGpu = std::shared_ptr<PluginGpu>;

// The shared device, or why there is none. Holds the slot's lock for the whole
// opening, so concurrent callers wait and get the same device or message.
std::expected<SharedPluginGpu, std::string> plugin_gpu();

// plugin_gpu with its result dropped: opens the device ahead of the first run.
void prewarm_plugin_gpu();

// Work that no run waits for any more: a shader compile, or a dispatch that
// its run gave up on once it had used its budget. Neither can be interrupted,
// and either may go on for minutes. The process's exit tears down the driver's
// compiler, under such work if it still runs.
enum class AbandonedWork {
  // Waits until it has ended, so that the process may end in any way.
  WaitForIt,
  // Leaves it running, and the device it runs on open; the process must then
  // end without the C library's exit: std::_Exit or std::quick_exit, once it
  // has flushed what it writes.
  LeaveIt,
};

// For the end of the process, once nothing starts plugin runs any more: opens
// no device from then on, ends the runs under way and waits for them, and
// releases the GPU work that runs stopped waiting for and that has ended, its
// buffers before its pipeline, while its device lives; abandoned work as asked.
void close_plugin_gpu(AbandonedWork abandoned = AbandonedWork::WaitForIt);

// Whether abandoned work still runs.
bool plugin_work_abandoned();
// Whether close_plugin_gpu has begun: runs under way end as if cancelled.
bool plugin_gpu_closing();

// Marks gpu lost and, when the slot still holds that very object, empties the
// slot so that the next plugin_gpu opens a new device.
void discard_lost_gpu(const SharedPluginGpu& gpu);

// The slot's failure message when opening failed; nothing before the first
// opening and while a device is open. Never opens anything.
std::optional<std::string> plugin_gpu_failure();

// Reports a lost device the way the driver's loss would be reported: one
// warning "plugin GPU device lost ({reason}): {message}" the first time, and
// the flag set.
void on_gpu_device_lost(PluginGpu& gpu, std::string_view reason, std::string_view message);

// An error that no caller was waiting for: logged, nothing else.
void on_uncaptured_gpu_error(std::string_view message);

}  // namespace kyr_plugins
