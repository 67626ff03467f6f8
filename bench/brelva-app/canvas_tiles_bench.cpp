// The canvas's first fill of a freshly opened 20-layer 4096 × 4096 document
// seen whole: every level-2 tile (1024 × 1024 image pixels under each),
// composited band by band on the pool as the canvas asks for them; and the
// tiles an effect's preview makes of a one-layer photo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "../kyr-io/layered_document.hpp"
#include "../kyr-io/photo.hpp"
#include "app/canvas/canvas_tile_parts.hpp"

namespace {

using brelva::TileJob;

// Every tile of `level` of a square document.
std::vector<TileJob> whole_level_jobs(std::uint32_t side, std::uint32_t level) {
  std::vector<TileJob> jobs;
  const std::uint32_t cells = (side >> level) / brelva::canvas_tile_size;
  for (std::uint32_t row = 0; row < cells; ++row)
    for (std::uint32_t column = 0; column < cells; ++column) {
      const brelva::TileCell cell{column, row, level};
      jobs.push_back({cell, true, brelva::tile_clamped_rect(cell, side, side)});
    }
  return jobs;
}

void BM_FillLevelTwoTwentyLayers4096(benchmark::State& state) {
  constexpr std::uint32_t side = 4096, level = 2;
  static const kyr_doc::Document document = kyr_bench::layered_document(side, 20);
  const std::vector<TileJob> jobs = whole_level_jobs(side, level);
  for (auto _ : state) {
    const auto uploads = brelva::render_tile_uploads(jobs, document, nullptr);
    benchmark::DoNotOptimize(uploads.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}
BENCHMARK(BM_FillLevelTwoTwentyLayers4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The canvas's first fill of a freshly opened 100-layer 2048 × 2048 document
// seen whole in the window (level 1: 16 tiles, 512 × 512 image pixels under
// each), a row of tiles side by side at a time with its rows spread over the
// pool, as the canvas's fill run makes them.
void BM_FitLevelOneHundredLayers2048(benchmark::State& state) {
  constexpr std::uint32_t side = 2048, level = 1;
  static const kyr_doc::Document document = kyr_bench::layered_document(side, 100);
  const std::vector<TileJob> jobs = whole_level_jobs(side, level);
  const std::size_t together = brelva::tiles_made_together(level);
  std::vector<std::vector<std::uint8_t>> buffers;
  for (auto _ : state) {
    for (std::size_t i = 0; i < jobs.size(); i += together) {
      const auto uploads = brelva::make_tile_row_uploads(
          std::span(jobs).subspan(i, std::min(together, jobs.size() - i)), document, nullptr, buffers);
      benchmark::DoNotOptimize(uploads.data());
    }
  }
  state.counters["tiles"] = static_cast<double>(jobs.size());
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}
BENCHMARK(BM_FitLevelOneHundredLayers2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tiles in view of a one-layer 6000 × 4000 photo seen whole (level 2,
// 1500 × 1000 texels in 24 tiles), as an effect's preview makes them after
// its render.
void BM_PreviewTilesOneLayer24MP(benchmark::State& state) {
  constexpr std::uint32_t width = 6000, height = 4000, level = 2;
  static const kyr_doc::Document document = [] {
    kyr_doc::Layer layer;
    layer.content = kyr_doc::Layer::Raster{kyr_bench::photo_like(width, height)};
    std::vector<kyr_doc::Layer> layers;
    layers.push_back(std::move(layer));
    return kyr_doc::document_from_layers(width, height, std::move(layers));
  }();
  std::vector<TileJob> jobs;
  const auto range = brelva::visible_tile_range({0, 0, width, height}, width, height, level);
  for (const brelva::TileCell& cell : brelva::tile_grid_cells(*range, width, height, level))
    jobs.push_back({cell, true, brelva::tile_clamped_rect(cell, width, height)});
  for (auto _ : state) {
    const auto uploads = brelva::render_tile_uploads(jobs, document, nullptr);
    benchmark::DoNotOptimize(uploads.data());
  }
  state.counters["tiles"] = static_cast<double>(jobs.size());
  state.SetItemsProcessed(state.iterations() * std::int64_t{width} * height);
}
BENCHMARK(BM_PreviewTilesOneLayer24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
