// Saving and opening a 4096 × 4096 document of 20 layers in the two layered
// formats (the document of layered_document.hpp).

#include <benchmark/benchmark.h>

#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "layered_document.hpp"

namespace {

constexpr std::uint32_t kDocumentSide = 4096;
constexpr std::size_t kLayers = 20;

const kyr_doc::Document& document() {
  static const kyr_doc::Document doc = kyr_bench::layered_document(kDocumentSide, kLayers);
  return doc;
}

// Encodes each file on first use and keeps it; an empty vector marks a slot not yet filled. Slot 0
// is for Native and slot 1 for whichever other format asks first, so callers must keep to one
// format besides Native.
const std::vector<std::uint8_t>& file(kyr_io::ImageFormat format) {
  static std::vector<std::uint8_t> files[2];
  auto& bytes = files[format == kyr_io::ImageFormat::Native ? 0 : 1];
  if (bytes.empty()) bytes = *kyr_io::encode_image(document(), format, kyr_io::SaveOptions{});
  return bytes;
}

void report(benchmark::State& state, kyr_io::ImageFormat format) {
  // Every layer counts as a full canvas: 4096 × 4096 × 20 = 335,544,320 items per iteration.
  state.SetItemsProcessed(state.iterations() * std::int64_t{kDocumentSide} * kDocumentSide * std::int64_t{kLayers});
  // In a save run this may encode the document once more to learn its size. It happens after the
  // timed loop, so it does not affect the result.
  state.counters["file_MiB"] = static_cast<double>(file(format).size()) / (1 << 20);
}

void BM_Save(benchmark::State& state, kyr_io::ImageFormat format) {
  // Builds the static document now; otherwise its construction would fall into the first timed
  // iteration.
  document();
  for (auto _ : state) benchmark::DoNotOptimize(kyr_io::encode_image(document(), format, kyr_io::SaveOptions{}));
  report(state, format);
}

void BM_Open(benchmark::State& state, kyr_io::ImageFormat format) {
  // The first call encodes the file, so it has to come before the loop.
  const auto& bytes = file(format);
  for (auto _ : state) benchmark::DoNotOptimize(kyr_io::decode_image(bytes, format));
  report(state, format);
}

BENCHMARK_CAPTURE(BM_Save, brv, kyr_io::ImageFormat::Native)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Open, brv, kyr_io::ImageFormat::Native)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Save, ora, kyr_io::ImageFormat::OpenRaster)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Open, ora, kyr_io::ImageFormat::OpenRaster)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
