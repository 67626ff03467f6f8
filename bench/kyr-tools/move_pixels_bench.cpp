// Dragging a 2048 × 2048 float over a 4096 × 4096 layer: the time of one drag
// update, for a whole-pixel move and for a turn (warp plan, bilinear).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"

namespace {

using kyr_core::ColorBgra;
using kyr_core::PointF;

constexpr std::uint32_t side = 4096;

kyr_doc::Document big_document() {
  kyr_core::Surface pixels(side, side);
  for (std::uint32_t y = 0; y < side; ++y) {
    auto row = pixels.row_mut(y);
    for (std::uint32_t x = 0; x < side; ++x) {
      row[x] = ColorBgra::from_u32((x * 73856093u) ^ (y * 19349663u));
      row[x].a = static_cast<std::uint8_t>(128 + (x + y) % 128);
    }
  }
  kyr_doc::Layer layer;
  layer.properties.name = "Layer";
  layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
  std::vector<kyr_doc::Layer> layers;
  layers.push_back(std::move(layer));
  kyr_doc::Document document = kyr_doc::document_from_layers(side, side, std::move(layers));
  document.selection = kyr_core::Mask::from_rect(side, side, {1024, 1024, 2048, 2048});
  return document;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void drag_updates(benchmark::State& state, bool turn) {
  kyr_doc::Document document = big_document();
  kyr_doc::History history;
  std::size_t layer = 0;
  const kyr_tools::Environment env;
  auto tool = kyr_tools::create_tool(kyr_tools::ToolKind::MoveSelectedPixels);
  kyr_tools::ToolInput input;
  input.secondary = turn;
  input.position = {2048, 1000};
  {
    kyr_tools::ToolContext ctx(document, history, layer, env);
    tool->press(ctx, input);
  }
  std::uint32_t step = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    ++step;
    if (turn) {
      // About the float's centre, a different angle each update.
      const double angle = -1.5 + 0.01 * (step % 100);
      input.position = {static_cast<float>(2048 + 1000 * std::cos(angle)),
                        static_cast<float>(2048 + 1000 * std::sin(angle))};
    } else {
      input.position = {static_cast<float>(2048 + step % 40), static_cast<float>(1000 + step % 23)};
    }
    kyr_tools::ToolContext ctx(document, history, layer, env);
    tool->drag(ctx, input);
    benchmark::DoNotOptimize(ctx.dirty);
  }
  // The work of one update summed over every thread of the pool: what it
  // costs when the machine is shared, where wall time says little.
  state.counters["cpu_ms_all_threads"] =
      (process_cpu_seconds() - cpu_start) * 1000 / static_cast<double>(state.iterations());
}

void BM_DragFloatTranslate(benchmark::State& state) { drag_updates(state, false); }
void BM_DragFloatRotate(benchmark::State& state) { drag_updates(state, true); }

BENCHMARK(BM_DragFloatTranslate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFloatRotate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
