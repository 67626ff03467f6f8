#pragma once
// A compiled plugin taking part in the Effects menu like a built-in effect:
// its parameters in the effect parameter model, and a render that runs it on
// the plugin GPU through a pipeline built once per device.

#include <sys/types.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_effects/external.hpp"
#include "kyr_plugins/check.hpp"
#include "kyr_plugins/pipeline.hpp"
#include "kyr_plugins/tiles.hpp"

namespace kyr_plugins {

// One spec per parameter in manifest order; a choice shares the manifest's
// option list instead of copying its labels.
std::vector<kyr_effects::ParamSpec> plugin_param_specs(std::span<const PluginParam> params);

// The menu group of a plugin category; none for Adjustments.
std::optional<kyr_effects::EffectCategory> effect_category(PluginCategory category);

class PluginEffect final : public kyr_effects::ExternalEffect {
 public:
  // shader, when given, is run instead of the translation of the compiled
  // module (hand-written shaders in tests).
  explicit PluginEffect(std::shared_ptr<const CompiledPlugin> compiled,
                        std::optional<GpuShaderSource> shader = std::nullopt);

  std::vector<kyr_effects::ParamSpec> params() const override { return params_; }
  // run_plugin with the default budgets of RunOptions and adaptive tiles.
  kyr_effects::RenderOutcome render(const kyr_effects::RenderContext& context) const override;
  std::string_view name() const override { return compiled_->manifest.name; }
  std::optional<kyr_effects::EffectCategory> category() const override;
  // The plugin GPU's failure message, if opening it failed; never opens it.
  std::optional<std::string> gpu_error() const override;

  const std::shared_ptr<const CompiledPlugin>& compiled() const { return compiled_; }
  // The pipeline the last render built or reused; null before the first.
  SharedPluginPipeline cached_pipeline() const;
  // Whether the GPU driver is still compiling the shader for a run that gave
  // up waiting for it.
  bool compiling() const;

 private:
  friend kyr_effects::RenderOutcome run_plugin(const PluginEffect& effect, const kyr_effects::RenderContext& context,
                                               const RunOptions& options);

  std::shared_ptr<const CompiledPlugin> compiled_;
  std::optional<GpuShaderSource> shader_;
  std::vector<kyr_effects::ParamSpec> params_;
  // A pipeline being built on a thread of its own, for one device; renders
  // that start while it runs wait for the same build.
  struct PendingBuild {
    PendingBuild(SharedPluginGpu gpu,
                 std::shared_future<std::expected<SharedPluginPipeline, kyr_effects::EffectError>> result)
        : gpu(std::move(gpu)), result(std::move(result)) {}
    SharedPluginGpu gpu;
    std::shared_future<std::expected<SharedPluginPipeline, kyr_effects::EffectError>> result;
    // The building thread's id once it has started, for the processor time it uses.
    mutable std::atomic<pid_t> thread{0};
  };

  // The pipeline of the last device it was built on, and the build under way.
  mutable std::mutex pipeline_lock_;
  mutable SharedPluginPipeline pipeline_;
  mutable std::shared_ptr<const PendingBuild> building_;
};

// Gets the plugin GPU, reuses the cached pipeline while it belongs to that
// very device (or builds a new one off this thread, including the driver's
// machine code, waiting for it at most the options' compile budget), then runs
// the tiles.
kyr_effects::RenderOutcome run_plugin(const PluginEffect& effect, const kyr_effects::RenderContext& context,
                                      const RunOptions& options);

// Builds the effect and puts it into the registry under id, replacing the one
// there (the slot number stays).
void register_plugin_effect(
    std::string_view id, std::shared_ptr<const CompiledPlugin> compiled,
    kyr_effects::ExternalEffectRegistry& registry = kyr_effects::ExternalEffectRegistry::global());

// The compute shader in GLSL 450 that the plugin GPU runs for a compiled
// plugin, labelled with the plugin's id; or why there is none.
std::expected<GpuShaderSource, std::string> plugin_glsl(const CompiledPlugin& compiled);

}  // namespace kyr_plugins
