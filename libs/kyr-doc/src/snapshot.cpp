#include "kyr_doc/snapshot.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_doc {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

namespace {

constexpr std::string_view unpreserved = "snapshot read outside the preserved area";

// The tiles a rectangle touches once clipped to width × height: columns
// [tx0, tx1) and rows [ty0, ty1); none for an empty intersection.
struct TileRange {
  std::uint32_t tx0 = 0, tx1 = 0, ty0 = 0, ty1 = 0;
};

TileRange touched_tiles(RectI rect, std::uint32_t width, std::uint32_t height) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), width);
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), height);
  if (x0 >= x1 || y0 >= y1) return {};
  return {static_cast<std::uint32_t>(x0 / tile_size), static_cast<std::uint32_t>((x1 - 1) / tile_size + 1),
          static_cast<std::uint32_t>(y0 / tile_size), static_cast<std::uint32_t>((y1 - 1) / tile_size + 1)};
}

// Grid cell (tx, ty) clipped to width × height.
RectI cell_rect(std::uint32_t tx, std::uint32_t ty, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t x = std::uint64_t{tx} * tile_size;
  const std::uint64_t y = std::uint64_t{ty} * tile_size;
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(tile_size, width - x)),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(tile_size, height - y))};
}

std::uint32_t grid_cells(std::uint32_t length) { return length / tile_size + (length % tile_size != 0); }

// Runs body(i) for every i below count on the shared pool, one item per job.
template <typename Body>
void for_each_parallel(std::size_t count, Body&& body) {
  KYR_CHECK(count <= std::numeric_limits<std::uint32_t>::max(), "too many tiles");
  kyr_core::parallel_rows(static_cast<std::uint32_t>(count), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) body(i);
  });
}

// Copies h rows of row_bytes bytes, from column x0 of row y0 down, to `out`
// back to back. A tile's rows lie a whole surface row apart, so each one
// starts on memory the hardware has not fetched yet; asking for the rows a few
// ahead keeps several of them on their way at once instead of waiting for
// each in turn, which more than halves the time of the copy.
void gather_rows(const Surface& surface, std::size_t x0, std::size_t y0, std::size_t row_bytes, std::size_t h,
                 std::uint8_t* out) {
  constexpr std::size_t ahead = 4;
  constexpr std::size_t line = 64;
  const std::size_t stride = std::size_t{surface.width()} * sizeof(ColorBgra);
  const auto* from = reinterpret_cast<const char*>(surface.pixels().data()) + y0 * stride + x0 * sizeof(ColorBgra);
  for (std::size_t j = 0; j < h; ++j, from += stride) {
    if (j + ahead < h) {
      for (std::size_t at = 0; at < row_bytes; at += line) __builtin_prefetch(from + ahead * stride + at);
    }
    std::memcpy(out + j * row_bytes, from, row_bytes);
  }
}

// Blocks of one tile's pixels for the pre-stroke copies. A stroke preserves
// a few dozen tiles and lets them all go at its end; blocks fresh from the
// allocator would be faulted in page by page on every stroke (dear where page
// faults are, in virtual machines) and handed back to the kernel on free.
// Kept blocks are already mapped, so the copy is all a tile costs. Up to
// kept_blocks (16 MiB) wait for the next stroke; beyond that they are freed.
class TileBlocks {
 public:
  static constexpr std::size_t pixels = std::size_t{tile_size} * tile_size;
  static constexpr std::size_t kept_blocks = 64;

  TileBlocks() { spare_.reserve(kept_blocks); }

  // A block of `pixels` pixels, holding anything.
  ColorBgra* take() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        ColorBgra* block = spare_.back();
        spare_.pop_back();
        return block;
      }
    }
    return static_cast<ColorBgra*>(::operator new(pixels * sizeof(ColorBgra), alignment));
  }

  void give(ColorBgra* block) noexcept {
    {
      std::lock_guard lock(mutex_);
      if (spare_.size() < kept_blocks) {
        spare_.push_back(block);
        return;
      }
    }
    ::operator delete(block, alignment);
  }

 private:
  static constexpr std::align_val_t alignment{64};
  std::mutex mutex_;
  std::vector<ColorBgra*> spare_;
};

// Never destroyed: snapshots held by statics may outlive any other static.
TileBlocks& tile_blocks() {
  static TileBlocks* blocks = new TileBlocks;
  return *blocks;
}

PendingBlob compress_rect(BlobStore& store, const Surface& surface, RectI rect) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), surface.width());
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), surface.height());
  if (x0 >= x1 || y0 >= y1) return store.compress(std::span<const std::uint8_t>{});
  const auto w = static_cast<std::size_t>(x1 - x0);
  const auto h = static_cast<std::size_t>(y1 - y0);
  if (w == surface.width()) {
    // Whole rows are already one contiguous payload.
    return store.compress(surface.pixels().subspan(static_cast<std::size_t>(y0) * w, w * h));
  }
  // Gather the rows; each thread reuses one tile-sized buffer for this.
  const std::size_t row_bytes = w * sizeof(ColorBgra);
  const std::size_t bytes = row_bytes * h;
  constexpr std::size_t kept_size = std::size_t{tile_size} * tile_size * sizeof(ColorBgra);
  thread_local std::unique_ptr<std::uint8_t[]> kept;
  std::unique_ptr<std::uint8_t[]> own;
  std::uint8_t* buffer;
  if (bytes <= kept_size) {
    if (!kept) kept = std::make_unique_for_overwrite<std::uint8_t[]>(kept_size);
    buffer = kept.get();
  } else {
    own = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    buffer = own.get();
  }
  gather_rows(surface, static_cast<std::size_t>(x0), static_cast<std::size_t>(y0), row_bytes, h, buffer);
  return store.compress(std::span<const std::uint8_t>(buffer, bytes));
}

}  // namespace

Snapshot::Snapshot(std::uint64_t layer, bool on_mask, std::uint32_t width, std::uint32_t height)
    : tiles_(std::size_t{grid_cells(width)} * grid_cells(height)),
      layer_(layer),
      width_(width),
      height_(height),
      columns_(grid_cells(width)),
      on_mask_(on_mask) {}

void Snapshot::Tile::Release::operator()(ColorBgra* block) const noexcept { tile_blocks().give(block); }

std::span<const ColorBgra> Snapshot::Tile::pixels() const {
  return {block.get(), std::size_t{width} * height};
}

std::span<const ColorBgra> Snapshot::Tile::row(std::uint32_t y) const {
  return pixels().subspan(std::size_t{y} * width, width);
}

const std::optional<Snapshot::Tile>& Snapshot::slot(std::uint32_t tx, std::uint32_t ty) const {
  const std::size_t index = tx + std::size_t{ty} * columns_;
  KYR_CHECK(tx < columns_ && index < tiles_.size(), "tile outside the snapshot grid");
  return tiles_[index];
}

void Snapshot::preserve(const Surface& source, RectI rect, std::vector<std::size_t>* fresh) {
  const TileRange range = touched_tiles(rect, width_, height_);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;
  for (std::uint32_t ty = range.ty0; ty < range.ty1; ++ty) {
    for (std::uint32_t tx = range.tx0; tx < range.tx1; ++tx) {
      if (!slot(tx, ty)) missing.emplace_back(tx, ty);
    }
  }
  for (const auto& [tx, ty] : missing) {
    if (fresh) fresh->push_back(tx + std::size_t{ty} * columns_);
    // The cell as far as the source reaches; nothing where it reaches no further.
    const RectI cell = cell_rect(tx, ty, width_, height_);
    Tile& tile = tiles_[tx + std::size_t{ty} * columns_].emplace();
    tile.width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{source.width()} - cell.x, 0, cell.width));
    tile.height =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{source.height()} - cell.y, 0, cell.height));
    if (tile.width == 0 || tile.height == 0) {
      tile.width = tile.height = 0;
      continue;
    }
    tile.block.reset(tile_blocks().take());
  }
  // Each job fills its own tile.
  for_each_parallel(missing.size(), [&](std::size_t i) {
    const auto [tx, ty] = missing[i];
    Tile& tile = *tiles_[tx + std::size_t{ty} * columns_];
    if (!tile.block) return;
    gather_rows(source, std::size_t{tx} * tile_size, std::size_t{ty} * tile_size, tile.width * sizeof(ColorBgra),
                tile.height, reinterpret_cast<std::uint8_t*>(tile.block.get()));
  });
}

void Snapshot::forget(std::span<const std::size_t> tiles) {
  for (const std::size_t index : tiles) tiles_.at(index).reset();
}

void Snapshot::restore(Surface& target, RectI rect) const {
  const TileRange range = touched_tiles(rect, width_, height_);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
  for (std::uint32_t ty = range.ty0; ty < range.ty1; ++ty) {
    for (std::uint32_t tx = range.tx0; tx < range.tx1; ++tx) {
      if (slot(tx, ty)) kept.emplace_back(tx, ty);
    }
  }
  // Tiles cover disjoint pixels of the target.
  for_each_parallel(kept.size(), [&](std::size_t i) {
    const auto [tx, ty] = kept[i];
    const Tile& tile = *slot(tx, ty);
    const std::uint32_t x = tx * tile_size;
    const std::uint32_t y = ty * tile_size;
    if (x >= target.width() || y >= target.height()) return;
    const std::uint32_t w = std::min(tile.width, target.width() - x);
    const std::uint32_t h = std::min(tile.height, target.height() - y);
    for (std::uint32_t j = 0; j < h; ++j) std::ranges::copy(tile.row(j).first(w), target.row_mut(y + j).begin() + x);
  });
}

ColorBgra Snapshot::pixel(std::int64_t x, std::int64_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kyr_core::transparent;
  const auto& tile = slot(static_cast<std::uint32_t>(x / tile_size), static_cast<std::uint32_t>(y / tile_size));
  KYR_CHECK(tile.has_value(), unpreserved);
  const auto lx = static_cast<std::uint32_t>(x % tile_size);
  const auto ly = static_cast<std::uint32_t>(y % tile_size);
  // A tile copied from a smaller surface than the snapshot's holds less than its cell.
  KYR_CHECK(lx < tile->width && ly < tile->height, unpreserved);
  return tile->row(ly)[lx];
}

void Snapshot::row_segments(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, SliceVisitor visit) const {
  if (x0 >= x1) return;
  KYR_CHECK(y < height_ && x1 <= width_, unpreserved);
  const std::uint32_t ty = y / tile_size;
  const std::uint32_t ly = y % tile_size;
  for (std::uint32_t tx = x0 / tile_size; tx <= (x1 - 1) / tile_size; ++tx) {
    const auto& tile = slot(tx, ty);
    KYR_CHECK(tile.has_value(), unpreserved);
    const std::uint32_t left = tx * tile_size;
    const std::uint32_t begin = std::max(x0, left) - left;
    const std::uint32_t end = std::min<std::uint64_t>(x1, std::uint64_t{left} + tile_size) - left;
    KYR_CHECK(ly < tile->height && end <= tile->width, unpreserved);
    visit(tile->row(ly).subspan(begin, end - begin));
  }
}

PixelPatch Snapshot::store_tiles(BlobStore& store, RectI rect) const {
  const TileRange range = touched_tiles(rect, width_, height_);
  std::vector<PatchTile> tiles;
  std::vector<const Tile*> sources;
  for (std::uint32_t ty = range.ty0; ty < range.ty1; ++ty) {
    for (std::uint32_t tx = range.tx0; tx < range.tx1; ++tx) {
      const auto& tile = slot(tx, ty);
      if (!tile || !tile->block) continue;
      const RectI cell = cell_rect(tx, ty, width_, height_);
      tiles.push_back({{cell.x, cell.y, tile->width, tile->height}, 0});
      sources.push_back(&*tile);
    }
  }
  // A preserved tile is one contiguous pixel payload already.
  std::vector<PendingBlob> payloads(tiles.size());
  for_each_parallel(tiles.size(), [&](std::size_t i) { payloads[i] = store.compress(sources[i]->pixels()); });
  for (std::size_t i = 0; i < tiles.size(); ++i) tiles[i].blob = store.put_compressed(payloads[i]);
  return {std::move(tiles), layer_, on_mask_};
}

std::vector<PendingBlob> compress_tile_rects(BlobStore& store, const Surface& surface, std::span<const RectI> rects) {
  std::vector<PendingBlob> payloads(rects.size());
  for_each_parallel(rects.size(), [&](std::size_t i) { payloads[i] = compress_rect(store, surface, rects[i]); });
  return payloads;
}

PixelPatch capture_tiles(BlobStore& store, const Surface& surface, std::uint64_t layer, bool on_mask, RectI rect) {
  const TileRange range = touched_tiles(rect, surface.width(), surface.height());
  std::vector<RectI> cells;
  for (std::uint32_t ty = range.ty0; ty < range.ty1; ++ty) {
    for (std::uint32_t tx = range.tx0; tx < range.tx1; ++tx) {
      cells.push_back(cell_rect(tx, ty, surface.width(), surface.height()));
    }
  }
  std::vector<PendingBlob> payloads = compress_tile_rects(store, surface, cells);
  PixelPatch patch{{}, layer, on_mask};
  patch.tiles.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) patch.tiles.push_back({cells[i], store.put_compressed(payloads[i])});
  return patch;
}

CompressedTiles compress_tiles(const Surface& surface, RectI rect) {
  const TileRange range = touched_tiles(rect, surface.width(), surface.height());
  CompressedTiles out;
  for (std::uint32_t ty = range.ty0; ty < range.ty1; ++ty)
    for (std::uint32_t tx = range.tx0; tx < range.tx1; ++tx)
      out.cells.push_back(cell_rect(tx, ty, surface.width(), surface.height()));
  std::vector<std::vector<std::uint8_t>> blobs(out.cells.size());
  for_each_parallel(out.cells.size(),
                    [&](std::size_t i) { blobs[i] = compress_blob(surface.copy_rect(out.cells[i]).pixels()); });
  // Packs of about a history slab's size: the memory of an old step goes
  // back in pieces as its blobs are spilled or dropped.
  constexpr std::size_t pack_size = std::size_t{2} << 20;
  for (std::size_t i = 0; i < blobs.size();) {
    std::size_t end = i, bytes = 0;
    while (end < blobs.size() && (end == i || bytes + blobs[end].size() <= pack_size)) bytes += blobs[end++].size();
    CompressedTiles::Packed& pack = out.packs.emplace_back();
    pack.bytes = MappedBytes(bytes);
    for (std::uint8_t* at = pack.bytes.data(); i < end; ++i) {
      at = std::copy(blobs[i].begin(), blobs[i].end(), at);
      pack.lengths.push_back(blobs[i].size());
      std::vector<std::uint8_t>().swap(blobs[i]);
    }
  }
  return out;
}

PixelPatch store_compressed_tiles(BlobStore& store, CompressedTiles tiles, std::uint64_t layer, bool on_mask) {
  std::size_t blobs = 0;
  for (const CompressedTiles::Packed& pack : tiles.packs) blobs += pack.lengths.size();
  KYR_CHECK(tiles.cells.size() == blobs, "one blob per tile");
  PixelPatch patch{{}, layer, on_mask};
  patch.tiles.reserve(tiles.cells.size());
  std::size_t cell = 0;
  for (CompressedTiles::Packed& pack : tiles.packs)
    for (const BlobId id : store.put_packed(std::move(pack.bytes), pack.lengths))
      patch.tiles.push_back({tiles.cells[cell++], id});
  return patch;
}

PixelPatch apply_pixel_patch(BlobStore& store, Surface& target, PixelPatch patch) {
  std::vector<RectI> rects;
  rects.reserve(patch.tiles.size());
  for (const PatchTile& tile : patch.tiles) {
    const RectI r = tile.rect;
    KYR_CHECK(r.x >= 0 && r.y >= 0 && r.right() <= target.width() && r.bottom() <= target.height(),
              "patch tile inside the surface");
    // Distinct grid cells in grid order never overlap, so the tiles can be
    // written back in parallel.
    KYR_CHECK(r.x % tile_size == 0 && r.y % tile_size == 0 && r.width <= tile_size && r.height <= tile_size &&
                  (rects.empty() || r.y > rects.back().y || (r.y == rects.back().y && r.x > rects.back().x)),
              "patch tiles are grid cells");
    rects.push_back(r);
  }
  std::vector<PendingBlob> current = compress_tile_rects(store, target, rects);
  // Decoding is the costly part of putting the old pixels back; the store is
  // only read here, and each job writes its own tile.
  for_each_parallel(patch.tiles.size(), [&](std::size_t i) {
    const RectI r = patch.tiles[i].rect;
    const auto pixels = store.read_pixels(patch.tiles[i].blob);
    KYR_CHECK(pixels.size() == std::uint64_t{r.width} * r.height, "patch tile matches its size");
    for (std::uint32_t j = 0; j < r.height; ++j) {
      const ColorBgra* from = pixels.data() + std::size_t{j} * r.width;
      std::copy(from, from + r.width, target.row_mut(static_cast<std::uint32_t>(r.y) + j).begin() + r.x);
    }
  });
  for (std::size_t i = 0; i < patch.tiles.size(); ++i) {
    PatchTile& tile = patch.tiles[i];
    store.release(tile.blob);
    tile.blob = store.put_compressed(current[i]);
  }
  return patch;
}

}  // namespace kyr_doc
