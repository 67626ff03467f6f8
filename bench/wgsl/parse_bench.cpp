/*
 * Times wgsl::parse and wgsl::tokenize separately over the same synthetic shader module. Each
 * benchmark builds its text once before the timed loop, so string building stays out of the
 * measurement, and reports throughput in bytes, which lets the two rates be compared directly.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "wgsl/parser.hpp"
#include "wgsl/token.hpp"

namespace {

// A module of `lines` lines made of repeated compute-shader code: structs,
// constants, helper functions with loops, branches and switches, and vector
// and array types with template lists.
std::string generated_module(int lines) {
  std::string text =
      "enable f16;\n"
      "@group(0) @binding(0) var<storage, read_write> out_data: array<vec4<f32>>;\n"
      "@group(0) @binding(1) var<uniform> scale: vec4<f32>;\n";
  // Counts the newlines written so far; the three header lines above are already in the text.
  int count = 3;
  // The length is approximate, because a block is never cut short: for 5000 lines the loop runs
  // while count is below 4992, adds 200 blocks to reach 5003, and the closing entry point makes it
  // 5009.
  for (int i = 0; count < lines - 8; ++i) {
    const std::string n = std::to_string(i);
    // The index in the struct, constant and function names keeps the module-scope declarations of
    // the repeated blocks distinct.
    text += "struct Item" + n +
            " {\n"
            "  position: vec3<f32>,\n"
            "  @align(16) weights: array<f32, 4>,\n"
            "  flags: u32,\n"
            "}\n"
            "const LIMIT_" +
            n + ": i32 = 0x40 + " + n +
            ";\n"
            "// Weighted sum of a few taps, with an early exit.\n"
            "fn helper_" +
            n + "(item: Item" + n +
            ", p: vec2<i32>) -> vec4<f32> {\n"
            "  var acc = vec4<f32>(0.0, 0.0, 0.0, 1.0);\n"
            "  for (var k: i32 = 0; k < LIMIT_" +
            n +
            "; k++) {\n"
            "    let w = item.weights[k & 3] * f32(k) / 1.5e2;\n"
            "    acc += vec4<f32>(item.position * w, w) + scale.xyzw;\n"
            "    if (acc.x > 100.0 && (item.flags & 1u) != 0u) { break; }\n"
            "  }\n"
            "  switch (p.x % 4) {\n"
            "    case 0, 1: { acc.y = max(acc.y, 0.5f); }\n"
            "    default: { acc = clamp(acc, vec4(0.0), vec4(1.0)); }\n"
            "  }\n"
            "  let q = (p.y << 2u) ^ (p.x >> 1u);\n"
            "  loop {\n"
            "    if q > 3 { break; }\n"
            "    continuing { acc.z = -acc.z; break if acc.z < 0.0; }\n"
            "  }\n"
            "  return select(acc, acc * 2.0, bool(q & 1));\n"
            "}\n";
    // Must equal the number of newlines in the block above, or the module's length drifts from the
    // requested one.
    count += 25;
  }
  // The entry point names Item0 and helper_0, so at least one block must have been written, which
  // takes a request of 12 lines or more.
  text +=
      "@compute @workgroup_size(8, 8, 1)\n"
      "fn main(@builtin(global_invocation_id) gid: vec3<u32>) {\n"
      "  let i = gid.y * 64u + gid.x;\n"
      "  var item: Item0;\n"
      "  out_data[i] = helper_0(item, vec2<i32>(gid.xy));\n"
      "}\n";
  return text;
}

void BM_parse_5000_lines(benchmark::State& state) {
  const std::string text = generated_module(5000);
  for (auto _ : state) {
    auto module = wgsl::parse(text);
    if (!module) state.SkipWithError(module.error().message().c_str());
    benchmark::DoNotOptimize(module);
  }
  // The total over all iterations, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_parse_5000_lines)->Unit(benchmark::kMillisecond);

void BM_tokenize_5000_lines(benchmark::State& state) {
  const std::string text = generated_module(5000);
  for (auto _ : state) {
    auto tokens = wgsl::tokenize(text);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_tokenize_5000_lines)->Unit(benchmark::kMillisecond);

}  // namespace
