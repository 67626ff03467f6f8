// Document and history costs: recording a whole-layer edit of an 8192 × 8192
// layer and undoing it, compositing a 4096 × 4096 document of five layers
// with masks and blend modes, and the spill file of a long session of strokes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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

// Image-like content: smooth gradients with a little grain, so it compresses
// about as well as a photograph. alpha_spread > 0 gives soft transparency.
Surface gradient_layer(std::uint32_t size, std::uint32_t seed, int alpha_spread = 0) {
  Surface s(size, size);
  kyr_core::parallel_rows(size, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      auto row = s.row_mut(y);
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::uint32_t grain = bench_hash(x * 4099 + y * 8191 + seed) & 7;
        const auto b = static_cast<std::uint8_t>((x * 255 / size + grain + seed) & 255);
        const auto g = static_cast<std::uint8_t>((y * 255 / size + grain) & 255);
        const auto r = static_cast<std::uint8_t>(((x + y) * 127 / size + seed * 40) & 255);
        const auto a = static_cast<std::uint8_t>(alpha_spread ? 255 - ((x ^ y) / 16) % alpha_spread : 255);
        row[x] = {b, g, r, a};
      }
    }
  });
  return s;
}

Layer raster(Surface pixels, BlendMode mode, std::uint8_t opacity) {
  Layer layer;
  layer.properties = {"Layer", true, false, mode, opacity};
  layer.content = Layer::Raster{std::move(pixels)};
  return layer;
}

// A tool's whole-layer edit: the old tiles captured, the layer repainted, the
// patch recorded; then Undo. The history stays one edit long: each new
// recording drops the undone one. One untimed round first, so the history's
// memory is in use as it is in an editing session.
void BM_push_and_undo_full_layer_edit(benchmark::State& state) {
  constexpr std::uint32_t size = 8192;
  Document document(size, size);
  document.layers[0].replace_pixels(gradient_layer(size, 1));
  const Surface edited = gradient_layer(size, 2);
  History history;
  double push_seconds = 0, undo_seconds = 0;
  const auto push_and_undo = [&](bool timed) {
    const auto start = std::chrono::steady_clock::now();
    Surface& pixels = *document.pixel_target(0, false);
    kyr_doc::PixelPatch patch = kyr_doc::capture_tiles(history.blobs, pixels, 0, false, {0, 0, size, size});
    const auto captured = std::chrono::steady_clock::now();
    if (timed) state.PauseTiming();
    pixels = edited;  // the edit itself is the tool's business
    if (timed) state.ResumeTiming();
    const auto edited_at = std::chrono::steady_clock::now();
    kyr_doc::history_push(history, "Gradient", kyr_doc::HistoryIcon::ToolEdit, std::move(patch));
    const auto pushed = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(history.step(document, kyr_doc::StepDirection::Undo));
    const auto undone = std::chrono::steady_clock::now();
    if (!timed) return;
    push_seconds += std::chrono::duration<double>((captured - start) + (pushed - edited_at)).count();
    undo_seconds += std::chrono::duration<double>(undone - pushed).count();
  };
  push_and_undo(false);
  for (auto _ : state) push_and_undo(true);
  const auto n = static_cast<double>(state.iterations());
  state.counters["push_ms"] = push_seconds / n * 1e3;  // capture and record, without the edit
  state.counters["undo_ms"] = undo_seconds / n * 1e3;
  state.counters["compressed_MiB"] = double(history.blobs.bytes_in_memory()) / (1 << 20);
}
BENCHMARK(BM_push_and_undo_full_layer_edit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five layers: an opaque Normal background (copied), Multiply at 200, a Normal
// layer with an enabled mask, Screen at 128 with soft alpha, Overlay.
const Document& five_layer_document() {
  static const Document document = [] {
    constexpr std::uint32_t size = 4096;
    Document d(size, size);
    d.layers[0].replace_pixels(gradient_layer(size, 1));
    d.insert_layer(1, raster(gradient_layer(size, 2, 64), BlendMode::Multiply, 200));
    Layer masked = raster(gradient_layer(size, 3, 200), BlendMode::Normal, 255);
    std::vector<std::uint8_t> values(std::size_t{size} * size);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i / size % 256);
    masked.mask = LayerMask::from_bytes(size, size, values);
    d.insert_layer(2, std::move(masked));
    d.insert_layer(3, raster(gradient_layer(size, 4, 128), BlendMode::Screen, 128));
    d.insert_layer(4, raster(gradient_layer(size, 5, 32), BlendMode::Overlay, 255));
    return d;
  }();
  return document;
}

void BM_flatten_five_layers(benchmark::State& state) {
  const Document& document = five_layer_document();
  for (auto _ : state) {
    Surface out = kyr_doc::flatten_document(document, {0, 0, document.width, document.height});
    benchmark::DoNotOptimize(out.pixels().data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{document.width} * document.height);
}
BENCHMARK(BM_flatten_five_layers)->Unit(benchmark::kMillisecond)->UseRealTime();

// A long editing session's spill file: on a 4096 × 4096 photograph-like
// layer (grain in every pixel, so tiles barely compress), strokes that each
// repaint a band of 512 × 48 pixels and a whole-layer adjustment (Invert
// Colors) after every tenth, as bench/brelva-ui/long_session.sh paints in the
// running editor at about 50 strokes a minute. The argument is the spill
// file's bound in MiB, 0 for the default. Reports the largest size the file
// reached after any step, what it held at the end, and the steps dropped.
void BM_long_session_spill(benchmark::State& state) {
  constexpr std::uint32_t size = 4096;
  constexpr int strokes = 1500;  // half an hour at the script's pace
  Surface photo(size, size);
  kyr_core::parallel_rows(size, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      auto row = photo.row_mut(y);
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::uint32_t grain = bench_hash(x * 4099 + y * 8191);
        row[x] = {static_cast<std::uint8_t>(x * 160 / size + (grain & 63)),
                  static_cast<std::uint8_t>(y * 120 / size + (grain >> 8 & 63)),
                  static_cast<std::uint8_t>((x + y) * 90 / size + (grain >> 16 & 63)), 255};
      }
    }
  });
  std::uint64_t largest = 0;
  for (auto _ : state) {
    Document document(size, size);
    document.layers[0].replace_pixels(photo);
    History history;
    if (state.range(0) > 0) history.spill_bound = std::uint64_t(state.range(0)) << 20;
    largest = 0;
    for (int i = 0; i < strokes; ++i) {
      Surface& pixels = *document.pixel_target(0, false);
      const auto h = bench_hash(static_cast<std::uint32_t>(i));
      const kyr_core::RectI band{static_cast<std::int32_t>(h % (size - 512)),
                                 static_cast<std::int32_t>((h >> 12) % (size - 48)), 512, 48};
      kyr_doc::PixelPatch patch = kyr_doc::capture_tiles(history.blobs, pixels, 0, false, band);
      const ColorBgra paint{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                            static_cast<std::uint8_t>(h >> 16), 255};
      for (std::int64_t y = band.y; y < band.bottom(); ++y) {
        auto row = pixels.row_mut(static_cast<std::uint32_t>(y));
        for (std::int64_t x = band.x; x < band.right(); ++x) row[static_cast<std::size_t>(x)] = paint;
      }
      kyr_doc::history_push(history, "Paintbrush", kyr_doc::HistoryIcon::ToolEdit, std::move(patch));
      largest = std::max(largest, history.blobs.spill_end());
      if (i % 10 != 9) continue;
      patch = kyr_doc::capture_tiles(history.blobs, pixels, 0, false, {0, 0, size, size});
      kyr_core::parallel_rows(size, 16, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y)
          for (ColorBgra& p : pixels.row_mut(y))
            p = {static_cast<std::uint8_t>(255 - p.b), static_cast<std::uint8_t>(255 - p.g),
                 static_cast<std::uint8_t>(255 - p.r), p.a};
      });
      kyr_doc::history_push(history, "Invert Colors", kyr_doc::HistoryIcon::Effect, std::move(patch));
      largest = std::max(largest, history.blobs.spill_end());
    }
    state.counters["bound_MiB"] = double(history.spill_limit()) / (1 << 20);
    state.counters["spill_file_max_MiB"] = double(largest) / (1 << 20);
    state.counters["spill_file_end_MiB"] = double(history.blobs.spill_end()) / (1 << 20);
    state.counters["spilled_end_MiB"] = double(history.blobs.bytes_spilled()) / (1 << 20);
    state.counters["steps_kept"] = double(history.undo().size());
    state.counters["steps_dropped"] = double(history.dropped());
  }
}
BENCHMARK(BM_long_session_spill)->Arg(0)->Arg(1024)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
