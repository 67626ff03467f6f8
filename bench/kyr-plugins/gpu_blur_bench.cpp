// The Gaussian Blur template plugin on the plugin GPU against the built-in
// Gaussian Blur, on a 4096 × 4096 image. Where the machine has no GPU the
// plugin runs on the CPU device, sharing the cores with nothing else.

#include <benchmark/benchmark.h>

#include <atomic>

#include "kyr_effects/blur.hpp"
#include "kyr_plugins/effect.hpp"
#include "kyr_plugins/templates.hpp"

namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;

// Generated on the first call and shared, so both blurs work on identical pixels.
const Surface& big_image() {
  static const Surface image = [] {
    Surface s(4096, 4096);
    for (std::uint32_t y = 0; y < 4096; ++y)
      for (std::uint32_t x = 0; x < 4096; ++x) {
        // The unsigned products wrap modulo 2^32, which scatters the bits of neighbouring
        // coordinates.
        const std::uint32_t h = ((y * 19349663u) ^ (x * 73856093u)) * 2654435761u;
        // The OR sets bits in the top byte. Where x + y is a multiple of 7, as at (3, 4), only its
        // highest bit is forced, giving 128 to 255; elsewhere, as at (3, 5), it is 255.
        s.row_mut(y)[x] = ColorBgra::from_u32(h | ((x + y) % 7 == 0 ? 0x80000000u : 0xFF000000u));
      }
    return s;
  }();
  return image;
}

void BM_BuiltInGaussianBlur(benchmark::State& state) {
  // The radius, 2 or 8 from the Arg calls below, goes both into the parameter values and to the
  // blur as an argument.
  const auto radius = static_cast<std::int32_t>(state.range(0));
  const std::vector<kyr_effects::ParamValue> values = {radius};
  const kyr_effects::RenderEnv env{{0, 0, 4096, 4096}, {}, {}};
  // The context needs a cancel flag; nothing here sets it, so the renders are not cut short.
  std::atomic<bool> cancel{false};
  const kyr_effects::RenderContext context{big_image(), values, env, cancel, 0, 0, 4096, 4096};
  for (auto _ : state) benchmark::DoNotOptimize(kyr_effects::gaussian_blur(context, radius));
}
BENCHMARK(BM_BuiltInGaussianBlur)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PluginGaussianBlur(benchmark::State& state) {
  auto gpu = kyr_plugins::plugin_gpu();
  if (!gpu) {
    state.SkipWithError(gpu.error().c_str());
    return;
  }
  // Puts the adapter's name beside the result, since the times mean little without knowing which
  // device ran them.
  state.SetLabel((*gpu)->adapter_info().name);
  const kyr_plugins::PluginTemplate* blur = nullptr;
  // Finds the template by text in its manifest, not by position. One must match, because the
  // pointer starts as null and is dereferenced right after.
  for (const auto& t : kyr_plugins::plugin_templates())
    if (t.manifest.find("gaussian-blur") != std::string_view::npos) blur = &t;
  auto manifest = kyr_plugins::parse_manifest(blur->manifest);
  auto compiled = kyr_plugins::compile_plugin_shader(*manifest, blur->shader);
  if (!compiled) {
    state.SkipWithError("the template does not compile");
    return;
  }
  // Created once, outside the loop, so that the timed renders use the same effect object as the
  // warm-up render.
  const kyr_plugins::PluginEffect effect(*compiled);
  const auto radius = static_cast<std::int32_t>(state.range(0));
  const std::vector<kyr_effects::ParamValue> values = {radius};
  const kyr_effects::RenderEnv env{{0, 0, 4096, 4096}, {}, {}};
  std::atomic<bool> cancel{false};
  const kyr_effects::RenderContext context{big_image(), values, env, cancel, 0, 0, 4096, 4096};
  // The first render builds the pipeline; the timed ones reuse it.
  (void)effect.render(context);
  for (auto _ : state) {
    auto result = effect.render(context);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}
// The fixed count replaces the library's search for a suitable number of iterations: each radius
// gets two timed renders after the untimed one.
BENCHMARK(BM_PluginGaussianBlur)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
