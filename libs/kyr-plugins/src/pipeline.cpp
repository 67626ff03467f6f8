/*
 * Turns a GLSL compute shader into a Vulkan compute pipeline. The text is compiled to SPIR-V and
 * wrapped in a short-lived shader module; then the descriptor set layout, the pipeline layout and
 * the pipeline are created in that order, since each needs the one before. The lasting handles
 * live in Objects from the moment they are created, so an early return releases whatever exists so
 * far. On success Objects and the GPU reference move together into a shared, const PluginPipeline.
 */
#include <shaderc/shaderc.hpp>

#include <cstdint>
#include <utility>
#include <vector>

#include "kyr_plugins/codegen.hpp"
#include "kyr_plugins/pipeline.hpp"
#include "pipeline_objects.hpp"
#include "vulkan_device.hpp"
#include "vulkan_functions.hpp"

namespace kyr_plugins {
namespace {

// Gives the failures of build one common prefix; the text is copied, so it may come from a
// temporary.
kyr_effects::EffectError rejected(std::string_view text) {
  return kyr_effects::EffectError{std::string("the GPU driver rejected the shader: ") + std::string(text),
                                  std::nullopt};
}

}  // namespace

std::expected<std::vector<std::uint32_t>, std::string> compile_to_spirv(const GpuShaderSource& shader) {
  // One compiler per call: shaderc compilers are not meant to be shared
  // between threads that compile at the same time.
  shaderc::Compiler compiler;
  shaderc::CompileOptions options;
  // Targeting Vulkan 1.1 lets shaderc emit up to SPIR-V 1.3, which the device must accept.
  options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
  options.SetSourceLanguage(shaderc_source_language_glsl);
  // The driver optimises the module itself; spirv-opt would only add time.
  options.SetOptimizationLevel(shaderc_optimization_level_zero);
  // shaderc uses this name as the file name in its error messages, so an unlabelled shader still
  // needs one.
  const std::string name = shader.label.empty() ? std::string("plugin") : shader.label;
  auto result = compiler.CompileGlslToSpv(shader.glsl, shaderc_compute_shader, name.c_str(), "main", options);
  if (result.GetCompilationStatus() != shaderc_compilation_status_success) {
    // shaderc ends its messages with a newline; trimming lets the text sit at the end of the
    // prefixed error.
    std::string message = result.GetErrorMessage();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return std::unexpected(message.empty() ? std::string("the shader did not compile") : message);
  }
  // The result owns its words, so they are copied out before it goes away.
  return std::vector<std::uint32_t>(result.cbegin(), result.cend());
}

// Also runs on half-built objects, hence a check per handle. Destruction reverses the order of
// creation, and the device must still be alive at this point.
PluginPipeline::Objects::~Objects() {
  if (device == VK_NULL_HANDLE) return;
  if (pipeline != VK_NULL_HANDLE) vulkan().vkDestroyPipeline(device, pipeline, nullptr);
  if (layout != VK_NULL_HANDLE) vulkan().vkDestroyPipelineLayout(device, layout, nullptr);
  if (set_layout != VK_NULL_HANDLE) vulkan().vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
}

// Objects stores only a raw device handle and does not own the device, so the GPU reference is
// kept beside it.
PluginPipeline::PluginPipeline(SharedPluginGpu gpu, std::unique_ptr<Objects> objects)
    : gpu_(std::move(gpu)), objects_(std::move(objects)) {}

// Defaulted here, where Objects is a complete type, because unique_ptr needs that to delete it.
PluginPipeline::~PluginPipeline() = default;

std::expected<SharedPluginPipeline, kyr_effects::EffectError> PluginPipeline::build(SharedPluginGpu gpu,
                                                                                    const GpuShaderSource& shader) {
  // A null GPU and a GPU without a device end in the same error.
  VulkanDevice* vk = gpu ? gpu->vulkan() : nullptr;
  if (vk == nullptr) return std::unexpected(rejected("the plugin GPU has no device"));

  auto spirv = compile_to_spirv(shader);
  if (!spirv) return std::unexpected(rejected(spirv.error()));

  auto objects = std::make_unique<Objects>();
  // Set before any handle is created: with a null device the destructor returns at once and would
  // leak them.
  objects->device = vk->device;

  VkShaderModuleCreateInfo module_info{};
  module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants the size in bytes, not words: 300 words give 1200.
  module_info.codeSize = spirv->size() * sizeof(std::uint32_t);
  module_info.pCode = spirv->data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (VkResult r = vulkan().vkCreateShaderModule(vk->device, &module_info, nullptr, &module); r != VK_SUCCESS)
    return std::unexpected(rejected(vk_error_text(r)));
  vk->label(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(module), shader.label.c_str());
  // The pipeline keeps what it needs of the module.
  struct ModuleGuard {
    VkDevice device;
    VkShaderModule module;
    // Runs on every return from here on, success included. Vulkan lets a module be destroyed once
    // pipeline creation has finished.
    ~ModuleGuard() { vulkan().vkDestroyShaderModule(device, module, nullptr); }
  } module_guard{vk->device, module};

  // The array index is the binding number: 0 and 1 are uniform buffers, 2 to 4 storage buffers.
  // The shader's declarations and the descriptor sets bound later must agree with this.
  const VkDescriptorType types[5] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
  // Pins the first and last binding numbers to the ends of the table; a change to the numbers in
  // between must be carried into the table by hand.
  static_assert(kyr_binding_header == 0 && kyr_binding_status == 4);
  VkDescriptorSetLayoutBinding bindings[5]{};
  for (std::uint32_t i = 0; i < 5; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = types[i];
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = 5;
  set_info.pBindings = bindings;
  if (VkResult r = vulkan().vkCreateDescriptorSetLayout(vk->device, &set_info, nullptr, &objects->set_layout);
      r != VK_SUCCESS)
    return std::unexpected(rejected(vk_error_text(r)));
  vk->label(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<std::uint64_t>(objects->set_layout), "plugin");

  VkPipelineLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  // One descriptor set, number 0, and no push constants: all shader inputs and outputs go through
  // the five bindings.
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &objects->set_layout;
  if (VkResult r = vulkan().vkCreatePipelineLayout(vk->device, &layout_info, nullptr, &objects->layout);
      r != VK_SUCCESS)
    return std::unexpected(rejected(vk_error_text(r)));
  vk->label(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(objects->layout), "plugin");

  VkComputePipelineCreateInfo pipeline_info{};
  pipeline_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipeline_info.stage.module = module;
  // Must match the entry point in the SPIR-V; GLSL shaders always start at main.
  pipeline_info.stage.pName = "main";
  pipeline_info.layout = objects->layout;
  if (VkResult r =
          vulkan().vkCreateComputePipelines(vk->device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &objects->pipeline);
      r != VK_SUCCESS) {
    // Leaves the destructor only the two layouts to release.
    objects->pipeline = VK_NULL_HANDLE;
    // Device loss affects more than this pipeline, so it is also reported against the GPU itself.
    // This needs gpu to be still unmoved.
    if (r == VK_ERROR_DEVICE_LOST) on_gpu_device_lost(*gpu, "Unknown", "building a pipeline: VK_ERROR_DEVICE_LOST");
    return std::unexpected(rejected(vk_error_text(r)));
  }
  vk->label(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(objects->pipeline), shader.label.c_str());

  // The moves come last because the steps above still use both; from here the shared pipeline owns
  // the handles.
  return std::make_shared<const PluginPipeline>(std::move(gpu), std::move(objects));
}

}  // namespace kyr_plugins
