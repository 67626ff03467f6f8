/*
 * Measures what a plugin shader costs before it can run: the full compile of a real template, the
 * assembly of its source alone, and the time to turn down sources made to exceed the limits. The
 * template benchmarks parse the manifest once outside the loop and then repeat a single step on
 * the same text. The refusal benchmark takes a generator function, builds its source once, and
 * treats a successful compile as the failure.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "kyr_plugins/check.hpp"
#include "kyr_plugins/codegen.hpp"
#include "kyr_plugins/templates.hpp"
// The limit tests' hostile shaders.
#include "../../libs/kyr-plugins/tests/hostile_shaders.hpp"

namespace {

// The Gaussian Blur template: the largest of the five, with two nested loops
// and the 64-bit helpers.
const kyr_plugins::PluginTemplate& gaussian_blur() { return kyr_plugins::plugin_templates()[2]; }

void BM_compile_gaussian_blur_template(benchmark::State& state) {
  const auto manifest = kyr_plugins::parse_manifest(gaussian_blur().manifest);
  // The loop dereferences the manifest, so a parse failure has to end the run here.
  if (!manifest) {
    state.SkipWithError("template manifest does not parse");
    return;
  }
  for (auto _ : state) {
    auto compiled = kyr_plugins::compile_plugin_shader(*manifest, gaussian_blur().shader);
    if (!compiled) {
      // Only the first diagnostic is reported, enough to tell why the template stopped compiling.
      state.SkipWithError(kyr_plugins::diagnostic_text(compiled.error().front()).c_str());
      return;
    }
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_compile_gaussian_blur_template)->Unit(benchmark::kMillisecond);

void BM_assemble_gaussian_blur_template(benchmark::State& state) {
  const auto manifest = kyr_plugins::parse_manifest(gaussian_blur().manifest);
  for (auto _ : state) {
    auto shader = kyr_plugins::assemble_plugin_shader(manifest->params, gaussian_blur().shader);
    benchmark::DoNotOptimize(shader);
  }
}
BENCHMARK(BM_assemble_gaussian_blur_template)->Unit(benchmark::kMicrosecond);

// Shaders that the limits refuse: the time until the diagnostic.
void BM_refuse_hostile_shader(benchmark::State& state, std::string (*make)()) {
  // Filled in by hand instead of parsed: only the id is set, and the other fields keep their
  // defaults.
  kyr_plugins::PluginManifest manifest;
  manifest.id = "bench.brelva.hostile";
  // Generated once, before the loop, so that building a text of many megabytes is not timed.
  const std::string shader = make();
  for (auto _ : state) {
    auto compiled = kyr_plugins::compile_plugin_shader(manifest, shader);
    if (compiled) {
      state.SkipWithError("the hostile shader compiled");
      return;
    }
    benchmark::DoNotOptimize(compiled);
  }
  // The rate is the source size over the time to the refusal, whether or not the whole text was
  // read by then.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * shader.size()));
}
namespace hostile = kyr_plugins::testing::hostile;
// The lambda captures nothing, so it converts to the plain function pointer that the benchmark
// takes. The text is generated only when this case runs, not when it is registered.
BENCHMARK_CAPTURE(BM_refuse_hostile_shader, fifty_megabytes_of_statements, [] { return hostile::statements(4'000'000); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_refuse_hostile_shader, long_file_of_statements, [] { return hostile::statements(15'000); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_refuse_hostile_shader, chain_of_3000_calls, [] { return hostile::call_chain(3000); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_refuse_hostile_shader, calls_doubling_48_times, [] { return hostile::call_fan(48); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_refuse_hostile_shader, huge_private_array, [] { return hostile::private_array(100'000'000); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
