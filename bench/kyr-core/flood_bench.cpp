// Flood fill of a 4096 × 4096 surface: the whole image tested pixel by pixel
// on the pool (global), and the scanline fill of one large connected region
// (local), on a noisy background with discs cut out of it and on a random
// two-colour pattern whose matching pixels form a ragged maze.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "kyr_core/flood.hpp"

namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;

constexpr std::uint32_t side = 4096;
// The fill tools' tolerance 0.5: ⌊0.5² · 256⌋.
constexpr std::uint32_t tolerance = 64;

std::uint8_t jitter(std::uint8_t v, int d) { return static_cast<std::uint8_t>(std::clamp(v + d, 0, 255)); }

// A light background with ±3 noise per channel and 200 dark discs.
const Surface& discs() {
  static const Surface surface = [] {
    Surface s(side, side);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (ColorBgra& p : s.pixels_mut())
      p = {jitter(200, noise(rng)), jitter(180, noise(rng)), jitter(160, noise(rng)), 255};
    std::uniform_int_distribution<int> pos(0, side - 1), radius(20, 160);
    for (int i = 0; i < 200; ++i) {
      const int cx = pos(rng), cy = pos(rng), r = radius(rng);
      const ColorBgra c = ColorBgra::from_u32(0xFF000000u | (rng() & 0x3F3F3Fu));
      for (int y = std::max(0, cy - r); y < std::min<int>(side, cy + r); ++y)
        for (int x = std::max(0, cx - r); x < std::min<int>(side, cx + r); ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) s.row_mut(y)[x] = c;
    }
    s.row_mut(0)[0] = {200, 180, 160, 255};
    return s;
  }();
  return surface;
}

// 70 % white, 30 % black at random: the white pixels connect into one huge
// region full of holes and dead ends.
const Surface& maze() {
  static const Surface surface = [] {
    Surface s(side, side);
    std::mt19937 rng(2);
    for (ColorBgra& p : s.pixels_mut()) p = rng() % 10 < 7 ? ColorBgra{255, 255, 255, 255} : ColorBgra{0, 0, 0, 255};
    s.row_mut(0)[0] = {255, 255, 255, 255};
    return s;
  }();
  return surface;
}

void run(benchmark::State& state, const Surface& surface, bool global) {
  for (auto _ : state) {
    kyr_core::Mask mask = kyr_core::flood_fill(surface, 0, 0, tolerance, global);
    benchmark::DoNotOptimize(mask.data().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * side * side);
}

void BM_flood_fill_global(benchmark::State& state) { run(state, discs(), true); }
void BM_flood_fill_local(benchmark::State& state) { run(state, discs(), false); }
void BM_flood_fill_local_maze(benchmark::State& state) { run(state, maze(), false); }

BENCHMARK(BM_flood_fill_global)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_flood_fill_local)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_flood_fill_local_maze)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
