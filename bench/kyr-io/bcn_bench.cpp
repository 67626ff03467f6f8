// Block compression of a 4096 × 4096 photo-like picture on all cores: BC1
// (libsquish, cluster fit) and BC7 (ours) at each quality.

#include <benchmark/benchmark.h>

#include "kyr_io/block_compression.hpp"
#include "photo.hpp"

namespace {

// Each benchmark passes its format and quality to one shared loop, which compresses the same
// cached picture, so the rows differ only in those two settings.
constexpr std::uint32_t kBlockPhotoSide = 4096;

// Built on the first call and then kept, so callers must fetch it before their timed loop or the
// first benchmark to run would also time the picture's generation.
const std::vector<std::uint8_t>& photo_rgba() {
  static const std::vector<std::uint8_t> bytes =
      kyr_io::rgba_bytes(kyr_bench::photo_like(kBlockPhotoSide, kBlockPhotoSide));
  return bytes;
}

void compress(benchmark::State& state, kyr_io::BcFormat format, kyr_io::Bc7Quality quality) {
  kyr_io::BlockSettings settings;
  settings.bc7_quality = quality;
  const auto& rgba = photo_rgba();
  for (auto _ : state)
    benchmark::DoNotOptimize(kyr_io::compress_blocks(rgba, kBlockPhotoSide, kBlockPhotoSide, format, settings));
  // Items are pixels: 4096 × 4096 = 16,777,216 per iteration, so the reported rate is pixels per
  // second.
  state.SetItemsProcessed(state.iterations() * std::int64_t{kBlockPhotoSide} * kBlockPhotoSide);
}

void BM_Bc1(benchmark::State& state) { compress(state, kyr_io::BcFormat::Bc1, kyr_io::Bc7Quality::Normal); }
void BM_Bc7Fast(benchmark::State& state) { compress(state, kyr_io::BcFormat::Bc7, kyr_io::Bc7Quality::Fast); }
void BM_Bc7Normal(benchmark::State& state) { compress(state, kyr_io::BcFormat::Bc7, kyr_io::Bc7Quality::Normal); }
void BM_Bc7Best(benchmark::State& state) { compress(state, kyr_io::BcFormat::Bc7, kyr_io::Bc7Quality::Best); }

BENCHMARK(BM_Bc1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Bc7Fast)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Bc7Normal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
// Exactly one pass instead of repeating for at least two seconds, so this figure is a single
// sample with no averaging.
BENCHMARK(BM_Bc7Best)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
