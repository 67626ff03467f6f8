// Whole-image operations on a 4096 × 4096 document of 20 layers with mixed
// blend modes, opacities and masks: flattening (the composite alone, and the
// recorded operation), a quarter turn and a crop, each recorded in a history
// and then undone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "kyr_core/blend.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"

#include "bench_hash.hpp"

using kyr_doc_bench::bench_hash;

namespace {

using kyr_core::BlendMode;
using kyr_core::ColorBgra;
using kyr_core::Surface;
using kyr_doc::Document;
using kyr_doc::History;
using kyr_doc::Layer;
using kyr_doc::LayerMask;

constexpr std::uint32_t canvas = 4096;
constexpr std::size_t layer_count = 20;

// Smooth gradients with a little grain, compressing about as well as a
// photograph; alpha_spread > 0 gives soft transparency.
Surface tinted_gradient_layer(std::uint32_t size, std::uint32_t seed, int alpha_spread) {
  Surface s(size, size);
  kyr_core::parallel_rows(size, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      auto row = s.row_mut(y);
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::uint32_t grain = bench_hash(x * 4099 + y * 8191 + seed) & 7;
        const auto b = static_cast<std::uint8_t>((x * 255 / size + grain + seed * 13) & 255);
        const auto g = static_cast<std::uint8_t>((y * 255 / size + grain + seed * 29) & 255);
        const auto r = static_cast<std::uint8_t>(((x + y) * 127 / size + seed * 40) & 255);
        const auto a = static_cast<std::uint8_t>(alpha_spread ? 255 - ((x ^ y) / 16) % alpha_spread : 255);
        row[x] = {b, g, r, a};
      }
    }
  });
  return s;
}

// An opaque background and 19 layers cycling through the blend modes, at
// varied opacity and transparency; every fourth one has an enabled mask.
const Document& twenty_layer_document() {
  static const Document document = [] {
    Document d(canvas, canvas);
    d.layers[0].replace_pixels(tinted_gradient_layer(canvas, 0, 0));
    std::vector<std::uint8_t> values(std::size_t{canvas} * canvas);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<std::uint8_t>((i / canvas + i % canvas) / 32);
    for (std::size_t i = 1; i < layer_count; ++i) {
      const auto seed = static_cast<std::uint32_t>(i);
      Layer layer;
      layer.properties = {"Layer", true, false, kyr_core::all_blend_modes[i % kyr_core::blend_mode_count],
                          static_cast<std::uint8_t>(255 - (i * 37) % 160)};
      layer.content = Layer::Raster{tinted_gradient_layer(canvas, seed, static_cast<int>(i % 3) * 96)};
      if (i % 4 == 0) layer.mask = LayerMask::from_bytes(canvas, canvas, values);
      d.insert_layer(i, std::move(layer));
    }
    return d;
  }();
  return document;
}

// A disc over most of the canvas, soft at its edge.
kyr_core::Mask disc_selection() {
  kyr_core::PixelBuffer<std::uint8_t> bytes(std::size_t{canvas} * canvas);
  const double c = canvas / 2.0, r = canvas * 0.45;
  kyr_core::parallel_rows(canvas, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < canvas; ++x) {
        const double dx = x + 0.5 - c, dy = y + 0.5 - c, d = dx * dx + dy * dy - r * r;
        bytes[std::size_t{y} * canvas + x] = d <= 0 ? 255 : d < 64 * r ? static_cast<std::uint8_t>(255 - d / r * 4) : 0;
      }
    }
  });
  return kyr_core::Mask(canvas, canvas, std::move(bytes));
}

void BM_flatten_document_twenty_layers(benchmark::State& state) {
  const Document& document = twenty_layer_document();
  for (auto _ : state) {
    Surface out = kyr_doc::flatten_document(document, {0, 0, canvas, canvas});
    benchmark::DoNotOptimize(out.pixels().data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{canvas} * canvas);
}
BENCHMARK(BM_flatten_document_twenty_layers)->Unit(benchmark::kMillisecond)->UseRealTime();

// What every recorded whole-image operation pays first: the document
// compressed into the history, here without spilling.
void BM_store_document_twenty_layers(benchmark::State& state) {
  const Document& document = twenty_layer_document();
  for (auto _ : state) {
    kyr_doc::BlobStore store;
    kyr_doc::HistoryEntry entry = kyr_doc::store_document(store, document);
    state.PauseTiming();
    std::move(entry).discard(store);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_store_document_twenty_layers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The timed part is the recorded operation: storing the document in the
// history and changing it. Undo is timed on its own and reported as undo_ms.
template <typename Operation>
void recorded_then_undone(benchmark::State& state, Operation operation, bool with_selection) {
  Document document = twenty_layer_document();
  const kyr_core::Mask selection = with_selection ? disc_selection() : kyr_core::Mask();
  double undo_seconds = 0;
  double compressed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    History history;
    // 0: the default budget, past which the history spills to its file; 1: no spilling.
    if (state.range(0) == 1) history.budget = UINT64_MAX;
    if (with_selection) document.replace_selection(selection);
    state.ResumeTiming();
    operation(document, history);
    state.PauseTiming();
    compressed = double(history.blobs.bytes_in_memory());
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(history.step(document, kyr_doc::StepDirection::Undo));
    undo_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["undo_ms"] = undo_seconds / static_cast<double>(state.iterations()) * 1e3;
  state.counters["history_MiB"] = compressed / (1 << 20);
}

void BM_flatten_image_twenty_layers(benchmark::State& state) {
  recorded_then_undone(
      state, [](Document& d, History& h) { d.flatten_image(h); }, false);
}
BENCHMARK(BM_flatten_image_twenty_layers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Arg(0)->Arg(1);

void BM_rotate_clockwise_twenty_layers(benchmark::State& state) {
  recorded_then_undone(
      state, [](Document& d, History& h) { d.rotate_image(h, kyr_doc::RotateKind::Clockwise); }, false);
}
BENCHMARK(BM_rotate_clockwise_twenty_layers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Arg(0)
    ->Arg(1);

void BM_crop_to_disc_twenty_layers(benchmark::State& state) {
  recorded_then_undone(
      state, [](Document& d, History& h) { d.crop_to_selection(h); }, true);
}
BENCHMARK(BM_crop_to_disc_twenty_layers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Arg(0)->Arg(1);

}  // namespace
