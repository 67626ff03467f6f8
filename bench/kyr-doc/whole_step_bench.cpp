// Undo and redo of a whole-image operation against the operation itself: a
// document of several layers of noise (which LZ4 cannot shrink, the worst
// case for the history) resized with Best Quality, then undone and redone,
// with the history's default budget so that it spills as in the editor.
// Beside each phase's time, the page faults it took: fresh memory is what
// these steps spend most of their time on.
//
// Arguments: layers, side before, side after. The default row runs in
// seconds; `--benchmark_filter=.*/6/6000/9000` is the size users met.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>

#include "kyr_core/parallel.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/image_ops.hpp"

#include "bench_hash.hpp"

using kyr_doc_bench::bench_hash;

namespace {

using kyr_core::Surface;
using kyr_doc::Document;
using kyr_doc::History;
using kyr_doc::StepDirection;

Surface opaque_noise(std::uint32_t size, std::uint32_t seed) {
  Surface s(size, size);
  kyr_core::parallel_rows(size, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      auto row = s.row_mut(y);
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::uint32_t v = bench_hash((y * size + x) ^ (seed * 0x9E3779B9u));
        row[x] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                  255};
      }
    }
  });
  return s;
}

Document noise_document(std::size_t layers, std::uint32_t size) {
  Document d(size, size);
  d.layers[0].replace_pixels(opaque_noise(size, 0));
  for (std::size_t i = 1; i < layers; ++i) {
    kyr_doc::Layer layer;
    layer.properties = {"Layer", true, false, kyr_core::BlendMode::Normal, 255};
    layer.content = kyr_doc::Layer::Raster{opaque_noise(size, static_cast<std::uint32_t>(i))};
    d.insert_layer(i, std::move(layer));
  }
  return d;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_resize_undo_redo_noise(benchmark::State& state) {
  const auto layers = static_cast<std::size_t>(state.range(0));
  const auto from = static_cast<std::uint32_t>(state.range(1));
  const auto to = static_cast<std::uint32_t>(state.range(2));
  const Document original = noise_document(layers, from);
  double seconds[3] = {};
  double faults[3] = {};
  for (auto _ : state) {
    Document document = original;
    History history;
    const auto timed = [&](int phase, auto&& body) {
      const long faults_before = minor_faults();
      const auto start = std::chrono::steady_clock::now();
      body();
      seconds[phase] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      faults[phase] += static_cast<double>(minor_faults() - faults_before);
    };
    timed(0, [&] { kyr_doc::resize_image(document, history, to, to, kyr_core::ResizeMethod::BestQuality); });
    timed(1, [&] { benchmark::DoNotOptimize(history.step(document, StepDirection::Undo)); });
    timed(2, [&] { benchmark::DoNotOptimize(history.step(document, StepDirection::Redo)); });
    state.PauseTiming();
    history.clear();
    document = Document();
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  const char* names[3] = {"resize", "undo", "redo"};
  for (int phase = 0; phase < 3; ++phase) {
    state.counters[std::string(names[phase]) + "_ms"] = seconds[phase] / n * 1e3;
    state.counters[std::string(names[phase]) + "_faults"] = faults[phase] / n;
  }
}
BENCHMARK(BM_resize_undo_redo_noise)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Args({4, 4000, 6000})
    ->Args({6, 6000, 9000});

}  // namespace
