#pragma once
// A plugin made runnable on the plugin GPU: its compute pipeline and the
// layout of the five buffers a run binds. Built once per plugin effect and
// device, and shared by the runs that use it.

#include <expected>
#include <memory>
#include <string>

#include "kyr_effects/effect.hpp"
#include "kyr_plugins/gpu.hpp"

namespace kyr_plugins {

// A compute shader in GLSL 450 whose entry point is main, with the prelude's
// five bindings in set 0; label names its module and pipeline (the plugin id).
struct GpuShaderSource {
  std::string label;
  std::string glsl;
};

class PluginPipeline;
using SharedPluginPipeline = std::shared_ptr<const PluginPipeline>;

// Made only by build, always owned by a shared pointer.
class PluginPipeline : public std::enable_shared_from_this<PluginPipeline> {
 public:
  struct Objects;  // the Vulkan objects; only the library's sources see inside

  // Compiles the shader to SPIR-V and builds the pipeline on gpu. Every failure
  // is "the GPU driver rejected the shader: {}" without a location.
  static std::expected<SharedPluginPipeline, kyr_effects::EffectError> build(SharedPluginGpu gpu,
                                                                             const GpuShaderSource& shader);

  PluginPipeline(SharedPluginGpu gpu, std::unique_ptr<Objects> objects);
  ~PluginPipeline();
  PluginPipeline(const PluginPipeline&) = delete;
  PluginPipeline& operator=(const PluginPipeline&) = delete;

  // The device it was built on; runs compare it with the current one by identity.
  const SharedPluginGpu& gpu() const { return gpu_; }
  const Objects& objects() const { return *objects_; }

 private:
  SharedPluginGpu gpu_;
  std::unique_ptr<Objects> objects_;
};

}  // namespace kyr_plugins
