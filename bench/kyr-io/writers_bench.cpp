// Encoding a 4096 × 4096 photo-like picture with each flat writer of GIF,
// TGA, BMP, TIFF, WebP, QOI, Netpbm and ICO.

#include <benchmark/benchmark.h>

#include "kyr_io/save.hpp"
#include "photo.hpp"

namespace {

constexpr std::uint32_t kWriterPhotoSide = 4096;

const kyr_doc::Document& photo_document() {
  // The lambda runs once, on the first call, and every writer below then encodes this same
  // document.
  static const kyr_doc::Document document = [] {
    kyr_doc::Layer layer;
    layer.properties.name = "Background";
    layer.content = kyr_doc::Layer::Raster{kyr_bench::photo_like(kWriterPhotoSide, kWriterPhotoSide)};
    std::vector<kyr_doc::Layer> layers;
    // Moved rather than listed in a braced initialiser, which would copy the layer with its 4096 ×
    // 4096 pixels.
    layers.push_back(std::move(layer));
    return kyr_doc::document_from_layers(kWriterPhotoSide, kWriterPhotoSide, std::move(layers));
  }();
  return document;
}

// Through the dispatch, as a save does; the flattening of one opaque layer is
// a copy and a small share of the time.
void encode(benchmark::State& state, kyr_io::ImageFormat format, kyr_io::SaveOptions options) {
  // Taken before the loop, so that generating the picture is not timed.
  const auto& document = photo_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = kyr_io::encode_image(document, format, options);
    // SkipWithError only marks the run as failed and does not leave the loop, hence the return.
    // The counters below are then not set, so a failed writer reports no rate or size.
    if (!file) {
      state.SkipWithError(file.error().message().c_str());
      return;
    }
    // Overwritten on each pass; the counter after the loop shows the size of the last file.
    bytes = file->size();
    benchmark::DoNotOptimize(file);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWriterPhotoSide} * kWriterPhotoSide);
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

using kyr_io::ImageFormat;
using kyr_io::SaveOptions;

BENCHMARK_CAPTURE(encode, Gif, ImageFormat::Gif, SaveOptions::Gif{})->Unit(benchmark::kMillisecond)->UseRealTime();
// Run-length packets pay off only where neighbouring pixels are equal. The fine noise of the
// picture leaves few such runs, so this measures the search for runs more than their gain.
BENCHMARK_CAPTURE(encode, TgaRle, ImageFormat::Tga, SaveOptions::Tga{true})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, TgaRaw, ImageFormat::Tga, SaveOptions::Tga{false})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// At 3 bytes a pixel a row takes 12,288 bytes, already a multiple of 4, so the rows need no
// padding and the pixel data comes to 48 MiB. The 32-bit variant comes to 64 MiB.
BENCHMARK_CAPTURE(encode, Bmp24, ImageFormat::Bmp, SaveOptions::Bmp{kyr_io::BmpDepth::Bits24})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, Bmp32, ImageFormat::Bmp, SaveOptions::Bmp{kyr_io::BmpDepth::Bits32})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, Tiff, ImageFormat::Tiff, SaveOptions{})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode, WebP, ImageFormat::WebP, SaveOptions{})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode, Qoi, ImageFormat::Qoi, SaveOptions{})->Unit(benchmark::kMillisecond)->UseRealTime();
// The four Netpbm kinds start from the same colour picture. Pbm keeps only black and white and Pgm
// only grey, so those two include the reduction of the colours in their time.
BENCHMARK_CAPTURE(encode, Pbm, ImageFormat::Netpbm, SaveOptions::Pnm{kyr_io::PnmKind::Pbm})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, Pgm, ImageFormat::Netpbm, SaveOptions::Pnm{kyr_io::PnmKind::Pgm})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, Ppm, ImageFormat::Netpbm, SaveOptions::Pnm{kyr_io::PnmKind::Ppm})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, Pam, ImageFormat::Netpbm, SaveOptions::Pnm{kyr_io::PnmKind::Pam})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, IcoAllSizes, ImageFormat::Ico, SaveOptions::Ico{63})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
