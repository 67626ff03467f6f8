/*
 * Decodes block-compressed texture data on a Vulkan device: the blocks go through a host-visible
 * buffer into an image of the compressed format, a blit expands that into an RGBA8 image, and a
 * second host-visible buffer brings the bytes back to the CPU. One call builds its own instance,
 * device and objects, records a single command buffer and waits for it. Objects hand their
 * destruction to a shared clean-up list as soon as they exist, so an early return releases just
 * what was made so far. Failures of the checked steps come back as an empty optional.
 */
#include "gpu_block_decode.hpp"

#include <vulkan/vulkan.h>

#include <cstring>
#include <functional>
#include <vector>

namespace kyr_io::test {

namespace {

// Runs the clean-ups in reverse order of registration.
class Cleanup {
 public:
  // Later Vulkan objects are made from earlier ones: buffers, images and the pool must go before
  // their device, and the device before its instance.
  ~Cleanup() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

// Bit i of bits says whether memory type i may be used; the first allowed type that has every
// requested flag wins. With bits 0b0110, type 0 is passed over and types 1 and 2 are tried in that
// order. Flags of 0 accept the first allowed type.
std::optional<std::uint32_t> memory_type(VkPhysicalDevice gpu, std::uint32_t bits, VkMemoryPropertyFlags flags) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(gpu, &props);
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    if ((bits >> i & 1) && (props.memoryTypes[i].propertyFlags & flags) == flags) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> gpu_decode_blocks(std::uint32_t vk_format,
                                                           std::span<const std::uint8_t> blocks, std::uint32_t width,
                                                           std::uint32_t height) {
  // Declared first and so destroyed last, after the handle variables below are gone. That is why
  // the steps capture handles by value.
  Cleanup cleanup;
  const VkFormat format = static_cast<VkFormat>(vk_format);
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instance_info{};
  instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_info.pApplicationInfo = &app;
  VkInstance instance;
  if (vkCreateInstance(&instance_info, nullptr, &instance) != VK_SUCCESS) return std::nullopt;
  cleanup.add([=] { vkDestroyInstance(instance, nullptr); });

  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> gpus(count);
  vkEnumeratePhysicalDevices(instance, &count, gpus.data());
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  std::uint32_t family = 0;
  for (VkPhysicalDevice candidate : gpus) {
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(candidate, format, &fp);
    // The source image is made with optimal tiling, so the blit feature must hold for that tiling.
    // A device that cannot read the compressed format this way is passed over.
    if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) continue;
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, props.data());
    for (std::uint32_t f = 0; f < families; ++f) {
      // A blit needs a graphics queue, and such a queue can also run the copies.
      if (props[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        gpu = candidate;
        family = f;
        break;
      }
    }
    if (gpu != VK_NULL_HANDLE) break;
  }
  if (gpu == VK_NULL_HANDLE) return std::nullopt;

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  VkDevice device;
  if (vkCreateDevice(gpu, &device_info, nullptr, &device) != VK_SUCCESS) return std::nullopt;
  cleanup.add([=] { vkDestroyDevice(device, nullptr); });
  VkQueue queue;
  vkGetDeviceQueue(device, family, 0, &queue);

  // Makes a buffer and binds memory the CPU can map. Both transfer directions are allowed, so the
  // same code serves the upload and the readback; coherent memory spares the explicit flush and
  // invalidate around mapping.
  const auto make_buffer = [&](VkDeviceSize size, VkBuffer& buffer, VkDeviceMemory& memory) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) return false;
    // Registered before the memory is looked for, so a failure further down still destroys the
    // buffer.
    cleanup.add([=] { vkDestroyBuffer(device, buffer, nullptr); });
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, buffer, &req);
    const auto type = memory_type(gpu, req.memoryTypeBits,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) return false;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) return false;
    cleanup.add([=] { vkFreeMemory(device, memory, nullptr); });
    return vkBindBufferMemory(device, buffer, memory, 0) == VK_SUCCESS;
  };
  const auto make_image = [&](VkFormat image_format, VkImage& image) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = image_format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) return false;
    cleanup.add([=] { vkDestroyImage(device, image, nullptr); });
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, image, &req);
    // The CPU does not map the images, so no property is asked for.
    const auto type = memory_type(gpu, req.memoryTypeBits, 0);
    if (!type) return false;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    VkDeviceMemory memory;
    if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) return false;
    // The memory handle lives on just in this step; the caller gets the image alone.
    cleanup.add([=] { vkFreeMemory(device, memory, nullptr); });
    return vkBindImageMemory(device, image, memory, 0) == VK_SUCCESS;
  };

  VkBuffer upload, readback;
  VkDeviceMemory upload_memory, readback_memory;
  VkImage source, target;
  // Widened before multiplying: 40000 × 40000 × 4 is 6,400,000,000, which would wrap in 32 bits.
  const VkDeviceSize out_size = VkDeviceSize{width} * height * 4;
  if (!make_buffer(blocks.size(), upload, upload_memory) || !make_buffer(out_size, readback, readback_memory) ||
      !make_image(format, source) || !make_image(VK_FORMAT_R8G8B8A8_UNORM, target)) {
    return std::nullopt;
  }
  void* mapped;
  if (vkMapMemory(device, upload_memory, 0, blocks.size(), 0, &mapped) != VK_SUCCESS) return std::nullopt;
  std::memcpy(mapped, blocks.data(), blocks.size());
  vkUnmapMemory(device, upload_memory);

  VkCommandPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool_info.queueFamilyIndex = family;
  VkCommandPool pool;
  if (vkCreateCommandPool(device, &pool_info, nullptr, &pool) != VK_SUCCESS) return std::nullopt;
  // Destroying the pool also frees the command buffer, which therefore has no step of its own.
  cleanup.add([=] { vkDestroyCommandPool(device, pool, nullptr); });
  VkCommandBufferAllocateInfo cb_info{};
  cb_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cb_info.commandPool = pool;
  cb_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cb_info.commandBufferCount = 1;
  VkCommandBuffer cb;
  if (vkAllocateCommandBuffers(device, &cb_info, &cb) != VK_SUCCESS) return std::nullopt;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(cb, &begin);

  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // Makes the next transfer wait for the writes of the one before and moves the image to the
  // layout that step needs. Starting from the undefined layout drops the old contents, which suits
  // a new image about to be overwritten.
  const auto barrier = [&](VkImage image, VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = range;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         1, &b);
  };
  // Row length and image height stay 0, meaning tightly packed. The one region therefore fits both
  // copies: rows of blocks going in, rows of width × 4 bytes coming out.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  barrier(source, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  vkCmdCopyBufferToImage(cb, upload, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  barrier(source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  barrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageBlit blit{};
  blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Corner 0 stays at the origin on both sides. Equal boxes mean no scaling, so the nearest filter
  // takes each texel once, unblended.
  blit.srcOffsets[1] = blit.dstOffsets[1] = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
  vkCmdBlitImage(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                 &blit, VK_FILTER_NEAREST);
  barrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  vkCmdCopyImageToBuffer(cb, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &copy);
  vkEndCommandBuffer(cb);

  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  if (vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS) return std::nullopt;
  // No fence is used: the queue must be idle before the result is mapped and before the clean-ups
  // destroy what the commands use.
  if (vkQueueWaitIdle(queue) != VK_SUCCESS) return std::nullopt;
  if (vkMapMemory(device, readback_memory, 0, out_size, 0, &mapped) != VK_SUCCESS) return std::nullopt;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(out_size));
  std::memcpy(rgba.data(), mapped, rgba.size());
  vkUnmapMemory(device, readback_memory);
  return rgba;
}

}  // namespace kyr_io::test
