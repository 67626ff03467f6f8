/*
 * Decodes block-compressed texture data by letting a Vulkan driver do it, giving reference pixels
 * as floats. A process-wide decoder is opened on first use: it loads the Vulkan library at run
 * time, picks a device that supports BC formats and keeps one graphics queue. A decode call then
 * uploads the blocks into an image, blits that image into a float one, which makes the driver
 * decode, and copies the result back to host memory. Calls take turns on a mutex, and what each
 * creates is released when it returns. Without the Vulkan headers a stub takes its place that
 * offers no decoder.
 */
#include "vulkan_reference.hpp"

#if __has_include(<vulkan/vulkan.h>)
#define VK_NO_PROTOTYPES
#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "kyr_core/leak_suppressions.hpp"

namespace kyr_io::test {

// The entry points looked up through the instance, declared and loaded from
// this one list.
#define KYR_VK_INSTANCE_FUNCTIONS(X)          \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkGetPhysicalDeviceFeatures)              \
  X(vkGetPhysicalDeviceFormatProperties)      \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkCreateDevice)                           \
  X(vkDestroyDevice)                          \
  X(vkDestroyInstance)                        \
  X(vkGetDeviceQueue)                         \
  X(vkCreateBuffer)                           \
  X(vkDestroyBuffer)                          \
  X(vkCreateImage)                            \
  X(vkDestroyImage)                           \
  X(vkGetBufferMemoryRequirements)            \
  X(vkGetImageMemoryRequirements)             \
  X(vkAllocateMemory)                         \
  X(vkFreeMemory)                             \
  X(vkBindBufferMemory)                       \
  X(vkBindImageMemory)                        \
  X(vkMapMemory)                              \
  X(vkUnmapMemory)                            \
  X(vkCreateCommandPool)                      \
  X(vkDestroyCommandPool)                     \
  X(vkAllocateCommandBuffers)                 \
  X(vkBeginCommandBuffer)                     \
  X(vkEndCommandBuffer)                       \
  X(vkCmdPipelineBarrier)                     \
  X(vkCmdCopyBufferToImage)                   \
  X(vkCmdCopyImageToBuffer)                   \
  X(vkCmdBlitImage)                           \
  X(vkQueueSubmit)                            \
  X(vkQueueWaitIdle)

// What outlives a single decode call: the open device and its function pointers. open_device fills
// it from top to bottom, and a half-filled one can still be destroyed, since the handles start out
// null.
struct VulkanBlockDecoder::State {
  void* library = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  // Used twice: to create the queue and, in decode, the command pool. They must agree, as a
  // command buffer may only be submitted to a queue of its pool's family.
  std::uint32_t queue_family = 0;
  // Read once from the chosen device; Scratch::memory_type searches it for each allocation.
  VkPhysicalDeviceMemoryProperties memory{};
  // Held for the whole of a decode call, because Vulkan leaves it to the caller to keep two
  // threads off one queue.
  std::mutex mutex;

  // These two stand outside the list because they are needed before there is an instance: the
  // first comes from dlsym, the second from the first with a null instance.
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  PFN_vkCreateInstance vkCreateInstance = nullptr;
// Each member bears the name of the function it points to, so a call reads as
// s.vkCreateBuffer(...). With VK_NO_PROTOTYPES the header declares no function of that name.
#define KYR_VK_FN(name) PFN_##name name = nullptr;
  KYR_VK_INSTANCE_FUNCTIONS(KYR_VK_FN)
#undef KYR_VK_FN

  State() = default;
  // A copy would destroy the same device and instance a second time.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The device's worker threads are joined here. Left running into the exit,
  // the leak checker met them and died reading their thread-local storage.
  // The loader stays open: the drivers it would unload keep bytes that the
  // leak checker must still be able to name.
  ~State() {
    // The device goes before the instance it came from. Either is null when open_device gave up
    // early, and then its destroy function may not have been loaded either.
    if (device) vkDestroyDevice(device, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
  }
};

namespace {

// Four 32-bit floats, 16 bytes a pixel: the layout decode returns, so the readback needs no
// conversion.
constexpr VkFormat float_rgba = VK_FORMAT_R32G32B32A32_SFLOAT;

// Everything a decode call creates, released in reverse order.
struct Scratch {
  explicit Scratch(VulkanBlockDecoder::State& state) : s(state) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // A reference, so the State must outlive this object; decode's does, being owned by the decoder.
  VulkanBlockDecoder::State& s;
  VkBuffer upload = VK_NULL_HANDLE, readback = VK_NULL_HANDLE;
  VkImage source = VK_NULL_HANDLE, target = VK_NULL_HANDLE;
  // Owns every allocation made by allocate, whether or not binding it succeeded afterwards.
  std::vector<VkDeviceMemory> memories;
  VkCommandPool pool = VK_NULL_HANDLE;

  ~Scratch() {
    // The pool takes its command buffer with it, so nothing recorded still refers to the buffers
    // and images destroyed next. Memory is freed last, once nothing bound to it is left. A call
    // that stopped halfway leaves later handles null, and these are skipped.
    if (pool) s.vkDestroyCommandPool(s.device, pool, nullptr);
    if (upload) s.vkDestroyBuffer(s.device, upload, nullptr);
    if (readback) s.vkDestroyBuffer(s.device, readback, nullptr);
    if (source) s.vkDestroyImage(s.device, source, nullptr);
    if (target) s.vkDestroyImage(s.device, target, nullptr);
    for (VkDeviceMemory m : memories) s.vkFreeMemory(s.device, m, nullptr);
  }

  // Finds the first memory type that the resource allows and that has all the wanted properties.
  // Bit i of `bits` stands for type i: with bits 0b0110, type 0 is passed over whatever its
  // properties, and type 2 is returned if type 1 lacks one of them.
  std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted) const {
    for (std::uint32_t i = 0; i < s.memory.memoryTypeCount; ++i) {
      if ((bits >> i & 1) && (s.memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    return std::nullopt;
  }

  // Gives a null handle both when no type fits and when the allocation fails, so callers test one
  // thing. Callers must not free the result: `memories` does.
  VkDeviceMemory allocate(VkMemoryRequirements req, VkMemoryPropertyFlags wanted) {
    const auto type = memory_type(req.memoryTypeBits, wanted);
    if (!type) return VK_NULL_HANDLE;
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = req.size;
    info.memoryTypeIndex = *type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (s.vkAllocateMemory(s.device, &info, nullptr, &memory) != VK_SUCCESS) return VK_NULL_HANDLE;
    memories.push_back(memory);
    return memory;
  }

  // Writes the buffer into the caller's variable, which must be a member of this Scratch for the
  // destructor to release it even when a later step here fails. The memory is returned because the
  // caller has to map it.
  VkDeviceMemory make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    if (s.vkCreateBuffer(s.device, &info, nullptr, &buffer) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkMemoryRequirements req;
    s.vkGetBufferMemoryRequirements(s.device, buffer, &req);
    // Host-visible so that it can be mapped, coherent so that decode needs no flush after writing
    // or invalidate before reading.
    VkDeviceMemory memory = allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (memory && s.vkBindBufferMemory(s.device, buffer, memory, 0) != VK_SUCCESS) return VK_NULL_HANDLE;
    return memory;
  }

  bool make_image(VkFormat format, std::uint32_t width, std::uint32_t height, VkImage& image) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // One usage for both images: each is written by one transfer and read by the next.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (s.vkCreateImage(s.device, &info, nullptr, &image) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    s.vkGetImageMemoryRequirements(s.device, image, &req);
    VkDeviceMemory memory = allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local memory is a preference only. Asking for no properties accepts any type the
    // image allows.
    if (!memory) memory = allocate(req, 0);
    return memory && s.vkBindImageMemory(s.device, image, memory, 0) == VK_SUCCESS;
  }
};

// Moves an image to another layout and makes the next transfer wait for the writes of the one
// before. Both sides name the transfer stage, which covers copies and blits alike. Coming from
// VK_IMAGE_LAYOUT_UNDEFINED drops the old contents, so that is only for an image about to be
// overwritten whole.
void barrier(VulkanBlockDecoder::State& s, VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  s.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         1, &b);
}

// Returns a State ready for decode, or null with the reason in `why_not` when that is given. On
// failure the unique_ptr destroys the State, and with it whatever had been opened so far.
std::unique_ptr<VulkanBlockDecoder::State> open_device(std::string* why_not) {
  auto s = std::make_unique<VulkanBlockDecoder::State>();
  const auto fail = [&](const char* reason) -> std::unique_ptr<VulkanBlockDecoder::State> {
    if (why_not) *why_not = reason;
    return nullptr;
  };
  s->library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!s->library) return fail("the Vulkan loader is not installed");
  s->vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(s->library, "vkGetInstanceProcAddr"));
  if (!s->vkGetInstanceProcAddr) return fail("the Vulkan loader has no vkGetInstanceProcAddr");
  s->vkCreateInstance = reinterpret_cast<PFN_vkCreateInstance>(s->vkGetInstanceProcAddr(nullptr, "vkCreateInstance"));
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instance_info{};
  instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_info.pApplicationInfo = &app;
  if (!s->vkCreateInstance || s->vkCreateInstance(&instance_info, nullptr, &s->instance) != VK_SUCCESS) {
    return fail("no Vulkan instance could be created");
  }
  kyr_core::keep_drivers_loaded("libvulkan_");
// Needs the instance created above: these functions are looked up through it, by the member's own
// name turned into a string.
#define KYR_VK_LOAD(name) s->name = reinterpret_cast<PFN_##name>(s->vkGetInstanceProcAddr(s->instance, #name));
  KYR_VK_INSTANCE_FUNCTIONS(KYR_VK_LOAD)
#undef KYR_VK_LOAD

  std::uint32_t count = 0;
  // Asked twice, as Vulkan's listing calls work: first for the count alone, then to fill an array
  // of that size. The queue families below are read the same way.
  s->vkEnumeratePhysicalDevices(s->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  s->vkEnumeratePhysicalDevices(s->instance, &count, devices.data());
  // The CPU device first: it is the one every machine of the project has.
  for (int pass = 0; pass < 2 && !s->physical; ++pass) {
    for (VkPhysicalDevice d : devices) {
      VkPhysicalDeviceProperties props;
      s->vkGetPhysicalDeviceProperties(d, &props);
      VkPhysicalDeviceFeatures features;
      s->vkGetPhysicalDeviceFeatures(d, &features);
      // Holds in both passes: a device without BC support is no use, CPU or not.
      if (!features.textureCompressionBC) continue;
      // Only the first pass insists on a CPU device. With a GPU listed before a CPU device, the
      // CPU one is chosen; with the GPU alone, the second pass takes it.
      if (pass == 0 && props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
      s->physical = d;
      break;
    }
  }
  if (!s->physical) return fail("no Vulkan device samples BC formats");
  s->vkGetPhysicalDeviceMemoryProperties(s->physical, &s->memory);

  std::uint32_t families = 0;
  s->vkGetPhysicalDeviceQueueFamilyProperties(s->physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> family_props(families);
  s->vkGetPhysicalDeviceQueueFamilyProperties(s->physical, &families, family_props.data());
  bool found = false;
  for (std::uint32_t i = 0; i < families && !found; ++i) {
    // Vulkan allows vkCmdBlitImage only on a graphics queue, so a compute or transfer family will
    // not do.
    if (family_props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      s->queue_family = i;
      found = true;
    }
  }
  if (!found) return fail("the Vulkan device has no graphics queue for blits");
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = s->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkPhysicalDeviceFeatures enabled{};
  // Support alone is not enough: a feature must also be enabled when the device is created.
  enabled.textureCompressionBC = VK_TRUE;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.pEnabledFeatures = &enabled;
  if (s->vkCreateDevice(s->physical, &device_info, nullptr, &s->device) != VK_SUCCESS) {
    return fail("the Vulkan device could not be opened");
  }
  s->vkGetDeviceQueue(s->device, s->queue_family, 0, &s->queue);
  return s;
}

}  // namespace

// Defined here, where State is a complete type and its destructor can run.
VulkanBlockDecoder::~VulkanBlockDecoder() { delete state_; }

// Opens the device on the first call and hands out the same decoder, or the same null, from then
// on. A failure is not tried again: its reason is kept and repeated to each caller that asks. The
// caller does not own the pointer.
VulkanBlockDecoder* VulkanBlockDecoder::get(std::string* why_not) {
  static std::string reason;
  // Destroyed at exit, before the leak check.
  static const std::unique_ptr<VulkanBlockDecoder> decoder = []() -> std::unique_ptr<VulkanBlockDecoder> {
    auto state = open_device(&reason);
    if (!state) return nullptr;
    // Ownership passes to the decoder, whose destructor deletes the State.
    return std::make_unique<VulkanBlockDecoder>(state.release());
  }();
  if (!decoder && why_not) *why_not = reason;
  return decoder.get();
}

// `format` is the number of a VkFormat. The result holds four floats a pixel, row by row, and is
// empty when the device cannot blit the format or a checked step fails. `blocks` must cover the
// whole picture with partial blocks counted as whole: in 4 × 4 blocks, 10 × 6 pixels take 3 × 2 =
// 6 of them.
std::optional<std::vector<float>> VulkanBlockDecoder::decode(std::uint32_t format, std::span<const std::uint8_t> blocks,
                                                             std::uint32_t width, std::uint32_t height) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const VkFormat source_format = static_cast<VkFormat>(format);
  VkFormatProperties props;
  s.vkGetPhysicalDeviceFormatProperties(s.physical, source_format, &props);
  // The optimal-tiling features are the ones that count, since make_image creates its images with
  // that tiling.
  if (!(props.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) return std::nullopt;
  s.vkGetPhysicalDeviceFormatProperties(s.physical, float_rgba, &props);
  if (!(props.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT)) return std::nullopt;

  // Declared after the lock, so it is destroyed before the lock is let go, on every return below.
  Scratch scratch(s);
  // 16 bytes a pixel, widened before multiplying so that the product is not cut to 32 bits: 8 × 4
  // pixels give 512 bytes, the 128 floats of `out`.
  const VkDeviceSize out_size = VkDeviceSize{width} * height * 16;
  VkDeviceMemory upload_memory = scratch.make_buffer(blocks.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, scratch.upload);
  VkDeviceMemory readback_memory = scratch.make_buffer(out_size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, scratch.readback);
  if (!upload_memory || !readback_memory) return std::nullopt;
  if (!scratch.make_image(source_format, width, height, scratch.source) ||
      !scratch.make_image(float_rgba, width, height, scratch.target)) {
    return std::nullopt;
  }
  void* mapped = nullptr;
  if (s.vkMapMemory(s.device, upload_memory, 0, blocks.size(), 0, &mapped) != VK_SUCCESS) return std::nullopt;
  std::memcpy(mapped, blocks.data(), blocks.size());
  s.vkUnmapMemory(s.device, upload_memory);

  VkCommandPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool_info.queueFamilyIndex = s.queue_family;
  if (s.vkCreateCommandPool(s.device, &pool_info, nullptr, &scratch.pool) != VK_SUCCESS) return std::nullopt;
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = scratch.pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (s.vkAllocateCommandBuffers(s.device, &alloc, &cmd) != VK_SUCCESS) return std::nullopt;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  s.vkBeginCommandBuffer(cmd, &begin);

  // The upload overwrites the whole image, so its undefined first contents may be dropped.
  barrier(s, cmd, scratch.source, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy upload{};
  // The row length and image height left at zero tell Vulkan that the blocks lie tightly packed
  // for the given extent.
  upload.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  upload.imageExtent = {width, height, 1};
  s.vkCmdCopyBufferToImage(cmd, scratch.upload, scratch.source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &upload);
  // The blit must not read the blocks before the copy has written them.
  barrier(s, cmd, scratch.source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  barrier(s, cmd, scratch.target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Corner 0 of each box stays at the origin. Source and target boxes are equal, so nothing is
  // scaled, and with the nearest filter each pixel is taken alone, without mixing in its
  // neighbours.
  blit.srcOffsets[1] = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
  blit.dstSubresource = blit.srcSubresource;
  blit.dstOffsets[1] = blit.srcOffsets[1];
  // Here the decoding happens: a blit converts between formats, which a plain image copy does not.
  s.vkCmdBlitImage(cmd, scratch.source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, scratch.target,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
  barrier(s, cmd, scratch.target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy readback{};
  readback.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  readback.imageExtent = {width, height, 1};
  s.vkCmdCopyImageToBuffer(cmd, scratch.target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, scratch.readback, 1, &readback);
  s.vkEndCommandBuffer(cmd);

  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  if (s.vkQueueSubmit(s.queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS) return std::nullopt;
  // Stands in for a fence. Until the queue is idle the readback buffer is not filled, and the
  // objects in `scratch` must not be destroyed.
  if (s.vkQueueWaitIdle(s.queue) != VK_SUCCESS) return std::nullopt;

  // Four floats a pixel, the same number of bytes as out_size, which the copy below relies on.
  std::vector<float> out(static_cast<std::size_t>(width) * height * 4);
  if (s.vkMapMemory(s.device, readback_memory, 0, out_size, 0, &mapped) != VK_SUCCESS) return std::nullopt;
  std::memcpy(out.data(), mapped, out_size);
  s.vkUnmapMemory(s.device, readback_memory);
  return out;
}

}  // namespace kyr_io::test

#else

namespace kyr_io::test {

// Holds nothing, but gives the class's nested type a definition in this build too.
struct VulkanBlockDecoder::State {};

VulkanBlockDecoder::~VulkanBlockDecoder() = default;

// With null the only answer, callers have to do without a reference here, and can report the
// reason given.
VulkanBlockDecoder* VulkanBlockDecoder::get(std::string* why_not) {
  if (why_not) *why_not = "the Vulkan headers were not there at build time";
  return nullptr;
}

// There to satisfy the linker; get hands out no decoder to call it on.
std::optional<std::vector<float>> VulkanBlockDecoder::decode(std::uint32_t, std::span<const std::uint8_t>,
                                                             std::uint32_t, std::uint32_t) {
  return std::nullopt;
}

}  // namespace kyr_io::test

#endif
