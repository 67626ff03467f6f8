// History costs: snapshotting one tile of a large layer (must not depend on
// the layer size), capturing and applying a whole-layer patch, and the blob
// store's LZ4 throughput on image-like data.
//
// To compare with the lz4 command line on the same bytes, set
// KYR_DOC_BENCH_DUMP to a directory: the two data sets are written there as
// photo.tiles and artwork.tiles, each the 256 × 256 tiles the store
// compresses, one after the other (4096 × 4096 × 4 bytes in all), then run
// `lz4 -b1 -B5 photo.tiles` and `lz4 -b1 -B5 artwork.tiles` (-B5: independent
// blocks of 256 KiB, one tile each).
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/blob.hpp"
#include "kyr_doc/snapshot.hpp"

#include "bench_hash.hpp"

using kyr_doc_bench::bench_hash;

namespace {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;
using kyr_doc::BlobStore;
using kyr_doc::PixelPatch;

// Smooth value noise in [0, 1): a lattice of random values every `cell`
// pixels, interpolated with smoothstep.
double value_noise(std::uint32_t x, std::uint32_t y, std::uint32_t cell, std::uint32_t seed) {
  const std::uint32_t cx = x / cell, cy = y / cell;
  const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
  auto lattice = [&](std::uint32_t i, std::uint32_t j) {
    return bench_hash(i * 0x9E3779B1u ^ bench_hash(j + seed * 0x85EBCA77u)) / 4294967296.0;
  };
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = lattice(cx, cy) + (lattice(cx + 1, cy) - lattice(cx, cy)) * sx;
  const double bottom = lattice(cx, cy + 1) + (lattice(cx + 1, cy + 1) - lattice(cx, cy + 1)) * sx;
  return top + (bottom - top) * sy;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l)); }

// Photo-like: smooth structures at several scales with colour that follows
// them, plus sensor grain of a few levels. Opaque.
Surface make_photo(std::uint32_t size) {
  Surface s(size, size);
  kyr_core::parallel_rows(size, 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      auto row = s.row_mut(y);
      for (std::uint32_t x = 0; x < size; ++x) {
        double luma = 0, amplitude = 0.5;
        for (std::uint32_t cell = 512; cell >= 16; cell /= 2, amplitude *= 0.55) {
          luma += amplitude * value_noise(x, y, cell, cell);
        }
        const double warm = value_noise(x, y, 256, 7) - 0.5;
        const std::uint32_t grain = bench_hash(x * 4099 + y * 8191);
        auto ch = [&](double tint, int shift) {
          return to_byte(luma * 230 + tint * 60 + int((grain >> shift) & 7) - 3.5);
        };
        row[x] = {ch(-warm, 0), ch(0.2 * warm, 3), ch(warm, 6), 255};
      }
    }
  });
  return s;
}

// A painted layer: soft round dabs of flat colours on transparency, the kind
// of content a brush leaves on its own layer.
Surface make_artwork(std::uint32_t size) {
  Surface s(size, size);
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> pos(0, size), radius(8, 160);
  for (int dab = 0; dab < 1500; ++dab) {
    const double cx = pos(rng), cy = pos(rng), r = radius(rng);
    const ColorBgra color = ColorBgra::from_u32(rng() | 0xFF000000u);
    const auto x0 = static_cast<std::uint32_t>(std::max(0.0, cx - r));
    const auto x1 = static_cast<std::uint32_t>(std::min<double>(size, cx + r + 1));
    const auto y0 = static_cast<std::uint32_t>(std::max(0.0, cy - r));
    const auto y1 = static_cast<std::uint32_t>(std::min<double>(size, cy + r + 1));
    for (std::uint32_t y = y0; y < y1; ++y) {
      auto row = s.row_mut(y);
      for (std::uint32_t x = x0; x < x1; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const double coverage = std::clamp((r - d) / 6, 0.0, 1.0);  // soft edge
        if (coverage <= 0) continue;
        ColorBgra& p = row[x];
        const double a = coverage, keep = p.a / 255.0 * (1 - a), out_a = a + keep;
        auto mix = [&](std::uint8_t src, std::uint8_t dst) { return to_byte((src * a + dst * keep) / out_a); };
        p = {mix(color.b, p.b), mix(color.g, p.g), mix(color.r, p.r), to_byte(out_a * 255)};
      }
    }
  }
  return s;
}

constexpr std::uint32_t data_size = 4096;

// The tile rectangles of a data set, in the order the store gets them.
std::vector<RectI> data_tiles() {
  std::vector<RectI> tiles;
  for (std::int32_t y = 0; y < std::int32_t(data_size); y += 256)
    for (std::int32_t x = 0; x < std::int32_t(data_size); x += 256) tiles.push_back({x, y, 256, 256});
  return tiles;
}

const Surface& data_set(int which) {
  static const Surface photo = make_photo(data_size);
  static const Surface artwork = make_artwork(data_size);
  static const bool dumped = [] {
    if (const char* dir = std::getenv("KYR_DOC_BENCH_DUMP")) {
      for (auto [name, surface] : {std::pair{"photo.tiles", &photo}, std::pair{"artwork.tiles", &artwork}}) {
        const std::string path = std::string(dir) + "/" + name;
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
          for (const RectI& r : data_tiles()) {
            const Surface tile = surface->copy_rect(r);
            std::fwrite(tile.pixels().data(), 4, tile.pixels().size(), f);
          }
          std::fclose(f);
        }
      }
    }
    return true;
  }();
  (void)dumped;
  return which == 0 ? photo : artwork;
}

const char* data_name(int which) { return which == 0 ? "photo" : "artwork"; }

// A square layer of `size` made of the photo data, repeated.
Surface photo_layer(std::uint32_t size) {
  Surface s(size, size);
  const Surface& photo = data_set(0);
  for (std::uint32_t y = 0; y < size; y += data_size) {
    for (std::uint32_t x = 0; x < size; x += data_size) {
      s.paste(photo, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    }
  }
  return s;
}

const Surface& large_layer() {
  static const Surface layer = photo_layer(8192);
  return layer;
}

void release_all(BlobStore& store, const PixelPatch& patch) {
  for (const auto& tile : patch.tiles) store.release(tile.blob);
}

// A stroke inside one tile of a layer of the given size: snapshot, preserve,
// store. Its cost is one tile's, whatever the layer size.
void BM_snapshot_one_touched_tile(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const Surface small = size == 8192 ? Surface() : photo_layer(size);
  const Surface& layer = size == 8192 ? large_layer() : small;
  BlobStore store;
  const RectI stroke{900, 900, 40, 40};
  for (auto _ : state) {
    kyr_doc::Snapshot snapshot(0, false, layer.width(), layer.height());
    snapshot.preserve(layer, stroke);
    const PixelPatch patch = snapshot.store_tiles(store, stroke);
    benchmark::DoNotOptimize(patch.tiles.data());
    release_all(store, patch);
  }
}
BENCHMARK(BM_snapshot_one_touched_tile)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

// The same through capture_tiles, for an operation that knows its rectangle.
void BM_capture_one_tile(benchmark::State& state) {
  const Surface& layer = large_layer();
  BlobStore store;
  for (auto _ : state) {
    const PixelPatch patch = kyr_doc::capture_tiles(store, layer, 0, false, {900, 900, 40, 40});
    release_all(store, patch);
  }
}
BENCHMARK(BM_capture_one_tile)->Unit(benchmark::kMicrosecond);

constexpr std::int64_t layer_bytes = std::int64_t{8192} * 8192 * 4;

// A whole 8192 × 8192 layer as a patch: 1024 tiles compressed on the pool.
// The store has held one such patch before, as a history in use has: the
// very first capture into a new store also pays for mapping its memory.
void BM_capture_full_layer(benchmark::State& state) {
  const Surface& layer = large_layer();
  BlobStore store;
  release_all(store, kyr_doc::capture_tiles(store, layer, 0, false, {0, 0, 8192, 8192}));
  std::uint64_t compressed = 0;
  for (auto _ : state) {
    const PixelPatch patch = kyr_doc::capture_tiles(store, layer, 0, false, {0, 0, 8192, 8192});
    compressed = store.bytes_in_memory();
    release_all(store, patch);
  }
  state.SetBytesProcessed(state.iterations() * layer_bytes);
  state.counters["ratio"] = double(layer_bytes) / double(compressed);
}
BENCHMARK(BM_capture_full_layer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer of the capture on one core: bare LZ4 over the same 1024 tiles,
// each already one contiguous payload, into one reused output buffer. Run
// both pinned to one core (`taskset -c N`), where the capture's pool has one
// thread.
void BM_bare_lz4_full_layer(benchmark::State& state) {
  const Surface& layer = large_layer();
  std::vector<Surface> tiles;
  for (std::int32_t y = 0; y < 8192; y += 256)
    for (std::int32_t x = 0; x < 8192; x += 256) tiles.push_back(layer.copy_rect({x, y, 256, 256}));
  const int tile_bytes = 256 * 256 * 4;
  std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(tile_bytes)));
  std::int64_t compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (const Surface& tile : tiles)
      compressed += LZ4_compress_default(reinterpret_cast<const char*>(tile.pixels().data()), out.data(), tile_bytes,
                                         static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * layer_bytes);
  state.counters["ratio"] = double(layer_bytes) / double(compressed);
}
BENCHMARK(BM_bare_lz4_full_layer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fair peer of the capture on one core: what it must do at the least.
// Each tile's rows are gathered from the same row-major layer into one
// reused tile buffer and compressed with bare LZ4 into memory that is kept,
// blob after blob, as the store keeps its blobs: pixel memory (huge pages
// where the system gives them, as the store's slabs are), written by the
// untimed first round as the slabs were by the capture before.
void BM_gathered_lz4_full_layer(benchmark::State& state) {
  const Surface& layer = large_layer();
  constexpr std::size_t tile = 256;
  constexpr std::size_t row_bytes = tile * sizeof(ColorBgra);
  const int tile_bytes = static_cast<int>(row_bytes * tile);
  const std::size_t stride = std::size_t{layer.width()} * sizeof(ColorBgra);
  const std::size_t bound = static_cast<std::size_t>(LZ4_compressBound(tile_bytes));
  std::vector<char> gathered(row_bytes * tile);
  kyr_core::PixelBuffer<char> kept(bound * (8192 / tile) * (8192 / tile));
  std::int64_t compressed = 0;
  const auto round = [&] {
    compressed = 0;
    const auto* base = reinterpret_cast<const char*>(layer.pixels().data());
    for (std::size_t y = 0; y < 8192; y += tile) {
      for (std::size_t x = 0; x < 8192; x += tile) {
        const char* from = base + y * stride + x * sizeof(ColorBgra);
        for (std::size_t j = 0; j < tile; ++j) std::memcpy(gathered.data() + j * row_bytes, from + j * stride, row_bytes);
        compressed += LZ4_compress_default(gathered.data(), kept.data() + compressed, tile_bytes,
                                           static_cast<int>(bound));
      }
    }
  };
  round();
  for (auto _ : state) {
    round();
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetBytesProcessed(state.iterations() * layer_bytes);
  state.counters["ratio"] = double(layer_bytes) / double(compressed);
}
BENCHMARK(BM_gathered_lz4_full_layer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Applying that patch back: the current tiles are compressed on the pool, the
// stored ones decoded and written back tile by tile.
void BM_apply_full_layer_patch(benchmark::State& state) {
  Surface layer = large_layer();
  BlobStore store;
  PixelPatch patch = kyr_doc::capture_tiles(store, layer, 0, false, {0, 0, 8192, 8192});
  for (auto _ : state) patch = kyr_doc::apply_pixel_patch(store, layer, std::move(patch));
  state.SetBytesProcessed(state.iterations() * layer_bytes);
}
BENCHMARK(BM_apply_full_layer_patch)->Unit(benchmark::kMillisecond)->UseRealTime();

// One thread compressing the data tile by tile through the store's
// compressor; comparable with `lz4 -b1` on the same bytes.
void BM_store_compress(benchmark::State& state) {
  const Surface& data = data_set(static_cast<int>(state.range(0)));
  std::vector<Surface> payloads;
  for (const RectI& r : data_tiles()) payloads.push_back(data.copy_rect(r));
  std::uint64_t compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (const Surface& tile : payloads) compressed += kyr_doc::compress_blob(tile.pixels()).size();
  }
  const auto bytes = static_cast<std::int64_t>(data.pixels().size_bytes());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["ratio"] = double(bytes) / double(compressed);
  state.SetLabel(data_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_store_compress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One thread reading the same tiles back from memory.
void BM_store_decompress(benchmark::State& state) {
  const Surface& data = data_set(static_cast<int>(state.range(0)));
  BlobStore store;
  std::vector<kyr_doc::BlobId> ids;
  for (const RectI& r : data_tiles()) ids.push_back(store.put(kyr_doc::compress_blob(data.copy_rect(r).pixels())));
  for (auto _ : state) {
    for (const auto id : ids) benchmark::DoNotOptimize(store.read_pixels(id).data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.pixels().size_bytes()));
  state.SetLabel(data_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_store_decompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
