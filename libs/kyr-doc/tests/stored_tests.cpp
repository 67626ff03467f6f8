/*
 * Checks that layers, masks and whole documents survive being put into a BlobStore and taken back.
 * store_layer puts pixels into the store and returns a record with blob ids and sizes;
 * restore_layer uses up that record and releases its blobs, and discard_stored_layer releases them
 * without rebuilding the layer. Text and vector masks are kept as their source and rendered again,
 * except text with a missing font, whose pixels are kept. A larger test passes a document through
 * a history entry, in memory and spilled to disk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "doc_test_support.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/stored.hpp"
#include "spill_fixture.hpp"

namespace kyr_doc {
namespace {

using kyr_content::Affine;
using kyr_core::Surface;
using testing_support::document_difference;
using testing_support::fixture_document;
using testing_support::patterned;
using testing_support::patterned_mask;
using testing_support::patterned_selection;
using testing_support::sample_shapes;
using testing_support::sample_text;

// A document of one layer, to compare layers with the deep comparison.
std::string layer_difference(const Layer& a, const Layer& b) {
  // Both documents differ at most in the added layer, so a non-empty result describes the layers.
  Document da, db;
  da.layers.push_back(a);
  db.layers.push_back(b);
  return document_difference(da, db);
}

TEST(StoredLayer, EveryKindComesBackAsItWas) {
  // Raster with a raster mask, text with a vector mask, shapes, and a text
  // whose font is missing with a raster mask.
  const Document d = fixture_document();
  for (std::size_t i = 0; i < d.layers.size(); ++i) {
    SCOPED_TRACE(d.layers[i].properties.name);
    BlobStore store;
    StoredLayer stored = store_layer(store, d.layers[i]);
    EXPECT_EQ(stored.width, 300u);
    EXPECT_EQ(stored.height, 260u);
    const Layer back = restore_layer(store, std::move(stored));
    EXPECT_EQ(layer_difference(back, d.layers[i]), "");
    EXPECT_EQ(store.blob_count(), 0u) << "restoring releases the blobs";
  }
}

TEST(StoredLayer, ParametricContentIsStoredAsItsSourceAndRenderedAgain) {
  Document d = fixture_document();
  BlobStore store;
  StoredLayer stored = store_layer(store, d.layers[1]);
  ASSERT_TRUE(std::holds_alternative<StoredLayer::Parametric>(stored.content));
  ASSERT_TRUE(stored.mask && std::holds_alternative<StoredMask::Vector>(stored.mask->kind));
  EXPECT_EQ(store.blob_count(), 0u) << "no pixels kept";

  // Restored at the recorded size, whatever the source was rendered at before.
  stored.width = 120;
  // Layer and mask record their sizes separately, so both are changed together.
  stored.height = 90;
  stored.mask->width = 120;
  stored.mask->height = 90;
  const Layer back = restore_layer(store, std::move(stored));
  const auto& text = std::get<Layer::Text>(back.content);
  const Affine transform{1, 0, 0, 1, 5, 7};
  EXPECT_EQ(text.rendered, kyr_content::rasterize_text(sample_text("Hello"), transform, 120, 90));
  // The key depends on the size, so restoring has to give the one for 120 × 90 and not carry over
  // the old one.
  EXPECT_EQ(text.render_key, kyr_content::text_render_key(sample_text("Hello"), transform, 120, 90));
  EXPECT_FALSE(text.font_missing);
  EXPECT_EQ(back.mask->surface(),
            kyr_content::render_vector_mask(sample_shapes().shapes, Affine{0.5, 0, 0, 0.5, 10, 10}, 120, 90));
  EXPECT_FALSE(back.mask->enabled);
  EXPECT_FALSE(back.mask->linked);
}

TEST(StoredLayer, MissingFontKeepsThePixelsAndKey) {
  const Document d = fixture_document();
  BlobStore store;
  StoredLayer stored = store_layer(store, d.layers[3]);
  // Without the font the text cannot be rendered the same again, so the pixels themselves go into
  // the store and the old key is kept.
  const auto* kept = std::get_if<StoredLayer::Kept>(&stored.content);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(store.read_pixels(kept->pixels).size(), 300u * 260u);
  const Layer back = restore_layer(store, std::move(stored));
  const auto& text = std::get<Layer::Text>(back.content);
  EXPECT_TRUE(text.font_missing);
  EXPECT_EQ(text.rendered, patterned(300, 260, 5));
  EXPECT_EQ(text.render_key, std::get<Layer::Text>(d.layers[3].content).render_key);
}

TEST(StoredMask, RasterMaskComesBackGray) {
  BlobStore store;
  LayerMask mask = LayerMask::from_bytes(3, 1, std::vector<std::uint8_t>{0, 128, 255});
  // linked is switched off and enabled left on, so the two flags are seen to travel separately.
  mask.linked = false;
  const LayerMask back = restore_mask(store, store_mask(store, mask));
  EXPECT_EQ(back.surface(), mask.surface());
  EXPECT_TRUE(back.enabled);
  EXPECT_FALSE(back.linked);
  for (const auto p : back.surface().pixels()) EXPECT_TRUE(p.r == p.g && p.g == p.b && p.a == 255);
}

TEST(StoredLayer, DiscardReleasesEveryBlob) {
  const Document d = fixture_document();
  BlobStore store;
  // Guards against a discard that clears the whole store: this blob and its byte count have to
  // remain at the end.
  const BlobId unrelated = store.put(compress_blob(patterned(10, 10).pixels()));
  const std::uint64_t base = store.bytes_in_memory();
  StoredLayer raster = store_layer(store, d.layers[0]);
  StoredLayer kept = store_layer(store, d.layers[3]);
  EXPECT_EQ(store.blob_count(), 5u) << "pixels and mask of each, and the unrelated blob";
  EXPECT_GT(store.bytes_in_memory(), base);
  discard_stored_layer(store, std::move(raster));
  discard_stored_layer(store, std::move(kept));
  EXPECT_EQ(store.bytes_in_memory(), base);
  EXPECT_EQ(store.blob_count(), 1u);
  EXPECT_NE(store.find(unrelated), nullptr);
}

// Payloads too large to share a slab (pixels of patterned and of flat
// colour, a mask, a selection) are each compressed into memory of their own
// that keeps exactly the block: every blob is the payload's compressed form,
// the store holds no more than it counts, and the document comes back byte
// for byte, from memory and from the spill file, releasing every blob.
TEST_F(SpillFixture, LargePayloadsOfAStoredDocumentAreKeptExactlyAndComeBack) {
  constexpr std::uint32_t width = 800, height = 700;
  Document original(width, height);
  original.layers[0].replace_pixels(patterned(width, height, 3));
  Layer flat = original.layers[0];
  flat.properties.name = "Flat";
  flat.replace_pixels(Surface::filled(width, height, {10, 20, 30, 255}));
  flat.mask = LayerMask{LayerMask::Raster{patterned_mask(width, height, 4)}, true, true};
  original.insert_layer(1, std::move(flat));
  original.replace_selection(patterned_selection(width, height, 5));

  std::vector<std::uint8_t> mask_values;
  // A raster mask is gray, so one byte per pixel is stored; the red channel gives the values the
  // blob is expected to hold.
  for (const auto p : original.layers[1].mask->surface().pixels()) mask_values.push_back(p.r);
  const std::vector<std::vector<std::uint8_t>> expected_blobs = {
      compress_blob(original.selection->data()), compress_blob(original.layers[0].content_surface().pixels()),
      compress_blob(original.layers[1].content_surface().pixels()), compress_blob(mask_values)};

  // The largest budget leaves every blob in memory and zero pushes every blob to the spill file,
  // so both ways of reading are covered.
  for (const std::uint64_t budget : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{0}}) {
    SCOPED_TRACE(budget == 0 ? "spilled" : "in memory");
    BlobStore store;
    HistoryEntry entry = store_document(store, original);
    // Refers into entry, so it must not be used once entry is moved into apply_history_entry
    // below.
    const StoredDocument& stored = *std::get<HistoryEntry::WholeDocument>(entry.kind).document;
    // The order must match expected_blobs: selection, first layer, second layer, second layer's
    // mask.
    const std::vector<BlobId> ids = {stored.selection->blob,
                                     std::get<StoredLayer::Raster>(stored.layers[0].content).pixels,
                                     std::get<StoredLayer::Raster>(stored.layers[1].content).pixels,
                                     std::get<StoredMask::Raster>(stored.layers[1].mask->kind).blob};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Has to be read before the spill, as a spilled blob is no longer an InMemory one and
      // std::get would throw.
      const auto bytes = std::get<Blob::InMemory>(store.find(ids[i])->data).bytes;
      EXPECT_TRUE(std::ranges::equal(bytes, expected_blobs[i])) << "blob " << i;
      total += expected_blobs[i].size();
    }
    EXPECT_EQ(store.bytes_in_memory(), total);
    EXPECT_EQ(store.bytes_held(), total) << "nothing held past the blocks";

    spill_history_blobs(store, budget);
    EXPECT_EQ(store.bytes_spilled(), budget == 0 ? total : 0);
    // The target has another size, which shows that the entry replaces the whole document and not
    // just its layers.
    Document changed(10, 10);
    AppliedEntry applied = apply_history_entry(std::move(entry), changed, store);
    EXPECT_EQ(document_difference(changed, original), "");
    // The inverse holds the small document that was replaced. Discarding it must leave the store
    // empty, which also proves that applying the entry released the original's blobs.
    std::move(applied.inverse).discard(store);
    EXPECT_EQ(store.blob_count(), 0u);
    EXPECT_TRUE(warnings_.empty());
  }
}

TEST(StoredLayerDeath, BlobsMustHoldTheRecordedSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The whole setup is inside the statement, so it runs in the child process. A width of 299 asks
  // for 299 · 260 = 77740 pixels while the blob holds 78000.
  EXPECT_DEATH(
      {
        BlobStore store;
        StoredLayer stored = store_layer(store, fixture_document().layers[0]);
        stored.width = 299;
        restore_layer(store, std::move(stored));
      },
      "stored layer matches its size");
  // The layer's own size is right here, so the mask's check is reached: 300 · 20 = 6000 values
  // against 78000 in the blob.
  EXPECT_DEATH(
      {
        BlobStore store;
        StoredLayer stored = store_layer(store, fixture_document().layers[0]);
        stored.mask->height = 20;
        restore_layer(store, std::move(stored));
      },
      "mask size");
}

}  // namespace
}  // namespace kyr_doc
