// Saving and opening a 4096 × 4096 document of 20 layers in the two layered
// formats: photo-like layers at varied opacities and blend modes, every
// fourth one with a raster mask.

#include <benchmark/benchmark.h>

#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "photo.hpp"

namespace {

constexpr std::uint32_t kSide = 4096;
constexpr std::size_t kLayers = 20;

const kyr_doc::Document& document() {
  static const kyr_doc::Document doc = [] {
    const kyr_core::Surface photo = kyr_bench::photo_like(kSide, kSide);
    std::vector<kyr_doc::Layer> layers;
    std::vector<std::uint8_t> mask_values(std::size_t{kSide} * kSide);
    for (std::size_t i = 0; i < mask_values.size(); ++i) mask_values[i] = static_cast<std::uint8_t>(i % kSide / 16);
    for (std::size_t i = 0; i < kLayers; ++i) {
      kyr_doc::Layer layer;
      layer.properties.name = "Layer " + std::to_string(i + 1);
      layer.properties.is_background = i == 0;
      layer.properties.opacity = static_cast<std::uint8_t>(255 - i * 5);
      layer.properties.blend_mode = kyr_core::all_blend_modes[i % kyr_core::blend_mode_count];
      // Each layer differs: the photo shifted by a few pixels per layer.
      kyr_core::Surface pixels(kSide, kSide);
      pixels.paste(photo, static_cast<std::int32_t>(i * 3), static_cast<std::int32_t>(i * 2));
      layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
      if (i % 4 == 3) layer.mask = kyr_doc::LayerMask::from_bytes(kSide, kSide, mask_values);
      layers.push_back(std::move(layer));
    }
    return kyr_doc::document_from_layers(kSide, kSide, std::move(layers));
  }();
  return doc;
}

const std::vector<std::uint8_t>& file(kyr_io::ImageFormat format) {
  static std::vector<std::uint8_t> files[2];
  auto& bytes = files[format == kyr_io::ImageFormat::Native ? 0 : 1];
  if (bytes.empty()) bytes = *kyr_io::encode_image(document(), format, kyr_io::SaveOptions{});
  return bytes;
}

void report(benchmark::State& state, kyr_io::ImageFormat format) {
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide * std::int64_t{kLayers});
  state.counters["file_MiB"] = static_cast<double>(file(format).size()) / (1 << 20);
}

void BM_Save(benchmark::State& state, kyr_io::ImageFormat format) {
  document();
  for (auto _ : state) benchmark::DoNotOptimize(kyr_io::encode_image(document(), format, kyr_io::SaveOptions{}));
  report(state, format);
}

void BM_Open(benchmark::State& state, kyr_io::ImageFormat format) {
  const auto& bytes = file(format);
  for (auto _ : state) benchmark::DoNotOptimize(kyr_io::decode_image(bytes, format));
  report(state, format);
}

BENCHMARK_CAPTURE(BM_Save, brv, kyr_io::ImageFormat::Native)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Open, brv, kyr_io::ImageFormat::Native)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, ora, kyr_io::ImageFormat::OpenRaster)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Open, ora, kyr_io::ImageFormat::OpenRaster)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
