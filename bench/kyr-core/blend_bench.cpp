// Compositing and quarter turns, with pixman's OVER on the same rows as the
// reference point: run the binary and compare BM_blend_row/<mode> with
// BM_pixman_over in the same output.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kyr_core/blend.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_core/surface.hpp"

namespace {

using kyr_core::ColorBgra;

constexpr std::size_t row_length = 4096;

// Uniformly random colours and alphas: no pixel takes a shortcut more often
// than chance allows.
std::vector<ColorBgra> random_row(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<ColorBgra> row(row_length);
  for (auto& p : row) p = ColorBgra::from_u32(rng());
  return row;
}

// The kernels the rows ran, in each label: a processor with AVX-512 runs its
// own Normal rows unless KYR_SIMD caps them, and figures from different levels
// do not compare.
std::string label(kyr_core::BlendMode mode) {
  const kyr_core::CpuFeatures cpu = kyr_core::cpu_features();
  const char* level = cpu.avx512bw && mode == kyr_core::BlendMode::Normal ? "avx512"
                      : cpu.avx2 && cpu.fma                               ? "avx2"
                                                                          : "portable";
  return std::string(kyr_core::blend_mode_name(mode)) + ", " + level + " kernels";
}

void BM_blend_row(benchmark::State& state) {
  const auto mode = static_cast<kyr_core::BlendMode>(state.range(0));
  const auto opacity = static_cast<std::uint8_t>(state.range(1));
  const auto src = random_row(1);
  const auto pristine = random_row(2);
  auto dst = pristine;
  state.SetLabel(label(mode));
  for (auto _ : state) {
    std::memcpy(dst.data(), pristine.data(), row_length * sizeof(ColorBgra));
    kyr_core::blend_row(mode, dst, src, opacity);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_length));
}
BENCHMARK(BM_blend_row)->ArgsProduct({benchmark::CreateDenseRange(0, 13, 1), {255}});
BENCHMARK(BM_blend_row)->Args({0, 128});

// The same over an opaque backdrop, as under the upper layers of a stack.
void BM_blend_row_opaque_backdrop(benchmark::State& state) {
  const auto mode = static_cast<kyr_core::BlendMode>(state.range(0));
  const auto src = random_row(1);
  auto pristine = random_row(2);
  for (auto& p : pristine) p.a = 255;
  auto dst = pristine;
  state.SetLabel(label(mode));
  for (auto _ : state) {
    std::memcpy(dst.data(), pristine.data(), row_length * sizeof(ColorBgra));
    kyr_core::blend_row(mode, dst, src, 200);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_length));
}
BENCHMARK(BM_blend_row_opaque_backdrop)->DenseRange(0, 13, 1);

// pixman works on premultiplied pixels; the same random rows, premultiplied.
std::vector<std::uint32_t> premultiplied(const std::vector<ColorBgra>& row) {
  std::vector<std::uint32_t> out(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const ColorBgra p = row[i];
    out[i] = ColorBgra{static_cast<std::uint8_t>(kyr_core::mul255(p.b, p.a)),
                       static_cast<std::uint8_t>(kyr_core::mul255(p.g, p.a)),
                       static_cast<std::uint8_t>(kyr_core::mul255(p.r, p.a)), p.a}
                 .to_u32();
  }
  return out;
}

// At opacity 255 plain OVER; below it OVER through a solid mask of that
// alpha, pixman's form of the same work.
void BM_pixman_over(benchmark::State& state) {
  const auto opacity = static_cast<std::uint16_t>(state.range(0));
  auto src = premultiplied(random_row(1));
  const auto pristine = premultiplied(random_row(2));
  auto dst = pristine;
  constexpr int w = static_cast<int>(row_length);
  pixman_image_t* src_image = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, 1, src.data(), w * 4);
  pixman_image_t* dst_image = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, 1, dst.data(), w * 4);
  const pixman_color_t mask_colour{0, 0, 0, static_cast<std::uint16_t>(opacity * 257)};
  pixman_image_t* mask_image = opacity == 255 ? nullptr : pixman_image_create_solid_fill(&mask_colour);
  for (auto _ : state) {
    std::memcpy(dst.data(), pristine.data(), row_length * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, src_image, mask_image, dst_image, 0, 0, 0, 0, 0, 0, w, 1);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src_image);
  pixman_image_unref(dst_image);
  if (mask_image) pixman_image_unref(mask_image);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_length));
}
BENCHMARK(BM_pixman_over)->Arg(255)->Arg(128);

void BM_rotated_quarter(benchmark::State& state) {
  const bool ccw = state.range(0) != 0;
  const auto side = static_cast<std::uint32_t>(state.range(1));
  kyr_core::Surface surface = kyr_core::Surface::filled(side, side, {1, 2, 3, 4});
  for (auto _ : state) {
    kyr_core::Surface turned = surface.rotated_quarter(ccw);
    benchmark::DoNotOptimize(turned.pixels().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * 4);
}
BENCHMARK(BM_rotated_quarter)->Args({0, 8192})->Args({1, 8192})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
