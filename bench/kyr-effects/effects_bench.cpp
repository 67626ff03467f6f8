// The built effects over a whole 4096 × 4096 image at their default values, on
// every core of the shared pool, plus Gaussian Blur at larger radii for the
// side-by-side comparison with other tools (bench/compare/effects.sh).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "blur_kernels.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_effects/blur.hpp"
#include "kyr_effects/effect.hpp"
#include "kyr_effects/histogram.hpp"

namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;
using namespace kyr_effects;

constexpr std::uint32_t side = 4096;

// Smooth colour gradients with ±8 noise; opaque except for a band of varying
// alpha across the middle, so the alpha-weighted paths do real work. With
// KYR_EFFECTS_BENCH_INPUT set, the picture is read from that file of raw
// r, g, b, a bytes instead (bench/compare/effects.sh gives every tool its own
// input that way).
const Surface& photo() {
  static const Surface surface = [] {
    Surface s(side, side);
    if (const char* path = std::getenv("KYR_EFFECTS_BENCH_INPUT")) {
      std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
      std::ifstream in(path, std::ios::binary);
      in.read(reinterpret_cast<char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
      if (!in) {
        std::fprintf(stderr, "KYR_EFFECTS_BENCH_INPUT: cannot read %zu bytes from %s\n", rgba.size(), path);
        std::exit(1);
      }
      auto pixels = s.pixels_mut();
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = {rgba[i * 4 + 2], rgba[i * 4 + 1], rgba[i * 4], rgba[i * 4 + 3]};
      }
      return s;
    }
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-8, 8);
    const auto ch = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v + noise(rng), 0, 255)); };
    for (std::uint32_t y = 0; y < side; ++y) {
      auto row = s.row_mut(y);
      for (std::uint32_t x = 0; x < side; ++x) {
        const int a = (y > side / 3 && y < side / 2) ? static_cast<int>((x * 255) / side) : 255;
        row[x] = {ch(static_cast<int>(x / 16)), ch(static_cast<int>(y / 16)), ch(static_cast<int>((x + y) / 32)),
                  static_cast<std::uint8_t>(a)};
      }
    }
    return s;
  }();
  return surface;
}

// The same gradients with an alpha of its own at every pixel: no block of
// the alpha-weighted sums takes a shortcut.
const Surface& varying_alpha() {
  static const Surface surface = [] {
    Surface s = photo();
    std::mt19937 rng(11);
    for (ColorBgra& p : s.pixels_mut()) p.a = static_cast<std::uint8_t>(rng());
    return s;
  }();
  return surface;
}

void run_effect_on(benchmark::State& state, const Surface& src, EffectId id, std::vector<ParamValue> values) {
  // The application's default colours: opaque black and white.
  const RenderEnv env{{0, 0, side, side}, {0, 0, 0, 255}, {255, 255, 255, 255}};
  std::atomic<bool> cancel{false};
  std::atomic<std::uint32_t> progress{0};
  const EffectRef effect = effect_by_id(id);
  if (values.empty()) values = default_param_values(effect.params());
  for (auto _ : state) {
    const RenderContext context{src, values, env, cancel, 0, 0, side, side, &progress};
    RenderOutcome out = effect.render(context);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}

void run_effect(benchmark::State& state, EffectId id, std::vector<ParamValue> values) {
  run_effect_on(state, photo(), id, std::move(values));
}

// Around the radius where the blur changes from rows to carried column sums, and far past it.
void blur_radii(benchmark::internal::Benchmark* b) {
  for (const int r : {1, 2, 7, 8, 10, 50, 100, 200}) b->Arg(r);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_gaussian_blur(benchmark::State& state) {
  run_effect(state, EffectKind::GaussianBlur, {static_cast<std::int32_t>(state.range(0))});
}
BENCHMARK(BM_gaussian_blur)->Apply(blur_radii);

void BM_gaussian_blur_varying_alpha(benchmark::State& state) {
  run_effect_on(state, varying_alpha(), EffectKind::GaussianBlur, {static_cast<std::int32_t>(state.range(0))});
}
BENCHMARK(BM_gaussian_blur_varying_alpha)->Apply(blur_radii);

// The same blur through the row form alone, which the blur keeps below radius
// 8 and took at every radius before, on the same pool and into a fresh
// surface, for the side-by-side figures.
void BM_gaussian_blur_rows(benchmark::State& state) {
  const kyr_core::CpuFeatures cpu = kyr_core::cpu_features();
  if (!(cpu.avx2 && cpu.fma)) {
    state.SkipWithError("needs AVX2");
    return;
  }
  const Surface& src = photo();
  const auto r = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    Surface out(side, side);
    kyr_core::parallel_rows(side, 1, [&](std::uint32_t begin, std::uint32_t end) {
      thread_local std::vector<std::uint32_t> sums(5 * kyr_effects::detail::blur_strip_stride);
      thread_local std::vector<double> columns;
      double* aligned = kyr_effects::detail::blur_columns(columns, side, r);
      for (std::uint32_t y = begin; y < end; ++y)
        kyr_effects::detail::blur_row_avx2({src, 0, side, y, r}, out.row_mut(y), {sums.data(), aligned});
    });
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}
BENCHMARK(BM_gaussian_blur_rows)->Apply(blur_radii);

// The floor under any blur of the picture: two copies of it on the same
// cores, each into a fresh surface through the same row frame (radius 0).
void two_copies(benchmark::State& state, const Surface& src) {
  const RenderEnv env{{0, 0, side, side}, {}, {}};
  std::atomic<bool> cancel{false};
  const std::vector<ParamValue> zero{std::int32_t{0}};
  for (auto _ : state) {
    for (int copy = 0; copy < 2; ++copy) {
      const RenderContext context{src, zero, env, cancel, 0, 0, side, side, nullptr};
      RenderOutcome out = effect_by_id(EffectKind::GaussianBlur).render(context);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}

void BM_two_copies(benchmark::State& state) { two_copies(state, photo()); }
BENCHMARK(BM_two_copies)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the blur of the varying-alpha picture.
void BM_two_copies_varying_alpha(benchmark::State& state) { two_copies(state, varying_alpha()); }
BENCHMARK(BM_two_copies_varying_alpha)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_levels(benchmark::State& state) { run_effect(state, AdjustmentKind::Levels, {LevelsConfig::identity()}); }
BENCHMARK(BM_levels)->Unit(benchmark::kMillisecond)->UseRealTime();

// Levels with a real mapping: black point 20, white point 230, gamma 1.4.
void BM_levels_mapped(benchmark::State& state) {
  LevelsConfig config;
  config.in_low = {20, 20, 20};
  config.in_high = {230, 230, 230};
  config.gamma = {1.4f, 1.4f, 1.4f};
  run_effect(state, AdjustmentKind::Levels, {config});
}
BENCHMARK(BM_levels_mapped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_curves(benchmark::State& state) { run_effect(state, AdjustmentKind::Curves, {CurvesConfig{}}); }
BENCHMARK(BM_curves)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_curves_rgb(benchmark::State& state) {
  CurvesConfig config;
  config.mode = CurveMode::Rgb;
  config.points[0] = {{0, 0}, {64, 90}, {255, 255}};
  config.points[2] = {{0, 20}, {200, 180}, {255, 255}};
  run_effect(state, AdjustmentKind::Curves, {config});
}
BENCHMARK(BM_curves_rgb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_auto_level(benchmark::State& state) { run_effect(state, AdjustmentKind::AutoLevel, {}); }
BENCHMARK(BM_auto_level)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_channel_histogram(benchmark::State& state) {
  const Surface& src = photo();
  for (auto _ : state) benchmark::DoNotOptimize(channel_histogram(src, {0, 0, side, side}));
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}
BENCHMARK(BM_channel_histogram)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every effect below at its default values.
#define KYR_DEFAULT_EFFECT_BENCH(name, kind)                                           \
  void BM_##name(benchmark::State& state) { run_effect(state, EffectKind::kind, {}); } \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->UseRealTime()

KYR_DEFAULT_EFFECT_BENCH(ink_sketch, InkSketch);
KYR_DEFAULT_EFFECT_BENCH(unfocus, UnfocusBlur);
KYR_DEFAULT_EFFECT_BENCH(surface_blur, SurfaceBlur);
KYR_DEFAULT_EFFECT_BENCH(zoom_blur, ZoomBlur);
KYR_DEFAULT_EFFECT_BENCH(radial_blur, RadialBlur);
KYR_DEFAULT_EFFECT_BENCH(motion_blur, MotionBlur);
KYR_DEFAULT_EFFECT_BENCH(fragment, FragmentBlur);
KYR_DEFAULT_EFFECT_BENCH(mandelbrot_fractal, MandelbrotFractal);
KYR_DEFAULT_EFFECT_BENCH(julia_fractal, JuliaFractal);
KYR_DEFAULT_EFFECT_BENCH(clouds, Clouds);
KYR_DEFAULT_EFFECT_BENCH(vignette, Vignette);
KYR_DEFAULT_EFFECT_BENCH(soften_portrait, SoftenPortrait);
KYR_DEFAULT_EFFECT_BENCH(glow, Glow);

// The first pass of Glow at its default look: radius 20, brightness 10, contrast 10.
void BM_glow_composite(benchmark::State& state) {
  const Surface& src = photo();
  const RenderEnv env{{0, 0, side, side}, {}, {}};
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    const RenderContext context{src, {}, env, cancel, 0, 0, side, side, nullptr};
    benchmark::DoNotOptimize(glow_composite(context, 20, 10, 10));
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}
BENCHMARK(BM_glow_composite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stylize, photo, noise and distort effects at their default values.
void BM_effect(benchmark::State& state, EffectKind kind) { run_effect(state, kind, {}); }
BENCHMARK_CAPTURE(BM_effect, sharpen, EffectKind::Sharpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, red_eye_removal, EffectKind::RedEyeRemoval)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, add_noise, EffectKind::AddNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, median, EffectKind::Median)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, reduce_noise, EffectKind::ReduceNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, edge_detect, EffectKind::EdgeDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, emboss, EffectKind::Emboss)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, outline, EffectKind::Outline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, relief, EffectKind::Relief)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, bulge, EffectKind::Bulge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, dents, EffectKind::Dents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, frosted_glass, EffectKind::FrostedGlass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, pixelate, EffectKind::Pixelate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, polar_inversion, EffectKind::PolarInversion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, tile_reflection, EffectKind::TileReflection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_effect, twist, EffectKind::Twist)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The per-pixel adjustments and the artistic effects at their default values;
// the three without parameters, and Hue / Saturation and Brightness / Contrast
// also at a setting that does work (their defaults copy or are the identity).
void BM_invert_colors(benchmark::State& state) { run_effect(state, AdjustmentKind::InvertColors, {}); }
BENCHMARK(BM_invert_colors)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_black_and_white(benchmark::State& state) { run_effect(state, AdjustmentKind::BlackAndWhite, {}); }
BENCHMARK(BM_black_and_white)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sepia(benchmark::State& state) { run_effect(state, AdjustmentKind::Sepia, {}); }
BENCHMARK(BM_sepia)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_posterize(benchmark::State& state) { run_effect(state, AdjustmentKind::Posterize, {}); }
BENCHMARK(BM_posterize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_hue_saturation(benchmark::State& state) { run_effect(state, AdjustmentKind::HueSaturation, {}); }
BENCHMARK(BM_hue_saturation)->Unit(benchmark::kMillisecond)->UseRealTime();

// Hue +30, saturation 130, lightness 10.
void BM_hue_saturation_mapped(benchmark::State& state) {
  run_effect(state, AdjustmentKind::HueSaturation, {std::int32_t{30}, std::int32_t{130}, std::int32_t{10}});
}
BENCHMARK(BM_hue_saturation_mapped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_brightness_contrast(benchmark::State& state) { run_effect(state, AdjustmentKind::BrightnessContrast, {}); }
BENCHMARK(BM_brightness_contrast)->Unit(benchmark::kMillisecond)->UseRealTime();

// Brightness 20, contrast 30.
void BM_brightness_contrast_mapped(benchmark::State& state) {
  run_effect(state, AdjustmentKind::BrightnessContrast, {std::int32_t{20}, std::int32_t{30}});
}
BENCHMARK(BM_brightness_contrast_mapped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_oil_painting(benchmark::State& state) { run_effect(state, EffectKind::OilPainting, {}); }
BENCHMARK(BM_oil_painting)->Unit(benchmark::kMillisecond)->UseRealTime();

// The largest brush (17 × 17 window).
void BM_oil_painting_8(benchmark::State& state) {
  run_effect(state, EffectKind::OilPainting, {std::int32_t{8}, std::int32_t{50}});
}
BENCHMARK(BM_oil_painting_8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_pencil_sketch(benchmark::State& state) { run_effect(state, EffectKind::PencilSketch, {}); }
BENCHMARK(BM_pencil_sketch)->Unit(benchmark::kMillisecond)->UseRealTime();
