#include "kyr_plugins/effect.hpp"
#include "kyr_core/try.hpp"

#include <utility>
#include <variant>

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
            return kyr_effects::SeedParam{};
          }
        },
        param.kind.value);
    specs.push_back(ParamSpec{std::move(kind), param.label});
  }
  return specs;
}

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

PluginEffect::PluginEffect(std::shared_ptr<const CompiledPlugin> compiled, std::optional<GpuShaderSource> shader)
    : compiled_(std::move(compiled)),
      shader_(std::move(shader)),
      params_(plugin_param_specs(compiled_->manifest.params)) {}

RenderOutcome PluginEffect::render(const RenderContext& context) const {
  return run_plugin(*this, context,
                    RunOptions{.tile_timeout = std::chrono::seconds(5), .tile_size_override = std::nullopt});
}

std::optional<EffectCategory> PluginEffect::category() const { return effect_category(compiled_->manifest.category); }

std::optional<std::string> PluginEffect::gpu_error() const { return plugin_gpu_failure(); }

SharedPluginPipeline PluginEffect::cached_pipeline() const {
  std::lock_guard guard(pipeline_lock_);
  return pipeline_;
}

RenderOutcome run_plugin(const PluginEffect& effect, const RenderContext& context, const RunOptions& options) {
  auto gpu = plugin_gpu();
  if (!gpu)
    return std::unexpected(EffectError{"plugins need a GPU, and none is available: " + gpu.error(), std::nullopt});

  SharedPluginPipeline pipeline;
  {
    std::lock_guard guard(effect.pipeline_lock_);
    if (effect.pipeline_ && effect.pipeline_->gpu() == *gpu) {
      pipeline = effect.pipeline_;
    } else {
      auto shader = effect.shader_ ? std::expected<GpuShaderSource, std::string>(*effect.shader_)
                                   : plugin_glsl(*effect.compiled_);
      if (!shader)
        return std::unexpected(EffectError{"the GPU driver rejected the shader: " + shader.error(), std::nullopt});
      KYR_TRY_ASSIGN(auto built, PluginPipeline::build(*gpu, *shader));
      effect.pipeline_ = built;
      pipeline = std::move(built);
    }
  }
  const CompiledPlugin& compiled = *effect.compiled_;
  return run_plugin_tiles(*pipeline, compiled.manifest, compiled.workgroup_size, context, options);
}

void register_plugin_effect(std::string_view id, std::shared_ptr<const CompiledPlugin> compiled,
                            kyr_effects::ExternalEffectRegistry& registry) {
  registry.register_effect(id, std::make_shared<const PluginEffect>(std::move(compiled)));
}

}  // namespace kyr_plugins
