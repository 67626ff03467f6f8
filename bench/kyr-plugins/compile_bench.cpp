#include <benchmark/benchmark.h>

#include <string>

#include "kyr_plugins/check.hpp"
#include "kyr_plugins/codegen.hpp"
#include "kyr_plugins/templates.hpp"

namespace {

// The Gaussian Blur template: the largest of the five, with two nested loops
// and the 64-bit helpers.
const kyr_plugins::PluginTemplate& gaussian_blur() { return kyr_plugins::plugin_templates()[2]; }

void BM_compile_gaussian_blur_template(benchmark::State& state) {
  const auto manifest = kyr_plugins::parse_manifest(gaussian_blur().manifest);
  if (!manifest) {
    state.SkipWithError("template manifest does not parse");
    return;
  }
  for (auto _ : state) {
    auto compiled = kyr_plugins::compile_plugin_shader(*manifest, gaussian_blur().shader);
    if (!compiled) {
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

}  // namespace
