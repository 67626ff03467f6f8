/*
 * Checks a compiled plugin in its role as an effect: how its parameters and category are mapped,
 * how it holds a slot in the registry, and how it renders through a GPU pipeline. The mapping and
 * registry tests never ask for a device. The render tests hand PluginEffect its GLSL directly and
 * skip when plugin_gpu() has no device to give. They follow cached_pipeline(), which is null after
 * construction, filled by a successful run, reused by the next and replaced once its device is
 * gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "glsl_test_shaders.hpp"
#include "kyr_plugins/effect.hpp"

namespace kyr_plugins {
namespace {

using kyr_effects::ParamValue;

// Fills in by hand just the fields these tests need and runs no shader through the front end, so a
// test that renders must also pass a GpuShaderSource.
std::shared_ptr<const CompiledPlugin> compiled_with(std::vector<PluginParam> params,
                                                    PluginCategory category = PluginCategory::Blurs) {
  auto compiled = std::make_shared<CompiledPlugin>();
  compiled->manifest.id = "test.brelva.copy";
  compiled->manifest.name = "Copy";
  compiled->manifest.category = category;
  compiled->manifest.params = std::move(params);
  // The copy shader reads only the pixel it writes, so a radius of 0 is enough.
  compiled->manifest.sample_radius = {SampleRadius::Fixed{0}};
  compiled->entry_point = "main";
  // Equals the wx and wy defaults of GlslShader, so the plugin and the generated GLSL agree on the
  // group size.
  compiled->workgroup_size = {8, 8, 1};
  return compiled;
}

TEST(PluginParamSpecs, MapEveryKindAndShareChoiceLabels) {
  const auto options = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"One", "Two"});
  const std::vector<PluginParam> params = {
      {"a", "Amount", {PluginParamKind::Int{-3, 9, 4}}},
      {"b", "Blend", {PluginParamKind::Double{0, 1, 0.5}}},
      {"c", "Angle", {PluginParamKind::Angle{-90, 90, 45}}},
      {"d", "Dither", {PluginParamKind::Bool{true}}},
      {"e", "Edge", {PluginParamKind::Choice{options, 1}}},
      {"f", "Focus", {PluginParamKind::Pan{2.5}}},
      {"g", "Grain", {PluginParamKind::Seed{}}},
  };
  const auto specs = plugin_param_specs(params);
  ASSERT_EQ(specs.size(), 7u);
  EXPECT_EQ(specs[0].label, "Amount");
  const auto& i = std::get<kyr_effects::IntParam>(specs[0].kind);
  // Three different numbers, so a mix-up of minimum, maximum and default would show.
  EXPECT_EQ(std::tuple(i.min, i.max, i.default_value), std::tuple(-3, 9, 4));
  EXPECT_EQ(std::get<kyr_effects::DoubleParam>(specs[1].kind).default_value, 0.5);
  EXPECT_EQ(std::get<kyr_effects::AngleParam>(specs[2].kind).max, 90.0);
  EXPECT_TRUE(std::get<kyr_effects::BoolParam>(specs[3].kind).default_value);
  const auto& choice = std::get<kyr_effects::ChoiceParam>(specs[4].kind);
  EXPECT_EQ(choice.options.shared(), options);  // the same list, not a copy
  // The default is 1 rather than 0, so an index that was never carried over would fail here.
  EXPECT_EQ(choice.default_index, 1u);
  EXPECT_EQ(std::get<kyr_effects::PanParam>(specs[5].kind).range, 2.5);
  EXPECT_TRUE(std::holds_alternative<kyr_effects::SeedParam>(specs[6].kind));
  EXPECT_TRUE(plugin_param_specs({}).empty());

  const PluginEffect effect(compiled_with(params));
  // Copying the params into the manifest copies the pointer, so the effect must still show the
  // very same list.
  EXPECT_EQ(std::get<kyr_effects::ChoiceParam>(effect.params()[4].kind).options.shared(), options);
  EXPECT_EQ(kyr_effects::default_param_values(effect.params())[4], ParamValue{kyr_effects::ChoiceValue{1}});
}

TEST(PluginEffect, NameAndCategory) {
  const PluginEffect blur(compiled_with({}, PluginCategory::Blurs));
  EXPECT_EQ(blur.name(), "Copy");
  EXPECT_EQ(blur.category(), kyr_effects::EffectCategory::Blurs);
  // Adjustments have no counterpart among the effect categories, which gives nullopt rather than a
  // substitute.
  EXPECT_EQ(PluginEffect(compiled_with({}, PluginCategory::Adjustments)).category(), std::nullopt);
}

TEST(RegisterPluginEffect, SameIdKeepsItsSlot) {
  kyr_effects::ExternalEffectRegistry registry;
  register_plugin_effect("test.brelva.a", compiled_with({}), registry);
  const auto first = registry.get(0);
  // Read before the second registration, so that replacing an effect must count as exactly one
  // change.
  const std::uint64_t generation = registry.generation();
  register_plugin_effect("test.brelva.a", compiled_with({}), registry);
  EXPECT_EQ(registry.slot_count(), 1u);
  EXPECT_EQ(registry.generation(), generation + 1);
  EXPECT_NE(registry.get(0), first);
  ASSERT_NE(dynamic_cast<const PluginEffect*>(registry.get(0).get()), nullptr);

  // The second id holds slot 1 while slot 0 is emptied. When the first id returns it must get slot
  // 0 back, so the count stays 2 instead of growing to 3.
  register_plugin_effect("test.brelva.b", compiled_with({}), registry);
  registry.unregister("test.brelva.a");
  EXPECT_EQ(registry.get(0), nullptr);
  register_plugin_effect("test.brelva.a", compiled_with({}), registry);
  EXPECT_EQ(registry.slot_of("test.brelva.a"), 0u);
  EXPECT_EQ(registry.slot_count(), 2u);
}

TEST(PluginEffect, RenderBuildsThePipelineOncePerDevice) {
  auto gpu = plugin_gpu();
  if (!gpu) GTEST_SKIP() << "no plugin GPU here: " << gpu.error();
  const PluginEffect effect(compiled_with({}),
                            GpuShaderSource{"test.brelva.copy", testing::glsl_source({.body = testing::copy_body})});
  EXPECT_EQ(effect.gpu_error(), std::nullopt);
  // Construction alone builds no pipeline; the first render does.
  EXPECT_EQ(effect.cached_pipeline(), nullptr);

  kyr_core::Surface source(40, 30);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) source.row_mut(y)[x] = kyr_core::ColorBgra::from_u32(x * 977u + y);
  const kyr_effects::RenderEnv env{{0, 0, 40, 30}, {}, {}};
  std::atomic<bool> cancel{false};
  // The rectangle starts at (3, 4), away from the origin. As y stays below 977, every source pixel
  // is distinct, and the first output pixel must be 3 * 977 + 4 = 2935, so a wrong offset cannot
  // pass.
  const kyr_effects::RenderContext context{source, {}, env, cancel, 3, 4, 30, 20};

  auto first = effect.render(context);
  // The outcome has two layers, an error or an optional surface, and both must be checked before
  // the double dereference.
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().message);
  EXPECT_EQ(**first, source.copy_rect({3, 4, 30, 20}));
  const SharedPluginPipeline built = effect.cached_pipeline();
  ASSERT_NE(built, nullptr);
  ASSERT_TRUE(effect.render(context));
  // The same pointer shows that the second render reused the pipeline instead of building an equal
  // one.
  EXPECT_EQ(effect.cached_pipeline(), built);

  // A new device after the old one was lost gets a pipeline of its own.
  discard_lost_gpu(built->gpu());
  auto again = effect.render(context);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, **first);
  EXPECT_NE(effect.cached_pipeline(), built);
  EXPECT_NE(effect.cached_pipeline()->gpu(), built->gpu());
}

TEST(PluginEffect, RenderFailsWithTheShaderRejection) {
  auto gpu = plugin_gpu();
  if (!gpu) GTEST_SKIP() << "no plugin GPU here: " << gpu.error();
  // The undeclared x makes the shader invalid. The constructor still accepts it, and the rejection
  // arrives as the error of render().
  const PluginEffect effect(compiled_with({}), GpuShaderSource{"test.brelva.copy", "#version 450\nvoid main() { x; }"});
  kyr_core::Surface source(4, 4);
  const kyr_effects::RenderEnv env{{0, 0, 4, 4}, {}, {}};
  std::atomic<bool> cancel{false};
  auto result = effect.render({source, {}, env, cancel, 0, 0, 4, 4});
  ASSERT_FALSE(result);
  // Only the prefix is compared, because the text after it depends on the driver.
  EXPECT_THAT(result.error().message, ::testing::StartsWith("the GPU driver rejected the shader: "));
  EXPECT_EQ(effect.cached_pipeline(), nullptr);
}

TEST(PluginEffect, StopsWaitingForTheDriverAndTakesItsCompileLater) {
  auto gpu = plugin_gpu();
  if (!gpu) GTEST_SKIP() << "no plugin GPU here: " << gpu.error();
  const PluginEffect effect(compiled_with({}),
                            GpuShaderSource{"test.brelva.copy", testing::glsl_source({.body = testing::copy_body})});
  kyr_core::Surface source(8, 8);
  const kyr_effects::RenderEnv env{{0, 0, 8, 8}, {}, {}};
  std::atomic<bool> cancel{false};
  const kyr_effects::RenderContext context{source, {}, env, cancel, 0, 0, 8, 8};

  RunOptions no_wait;
  // With no time allowed, the run gives up on the compile at once, but without cancelling it.
  no_wait.compile_timeout = std::chrono::nanoseconds(0);
  auto impatient = run_plugin(effect, context, no_wait);
  ASSERT_FALSE(impatient);
  EXPECT_EQ(impatient.error().message,
            "the GPU driver did not finish compiling the shader within 0 s of processor time");
  // Running out of time points at no place in the plugin's source.
  EXPECT_EQ(impatient.error().location, std::nullopt);
  EXPECT_EQ(effect.cached_pipeline(), nullptr);

  // The compile went on; the next run waits for that same one and caches it.
  auto patient = effect.render(context);
  ASSERT_TRUE(patient && patient->has_value()) << (patient ? "" : patient.error().message);
  // The rectangle covers the whole surface, so the copy must equal the source itself.
  EXPECT_EQ(**patient, source);
  EXPECT_NE(effect.cached_pipeline(), nullptr);
  // The finished compile has been taken over, so none is left pending.
  EXPECT_FALSE(effect.compiling());
}

}  // namespace
}  // namespace kyr_plugins
