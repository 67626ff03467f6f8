// Opening and saving a 4096 × 4096 photo-like picture as PNG and JPEG.

#include <benchmark/benchmark.h>

#include "kyr_io/open.hpp"
#include "kyr_io/writers.hpp"
#include "photo.hpp"

namespace {

constexpr std::uint32_t kCodecPhotoSide = 4096;

// Built on the first call and kept until the program ends, so the PNG and JPEG benchmarks all work
// on the same pixels.
const kyr_core::Surface& photo() {
  static const kyr_core::Surface picture = kyr_bench::photo_like(kCodecPhotoSide, kCodecPhotoSide);
  return picture;
}

const kyr_io::FileBytes& png_file() {
  static const kyr_io::FileBytes bytes = *kyr_io::write_png(photo(), kyr_io::PngDepth::AutoDetect);
  return bytes;
}

// Written with the same setting, 95, as BM_JpegEncode, so the decode benchmark reads just the kind
// of file that the encode benchmark produces.
const kyr_io::FileBytes& jpeg_file() {
  static const kyr_io::FileBytes bytes = *kyr_io::write_jpeg(photo(), 95);
  return bytes;
}

void set_pixels(benchmark::State& state) {
  // One item is one pixel: an iteration adds 4096 × 4096 = 16,777,216. The product is 64-bit
  // because 256 iterations already reach 2^32.
  state.SetItemsProcessed(state.iterations() * std::int64_t{kCodecPhotoSide} * kCodecPhotoSide);
}

void BM_PngDecode(benchmark::State& state) {
  // Fetched before the loop, so that building the picture and encoding it stay out of the decode
  // time.
  const auto& bytes = png_file();
  for (auto _ : state) benchmark::DoNotOptimize(kyr_io::decode_picture(bytes));
  set_pixels(state);
}
// With real time the pixel rate is taken from wall time, which also covers work done on threads
// other than this one.
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kyr_io::write_png(photo(), kyr_io::PngDepth::AutoDetect));
  set_pixels(state);
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegDecode(benchmark::State& state) {
  const auto& bytes = jpeg_file();
  for (auto _ : state) benchmark::DoNotOptimize(kyr_io::decode_picture(bytes));
  set_pixels(state);
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kyr_io::write_jpeg(photo(), 95));
  set_pixels(state);
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
