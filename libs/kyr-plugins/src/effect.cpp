/*
 * Wraps a compiled plugin as an effect: it converts the parameters and category, builds a GPU
 * pipeline and runs it in tiles. run_plugin reuses the cached pipeline when it belongs to the
 * current GPU; otherwise it starts or joins a build on a detached thread and polls for the result.
 * pipeline_ and building_ are shared between runs under pipeline_lock_. The build thread never
 * touches the effect itself, and a waiting run moves the finished pipeline into the cache.
 */
#include "kyr_plugins/effect.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <variant>

#include "kyr_plugins/params_uniform.hpp"
#include "work_clock.hpp"

namespace kyr_plugins {

using kyr_effects::EffectCategory;
using kyr_effects::EffectError;
using kyr_effects::ParamSpec;
using kyr_effects::RenderContext;
using kyr_effects::RenderOutcome;

std::vector<ParamSpec> plugin_param_specs(std::span<const PluginParam> params) {
  std::vector<ParamSpec> specs;
  specs.reserve(params.size());
  for (const PluginParam& param : params) {
    kyr_effects::ParamKind kind = std::visit(
        [](const auto& k) -> kyr_effects::ParamKind {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, PluginParamKind::Int>) {
            return kyr_effects::IntParam{k.min, k.max, k.default_value};
          } else if constexpr (std::is_same_v<K, PluginParamKind::Double>) {
            return kyr_effects::DoubleParam{k.min, k.max, k.default_value};
          } else if constexpr (std::is_same_v<K, PluginParamKind::Angle>) {
            return kyr_effects::AngleParam{k.min, k.max, k.default_value};
          } else if constexpr (std::is_same_v<K, PluginParamKind::Bool>) {
            return kyr_effects::BoolParam{k.default_value};
          } else if constexpr (std::is_same_v<K, PluginParamKind::Choice>) {
            return kyr_effects::ChoiceParam{kyr_effects::ChoiceOptions(k.options), k.default_index};
          } else if constexpr (std::is_same_v<K, PluginParamKind::Pan>) {
            return kyr_effects::PanParam{k.range};
          } else {
            // Takes whatever kind is not named above, so a kind added to the variant needs its own
            // branch or it turns into a seed.
            return kyr_effects::SeedParam{};
          }
        },
        param.kind.value);
    specs.push_back(ParamSpec{std::move(kind), param.label});
  }
  return specs;
}

// Adjustments has no counterpart among the effect categories and gives an empty result.
std::optional<EffectCategory> effect_category(PluginCategory category) {
  switch (category) {
    case PluginCategory::Adjustments:
      return std::nullopt;
    case PluginCategory::Artistic:
      return EffectCategory::Artistic;
    case PluginCategory::Blurs:
      return EffectCategory::Blurs;
    case PluginCategory::Distort:
      return EffectCategory::Distort;
    case PluginCategory::Noise:
      return EffectCategory::Noise;
    case PluginCategory::Photo:
      return EffectCategory::Photo;
    case PluginCategory::Render:
      return EffectCategory::Render;
    case PluginCategory::Stylize:
      return EffectCategory::Stylize;
  }
  return std::nullopt;
}

// params_ reads the member because the argument has been moved from by then; compiled_ must
// therefore be declared before params_, and must not be null.
PluginEffect::PluginEffect(std::shared_ptr<const CompiledPlugin> compiled, std::optional<GpuShaderSource> shader)
    : compiled_(std::move(compiled)),
      shader_(std::move(shader)),
      params_(plugin_param_specs(compiled_->manifest.params)) {}

RenderOutcome PluginEffect::render(const RenderContext& context) const {
  return run_plugin(*this, context, RunOptions{});
}

std::optional<EffectCategory> PluginEffect::category() const { return effect_category(compiled_->manifest.category); }

std::optional<std::string> PluginEffect::gpu_error() const { return plugin_gpu_failure(); }

// Returns a copy of the shared pointer, so the caller's pipeline outlives a replacement in the
// cache.
SharedPluginPipeline PluginEffect::cached_pipeline() const {
  std::lock_guard guard(pipeline_lock_);
  return pipeline_;
}

bool PluginEffect::compiling() const {
  std::lock_guard guard(pipeline_lock_);
  // A zero wait only asks for the state. A finished build that no run has collected yet does not
  // count as compiling.
  return building_ && building_->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

RenderOutcome run_plugin(const PluginEffect& effect, const RenderContext& context, const RunOptions& options) {
  const PluginWorkThread counted(PluginWorkThread::Kind::Run);
  auto gpu = plugin_gpu();
  if (!gpu)
    return std::unexpected(EffectError{"plugins need a GPU, and none is available: " + gpu.error(), std::nullopt});

  using Built = std::expected<SharedPluginPipeline, EffectError>;
  SharedPluginPipeline pipeline;
  std::shared_ptr<const PluginEffect::PendingBuild> pending;
  {
    std::lock_guard guard(effect.pipeline_lock_);
    // A pipeline belongs to the device it was built on, so a change of GPU leads to a new build.
    if (effect.pipeline_ && effect.pipeline_->gpu() == *gpu) {
      pipeline = effect.pipeline_;
    } else {
      // Runs on the same GPU join the build in progress instead of compiling twice. A build for
      // another GPU is replaced here, but its thread and waiters keep it alive.
      if (!effect.building_ || effect.building_->gpu != *gpu) {
        // The driver's compile cannot be interrupted; it runs on a thread of
        // its own that holds everything it needs, and the waits below end on
        // time whatever it does.
        struct BuildJob {
          std::promise<Built> promise;
          SharedPluginGpu gpu;
          std::shared_ptr<const CompiledPlugin> compiled;
          std::optional<GpuShaderSource> shader;
          std::shared_ptr<const PluginEffect::PendingBuild> building;
        };
        // building stays null at first because the PendingBuild needs the future of the promise
        // inside this job.
        auto job = std::make_unique<BuildJob>(BuildJob{{}, *gpu, effect.compiled_, effect.shader_, nullptr});
        effect.building_ = std::make_shared<const PluginEffect::PendingBuild>(*gpu, job->promise.get_future().share());
        job->building = effect.building_;
        std::thread([job = std::move(job)]() mutable {
          // Plugin work, for the validation's budget and for the process's
          // end, until what the thread holds is released.
          const PluginWorkThread counted(PluginWorkThread::Kind::Compile);
          // Declared after `counted` and so destroyed before it: the thread is still counted while
          // it releases the GPU and the plugin.
          const auto held = std::move(job);
          // Publishes the thread's id, which the waiting runs need to measure its processor time.
          held->building->thread = gettid();
          auto source = held->shader ? std::expected<GpuShaderSource, std::string>(std::move(*held->shader))
                                     : plugin_glsl(*held->compiled);
          if (!source) {
            held->promise.set_value(
                std::unexpected(EffectError{"the GPU driver rejected the shader: " + source.error(), std::nullopt}));
            return;
          }
          auto built = PluginPipeline::build(std::move(held->gpu), *source);
          if (built) {
            const std::vector<std::byte> params = pack_params_uniform(held->compiled->manifest.params, {});
            // A failure on the device replaces the built pipeline, so waiters receive either a
            // pipeline that has passed this step or an error.
            if (auto failed = compile_on_device(**built, params)) built = std::unexpected(std::move(*failed));
          }
          held->promise.set_value(std::move(built));
        }).detach();
      }
      // The waiting below uses this copy without the lock, so other runs and compiling() are not
      // held up by it.
      pending = effect.building_;
    }
  }
  if (pending) {
    // The compile's work: its own thread's, and the driver's threads' in that
    // thread's turn on the device, where they make the machine code at the
    // dispatch that ends the build.
    PluginWorkClock work;
    // A second limit in wall-clock time: a driver that hangs without using the processor would
    // never reach compile_timeout.
    const auto hang_deadline = std::chrono::steady_clock::now() + plugin_hang_guard;
    const PluginWait waiting;
    while (pending->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // Cancelling is not an error but a success without a surface. The build goes on, and a later
      // run can join it.
      if (context.cancel.load() || plugin_gpu_closing()) return std::optional<kyr_core::Surface>{};
      if (const pid_t builder = pending->thread.load(); builder != 0) work.add_thread(builder);
      if (work.elapsed() >= options.compile_timeout) {
        return std::unexpected(
            EffectError{fmt::format("the GPU driver did not finish compiling the shader within {} s of processor time",
                                    std::chrono::duration_cast<std::chrono::seconds>(options.compile_timeout).count()),
                        std::nullopt});
      }
      if (std::chrono::steady_clock::now() >= hang_deadline) {
        return std::unexpected(
            EffectError{fmt::format("the GPU driver did not finish compiling the shader within {} minutes",
                                    std::chrono::duration_cast<std::chrono::minutes>(plugin_hang_guard).count()),
                        std::nullopt});
      }
      // Wakes early when the build ends; otherwise cancelling is noticed within about 10 ms.
      pending->result.wait_for(std::chrono::milliseconds(10));
    }
    const Built& built = pending->result.get();
    {
      // A failed build leaves nothing behind, so the next run tries again.
      std::lock_guard guard(effect.pipeline_lock_);
      // Several runs can wait for one build. The first to get here stores the result, and a build
      // that was replaced meanwhile is not stored at all.
      if (effect.building_ == pending) {
        effect.building_.reset();
        if (built) effect.pipeline_ = *built;
      }
    }
    // Copies the error, since other waiters read the same shared result.
    if (!built) return std::unexpected(built.error());
    pipeline = *built;
  }
  const CompiledPlugin& compiled = *effect.compiled_;
  return run_plugin_tiles(*pipeline, compiled.manifest, compiled.workgroup_size, context, options);
}

// Registering compiles nothing; the pipeline is built when the effect first runs.
void register_plugin_effect(std::string_view id, std::shared_ptr<const CompiledPlugin> compiled,
                            kyr_effects::ExternalEffectRegistry& registry) {
  registry.register_effect(id, std::make_shared<const PluginEffect>(std::move(compiled)));
}

}  // namespace kyr_plugins
