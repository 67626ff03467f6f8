/*
 * Checks two ways of keeping pixels before an edit, both in grid cells of 256 by 256 pixels cut
 * off at the surface's edge. capture_tiles compresses the cells under a rectangle into a BlobStore
 * and returns a PixelPatch of rectangles and blob ids. A Snapshot copies cells when preserve is
 * called, which has to happen before painting; it can then be read, written back with restore, or
 * turned into a patch by store_tiles. apply_pixel_patch exchanges a patch's tiles with the surface
 * and returns the patch for the way back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc_test_support.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_doc/snapshot.hpp"

namespace kyr_doc {
namespace {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;
using testing_support::fill;
using testing_support::patterned;

// Keeps the order of the tiles, so comparing the result with a list also checks that cells come
// row by row, left to right.
std::vector<RectI> rects_of(const PixelPatch& patch) {
  std::vector<RectI> out;
  for (const PatchTile& t : patch.tiles) out.push_back(t.rect);
  return out;
}

// The patch's pixels, tile by tile, equal the surface's at the tile rectangles.
void expect_tiles_hold(const BlobStore& store, const PixelPatch& patch, const Surface& surface) {
  for (const PatchTile& t : patch.tiles) {
    const auto pixels = store.read_pixels(t.blob);
    const Surface expected = surface.copy_rect(t.rect);
    ASSERT_TRUE(std::ranges::equal(pixels, expected.pixels())) << t.rect;
  }
}

// An expected tile is the whole cell cut at the surface's edge, not the part the rectangle covers.
// For the pixel (599, 299) of a 600 × 300 surface the cell starts at (512, 256) and is 600 − 512 =
// 88 wide and 300 − 256 = 44 high.
TEST(CaptureTiles, TakesTheGridCellsTheRectangleTouches) {
  struct Case {
    std::string name;
    std::uint32_t width, height;
    RectI rect;
    std::vector<RectI> tiles;
  };
  const std::vector<Case> cases = {
      {"edge tiles of a 300 × 300 surface",
       300,
       300,
       {0, 0, 300, 300},
       {{0, 0, 256, 256}, {256, 0, 44, 256}, {0, 256, 256, 44}, {256, 256, 44, 44}}},
      {"a small rectangle on a corner of four cells",
       1000,
       1000,
       {250, 250, 10, 10},
       {{0, 0, 256, 256}, {256, 0, 256, 256}, {0, 256, 256, 256}, {256, 256, 256, 256}}},
      {"a wide line clipped to the surface",
       600,
       300,
       {-50, 100, 2000, 1},
       {{0, 0, 256, 256}, {256, 0, 256, 256}, {512, 0, 88, 256}}},
      {"the last pixel", 600, 300, {599, 299, 1, 1}, {{512, 256, 88, 44}}},
      {"a strip fewer rows high than the copy reads ahead", 300, 3, {0, 0, 300, 3}, {{0, 0, 256, 3}, {256, 0, 44, 3}}},
      {"outside to the right", 1000, 1000, {1000, 0, 10, 10}, {}},
      {"outside to the top left", 1000, 1000, {-20, -20, 20, 20}, {}},
      {"empty rectangle", 1000, 1000, {5, 5, 0, 10}, {}},
      {"empty surface", 0, 0, {0, 0, 10, 10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Surface surface = patterned(c.width, c.height);
    BlobStore store;
    const PixelPatch patch = capture_tiles(store, surface, 3, true, c.rect);
    EXPECT_EQ(rects_of(patch), c.tiles);
    EXPECT_EQ(patch.layer, 3u);
    EXPECT_TRUE(patch.on_mask);
    // The store is new for each case, so ids count up from 0 and equal the tile's index.
    for (std::size_t i = 0; i < patch.tiles.size(); ++i) EXPECT_EQ(patch.tiles[i].blob, i) << "ids in grid order";
    expect_tiles_hold(store, patch, surface);

    // Compressed apart from the store (as a worker does) and put later: the
    // same patch with the same stored bytes.
    BlobStore later;
    const PixelPatch put = store_compressed_tiles(later, compress_tiles(surface, c.rect), 3, true);
    EXPECT_EQ(put.tiles, patch.tiles);
    EXPECT_EQ(put.layer, patch.layer);
    EXPECT_EQ(put.on_mask, patch.on_mask);
    for (const PatchTile& t : patch.tiles) {
      const auto& a = std::get<Blob::InMemory>(store.find(t.blob)->data).bytes;
      const auto& b = std::get<Blob::InMemory>(later.find(t.blob)->data).bytes;
      EXPECT_TRUE(std::ranges::equal(a, b)) << t.rect;
    }
  }
}

TEST(CompressTileRects, ClipsEachRectangleAndKeepsTheOrder) {
  const Surface surface = patterned(300, 200);
  // Unlike grid tiles, these overlap and start anywhere. {-10, 190, 400, 50} is clipped to {0,
  // 190, 300, 10}, and the empty rectangle still takes a slot in the result, so payload i belongs
  // to rectangle i.
  const std::vector<RectI> rects = {{10, 20, 30, 40}, {0, 0, 0, 0}, {-10, 190, 400, 50}, {0, 50, 300, 100}};
  BlobStore store;
  const auto payloads = compress_tile_rects(store, surface, rects);
  ASSERT_EQ(payloads.size(), rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const auto pixels = store.read_pixels(store.put_compressed(payloads[i]));
    EXPECT_TRUE(std::ranges::equal(pixels, surface.copy_rect(rects[i]).pixels())) << rects[i];
  }
}

TEST(Snapshot, ReadsUneditedPixelsAfterPainting) {
  Surface surface = patterned(600, 300);
  const Surface original = surface;
  Snapshot snapshot(1, false, 600, 300);
  EXPECT_EQ(snapshot.columns(), 3u);

  // Outside the surface everything is transparent, preserved or not.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {600, 0}, {0, -1}, {0, 300}, {-5000, 7000}}) {
    EXPECT_EQ(snapshot.pixel(x, y), kyr_core::transparent) << x << ", " << y;
  }

  const RectI stroke{200, 250, 350, 30};  // crosses six tiles, three of them bottom edge tiles
  snapshot.preserve(surface, stroke);
  fill(surface, stroke, {1, 2, 3, 255});
  // A later stroke over the same tiles keeps the first copy.
  snapshot.preserve(surface, stroke);
  fill(surface, {0, 0, 600, 300}, {9, 9, 9, 9});

  // The stroke touched all six cells of the surface, so the second fill needs no further preserve.
  // Even (0, 0), outside the stroke, reads its old value because whole cells are copied.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{200, 250}, {255, 255}, {256, 256}, {511, 299}, {0, 0}}) {
    EXPECT_EQ(snapshot.pixel(x, y), original.at(x, y)) << x << ", " << y;
  }

  // Row 270 from 100 to 580 crosses the tiles 0, 1 and 2 of the bottom row.
  std::vector<std::size_t> sizes;
  std::vector<ColorBgra> row;
  // The end is exclusive and a slice stops at each cell border: 256 − 100 = 156 pixels, then 256,
  // then 580 − 512 = 68, together 480.
  snapshot.row_segments(270, 100, 580, [&](std::span<const ColorBgra> slice) {
    sizes.push_back(slice.size());
    row.insert(row.end(), slice.begin(), slice.end());
  });
  EXPECT_EQ(sizes, (std::vector<std::size_t>{156, 256, 68}));
  EXPECT_TRUE(std::ranges::equal(row, original.row(270).subspan(100, 480)));
  snapshot.row_segments(270, 42, 42, [&](std::span<const ColorBgra>) { ADD_FAILURE() << "empty span"; });
}

TEST(Snapshot, RestoreAfterCancelGivesTheOriginalBytes) {
  Surface surface = patterned(1000, 700);
  const Surface original = surface;
  Snapshot snapshot(0, false, 1000, 700);
  const std::vector<RectI> strokes = {{100, 100, 300, 20}, {900, 600, 300, 300}, {380, 90, 40, 400}};
  RectI painted;
  for (const RectI& r : strokes) {
    // The third stroke crosses the first at x 380 to 399, in a cell already painted. preserve must
    // keep the copy it has, or the painted colour would be restored as original. The second stroke
    // runs past the right and bottom edges.
    snapshot.preserve(surface, r);
    fill(surface, r, {255, 0, 0, 128});
    painted = RectI::united(painted, r);
  }
  // Restoring a rectangle inside one tile puts back that tile only.
  snapshot.restore(surface, {110, 110, 1, 1});
  EXPECT_EQ(surface.copy_rect({0, 0, 256, 256}), original.copy_rect({0, 0, 256, 256}));
  EXPECT_NE(surface, original);

  snapshot.restore(surface, painted);
  EXPECT_EQ(surface, original);
}

TEST(Snapshot, StoreTilesKeepsOnlyPreservedTiles) {
  struct Case {
    std::string name;
    std::uint32_t width, height;
    std::vector<RectI> preserved;
    RectI stored;
    std::vector<RectI> tiles;
  };
  // A tile is stored when it was preserved and the stored rectangle touches it. In the first case
  // 1000 / 256 = 3, so the cell starts at 768. In the third, the rectangle reaches columns 0 and
  // 1, while the second preserved cell starts at (512, 512).
  const std::vector<Case> cases = {
      {"one touched tile of a large surface",
       4096,
       4096,
       {{1000, 1000, 10, 10}},
       {0, 0, 4096, 4096},
       {{768, 768, 256, 256}}},
      {"bottom-right edge tile", 600, 300, {{590, 290, 5, 5}}, {0, 0, 600, 300}, {{512, 256, 88, 44}}},
      {"only the preserved part of the rectangle",
       1000,
       1000,
       {{0, 0, 10, 10}, {600, 600, 10, 10}},
       {0, 0, 300, 1000},
       {{0, 0, 256, 256}}},
      {"nothing preserved", 1000, 1000, {}, {0, 0, 1000, 1000}, {}},
      {"rectangle outside", 1000, 1000, {{0, 0, 1000, 1000}}, {-100, 0, 100, 1000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Surface surface = patterned(c.width, c.height);
    Snapshot snapshot(7, true, c.width, c.height);
    for (const RectI& r : c.preserved) snapshot.preserve(surface, r);
    BlobStore store;
    const PixelPatch patch = snapshot.store_tiles(store, c.stored);
    EXPECT_EQ(rects_of(patch), c.tiles);
    EXPECT_EQ(store.blob_count(), c.tiles.size());
    EXPECT_EQ(patch.layer, 7u);
    EXPECT_TRUE(patch.on_mask);
    expect_tiles_hold(store, patch, surface);
  }
}

TEST(Snapshot, TileMemoryOfAnEndedSnapshotCarriesNothingOver) {
  // Later snapshots reuse the tile memory of earlier ones, here from whole
  // cells into edge tiles of other sizes and back.
  struct Case {
    std::uint32_t width, height;
    std::uint8_t seed;
  };
  // The corner cells measure 188 × 88, 44 × 14 and 1 × 1 in turn, so reused memory changes shape
  // from round to round.
  for (const Case c : {Case{700, 600, 1}, Case{300, 270, 2}, Case{513, 1, 3}, Case{700, 600, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    Surface surface = patterned(c.width, c.height);
    // The seed shifts the blue channel, wrapping past 255, so the first and last rounds, which
    // have the same size, still differ in their pixels.
    for (ColorBgra& p : surface.pixels_mut()) p.b = static_cast<std::uint8_t>(p.b + c.seed);
    Snapshot snapshot(0, false, c.width, c.height);
    snapshot.preserve(surface, {0, 0, c.width, c.height});
    const Surface original = surface;
    fill(surface, {0, 0, c.width, c.height}, {c.seed, 0, 0, 0});
    for (std::uint32_t y = 0; y < c.height; ++y) {
      std::vector<ColorBgra> row;
      snapshot.row_segments(y, 0, c.width, [&](std::span<const ColorBgra> slice) {
        row.insert(row.end(), slice.begin(), slice.end());
      });
      ASSERT_TRUE(std::ranges::equal(row, original.row(y))) << "row " << y;
    }
    BlobStore store;
    expect_tiles_hold(store, snapshot.store_tiles(store, {0, 0, c.width, c.height}), original);
    snapshot.restore(surface, {0, 0, c.width, c.height});
    EXPECT_EQ(surface, original);
  }
}

TEST(ApplyPixelPatch, SwapsTilesBackAndForth) {
  Surface surface = patterned(700, 500);
  const Surface before = surface;
  BlobStore store;
  const RectI edit{200, 200, 400, 100};
  PixelPatch patch = capture_tiles(store, surface, 2, false, edit);
  ASSERT_EQ(patch.tiles.size(), 6u);
  fill(surface, edit, {0, 255, 0, 255});
  const Surface after = surface;

  const BlobId first_new = store.next_id();
  // The patch returned holds the pixels just replaced, under new ids given out in tile order,
  // while the old blobs are released. The count therefore stays at six through each exchange.
  PixelPatch redo = apply_pixel_patch(store, surface, patch);
  EXPECT_EQ(surface, before);
  EXPECT_EQ(rects_of(redo), rects_of(patch));
  EXPECT_EQ(redo.layer, 2u);
  for (const PatchTile& t : patch.tiles) EXPECT_EQ(store.find(t.blob), nullptr) << "old blobs released";
  for (std::size_t i = 0; i < redo.tiles.size(); ++i) EXPECT_EQ(redo.tiles[i].blob, first_new + i);
  EXPECT_EQ(store.blob_count(), 6u);

  PixelPatch undo = apply_pixel_patch(store, surface, std::move(redo));
  EXPECT_EQ(surface, after);
  // The returned patch is dropped, but its blobs stay in the store: a patch does not own them.
  apply_pixel_patch(store, surface, std::move(undo));
  EXPECT_EQ(surface, before);
  EXPECT_EQ(store.blob_count(), 6u);
}

TEST(SnapshotDeath, ReadingWhatWasNotPreserved) {
  // This style runs the test binary again for a death check, so the child does not depend on
  // threads of a forked parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Surface surface = patterned(600, 300);
  Snapshot snapshot(0, false, 600, 300);
  snapshot.preserve(surface, {0, 0, 10, 10});
  // Ten by ten pixels were asked for, but the whole first cell is held, so (255, 255) can be read
  // and (256, 0) cannot.
  EXPECT_EQ(snapshot.pixel(255, 255), surface.at(255, 255));
  EXPECT_DEATH(snapshot.pixel(256, 0), "snapshot read outside the preserved area");
  EXPECT_DEATH(snapshot.row_segments(0, 0, 300, [](std::span<const ColorBgra>) {}),
               "snapshot read outside the preserved area");
  EXPECT_DEATH(snapshot.row_segments(0, 0, 601, [](std::span<const ColorBgra>) {}),
               "snapshot read outside the preserved area");

  // Tiles taken from a smaller surface than the snapshot's hold less than their cell.
  Snapshot larger(0, false, 1000, 1000);
  // The snapshot's cell at x 512 would be 256 wide, but this surface ends at 600, so 88 columns
  // are held. x = 600 lies inside the snapshot's size, so reading it must stop the program instead
  // of returning transparent.
  larger.preserve(surface, {0, 0, 1000, 1000});
  EXPECT_EQ(larger.pixel(599, 255), surface.at(599, 255));
  EXPECT_DEATH(larger.pixel(600, 0), "snapshot read outside the preserved area");
}

TEST(SnapshotDeath, PatchForAnotherSurface) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BlobStore store;
  const PixelPatch patch = capture_tiles(store, patterned(600, 300), 0, false, {0, 0, 600, 300});
  Surface smaller = patterned(500, 300);
  EXPECT_DEATH(apply_pixel_patch(store, smaller, patch), "patch tile inside the surface");
  PixelPatch wrong = patch;
  // The blob still holds 256 × 256 pixels, so the rectangle and the blob disagree.
  wrong.tiles[0].rect.width = 100;
  Surface same = patterned(600, 300);
  EXPECT_DEATH(apply_pixel_patch(store, same, wrong), "patch tile matches its size");
  // Tiles are written back in parallel, so they must not overlap.
  PixelPatch shifted = patch;
  // The tile moves to x 246, still inside the surface and of the right size, but overlapping its
  // neighbour by ten columns, so it takes the grid check to catch it.
  shifted.tiles[1].rect.x -= 10;
  EXPECT_DEATH(apply_pixel_patch(store, same, shifted), "patch tiles are grid cells");
  PixelPatch repeated = patch;
  // Each tile alone is a proper cell here, so the check has to look across tiles as well.
  repeated.tiles[1] = repeated.tiles[0];
  EXPECT_DEATH(apply_pixel_patch(store, same, repeated), "patch tiles are grid cells");
}

}  // namespace
}  // namespace kyr_doc
