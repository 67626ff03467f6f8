// A wet-paint stroke (ColorMix and Smudge) and a continuous sweep stroke beside a plain dab
// stroke of the same path and width: the engine's work for one stroke, from the smoothed points
// to the changed pixels or the stroke's coverage.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kyr_brush/coverage.hpp"
#include "kyr_brush/engine.hpp"
#include "kyr_brush/sweep.hpp"
#include "kyr_brush/wet.hpp"
#include "kyr_core/blend.hpp"

namespace {

using namespace kyr_brush;

constexpr std::uint32_t side = 1024;

// A wavy stroke across the canvas, one point every 2 px, in batches of 8 as drags deliver them.
std::vector<StrokePoint> stroke_path() {
  std::vector<StrokePoint> points;
  for (int i = 0; i < 400; ++i) {
    const float x = 100 + static_cast<float>(i) * 2;
    StrokePoint p;
    p.position = {x, 512 + 150 * std::sin(x / 90)};
    p.pen.pressure = 0.6f + 0.4f * std::sin(static_cast<float>(i) / 40);
    p.pen.time = i * 0.004;
    points.push_back(p);
  }
  return points;
}

kyr_core::Surface canvas() {
  kyr_core::Surface s(side, side);
  for (std::uint32_t y = 0; y < side; ++y) {
    auto row = s.row_mut(y);
    for (std::uint32_t x = 0; x < side; ++x) {
      row[x] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y), 255};
    }
  }
  return s;
}

BrushPreset preset_for(BrushMode mode, bool continuous) {
  BrushPreset p = brush_preset_named_brush();
  p.hardness = 0.5f;
  p.mode = mode;
  p.continuous = continuous;
  return p;
}

// Runs the dab loop over the path in batches, handing every batch's dabs to `paint`.
template <class Paint>
void walk_dabs(BrushStroke& stroke, const std::vector<StrokePoint>& path, Paint paint) {
  std::vector<Dab> dabs;
  StrokePoint last = path.front();
  place_dabs(stroke, dabs, last, {}, true);
  paint(dabs);
  for (std::size_t i = 1; i < path.size(); i += 8) {
    const std::span<const StrokePoint> batch(path.data() + i, std::min<std::size_t>(8, path.size() - i));
    place_dabs(stroke, dabs, last, batch, false);
    paint(dabs);
    last = batch.back();
  }
}

// The plain stroke writes its pixels as the wet ones do: after each batch of
// dabs, the rectangle they covered is recomputed from the pre-stroke pixels
// (the stroke edit's Paint mode), into a canvas that is the stroke's alone
// when the timing starts, as the wet strokes' is.
void BM_plain_stroke(benchmark::State& state) {
  const auto path = stroke_path();
  const auto width = static_cast<float>(state.range(0));
  const BrushPreset preset = preset_for(BrushMode{BrushMode::Paint{}}, false);
  const kyr_core::ColorBgra color{0, 0, 255, 255};
  const kyr_core::Surface original = canvas();
  kyr_core::Surface surface = original;
  std::vector<std::uint8_t> cover(side);
  for (auto _ : state) {
    state.PauseTiming();
    surface = original;
    benchmark::DoNotOptimize(surface.pixels_mut().data());
    state.ResumeTiming();
    BrushStroke stroke(preset, width, 1);
    CoverageMap coverage(side, side, color);
    walk_dabs(stroke, path, [&](const std::vector<Dab>& dabs) {
      kyr_core::RectI pending;
      for (const Dab& dab : dabs) {
        const PositionedMask mask = tip_mask(preset.tip, dab.tip_params(), true, {0, 0, side, side});
        pending = kyr_core::RectI::united(pending,
                                          coverage.add(mask, dab_coverage_params(preset.accumulate, dab, std::nullopt)));
      }
      for (std::int32_t y = pending.y; y < pending.bottom(); ++y) {
        const auto row = static_cast<std::uint32_t>(y);
        coverage.read_row(pending.x, y, {cover.data(), pending.width});
        kyr_core::paint_cover_row(surface.row_mut(row).subspan(pending.x, pending.width),
                                  original.row(row).subspan(pending.x, pending.width),
                                  {cover.data(), pending.width}, color);
      }
    });
    benchmark::DoNotOptimize(surface.at(500, 500));
  }
}

void wet_stroke(benchmark::State& state, BrushMode mode) {
  const auto path = stroke_path();
  const auto width = static_cast<float>(state.range(0));
  const BrushPreset preset = preset_for(mode, false);
  const kyr_core::Surface original = canvas();
  kyr_core::Surface surface = original;
  for (auto _ : state) {
    state.PauseTiming();
    surface = original;
    // The copy a shared canvas makes on its first write is not the stroke's work.
    benchmark::DoNotOptimize(surface.pixels_mut().data());
    state.ResumeTiming();
    BrushStroke stroke(preset, width, 1);
    WetState wet(preset.mode, kyr_core::ColorBgra{0, 0, 255, 255});
    walk_dabs(stroke, path, [&](const std::vector<Dab>& dabs) {
      for (const Dab& dab : dabs) wet_paint_dab(wet, preset.tip, dab, true, surface, nullptr, [](kyr_core::RectI) {});
    });
    benchmark::DoNotOptimize(surface.at(500, 500));
  }
}

void BM_wet_colormix_stroke(benchmark::State& state) {
  wet_stroke(state, BrushMode{BrushMode::ColorMix{0.5f, 0.3f, 0.3f}});
}
void BM_wet_smudge_stroke(benchmark::State& state) { wet_stroke(state, BrushMode{BrushMode::Smudge{0.85f, 0.7f}}); }

void BM_sweep_stroke(benchmark::State& state) {
  const auto path = stroke_path();
  const auto width = static_cast<float>(state.range(0));
  BrushPreset preset = preset_for(BrushMode{BrushMode::Paint{}}, true);
  // Uniform sweeps (no dynamics) and tapered ones (pressure drives the width).
  if (state.range(1)) preset.dynamics = {Dynamic{Output::Size, Sensor{Sensor::Kind::Pressure}, {{0, 0}, {1, 1}}}};
  for (auto _ : state) {
    BrushStroke stroke(preset, width, 1);
    CoverageMap coverage(side, side, std::nullopt);
    std::vector<SweepPoint> points;
    StrokePoint last = path.front();
    for (std::size_t i = 0; i < path.size(); i += 8) {
      const std::span<const StrokePoint> batch(path.data() + i, std::min<std::size_t>(8, path.size() - i));
      place_sweep(stroke, points, last, i == 0 ? std::span<const StrokePoint>{} : batch);
      coverage.add(sweep_mask(points, true, side, side), CoverageParams{});
      if (i > 0) last = batch.back();
    }
    benchmark::DoNotOptimize(coverage.at(500, 500));
  }
}

}  // namespace

BENCHMARK(BM_plain_stroke)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wet_colormix_stroke)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wet_smudge_stroke)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sweep_stroke)->Args({8, 0})->Args({64, 0})->Args({8, 1})->Args({64, 1})->Unit(benchmark::kMillisecond);
