// Whole-surface resizing with each method, and a perspective warp driven the
// way a transform tool drives it. bench/compare/resample_vs_vips.sh times the
// same resizes against libvips.
#include <benchmark/benchmark.h>

#include <random>

#include "kyr_core/parallel.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_core/warp.hpp"

namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;

constexpr std::uint32_t source_size = 4096;

// Random colours and alphas, made once for all benchmarks.
const Surface& source() {
  static const Surface surface = [] {
    Surface s(source_size, source_size);
    std::mt19937 rng(7);
    for (ColorBgra& p : s.pixels_mut()) p = ColorBgra::from_u32(rng());
    return s;
  }();
  return surface;
}

void BM_resize_surface(benchmark::State& state) {
  const auto method = static_cast<kyr_core::ResizeMethod>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  const Surface& src = source();
  state.SetLabel(std::string(kyr_core::resize_method_name(method)));
  for (auto _ : state) {
    Surface out = kyr_core::resize_surface(src, size, size, method);
    benchmark::DoNotOptimize(out.pixels().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * size * size);
}
BENCHMARK(BM_resize_surface)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 3, 1), {1024, 8192}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The source dragged into perspective: the top edge shrunk to half its width,
// so the top is minified (supersampled) and the bottom kept at full size.
void BM_warp_perspective(benchmark::State& state) {
  const Surface& src = source();
  constexpr float s = source_size;
  const kyr_core::RectI rect{0, 0, source_size, source_size};
  const auto forward =
      kyr_core::Homography::rect_to_quad(rect, {kyr_core::PointF{s / 4, 0}, {s * 3 / 4, 0}, {s, s}, {0, s}});
  const auto plan = forward->warp_plan(rect, true);
  const kyr_core::RectI bounds = plan->dest_bounds;
  for (auto _ : state) {
    Surface out(bounds.width, bounds.height);
    kyr_core::parallel_rows(bounds.height, 16, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        auto row = out.row_mut(y);
        const std::int32_t dy = bounds.y + static_cast<std::int32_t>(y);
        for (std::uint32_t x = 0; x < bounds.width; ++x)
          row[x] = kyr_core::sample_perspective(*plan, src, bounds.x + static_cast<std::int32_t>(x), dy);
      }
    });
    benchmark::DoNotOptimize(out.pixels().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bounds.width * bounds.height);
}
BENCHMARK(BM_warp_perspective)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
