/*
 * Opens a Vulkan compute device for plugins, shares it through one process-wide slot and takes it
 * down in a fixed order. plugin_gpu asks the slot, which runs open_plugin_device only when it
 * holds no usable device and remembers a failure for good. Work still on the device is parked with
 * keep_until_done, together with the objects it needs, until release_finished sees its fence. A
 * lost device leaves the slot through discard and waits in retired_ while such work remains.
 * Closing raises the closing flag first, then bars new opens, then waits for runs and, if asked,
 * for abandoned work.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "kyr_core/leak_suppressions.hpp"
#include "kyr_core/log.hpp"
#include "kyr_plugins/gpu.hpp"
#include "vulkan_device.hpp"
#include "vulkan_functions.hpp"
#include "work_clock.hpp"

namespace kyr_plugins {
namespace {

constexpr std::string_view log_target = "kyr_plugins::gpu";

// Set once close_plugin_gpu has begun.
std::atomic<bool> closing{false};

std::string_view device_type_name(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return "DiscreteGpu";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return "IntegratedGpu";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return "VirtualGpu";
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return "Cpu";
    default:
      return "Other";
  }
}

// High-performance preference: a discrete GPU first, the CPU device last.
int performance_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return 2;
    case VK_PHYSICAL_DEVICE_TYPE_OTHER:
      return 3;
    default:
      return 4;
  }
}

// Returns the lowest family index that offers compute, or nothing if none does. With family 0
// transfer-only and family 1 graphics plus compute, the result is 1. The first Vulkan call only
// fetches the count that sizes the vector for the second.
std::optional<std::uint32_t> compute_queue_family(VkPhysicalDevice physical) {
  std::uint32_t count = 0;
  vulkan().vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vulkan().vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  for (std::uint32_t i = 0; i < count; ++i)
    if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0 && families[i].queueCount > 0) return i;
  return std::nullopt;
}

struct Adapter {
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
};

// One adapter request: the best device that can run compute shaders with
// robust buffer access, among the CPU devices only when fallback is forced and
// among every other device otherwise.
std::expected<Adapter, std::string> request_adapter(VkInstance instance, bool force_fallback) {
  std::uint32_t count = 0;
  VkResult result = vulkan().vkEnumeratePhysicalDevices(instance, &count, nullptr);
  // Only the count is asked for here, so nothing but VK_SUCCESS will do; the second call below
  // also accepts VK_INCOMPLETE.
  if (result != VK_SUCCESS) return std::unexpected("could not list Vulkan devices: " + vk_error_text(result));
  std::vector<VkPhysicalDevice> devices(count);
  result = vulkan().vkEnumeratePhysicalDevices(instance, &count, devices.data());
  // VK_INCOMPLETE means that more devices exist than the first call counted. The handles written
  // are still valid, so the choice goes on among those.
  if (result != VK_SUCCESS && result != VK_INCOMPLETE)
    return std::unexpected("could not list Vulkan devices: " + vk_error_text(result));
  // The second call may write fewer handles than the first one counted; the resize drops the null
  // entries left at the end.
  devices.resize(count);

  std::optional<Adapter> best;
  // Has no meaning until best is set, which is why the comparison below tests best first.
  int best_rank = 0;
  for (VkPhysicalDevice physical : devices) {
    VkPhysicalDeviceProperties properties;
    vulkan().vkGetPhysicalDeviceProperties(physical, &properties);
    const bool is_cpu = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    if (is_cpu != force_fallback) continue;
    // open_plugin_device calls vkGetPhysicalDeviceProperties2 and reads the maintenance3 limits,
    // both core only from Vulkan 1.1 on.
    if (properties.apiVersion < VK_API_VERSION_1_1) continue;
    VkPhysicalDeviceFeatures features;
    vulkan().vkGetPhysicalDeviceFeatures(physical, &features);
    // open_plugin_device turns this feature on, and vkCreateDevice fails with
    // VK_ERROR_FEATURE_NOT_PRESENT on a device that lacks it.
    if (!features.robustBufferAccess) continue;
    const auto family = compute_queue_family(physical);
    if (!family) continue;
    // A strict comparison keeps the first device among equals. Ranks 1, 0, 0 in listing order
    // select the second device. When fallback is forced every candidate ranks 4, so the first
    // suitable CPU device is taken.
    const int rank = performance_rank(properties.deviceType);
    if (!best || rank < best_rank) {
      best = Adapter{physical, *family};
      best_rank = rank;
    }
  }
  if (best) return *best;
  if (force_fallback) return std::unexpected(fmt::format("no fallback (CPU) Vulkan adapter among {} device(s)", count));
  return std::unexpected(fmt::format("no Vulkan adapter among {} device(s)", count));
}

// Asking for an absent extension would make vkCreateInstance fail, so its presence is checked
// beforehand. A failed query counts as absent, which costs only the debug labels and not the GPU.
bool has_instance_extension(const char* name) {
  std::uint32_t count = 0;
  if (vulkan().vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> extensions(count);
  if (vulkan().vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) != VK_SUCCESS) return false;
  return std::ranges::any_of(extensions,
                             [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

bool is_out_of_memory(VkResult result) {
  // Host and device exhaustion are treated alike, so vk_error_text gives both the same words.
  // GpuBuffer::create also reports a missing memory type this way.
  return result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

std::string vk_error_text(VkResult result) {
  if (is_out_of_memory(result)) return "Out of Memory";
  switch (result) {
    case VK_SUCCESS:
      return "VK_SUCCESS";
    case VK_TIMEOUT:
      return "VK_TIMEOUT";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED:
      return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS:
      return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_FRAGMENTED_POOL:
      return "VK_ERROR_FRAGMENTED_POOL";
    case VK_ERROR_OUT_OF_POOL_MEMORY:
      return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_INVALID_SHADER_NV:
      return "VK_ERROR_INVALID_SHADER_NV";
    default:
      // Codes without a case keep their number, so VK_INCOMPLETE comes out as "VkResult 5".
      return fmt::format("VkResult {}", static_cast<int>(result));
  }
}

// ---------------------------------------------------------------------------
// Device record and buffers

VulkanDevice::~VulkanDevice() {
  // Also runs on a half-opened record when open_plugin_device returns early, so each handle is
  // tested before use.
  if (device != VK_NULL_HANDLE) {
    const VkResult idle = vulkan().vkDeviceWaitIdle(device);
    // A lost device has nothing left to wait for, so that result is not reported. Any other
    // failure is logged and the teardown goes on, since a destructor has no caller to return it
    // to.
    if (idle != VK_SUCCESS && idle != VK_ERROR_DEVICE_LOST)
      on_uncaptured_gpu_error("waiting for the device before closing it: " + vk_error_text(idle));
    // The held objects may own Vulkan handles of this device, so they must go while the device
    // still exists and after it has become idle.
    unfinished_.clear();
    vulkan().vkDestroyDevice(device, nullptr);
  }
  // The instance is the parent of the device and has to be destroyed last.
  if (instance != VK_NULL_HANDLE) vulkan().vkDestroyInstance(instance, nullptr);
}

void VulkanDevice::label(VkObjectType type, std::uint64_t handle, const char* name) const {
  // The function pointer is set only when the debug-utils extension was enabled, so elsewhere
  // labelling does nothing and callers need no test.
  if (set_object_name == nullptr || device == VK_NULL_HANDLE) return;
  VkDebugUtilsObjectNameInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name;
  set_object_name(device, &info);
}

// The hold is type-erased: whatever the running work uses stays alive until release_finished sees
// the fence signalled or the device lost, or until the device record is destroyed.
void VulkanDevice::keep_until_done(VkFence fence, std::shared_ptr<const void> holds) {
  std::lock_guard guard(unfinished_lock_);
  unfinished_.push_back({fence, std::move(holds)});
}

// A wait of zero only polls. The time-out applies to each fence in turn, not to the whole list:
// with three pending fences and a wait of 10 ms the call can take about 30 ms. A negative wait is
// clamped to zero, because the cast to unsigned would turn it into a huge one. Work whose fence
// times out stays listed for a later call.
bool VulkanDevice::release_finished(std::chrono::nanoseconds wait) {
  // Vulkan's "no time-out" is the largest count, which a duration cannot hold.
  const std::uint64_t timeout = wait == std::chrono::nanoseconds::max()
                                    ? UINT64_MAX
                                    : static_cast<std::uint64_t>(std::max<std::int64_t>(wait.count(), 0));
  std::vector<Unfinished> done;
  bool none_left = false;
  {
    std::lock_guard guard(unfinished_lock_);
    std::erase_if(unfinished_, [&](Unfinished& work) {
      const VkResult r = vulkan().vkWaitForFences(device, 1, &work.fence, VK_TRUE, timeout);
      // A lost device signals nothing any more, and runs nothing either.
      if (r != VK_SUCCESS && r != VK_ERROR_DEVICE_LOST) return false;
      done.push_back(std::move(work));
      return true;
    });
    // Taken while the lock is held and kept in a local, because clearing done below may destroy
    // this very object; no member may be touched after that. The answer holds for this moment
    // only, as other work may be added later.
    none_left = unfinished_.empty();
  }
  // Released outside the lock: the last hold of a pipeline may be the last
  // hold of this device's owner too.
  done.clear();
  return none_left;
}

bool VulkanDevice::has_unfinished() {
  std::lock_guard guard(unfinished_lock_);
  return !unfinished_.empty();
}

GpuBuffer& GpuBuffer::operator=(GpuBuffer&& other) noexcept {
  // Without this test a self-move would free the buffer in reset and then keep nothing.
  if (this != &other) {
    reset();
    // Emptying the source makes its own reset return at once, so the handles are freed by one
    // owner only.
    device_ = std::exchange(other.device_, nullptr);
    buffer_ = std::exchange(other.buffer_, VK_NULL_HANDLE);
    memory_ = std::exchange(other.memory_, VK_NULL_HANDLE);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, nullptr);
  }
  return *this;
}

void GpuBuffer::reset() {
  // A null device_ marks an empty or moved-from buffer; since device_ is cleared below, a second
  // reset does nothing.
  if (device_ == nullptr) return;
  if (mapped_ != nullptr) vulkan().vkUnmapMemory(device_->device, memory_);
  if (buffer_ != VK_NULL_HANDLE) vulkan().vkDestroyBuffer(device_->device, buffer_, nullptr);
  if (memory_ != VK_NULL_HANDLE) vulkan().vkFreeMemory(device_->device, memory_, nullptr);
  device_ = nullptr;
  buffer_ = VK_NULL_HANDLE;
  memory_ = VK_NULL_HANDLE;
  size_ = 0;
  mapped_ = nullptr;
}

std::expected<GpuBuffer, VkResult> GpuBuffer::create(const VulkanDevice& device, std::uint64_t size,
                                                     VkBufferUsageFlags usage, bool host_visible, const char* label) {
  GpuBuffer buffer;
  // Set before any handle is created, because reset skips a buffer without a device and would
  // leave the handles of a half-built one behind. The pointer does not own the device, which must
  // outlive the buffer.
  buffer.device_ = &device;
  buffer.size_ = size;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vulkan().vkCreateBuffer(device.device, &info, nullptr, &buffer.buffer_); r != VK_SUCCESS)
    return std::unexpected(r);
  device.label(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(buffer.buffer_), label);

  VkMemoryRequirements requirements;
  vulkan().vkGetBufferMemoryRequirements(device.device, buffer.buffer_, &requirements);
  // Coherent memory lets the host write through the mapping without explicit flushes.
  const VkMemoryPropertyFlags wanted =
      host_visible ? (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                   : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  // Bit i of memoryTypeBits says whether the buffer may live in type i, and the first type that
  // also has all wanted flags wins. With bits 0b0110, type 0 is passed over even if its flags
  // match. Host-visible buffers get no second pass, since they are mapped below and other memory
  // could not be.
  std::optional<std::uint32_t> type;
  for (std::uint32_t i = 0; i < device.memory.memoryTypeCount && !type; ++i)
    if ((requirements.memoryTypeBits & (1u << i)) != 0 &&
        (device.memory.memoryTypes[i].propertyFlags & wanted) == wanted)
      type = i;
  // A device without device-local memory of that kind still runs from any memory.
  for (std::uint32_t i = 0; i < device.memory.memoryTypeCount && !type && !host_visible; ++i)
    if ((requirements.memoryTypeBits & (1u << i)) != 0) type = i;
  if (!type) return std::unexpected(VK_ERROR_OUT_OF_DEVICE_MEMORY);

  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The required size can exceed the requested one through alignment and padding, so the
  // allocation follows the requirements and not size.
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex = *type;
  if (VkResult r = vulkan().vkAllocateMemory(device.device, &allocate, nullptr, &buffer.memory_); r != VK_SUCCESS)
    return std::unexpected(r);
  if (VkResult r = vulkan().vkBindBufferMemory(device.device, buffer.buffer_, buffer.memory_, 0); r != VK_SUCCESS)
    return std::unexpected(r);
  if (host_visible) {
    void* mapped = nullptr;
    if (VkResult r = vulkan().vkMapMemory(device.device, buffer.memory_, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS)
      return std::unexpected(r);
    buffer.mapped_ = static_cast<std::byte*>(mapped);
    // New memory has undefined contents, so a mapped buffer starts as zeros. A device-local buffer
    // is not mapped and gets no initial contents here.
    std::memset(buffer.mapped_, 0, size);
  }
  return buffer;
}

PluginGpu::PluginGpu(GpuAdapterInfo info, GpuLimits limits, std::unique_ptr<VulkanDevice> device)
    : info_(std::move(info)), limits_(limits), device_(std::move(device)) {}

// Defined in this file because deleting through the unique_ptr needs the complete VulkanDevice
// type.
PluginGpu::~PluginGpu() = default;

// ---------------------------------------------------------------------------
// Opening

GpuEnvironment GpuEnvironment::from_process() {
  GpuEnvironment env;
  if (const char* backend = std::getenv("BRELVA_GPU_BACKEND")) env.backend = backend;
  // Presence alone counts: any value turns the fallback on, "0" included.
  env.fallback = std::getenv("BRELVA_GPU_FALLBACK") != nullptr;
  return env;
}

std::expected<SharedPluginGpu, std::string> open_plugin_device(const GpuEnvironment& env) {
  // Vulkan is the only backend here; choosing one of the others alone leaves no
  // adapter. Any other value, like no value, means the platform's default set.
  if (env.backend == "metal" || env.backend == "dx12")
    return std::unexpected(fmt::format("no GPU adapter: the {} backend is not available on this system", *env.backend));

  // The driver's threads are the ones its opening starts; their processor
  // time in a device turn is charged to the turn's holder as plugin work.
  if (const std::string& missing = vulkan().error; !missing.empty())
    return std::unexpected("no GPU adapter: the Vulkan loader could not be loaded: " + missing);
  // Taken before vkCreateInstance, so the comparison after the device is open finds the threads
  // started in between.
  const std::vector<pid_t> threads_before = process_threads();
  // From here on each early return destroys this record, which tears down whatever has been
  // created so far.
  auto device = std::make_unique<VulkanDevice>();
  const bool debug_utils = has_instance_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Brelva plugins";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instance_info{};
  instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_info.pApplicationInfo = &app;
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
  if (debug_utils) {
    instance_info.enabledExtensionCount = 1;
    instance_info.ppEnabledExtensionNames = extensions;
  }
  if (VkResult r = vulkan().vkCreateInstance(&instance_info, nullptr, &device->instance); r != VK_SUCCESS) {
    // The handle is not to be relied on after a failed creation, and the destructor would destroy
    // any value other than null.
    device->instance = VK_NULL_HANDLE;
    return std::unexpected("no GPU adapter: Vulkan is not available: " + vk_error_text(r));
  }
  kyr_core::keep_drivers_loaded("libvulkan_");

  auto adapter = request_adapter(device->instance, env.fallback);
  // A machine with only a CPU device fails the first request, which skips CPU devices, and
  // succeeds here. If both fail, the caller sees the message of this second request. With the
  // fallback forced, the first request was already this one.
  if (!adapter && !env.fallback) adapter = request_adapter(device->instance, true);
  if (!adapter) return std::unexpected("no GPU adapter: " + adapter.error());
  device->physical = adapter->physical;
  device->queue_family = adapter->queue_family;

  VkPhysicalDeviceMaintenance3Properties maintenance3{};
  maintenance3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
  VkPhysicalDeviceProperties2 properties2{};
  properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  // Chaining the structure makes the one query below fill the core properties and the allocation
  // limit together.
  properties2.pNext = &maintenance3;
  vulkan().vkGetPhysicalDeviceProperties2(device->physical, &properties2);
  const VkPhysicalDeviceProperties& properties = properties2.properties;
  vulkan().vkGetPhysicalDeviceMemoryProperties(device->physical, &device->memory);

  GpuLimits limits;
  limits.max_storage_buffer_binding_size = properties.limits.maxStorageBufferRange;
  // One buffer lives in one allocation, so the allocation limit bounds a buffer.
  limits.max_buffer_size = maintenance3.maxMemoryAllocationSize;
  for (int i = 0; i < 3; ++i) limits.max_compute_workgroup_count[i] = properties.limits.maxComputeWorkGroupCount[i];

  GpuAdapterInfo info;
  info.name = properties.deviceName;
  info.backend = "Vulkan";
  info.device_type = std::string(device_type_name(properties.deviceType));
  info.vendor_id = properties.vendorID;
  info.device_id = properties.deviceID;
  info.api_version = properties.apiVersion;
  // The version is one packed integer read with Vulkan's own layout: (24 << 22) | (1 << 12) | 3
  // becomes "24.1.3".
  info.driver =
      fmt::format("{}.{}.{}", VK_API_VERSION_MAJOR(properties.driverVersion),
                  VK_API_VERSION_MINOR(properties.driverVersion), VK_API_VERSION_PATCH(properties.driverVersion));

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = device->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  // Plugin shaders are user code that runs on the host's CPU under the fallback
  // device: every buffer access must stay inside its buffer.
  VkPhysicalDeviceFeatures features{};
  features.robustBufferAccess = VK_TRUE;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.pEnabledFeatures = &features;
  if (VkResult r = vulkan().vkCreateDevice(device->physical, &device_info, nullptr, &device->device); r != VK_SUCCESS) {
    // Same reason as for the instance: the destructor would otherwise wait on and destroy a device
    // that was never made.
    device->device = VK_NULL_HANDLE;
    return std::unexpected("could not open the GPU: " + vk_error_text(r));
  }
  // Index 0 is the one queue requested above. It belongs to the device and is not destroyed
  // separately.
  vulkan().vkGetDeviceQueue(device->device, device->queue_family, 0, &device->queue);
  // Has to come before the first label call, which does nothing while the pointer is null.
  if (debug_utils)
    device->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vulkan().vkGetInstanceProcAddr(device->instance, "vkSetDebugUtilsObjectNameEXT"));
  device->label(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<std::uint64_t>(device->device), "Brelva plugins");
  device->driver_threads = started_threads(threads_before, process_threads());

  // For a process that ends without close_plugin_gpu. Registered after the
  // driver's own exit handlers, so it runs before them; but what the driver's
  // compiler first made during a compile still under way is torn down before
  // it, which is why the program closes the plugin GPU itself.
  static std::once_flag close_at_exit;
  // A lost device can bring control here again, and the once_flag keeps that from registering a
  // second handler. When opened through plugin_gpu, the slot was constructed before this
  // registration, so it is still alive when the handler runs.
  std::call_once(close_at_exit, [] { std::atexit([] { close_plugin_gpu(AbandonedWork::WaitForIt); }); });

  return std::make_shared<PluginGpu>(std::move(info), limits, std::move(device));
}

// ---------------------------------------------------------------------------
// The slot

PluginGpuSlot& PluginGpuSlot::global() {
  static PluginGpuSlot slot;
  return slot;
}

std::expected<SharedPluginGpu, std::string> PluginGpuSlot::get(const Opener& open) {
  // Finished work of retired devices is let go on each request without waiting. It comes before
  // the guard because release_retired takes lock_ itself.
  release_retired(std::chrono::nanoseconds{0});
  // The lock stays held while open runs, so callers arriving together wait and share one device
  // instead of opening several. The opener must therefore not call back into the slot.
  std::lock_guard guard(lock_);
  if (closed_) return std::unexpected(std::string("the plugin GPU is closed"));
  // A failed open is final for this slot: later callers get the stored text at once and the opener
  // is not tried again. A lost device is different and leads to a new open.
  if (failed_) return std::unexpected(*failed_);
  if (ready_) {
    if (!ready_->is_lost()) return ready_;
    kyr_core::log_warn(log_target, "plugin GPU device was lost; creating a new one");
  }
  auto opened = open();
  if (!opened) {
    kyr_core::log_warn(log_target, fmt::format("no GPU for plugins: {}", opened.error()));
    ready_.reset();
    // Copied here, as the return below moves the text out.
    failed_ = opened.error();
    return std::unexpected(std::move(opened.error()));
  }
  const GpuAdapterInfo& info = (*opened)->adapter_info();
  kyr_core::log_info(log_target, fmt::format("plugin GPU: {} ({}, {})", info.name, info.backend, info.device_type));
  ready_ = *opened;
  return ready_;
}

void PluginGpuSlot::discard(const SharedPluginGpu& gpu) {
  if (!gpu) return;
  gpu->mark_lost();
  std::lock_guard guard(lock_);
  // Another caller may already have put a new device in the slot, and that one must stay.
  if (ready_ == gpu) ready_.reset();
  // Without unfinished work the device simply goes with its last holder. Otherwise the list keeps
  // it alive, at most once even if several runs discard it. Entries are added only after vulkan()
  // has proved non-null, which release_retired relies on.
  if (gpu->vulkan() != nullptr && gpu->vulkan()->has_unfinished() && std::ranges::find(retired_, gpu) == retired_.end())
    retired_.push_back(gpu);
}

// Works on a copy so that a long wait does not block the other users of the slot. The local lists
// still hold each device when it is erased, so none is destroyed under lock_. A device retired
// during the wait is not in done and stays for the next call.
void PluginGpuSlot::release_retired(std::chrono::nanoseconds wait) {
  std::vector<SharedPluginGpu> devices;
  {
    std::lock_guard guard(lock_);
    devices = retired_;
  }
  std::vector<SharedPluginGpu> done;
  for (const SharedPluginGpu& gpu : devices)
    if (gpu->vulkan()->release_finished(wait)) done.push_back(gpu);
  {
    std::lock_guard guard(lock_);
    std::erase_if(retired_, [&](const SharedPluginGpu& gpu) { return std::ranges::find(done, gpu) != done.end(); });
  }
}

// May run twice, once from the program and once from the exit handler; the later pass waits again
// for whatever is left. The slot keeps ready_, so closing drains the device without dropping the
// slot's hold on it.
void PluginGpuSlot::close(AbandonedWork abandoned) {
  SharedPluginGpu ready;
  {
    // Released before the waits, because runs that are ending may still need the slot, for example
    // to discard a lost device.
    std::lock_guard guard(lock_);
    closed_ = true;
    ready = ready_;
  }
  // Runs see the closing at their next look and end.
  wait_for_plugin_runs();
  // Zero means that finished work is collected and the rest is left behind, as has_unfinished will
  // then report.
  std::chrono::nanoseconds wait{0};
  if (abandoned == AbandonedWork::WaitForIt) {
    wait_for_plugin_work();
    wait = std::chrono::nanoseconds::max();
  }
  // Comes after the waits for runs, so that work they parked while ending is covered too.
  if (ready && ready->vulkan() != nullptr) ready->vulkan()->release_finished(wait);
  release_retired(wait);
}

bool PluginGpuSlot::has_unfinished() {
  // The device's unfinished_lock_ is taken inside lock_, here and in discard. Code that holds
  // unfinished_lock_ must not call into the slot, or the two locks could deadlock.
  std::lock_guard guard(lock_);
  const auto unfinished = [](const SharedPluginGpu& gpu) {
    return gpu && gpu->vulkan() != nullptr && gpu->vulkan()->has_unfinished();
  };
  return unfinished(ready_) || std::ranges::any_of(retired_, unfinished);
}

std::optional<std::string> PluginGpuSlot::failure() {
  std::lock_guard guard(lock_);
  return failed_;
}

std::expected<SharedPluginGpu, std::string> plugin_gpu() {
  // The lambda runs only when the slot has to open a device, so the environment is read at that
  // point and not on each call.
  return PluginGpuSlot::global().get([] { return open_plugin_device(GpuEnvironment::from_process()); });
}

// The result can be dropped because the slot keeps it: a later plugin_gpu call finds the device
// ready, or gets the failure already logged.
void prewarm_plugin_gpu() { (void)plugin_gpu(); }

bool plugin_gpu_closing() { return closing.load(); }

void close_plugin_gpu(AbandonedWork abandoned) {
  // Must precede the slot's close, which waits for runs to end; they need to see the flag to stop
  // early.
  closing = true;
  PluginGpuSlot::global().close(abandoned);
}

bool plugin_work_abandoned() { return plugin_compiles_running() || PluginGpuSlot::global().has_unfinished(); }

void discard_lost_gpu(const SharedPluginGpu& gpu) { PluginGpuSlot::global().discard(gpu); }

std::optional<std::string> plugin_gpu_failure() { return PluginGpuSlot::global().failure(); }

void on_gpu_device_lost(PluginGpu& gpu, std::string_view reason, std::string_view message) {
  // Only marks the device. Taking it out of the slot is left to discard, or to the next get, which
  // replaces a lost device.
  if (gpu.mark_lost()) kyr_core::log_warn(log_target, fmt::format("plugin GPU device lost ({}): {}", reason, message));
}

void on_uncaptured_gpu_error(std::string_view message) {
  kyr_core::log_error(log_target, fmt::format("plugin GPU error: {}", message));
}

}  // namespace kyr_plugins
