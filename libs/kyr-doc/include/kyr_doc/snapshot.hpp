#pragma once
// Old pixels for the undo history, a 256 × 256 tile at a time. The grid is
// anchored at the surface origin: tile (tx, ty) covers x from 256·tx to
// 256·tx + 255 and y from 256·ty to 256·ty + 255, clipped to the surface, so
// tiles on the right and bottom edges can be smaller.
//
// An operation that knows its rectangle up front captures the tiles before it
// changes them (`capture_tiles`). A tool that paints over time keeps a
// `Snapshot`: it preserves each tile before touching it, reads the unedited
// pixels back while it works, can put them back on cancel, and at commit turns
// the preserved tiles into a patch (`Snapshot::store_tiles`).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/blob.hpp"

namespace kyr_doc {

inline constexpr std::uint32_t tile_size = 256;

// One tile of a patch: its grid cell clipped to the surface, and the blob that
// holds a pixel payload of exactly that rectangle.
struct PatchTile {
  kyr_core::RectI rect;
  BlobId blob = 0;

  friend bool operator==(const PatchTile&, const PatchTile&) = default;
};

// Old pixels of some tiles of one layer's pixels, or of its raster mask.
struct PixelPatch {
  // Grid order: tile rows top to bottom, left to right within a row.
  std::vector<PatchTile> tiles;
  std::uint64_t layer = 0;
  bool on_mask = false;
};

// The unedited pixels of one surface, kept tile by tile as a gesture touches
// them. Tied to the size it was made for. UI thread only.
class Snapshot {
 public:
  // No tile preserved.
  Snapshot(std::uint64_t layer, bool on_mask, std::uint32_t width, std::uint32_t height);

  std::uint64_t layer() const { return layer_; }
  bool on_mask() const { return on_mask_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t columns() const { return columns_; }

  // Copies from source every tile that rect (clipped to the snapshot) touches
  // and that is not preserved yet; a preserved tile keeps its first copy.
  // With fresh, the indices of the tiles it preserved now are appended there.
  void preserve(const kyr_core::Surface& source, kyr_core::RectI rect, std::vector<std::size_t>* fresh = nullptr);
  // Drops the copies of the tiles at those indices, as if they had never been
  // preserved: for work taken back, once the target holds their pixels again.
  void forget(std::span<const std::size_t> tiles);
  // Copies every preserved tile that rect touches back into target at its
  // cell, whole tiles.
  void restore(kyr_core::Surface& target, kyr_core::RectI rect) const;

  // The unedited pixel; transparent outside the snapshot. Reading a tile that
  // was never preserved stops the program.
  kyr_core::ColorBgra pixel(std::int64_t x, std::int64_t y) const;
  // The unedited pixels of row y from x0 to x1 (exclusive), handed to `visit`
  // one slice per tile crossed, left to right. Every tile crossed must be
  // preserved and the span must lie inside the snapshot.
  using SliceVisitor = kyr_core::FunctionRef<void(std::span<const kyr_core::ColorBgra>)>;
  void row_segments(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, SliceVisitor visit) const;

  // The preserved tiles that rect touches, compressed in parallel and put into
  // the store in grid order; tiles never preserved are skipped.
  PixelPatch store_tiles(BlobStore& store, kyr_core::RectI rect) const;

 private:
  // A preserved tile: its cell's pixels row after row, fewer than the cell's
  // where the source was smaller than the snapshot. The block is tile-sized
  // whatever the tile's size; it goes back to a pool of such blocks.
  struct Tile {
    struct Release {
      void operator()(kyr_core::ColorBgra* block) const noexcept;
    };
    std::unique_ptr<kyr_core::ColorBgra[], Release> block;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::span<const kyr_core::ColorBgra> pixels() const;
    std::span<const kyr_core::ColorBgra> row(std::uint32_t y) const;
  };

  const std::optional<Tile>& slot(std::uint32_t tx, std::uint32_t ty) const;

  std::vector<std::optional<Tile>> tiles_;
  std::uint64_t layer_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t columns_;
  bool on_mask_;
};

// The current pixels of every tile that rect (clipped to the surface)
// touches, compressed in parallel and put into the store in grid order. No
// tiles when rect misses the surface.
PixelPatch capture_tiles(BlobStore& store, const kyr_core::Surface& surface, std::uint64_t layer, bool on_mask,
                         kyr_core::RectI rect);

// What `capture_tiles` stores, compressed apart from any store, so that a
// worker can make it from a surface nobody changes meanwhile and the store's
// owner only has to put it: grid cells in grid order, one blob each. The
// blobs lie back to back in buffers of a few megabytes, which the store takes
// as they are: putting them copies no pixels on the owner's thread.
struct CompressedTiles {
  std::vector<kyr_core::RectI> cells;
  struct Packed {
    MappedBytes bytes;
    std::vector<std::size_t> lengths;
  };
  std::vector<Packed> packs;
};
CompressedTiles compress_tiles(const kyr_core::Surface& surface, kyr_core::RectI rect);
// The patch `capture_tiles` would have made of the same surface and rectangle.
PixelPatch store_compressed_tiles(BlobStore& store, CompressedTiles tiles, std::uint64_t layer, bool on_mask);

// Compressed pixel payloads of the rectangles (each clipped to the surface; an
// empty one gives an empty payload), made in parallel into the store's memory,
// in the order given; each still to be put.
std::vector<PendingBlob> compress_tile_rects(BlobStore& store, const kyr_core::Surface& surface,
                                             std::span<const kyr_core::RectI> rects);

// Swaps the patch's tiles with the target's current pixels: each tile's blob
// is read and released, its pixels go back into the target, and the pixels
// they replace become the returned patch (same rectangles, layer and flag, new
// ids, taken in tile order). The target is the surface the patch was taken
// from; the tiles are distinct grid cells in grid order, inside it. The tiles
// are decoded and written back in parallel.
PixelPatch apply_pixel_patch(BlobStore& store, kyr_core::Surface& target, PixelPatch patch);

}  // namespace kyr_doc
