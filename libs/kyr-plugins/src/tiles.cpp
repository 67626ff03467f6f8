#include "kyr_plugins/tiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "kyr_core/check.hpp"
#include "kyr_plugins/codegen.hpp"
#include "kyr_plugins/params_uniform.hpp"
#include "pipeline_objects.hpp"
#include "vulkan_device.hpp"
#include "vulkan_functions.hpp"
#include "work_clock.hpp"

namespace kyr_plugins {
namespace {

using kyr_effects::EffectError;
using kyr_effects::RenderContext;
using kyr_effects::RenderOutcome;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t bytes_per_mb = 1048576;
constexpr std::uint32_t status_bytes = 16;
constexpr std::uint32_t global_max_side = 2048;
constexpr std::uint32_t min_side = 16;
// How often a waiting run looks at its cancel flag.
constexpr auto wait_slice = std::chrono::milliseconds(10);

EffectError error(std::string message) { return EffectError{std::move(message), std::nullopt}; }

std::counting_semaphore<max_concurrent_plugin_runs>& run_slots() {
  static std::counting_semaphore<max_concurrent_plugin_runs> slots(max_concurrent_plugin_runs);
  return slots;
}

// Everything a run creates on the device, released in one place.
struct RunObjects {
  explicit RunObjects(VulkanDevice& vk) : vk(vk) {}
  RunObjects(const RunObjects&) = delete;
  RunObjects& operator=(const RunObjects&) = delete;
  ~RunObjects() {
    if (fence != VK_NULL_HANDLE) vulkan().vkDestroyFence(vk.device, fence, nullptr);
    if (command_pool != VK_NULL_HANDLE) vulkan().vkDestroyCommandPool(vk.device, command_pool, nullptr);
    if (descriptor_pool != VK_NULL_HANDLE) vulkan().vkDestroyDescriptorPool(vk.device, descriptor_pool, nullptr);
  }

  VulkanDevice& vk;
  GpuBuffer header, params, src, dst, status, readback;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

// A dispatch that did not stop even after its abort word was raised still
// uses its buffers, its pipeline and the device: the device keeps them until
// the dispatch ends, and the device is then given up, so that the next run
// opens another. The buffers go before the pipeline, both before the device.
void give_up_device(const SharedPluginGpu& gpu, std::unique_ptr<RunObjects> run,
                    std::shared_ptr<const PluginPipeline> pipeline) {
  struct Held {
    std::shared_ptr<const PluginPipeline> pipeline;
    std::unique_ptr<RunObjects> run;
  };
  VulkanDevice& vk = run->vk;
  const VkFence fence = run->fence;
  vk.keep_until_done(fence, std::make_shared<const Held>(Held{std::move(pipeline), std::move(run)}));
  discard_lost_gpu(gpu);
}

std::expected<std::unique_ptr<RunObjects>, VkResult> create_run_objects(VulkanDevice& vk,
                                                                        const PluginPipeline::Objects& pipeline,
                                                                        std::span<const std::byte> params,
                                                                        std::uint64_t src_bytes, std::uint32_t side) {
  auto run = std::make_unique<RunObjects>(vk);
  const std::uint64_t tile_bytes = std::uint64_t{side} * side * 4;
  constexpr VkBufferUsageFlags copy_dst = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  constexpr VkBufferUsageFlags copy_src = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  struct Spec {
    GpuBuffer* buffer;
    std::uint64_t size;
    VkBufferUsageFlags usage;
    bool host_visible;
    const char* label;
  };
  const Spec specs[] = {
      {&run->header, kyr_header::size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | copy_dst, true, "kyr header"},
      {&run->params, params.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true, "params"},
      {&run->src, std::max<std::uint64_t>(4, src_bytes), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | copy_dst, true,
       "kyr src"},
      {&run->dst, tile_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | copy_dst | copy_src, false, "kyr dst"},
      // Host-visible so that the host can raise the abort word while a dispatch runs.
      {&run->status, status_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | copy_dst | copy_src, true, "kyr status"},
      {&run->readback, tile_bytes + status_bytes, copy_dst, true, "kyr readback"},
  };
  for (const Spec& spec : specs) {
    auto buffer = GpuBuffer::create(vk, spec.size, spec.usage, spec.host_visible, spec.label);
    if (!buffer) return std::unexpected(buffer.error());
    *spec.buffer = std::move(*buffer);
  }
  std::memcpy(run->params.mapped(), params.data(), params.size());

  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3}};
  VkDescriptorPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = 2;
  pool_info.pPoolSizes = sizes;
  if (VkResult r = vulkan().vkCreateDescriptorPool(vk.device, &pool_info, nullptr, &run->descriptor_pool);
      r != VK_SUCCESS)
    return std::unexpected(r);
  VkDescriptorSetAllocateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  set_info.descriptorPool = run->descriptor_pool;
  set_info.descriptorSetCount = 1;
  set_info.pSetLayouts = &pipeline.set_layout;
  if (VkResult r = vulkan().vkAllocateDescriptorSets(vk.device, &set_info, &run->set); r != VK_SUCCESS)
    return std::unexpected(r);
  // The set goes with its pool, and the CPU device then loses a set's name:
  // it is left unnamed.

  const GpuBuffer* bound[] = {&run->header, &run->params, &run->src, &run->dst, &run->status};
  VkDescriptorBufferInfo infos[5];
  VkWriteDescriptorSet writes[5]{};
  for (std::uint32_t i = 0; i < 5; ++i) {
    infos[i] = {bound[i]->handle(), 0, VK_WHOLE_SIZE};
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = run->set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = i < 2 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &infos[i];
  }
  vulkan().vkUpdateDescriptorSets(vk.device, 5, writes, 0, nullptr);

  VkCommandPoolCreateInfo command_pool_info{};
  command_pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  command_pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  command_pool_info.queueFamilyIndex = vk.queue_family;
  if (VkResult r = vulkan().vkCreateCommandPool(vk.device, &command_pool_info, nullptr, &run->command_pool);
      r != VK_SUCCESS)
    return std::unexpected(r);
  VkCommandBufferAllocateInfo command_info{};
  command_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  command_info.commandPool = run->command_pool;
  command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  command_info.commandBufferCount = 1;
  if (VkResult r = vulkan().vkAllocateCommandBuffers(vk.device, &command_info, &run->commands); r != VK_SUCCESS)
    return std::unexpected(r);
  vk.label(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<std::uint64_t>(run->commands), "plugin tile");

  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (VkResult r = vulkan().vkCreateFence(vk.device, &fence_info, nullptr, &run->fence); r != VK_SUCCESS)
    return std::unexpected(r);
  return run;
}

VkResult record_tile(const RunObjects& run, const PluginPipeline::Objects& pipeline, std::uint64_t tile_bytes,
                     std::uint32_t groups_x, std::uint32_t groups_y) {
  const VkCommandBuffer cb = run.commands;
  if (VkResult r = vulkan().vkResetCommandBuffer(cb, 0); r != VK_SUCCESS) return r;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = vulkan().vkBeginCommandBuffer(cb, &begin); r != VK_SUCCESS) return r;

  auto barrier = [&](VkPipelineStageFlags from, VkAccessFlags from_access, VkPipelineStageFlags to,
                     VkAccessFlags to_access) {
    VkMemoryBarrier memory{};
    memory.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    memory.srcAccessMask = from_access;
    memory.dstAccessMask = to_access;
    vulkan().vkCmdPipelineBarrier(cb, from, to, 0, 1, &memory, 0, nullptr, 0, nullptr);
  };
  // Pixels that the shader leaves alone come out transparent, never left over
  // from the previous tile.
  vulkan().vkCmdFillBuffer(cb, run.dst.handle(), 0, tile_bytes, 0);
  barrier(VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
          VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_UNIFORM_READ_BIT);
  vulkan().vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
  vulkan().vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &run.set, 0, nullptr);
  vulkan().vkCmdDispatch(cb, groups_x, groups_y, 1);
  barrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_ACCESS_TRANSFER_READ_BIT);
  const VkBufferCopy pixels{0, 0, tile_bytes};
  vulkan().vkCmdCopyBuffer(cb, run.dst.handle(), run.readback.handle(), 1, &pixels);
  const VkBufferCopy status{0, tile_bytes, status_bytes};
  vulkan().vkCmdCopyBuffer(cb, run.status.handle(), run.readback.handle(), 1, &status);
  barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
          VK_ACCESS_HOST_READ_BIT);
  return vulkan().vkEndCommandBuffer(cb);
}

void put_i32x2(std::byte* header, std::uint32_t offset, std::int64_t x, std::int64_t y) {
  const std::int32_t v[2] = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  std::memcpy(header + offset, v, sizeof v);
}

void put_color(std::byte* header, std::uint32_t offset, kyr_core::ColorBgra c) {
  const float v[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
  std::memcpy(header + offset, v, sizeof v);
}

void put_u32(std::byte* header, std::uint32_t offset, std::uint32_t v) { std::memcpy(header + offset, &v, sizeof v); }

std::uint32_t seconds_of(std::chrono::nanoseconds d) {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

VkResult submit(const RunObjects& run) {
  if (VkResult r = vulkan().vkResetFences(run.vk.device, 1, &run.fence); r != VK_SUCCESS) return r;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &run.commands;
  std::lock_guard guard(run.vk.queue_lock);
  return vulkan().vkQueueSubmit(run.vk.queue, 1, &submit, run.fence);
}

// The work the device has done for the calling thread, which holds the
// device turn, since the object was made. The CPU device works on the
// driver's threads, and their processor time in the turn is the same however
// busy the machine is, whatever else stretches the wall clock and whatever
// other plugin work waits for the device; a GPU's work shows in no processor
// time, and there the wall clock is what it took.
class DeviceWork {
 public:
  explicit DeviceWork(const PluginGpu& gpu) : on_host_(gpu.adapter_info().device_type == "Cpu"), start_(Clock::now()) {}

  std::chrono::nanoseconds done() { return on_host_ ? clock_.elapsed() : wall(); }
  std::chrono::nanoseconds wall() const { return Clock::now() - start_; }

 private:
  bool on_host_;
  Clock::time_point start_;
  PluginWorkClock clock_;
};

enum class WaitEnd { Done, Stopped, OverBudget, Hung, Failed };

struct Waited {
  WaitEnd end;
  VkResult result = VK_SUCCESS;
};

// Waits for the run's fence in short slices until it signals, `stop` says so,
// the device has done `budget` of work since `work` began, or the hang guard's
// wall-clock time has passed.
template <typename Stop>
Waited wait_for_fence(const RunObjects& run, DeviceWork& work, std::chrono::nanoseconds budget, Stop stop) {
  const PluginWait waiting;
  for (;;) {
    const VkResult r =
        vulkan().vkWaitForFences(run.vk.device, 1, &run.fence, VK_TRUE,
                                 static_cast<std::uint64_t>(std::chrono::nanoseconds(wait_slice).count()));
    if (r == VK_SUCCESS) return {WaitEnd::Done};
    if (r != VK_TIMEOUT) return {WaitEnd::Failed, r};
    if (stop()) return {WaitEnd::Stopped};
    if (work.done() >= budget) return {WaitEnd::OverBudget};
    if (work.wall() >= plugin_hang_guard) return {WaitEnd::Hung};
  }
}

// Raises the abort word, which every loop tick of the running dispatch reads,
// and waits for the dispatch to end while the device does `grace` of work
// more, or not at all once the plugin GPU is closing. False when it still runs.
bool abort_and_wait(const RunObjects& run, const PluginGpu& gpu, std::chrono::nanoseconds grace) {
  auto* abort_word = reinterpret_cast<std::uint32_t*>(run.status.mapped() + status_abort * 4);
  std::atomic_ref<std::uint32_t>(*abort_word).store(1);
  DeviceWork work(gpu);
  const auto budget = std::max<std::chrono::nanoseconds>(grace, std::chrono::seconds(1));
  return wait_for_fence(run, work, budget, [] { return plugin_gpu_closing(); }).end == WaitEnd::Done;
}

std::uint32_t current_radius(const PluginManifest& manifest, const SampleRadius::Param& param,
                             std::span<const kyr_effects::ParamValue> values) {
  std::int64_t value = kyr_effects::param_int(values, param.index);
  if (param.index < manifest.params.size()) {
    if (const auto* kind = std::get_if<PluginParamKind::Int>(&manifest.params[param.index].kind.value))
      value = std::clamp<std::int64_t>(value, kind->min, kind->max);
  }
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, max_sample_radius));
}

}  // namespace

EffectError gpu_error_message(std::string text) { return error("GPU error: " + text); }

std::uint32_t read_status_word(std::span<const std::byte> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  std::uint32_t word;
  std::memcpy(&word, bytes.data() + offset, 4);
  return word;
}

std::string radius_text(bool tiled, std::uint32_t radius) {
  return tiled ? std::to_string(radius) : std::string("global");
}

RenderOutcome run_plugin_tiles(const PluginPipeline& pipeline, const PluginManifest& manifest,
                               std::array<std::uint32_t, 3> workgroup_size, const RenderContext& context,
                               const RunOptions& options) {
  const std::uint32_t width = context.width;
  const std::uint32_t height = context.height;
  kyr_core::Surface result(width, height);
  if (width == 0 || height == 0) return result;

  const kyr_core::Surface& source = context.source;
  const SharedPluginGpu& gpu = pipeline.gpu();
  VulkanDevice* vk = gpu->vulkan();
  KYR_CHECK(vk != nullptr, "plugin pipeline without a device");
  const std::uint64_t limit = std::min(gpu->limits().max_storage_buffer_binding_size, gpu->limits().max_buffer_size);
  const std::uint64_t source_bytes = std::uint64_t{source.width()} * source.height() * 4;

  const bool global = std::holds_alternative<SampleRadius::Global>(manifest.sample_radius.value);
  std::uint32_t radius = 0;
  std::uint32_t side = global_max_side;
  if (global) {
    if (source_bytes > limit)
      return std::unexpected(
          error(fmt::format("the image ({} MB) is too large for a \"global\" plugin on this GPU (limit {} MB)",
                            source_bytes / bytes_per_mb, limit / bytes_per_mb)));
  } else {
    if (const auto* fixed = std::get_if<SampleRadius::Fixed>(&manifest.sample_radius.value))
      radius = std::min(fixed->radius, max_sample_radius);
    else
      radius = current_radius(manifest, std::get<SampleRadius::Param>(manifest.sample_radius.value), context.values);
    auto fits = [&](std::uint64_t s) {
      return (s + 2 * std::uint64_t{radius}) * (s + 2 * std::uint64_t{radius}) * 4 <= limit;
    };
    side = min_side;
    for (std::uint32_t s : {2048u, 1024u, 512u, 256u, 128u, 64u, 32u}) {
      if (fits(s)) {
        side = s;
        break;
      }
    }
    if (!fits(side))
      return std::unexpected(error(fmt::format("sample_radius {} is too large for this GPU's buffers", radius)));
  }

  const std::vector<std::byte> params = pack_params_uniform(manifest.params, context.values);

  // Bounded concurrency: a run waits for a free place, and gives up waiting when cancelled.
  {
    const PluginWait waiting;
    while (!run_slots().try_acquire_for(wait_slice))
      if (context.cancel.load() || plugin_gpu_closing()) return std::optional<kyr_core::Surface>();
  }
  struct SlotRelease {
    ~SlotRelease() { run_slots().release(); }
  } slot_release;

  const std::uint64_t padded = std::uint64_t{side} + 2 * std::uint64_t{radius};
  const std::uint64_t src_bytes =
      global ? source_bytes : std::min(std::uint64_t{source.width()} * source.height(), padded * padded) * 4;
  auto created = create_run_objects(*vk, pipeline.objects(), params, src_bytes, side);
  if (!created) return std::unexpected(error("could not allocate GPU buffers: " + vk_error_text(created.error())));
  std::unique_ptr<RunObjects> run = std::move(*created);

  if (global) std::memcpy(run->src.mapped(), source.pixels().data(), source_bytes);

  std::uint32_t estimate_w = min_side;
  std::uint32_t estimate_h = min_side;
  if (options.tile_size_override) {
    estimate_w = options.tile_size_override->first == 0 ? 1 : std::min(options.tile_size_override->first, side);
    estimate_h = options.tile_size_override->second == 0 ? 1 : std::min(options.tile_size_override->second, side);
  }
  const std::uint32_t wx = std::max<std::uint32_t>(1, workgroup_size[0]);
  const std::uint32_t wy = std::max<std::uint32_t>(1, workgroup_size[1]);
  const std::int64_t x0 = context.x;
  const std::int64_t y0 = context.y;
  const std::int64_t right = x0 + width;
  const std::int64_t bottom = y0 + height;
  const kyr_core::RectI selection = context.env.selection_bounds;
  const std::uint32_t timeout_s = seconds_of(options.tile_timeout);

  std::int64_t x = x0;
  std::int64_t y = y0;
  std::uint32_t row_height = estimate_h;
  while (y < bottom) {
    if (x == x0) row_height = estimate_h;
    const auto tw = static_cast<std::uint32_t>(std::min<std::int64_t>(estimate_w, right - x));
    const auto th = static_cast<std::uint32_t>(std::min<std::int64_t>(row_height, bottom - y));
    if (context.cancel.load() || plugin_gpu_closing()) return std::optional<kyr_core::Surface>();

    // The source region the shader may read: the tile and the radius around
    // it, cut to the image.
    std::int64_t rx0 = 0, ry0 = 0, rw = source.width(), rh = source.height();
    if (!global) {
      rx0 = std::max<std::int64_t>(x - radius, 0);
      ry0 = std::max<std::int64_t>(y - radius, 0);
      const std::int64_t rx1 = std::min<std::int64_t>(x + tw + radius, source.width());
      const std::int64_t ry1 = std::min<std::int64_t>(y + th + radius, source.height());
      if (rx1 <= rx0 || ry1 <= ry0) {
        rx0 = ry0 = rw = rh = 0;
      } else {
        rw = rx1 - rx0;
        rh = ry1 - ry0;
        std::byte* out = run->src.mapped();
        for (std::int64_t row = 0; row < rh; ++row) {
          const auto line = source.row(static_cast<std::uint32_t>(ry0 + row))
                                .subspan(static_cast<std::size_t>(rx0), static_cast<std::size_t>(rw));
          std::memcpy(out + row * rw * 4, line.data(), line.size_bytes());
        }
      }
    }

    std::byte* header = run->header.mapped();
    put_color(header, kyr_header::primary, context.env.primary);
    put_color(header, kyr_header::secondary, context.env.secondary);
    put_i32x2(header, kyr_header::image_size, source.width(), source.height());
    put_i32x2(header, kyr_header::rect_origin, x0, y0);
    put_i32x2(header, kyr_header::rect_size, width, height);
    put_i32x2(header, kyr_header::tile_origin, x, y);
    put_i32x2(header, kyr_header::tile_size, tw, th);
    put_i32x2(header, kyr_header::selection_origin, selection.x, selection.y);
    put_i32x2(header, kyr_header::selection_size, selection.width, selection.height);
    put_i32x2(header, kyr_header::src_origin, rx0, ry0);
    put_i32x2(header, kyr_header::src_size, rw, rh);
    put_u32(header, kyr_header::primary_packed, context.env.primary.to_u32());
    put_u32(header, kyr_header::secondary_packed, context.env.secondary.to_u32());

    const auto start = Clock::now();
    const std::uint64_t tile_bytes = std::uint64_t{tw} * th * 4;
    if (VkResult r = record_tile(*run, pipeline.objects(), tile_bytes, (tw + wx - 1) / wx, (th + wy - 1) / wy);
        r != VK_SUCCESS)
      return std::unexpected(gpu_error_message(vk_error_text(r)));
    // Until the dispatch has ended or been given up, the device works for this run alone.
    const std::optional<PluginDeviceTurn> turn =
        PluginDeviceTurn::take(vk->driver_threads, [&] { return context.cancel.load() || plugin_gpu_closing(); });
    if (!turn) return std::optional<kyr_core::Surface>();
    DeviceWork work(*gpu);
    if (const VkResult submitted = submit(*run); submitted != VK_SUCCESS) {
      if (submitted == VK_ERROR_DEVICE_LOST) {
        on_gpu_device_lost(*gpu, "Unknown", "submitting a tile: VK_ERROR_DEVICE_LOST");
        discard_lost_gpu(gpu);
      }
      return std::unexpected(gpu_error_message(vk_error_text(submitted)));
    }

    const Waited waited =
        wait_for_fence(*run, work, options.tile_timeout, [&] { return context.cancel.load() || plugin_gpu_closing(); });
    if (waited.end != WaitEnd::Done) {
      if (waited.end == WaitEnd::Failed) {
        if (waited.result == VK_ERROR_DEVICE_LOST)
          on_gpu_device_lost(*gpu, "Unknown", "waiting for a tile: VK_ERROR_DEVICE_LOST");
        give_up_device(gpu, std::move(run), pipeline.shared_from_this());
        return std::unexpected(gpu_error_message(vk_error_text(waited.result)));
      }
      // The dispatch goes on after we stop waiting: stop it before anything it
      // uses is released.
      const bool stopped = abort_and_wait(*run, *gpu, options.tile_timeout);
      if (!stopped) give_up_device(gpu, std::move(run), pipeline.shared_from_this());
      if (waited.end == WaitEnd::Stopped) return std::optional<kyr_core::Surface>();
      discard_lost_gpu(gpu);
      if (waited.end == WaitEnd::Hung)
        return std::unexpected(
            error(fmt::format("the GPU did not finish a tile within {} minutes; it may have hung",
                              std::chrono::duration_cast<std::chrono::minutes>(plugin_hang_guard).count())));
      return std::unexpected(error(
          fmt::format("the GPU did not finish a tile within {} s; the plugin may be too slow or stuck", timeout_s)));
    }
    const double elapsed = std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());

    const std::span<const std::byte> readback(run->readback.mapped(), tile_bytes + status_bytes);
    if (read_status_word(readback, tile_bytes + status_loop_budget * 4) != 0)
      return std::unexpected(error(fmt::format(
          "loop budget exceeded: an invocation ran more than {} loop iterations (is a loop missing its exit "
          "condition?)",
          kyr_loop_budget)));
    if (read_status_word(readback, tile_bytes + status_loop_cut * 4) != 0)
      // A long but finite loop ends here as well as an endless one, so the
      // message names the device's limit rather than guessing at the cause,
      // and the iterations that limit leaves one loop, since a loop takes one
      // pass more than its iterations to find its end.
      return std::unexpected(
          error(fmt::format("loop limit of this device reached: an invocation's loops make at most {} passes together, "
                            "counting the pass that ends each loop (a for loop alone: at most {} iterations), and this "
                            "plugin's loops made more",
                            device_loop_limit, device_loop_limit - 1)));
    if (const std::uint32_t outside = read_status_word(readback, tile_bytes + status_reads_outside * 4); outside != 0)
      return std::unexpected(error(fmt::format(
          "read outside sample_radius: the shader read {} pixel(s) farther from the pixel being written than "
          "`sample_radius` ({}) allows; declare a larger radius or \"global\"",
          outside, radius_text(!global, radius))));

    for (std::uint32_t j = 0; j < th; ++j) {
      auto out = result.row_mut(static_cast<std::uint32_t>(y - y0 + j)).subspan(static_cast<std::size_t>(x - x0), tw);
      std::memcpy(out.data(), readback.data() + std::size_t{j} * tw * 4, std::size_t{tw} * 4);
    }

    if (!options.tile_size_override) {
      // Scaled from the tile that was measured: the tiles of a row keep the
      // row's height, so growing the height estimate with them would let the
      // next row start with tiles far larger than any that was timed.
      const double f = std::clamp(std::sqrt(0.05 / std::max(elapsed, 0.0001)), 0.5, 4.0);
      estimate_w = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(tw * f), min_side, side);
      estimate_h = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(th * f), min_side, side);
    }
    if (x + tw < right) {
      x += tw;
    } else {
      x = x0;
      y += th;
    }
  }
  if (context.cancel.load()) return std::optional<kyr_core::Surface>();
  return result;
}

std::optional<EffectError> compile_on_device(const PluginPipeline& pipeline, std::span<const std::byte> params) {
  VulkanDevice* vk = pipeline.gpu()->vulkan();
  KYR_CHECK(vk != nullptr, "plugin pipeline without a device");
  auto created = create_run_objects(*vk, pipeline.objects(), params, 4, min_side);
  if (!created) return error("could not allocate GPU buffers: " + vk_error_text(created.error()));
  const RunObjects& run = **created;
  if (VkResult r = record_tile(run, pipeline.objects(), 4, 0, 0); r != VK_SUCCESS)
    return gpu_error_message(vk_error_text(r));
  // The machine code is made on the driver's threads, in this thread's turn,
  // so that the compile is charged to whoever waits for it and to no one else.
  const std::optional<PluginDeviceTurn> turn =
      PluginDeviceTurn::take(vk->driver_threads, [] { return plugin_gpu_closing(); });
  if (!turn) return error("the plugin GPU is closing");
  if (VkResult r = submit(run); r != VK_SUCCESS) return gpu_error_message(vk_error_text(r));
  // Nothing stops a driver's compile: whoever waits for this one gives up on
  // it by its own budget, and this thread waits until it ends.
  const PluginWait waiting;
  if (VkResult r = vulkan().vkWaitForFences(vk->device, 1, &run.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
    return gpu_error_message(vk_error_text(r));
  return std::nullopt;
}

}  // namespace kyr_plugins
