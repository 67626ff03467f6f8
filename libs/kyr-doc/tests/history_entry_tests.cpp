/*
 * Checks that applying a history entry changes a document as expected and returns an inverse that
 * undoes the change. A table of entry builders feeds one parameterized test, which applies an
 * entry to a four-layer fixture document, then its inverse, twice over, comparing whole documents
 * at each turn. Stored pixels lie in a BlobStore, so an entry and its inverses have to be applied
 * with the store they were built in. Separate tests cover group order, edge cases, entries that do
 * nothing, and mismatched entries that must end the process.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "doc_test_support.hpp"
#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_doc/history.hpp"

namespace kyr_doc {
namespace {

using kyr_content::Affine;
using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;
using testing_support::document_difference;
using testing_support::fill;
using testing_support::fixture_document;
using testing_support::patterned;
using testing_support::patterned_mask;
using testing_support::patterned_selection;
using testing_support::sample_shapes;
using testing_support::sample_text;
using testing_support::text_with_missing_font;

// The entry a paint operation records: the old tiles of rect, captured before
// the pixels there change.
HistoryEntry painted(Document& document, BlobStore& store, std::size_t layer, bool on_mask, RectI rect) {
  Surface& target = *document.pixel_target(layer, on_mask);
  PixelPatch patch = capture_tiles(store, target, layer, on_mask, rect);
  // The colour must differ from what the fixture holds there, or applying the patch would change
  // nothing and the round trip would fail its own check.
  fill(target, rect, on_mask ? ColorBgra{9, 9, 9, 255} : ColorBgra{1, 2, 3, 4});
  return patch;
}

// The inverse of applying `forward` now, which leaves the document changed.
HistoryEntry inverse_of(HistoryEntry forward, Document& document, BlobStore& store) {
  // Gives the table RestoreSource and RestoreVectorMask entries that match what was really in the
  // document, without building them by hand.
  return apply_history_entry(std::move(forward), document, store).inverse;
}

// A patch reports whole 256-pixel tiles, cut off at the document's edge, not the painted
// rectangle. Painting a mask at x 10 to 14 and y 250 to 259 touches two rows of tiles in the first
// column, so the region is 256 wide and the full 260 high.
Damage region(RectI r) { return Damage::of_region(r); }

// Holds a function rather than a finished entry because an entry may refer to blobs, and those
// have to lie in the store that the running test creates.
struct EntryCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits and underscores.
  std::string name;
  // Builds the entry on the fixture, possibly changing the fixture first.
  std::function<HistoryEntry(Document&, BlobStore&)> make;
  Damage damage;
  EditedPart part;
  // The layer index that applying the entry asks to have selected; empty for kinds that concern no
  // layer, such as the selection and the resolution.
  std::optional<std::size_t> select;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failure message would show the
// struct as raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EntryRoundTrip : public testing::TestWithParam<EntryCase> {};

// Applying an entry and then its inverse gives back the document byte for
// byte, and so does the pair applied again; at the end every blob has gone
// back to the store.
TEST_P(EntryRoundTrip, InverseRestoresTheDocument) {
  const EntryCase& c = GetParam();
  Document document = fixture_document();
  BlobStore store;
  // make may paint or apply something first, so the reference copy is taken after it and not from
  // the fresh fixture.
  HistoryEntry entry = c.make(document, store);
  const Document before = document;

  EXPECT_EQ(entry.damage(), c.damage);
  EXPECT_EQ(entry.edits_mask(), c.part);
  AppliedEntry applied = apply_history_entry(std::move(entry), document, store);
  EXPECT_EQ(applied.select, c.select);
  const Document after = document;
  // An entry without any effect would pass each of the comparisons below, so a real difference is
  // required first.
  ASSERT_NE(document_difference(before, after), "") << "the entry changed nothing";

  // Each call consumes the last inverse and yields the next, so applied swings between undo and
  // redo.
  applied = apply_history_entry(std::move(applied.inverse), document, store);
  ASSERT_EQ(document_difference(document, before), "") << "after the inverse";
  applied = apply_history_entry(std::move(applied.inverse), document, store);
  ASSERT_EQ(document_difference(document, after), "") << "after re-applying";
  applied = apply_history_entry(std::move(applied.inverse), document, store);
  ASSERT_EQ(document_difference(document, before), "") << "after the second inverse";

  // The last inverse is not applied, so its blobs have to be handed back explicitly. After that, a
  // count above zero would mean that one of the four applications kept blobs of an entry it had
  // used up.
  std::move(applied.inverse).discard(store);
  EXPECT_EQ(store.blob_count(), 0u);
  EXPECT_EQ(store.bytes_in_memory(), 0u);
}

// Apart from patches and the group made of patches, the rows report one of these two: everything
// when the picture may change, nothing when it stays the same, as when a layer is turned into its
// own pixels.
const Damage everything = Damage::everything();
const Damage nothing = Damage::nothing();

// The rows rely on the fixture's layout, 300 by 260 pixels with four layers: 0 is raster with a
// raster mask, 1 is text with a vector mask, 2 is shapes without a mask, 3 is text in a missing
// font with a raster mask. In the first row x runs from 250 to 269 and crosses the tile border at
// 256, so the tiles from 0 to 255 and from 256 to 299 are both captured, giving a region 300 wide.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryRoundTrip,
    testing::Values(
        EntryCase{"PixelPatch_of_layer_pixels",
                  [](Document& d, BlobStore& s) { return painted(d, s, 0, false, {250, 100, 20, 20}); },
                  region({0, 0, 300, 256}), EditedPart::Layer, 0},
        EntryCase{"PixelPatch_of_a_raster_mask",
                  [](Document& d, BlobStore& s) { return painted(d, s, 3, true, {10, 250, 5, 10}); },
                  region({0, 0, 256, 260}), EditedPart::Mask, 3},
        EntryCase{"LayerProps",
                  [](Document&, BlobStore&) -> HistoryEntry {
                    return HistoryEntry::LayerProps{{"Renamed", false, true, kyr_core::BlendMode::Xor, 17}, 2};
                  },
                  everything, EditedPart::Neither, 2},
        EntryCase{"InsertLayer_text_with_vector_mask",
                  [](Document& d, BlobStore& s) -> HistoryEntry {
                    // Index 4 is one past the top of the four layers and still valid: the copy
                    // becomes the new top layer.
                    return HistoryEntry::InsertLayer{store_layer(s, d.layers[1]), 4};
                  },
                  everything, EditedPart::Neither, 4},
        EntryCase{"InsertLayer_raster_at_the_bottom",
                  [](Document& d, BlobStore& s) -> HistoryEntry {
                    // Inserting at 0 moves the other layers up by one, so the inverse must take
                    // out the layer at 0, not the top one.
                    return HistoryEntry::InsertLayer{store_layer(s, d.layers[0]), 0};
                  },
                  everything, EditedPart::Neither, 0},
        EntryCase{"RemoveLayer_raster_with_raster_mask",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::RemoveLayer{0}; }, everything,
                  EditedPart::Neither, 0},
        EntryCase{"RemoveLayer_text_with_vector_mask",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::RemoveLayer{1}; }, everything,
                  EditedPart::Neither, 1},
        EntryCase{"RemoveLayer_top_with_missing_font",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::RemoveLayer{3}; }, everything,
                  EditedPart::Neither, 2},
        EntryCase{"SwapLayers", [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::SwapLayers{0, 2}; },
                  everything, EditedPart::Neither, 2},
        EntryCase{"FlipLayer_horizontal_with_mask",
                  [](Document&, BlobStore&) -> HistoryEntry {
                    return HistoryEntry::FlipLayer{0, false, true, true};
                  },
                  everything, EditedPart::Neither, 0},
        EntryCase{"FlipLayer_vertical_mask_only",
                  [](Document&, BlobStore&) -> HistoryEntry {
                    // Layer 3 is text, and a flip leaves text pixels alone, so the difference that
                    // the test insists on can only come from the raster mask.
                    return HistoryEntry::FlipLayer{3, true, true, true};
                  },
                  everything, EditedPart::Neither, 3},
        EntryCase{"ReplaceMask_adds_a_raster_mask",
                  [](Document&, BlobStore& s) -> HistoryEntry {
                    const LayerMask mask{LayerMask::Raster{patterned_mask(300, 260, 9)}, false, true};
                    return HistoryEntry::ReplaceMask{2, store_mask(s, mask)};
                  },
                  everything, EditedPart::Mask, 2},
        EntryCase{"ReplaceMask_removes_a_vector_mask",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::ReplaceMask{1, std::nullopt}; },
                  everything, EditedPart::Mask, 1},
        EntryCase{"ReplaceMask_raster_by_vector",
                  [](Document&, BlobStore& s) -> HistoryEntry {
                    const LayerMask mask = LayerMask::vector(sample_shapes(30), Affine{}, 300, 260);
                    return HistoryEntry::ReplaceMask{0, store_mask(s, mask)};
                  },
                  everything, EditedPart::Mask, 0},
        EntryCase{"MaskFlags",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::MaskFlags{1, true, true}; },
                  everything, EditedPart::Mask, 1},
        EntryCase{"Selection_replaced",
                  [](Document&, BlobStore& s) -> HistoryEntry {
                    // Seed 99 gives other values than the fixture's own selection, which uses 7;
                    // the same pattern would change nothing.
                    return HistoryEntry::Selection{store_selection(s, patterned_selection(300, 260, 99))};
                  },
                  nothing, EditedPart::Neither, std::nullopt},
        EntryCase{"Selection_removed",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::Selection{std::nullopt}; },
                  nothing, EditedPart::Neither, std::nullopt},
        EntryCase{"WholeDocument",
                  [](Document&, BlobStore& s) {
                    // Another size, layer count and resolution, so the inverse has to restore
                    // those as well. A new Document already has one layer, so the text goes in at
                    // index 1, and applying the entry selects that top layer.
                    Document other(120, 80);
                    Layer text;
                    text.properties.name = "Other";
                    text.content = render_layer_source(sample_text("Other"), Affine{}, 120, 80);
                    text.mask = LayerMask::vector(sample_shapes(), Affine{}, 120, 80);
                    other.insert_layer(1, std::move(text));
                    other.selection = patterned_selection(120, 80, 3);
                    other.dpi = 72;
                    return store_document(s, other);
                  },
                  everything, EditedPart::Neither, 1},
        EntryCase{"ReplaceSource_text",
                  [](Document&, BlobStore&) -> HistoryEntry {
                    return HistoryEntry::ReplaceSource{std::make_unique<LayerSource>(sample_text("Changed")), 1,
                                                       Affine{1, 0, 0, 1, 40, 50}};
                  },
                  everything, EditedPart::Layer, 1},
        EntryCase{"ReplaceSource_shapes",
                  [](Document&, BlobStore&) -> HistoryEntry {
                    // Mirrors across the 300-pixel width: x becomes 300 - x, so a point at 20
                    // lands at 280.
                    return HistoryEntry::ReplaceSource{std::make_unique<LayerSource>(sample_shapes(15)), 2,
                                                       Affine{-1, 0, 0, 1, 300, 0}};
                  },
                  everything, EditedPart::Layer, 2},
        EntryCase{"RasterizeLayer_text",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::RasterizeLayer{1}; }, nothing,
                  EditedPart::Layer, 1},
        EntryCase{"RasterizeLayer_vector",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::RasterizeLayer{2}; }, nothing,
                  EditedPart::Layer, 2},
        EntryCase{"RasterizeLayer_missing_font",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::RasterizeLayer{3}; }, nothing,
                  EditedPart::Layer, 3},
        EntryCase{"RestoreSource_text",
                  [](Document& d, BlobStore& s) { return inverse_of(HistoryEntry::RasterizeLayer{1}, d, s); },
                  nothing, EditedPart::Layer, 1},
        EntryCase{"RestoreSource_vector",
                  [](Document& d, BlobStore& s) { return inverse_of(HistoryEntry::RasterizeLayer{2}, d, s); },
                  nothing, EditedPart::Layer, 2},
        EntryCase{"RestoreSource_missing_font",
                  [](Document& d, BlobStore& s) { return inverse_of(HistoryEntry::RasterizeLayer{3}, d, s); },
                  nothing, EditedPart::Layer, 3},
        EntryCase{"SetVectorMaskShapes",
                  [](Document&, BlobStore&) -> HistoryEntry {
                    return HistoryEntry::SetVectorMaskShapes{sample_shapes(40), 1, Affine{1, 0, 0, 1, 3, 4}};
                  },
                  everything, EditedPart::Mask, 1},
        EntryCase{"RasterizeMask",
                  [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::RasterizeMask{1}; }, nothing,
                  EditedPart::Mask, 1},
        EntryCase{"RestoreVectorMask",
                  [](Document& d, BlobStore& s) { return inverse_of(HistoryEntry::RasterizeMask{1}, d, s); },
                  nothing, EditedPart::Mask, 1},
        EntryCase{"Dpi", [](Document&, BlobStore&) -> HistoryEntry { return HistoryEntry::Dpi{72}; }, nothing,
                  EditedPart::Neither, std::nullopt},
        EntryCase{"Group_of_mixed_kinds",
                  [](Document& d, BlobStore& s) -> HistoryEntry {
                    // A group combines what its children report. The damage is everything because
                    // of LayerProps; the selected layer is 3, from the swap, because the selection
                    // entry after it names none; the edited part is Layer, from the patch, because
                    // the later children edit neither part.
                    std::vector<HistoryEntry> children;
                    children.push_back(painted(d, s, 0, false, {0, 0, 300, 260}));
                    children.push_back(HistoryEntry::LayerProps{{"G", true, false, kyr_core::BlendMode::Glow, 3}, 2});
                    children.push_back(HistoryEntry::SwapLayers{1, 3});
                    children.push_back(HistoryEntry::Selection{std::nullopt});
                    return HistoryEntry::Group{std::move(children)};
                  },
                  everything, EditedPart::Layer, 3},
        EntryCase{"Group_of_two_patches_on_different_layers",
                  [](Document& d, BlobStore& s) -> HistoryEntry {
                    // The first patch covers the tile from 0 to 255; the second, at x 290, adds
                    // the one from 256 to 299, both in the upper row, which makes 300 by 256.
                    // Layer and part come from the second patch, the last child that names them.
                    std::vector<HistoryEntry> children;
                    children.push_back(painted(d, s, 0, false, {10, 10, 5, 5}));
                    children.push_back(painted(d, s, 3, true, {290, 250, 5, 5}));
                    return HistoryEntry::Group{std::move(children)};
                  },
                  region({0, 0, 300, 256}), EditedPart::Mask, 3}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

// From Background, Title, Shapes the first swap gives Title, Background, Shapes and the second
// Title, Shapes, Background. Undoing in forward order would swap 0 and 1, then 1 and 2, and end at
// Shapes, Background, Title.
TEST(HistoryEntry, GroupInverseAppliesTheChildrenBackwards) {
  // Two swaps that share a layer only give the original order back when the
  // inverse undoes the second one first.
  Document document = fixture_document();
  const Document before = document;
  BlobStore store;
  std::vector<HistoryEntry> swaps;
  swaps.push_back(HistoryEntry::SwapLayers{0, 1});
  swaps.push_back(HistoryEntry::SwapLayers{1, 2});
  AppliedEntry applied = apply_history_entry(HistoryEntry::Group{std::move(swaps)}, document, store);
  EXPECT_EQ(document.layers[0].properties.name, "Title");
  EXPECT_EQ(document.layers[1].properties.name, "Shapes");
  EXPECT_EQ(document.layers[2].properties.name, "Background");
  const auto& inverse = std::get<HistoryEntry::Group>(applied.inverse.kind).children;
  ASSERT_EQ(inverse.size(), 2u);
  const auto& first = std::get<HistoryEntry::SwapLayers>(inverse[0].kind);
  // The inverse is the same swap with its indices turned round. That makes no difference to the
  // layers, but the second index is the one selected, so undoing selects 1, where the layer came
  // from.
  EXPECT_EQ(std::pair(first.a, first.b), std::pair(2ul, 1ul));
  apply_history_entry(std::move(applied.inverse), document, store);
  EXPECT_EQ(document_difference(document, before), "");
}

// A removal selects the index it emptied, or the new top if that was the highest: taking layer 3
// out of four selects 2. With a single layer there is no new top, and the result must be 0, not an
// index below zero.
TEST(HistoryEntry, RemovingTheOnlyLayerSelectsIndexZero) {
  Document document(40, 30);
  BlobStore store;
  AppliedEntry applied = apply_history_entry(HistoryEntry::RemoveLayer{0}, document, store);
  EXPECT_TRUE(document.layers.empty());
  EXPECT_EQ(applied.select, 0u);
  applied = apply_history_entry(std::move(applied.inverse), document, store);
  ASSERT_EQ(document.layers.size(), 1u);
  EXPECT_EQ(document_difference(document, Document(40, 30)), "");
}

// Undoing is one more change, so the pair ends at plus two rather than back at the start.
// Selections pass the round-trip comparison all the same, which means that document_difference
// leaves the revision out.
TEST(HistoryEntry, SelectionEntriesRaiseTheRevision) {
  Document document = fixture_document();
  BlobStore store;
  const std::uint64_t revision = document.revision;
  AppliedEntry applied = apply_history_entry(HistoryEntry::Selection{std::nullopt}, document, store);
  EXPECT_FALSE(document.selection);
  EXPECT_EQ(document.revision, revision + 1);
  apply_history_entry(std::move(applied.inverse), document, store);
  EXPECT_EQ(document.revision, revision + 2);
  EXPECT_EQ(*document.selection, patterned_selection(300, 260, 7));
}

// With a missing font the layer becomes text again but keeps the pixels it has, marked by
// font_missing and filed under the key that a render of this text would get. With the font at
// hand, the pixels are rendered anew.
TEST(HistoryEntry, RestoringATextWhoseFontIsMissingKeepsThePixels) {
  Document document(64, 48);
  Surface& pixels = *document.pixel_target(0, false);
  pixels = patterned(64, 48);
  // A copy is needed, as pixels refers to a surface inside the layer's content, which the entry
  // replaces with a Text.
  const Surface kept = pixels;
  const Affine transform{2, 0, 0, 2, 1, 1};
  BlobStore store;
  apply_history_entry(
      HistoryEntry::RestoreSource{std::make_unique<LayerSource>(text_with_missing_font()), 0, transform}, document,
      store);
  const auto* text = std::get_if<Layer::Text>(&document.layers[0].content);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->font_missing);
  EXPECT_EQ(text->rendered, kept);
  EXPECT_EQ(text->render_key, kyr_content::text_render_key(text_with_missing_font(), transform, 64, 48));
  EXPECT_EQ(text->transform, transform);

  // With no installed font named, the text is rendered.
  document = Document(64, 48);
  apply_history_entry(HistoryEntry::RestoreSource{std::make_unique<LayerSource>(sample_text("Hi")), 0, transform},
                      document, store);
  // Looked up again, since the earlier pointer led into the document that was just replaced.
  text = std::get_if<Layer::Text>(&document.layers[0].content);
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->font_missing);
  EXPECT_EQ(text->rendered, kyr_content::rasterize_text(sample_text("Hi"), transform, 64, 48));
}

// These entries meet a layer they cannot act on and are let through, unlike the mismatches in the
// death test. Each still returns an inverse of its usual kind.
TEST(HistoryEntry, KindsWithNothingToDoChangeNothing) {
  Document document = fixture_document();
  const Document before = document;
  BlobStore store;
  // A text layer is not mirrored in its pixels; its transform is, by another entry.
  AppliedEntry flip = apply_history_entry(HistoryEntry::FlipLayer{1, false, true, true}, document, store);
  EXPECT_TRUE(std::holds_alternative<HistoryEntry::FlipLayer>(flip.inverse.kind));
  // Restoring a source onto a layer that is not raster.
  AppliedEntry restore = apply_history_entry(
      HistoryEntry::RestoreSource{std::make_unique<LayerSource>(sample_text("x")), 2, Affine{}}, document, store);
  EXPECT_TRUE(std::holds_alternative<HistoryEntry::RasterizeLayer>(restore.inverse.kind));
  // Restoring a vector mask onto a layer without a mask.
  AppliedEntry mask =
      apply_history_entry(HistoryEntry::RestoreVectorMask{sample_shapes(), 2, Affine{}}, document, store);
  EXPECT_TRUE(std::holds_alternative<HistoryEntry::RasterizeMask>(mask.inverse.kind));
  EXPECT_EQ(document_difference(document, before), "");
}

// An entry that must not be applied to the fixture, with the text the program has to print to
// stderr as it stops; it is matched as a regular expression anywhere in that output.
struct EntryDeathCase {
  std::string name;
  std::function<HistoryEntry(BlobStore&)> make;
  std::string message;
};

TEST(HistoryEntryDeath, MismatchedEntriesStopTheProgram) {
  // In this style the child starts the test binary again and runs this test from its beginning up
  // to the death statement, so the table must come out the same each time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<EntryDeathCase> cases = {
      {"index beyond the stack",
       [](BlobStore&) -> HistoryEntry {
         return HistoryEntry::SwapLayers{0, 4};
       },
       "layer index out of range"},
      {"insert beyond the top",
       [](BlobStore& s) -> HistoryEntry {
         // Insertion may use one index more than the other kinds: 4 means on top, as a round-trip
         // row does, and 5 is the first to fail.
         return HistoryEntry::InsertLayer{store_layer(s, fixture_document().layers[0]), 5};
       },
       "layer index out of range"},
      {"patch on a text layer",
       [](BlobStore&) -> HistoryEntry {
         return PixelPatch{{}, 1, false};
       },
       "stored part exists"},
      {"patch on a vector mask",
       [](BlobStore&) -> HistoryEntry {
         return PixelPatch{{}, 1, true};
       },
       "stored part exists"},
      {"patch on a missing mask",
       [](BlobStore&) -> HistoryEntry {
         return PixelPatch{{}, 2, true};
       },
       "stored part exists"},
      {"flags without a mask",
       [](BlobStore&) -> HistoryEntry {
         return HistoryEntry::MaskFlags{2, true, true};
       },
       "flags of an existing mask"},
      {"source of a raster layer",
       [](BlobStore&) -> HistoryEntry {
         return HistoryEntry::ReplaceSource{std::make_unique<LayerSource>(sample_text("x")), 0, Affine{}};
       },
       "source of a parametric layer"},
      {"shapes for a text layer",
       [](BlobStore&) -> HistoryEntry {
         return HistoryEntry::ReplaceSource{std::make_unique<LayerSource>(sample_shapes()), 1, Affine{}};
       },
       "source of a parametric layer"},
      {"rasterize a raster layer", [](BlobStore&) -> HistoryEntry { return HistoryEntry::RasterizeLayer{0}; },
       "rasterize a parametric layer"},
      {"shapes of a raster mask",
       [](BlobStore&) -> HistoryEntry {
         return HistoryEntry::SetVectorMaskShapes{sample_shapes(), 0, Affine{}};
       },
       "shapes of a vector mask"},
      {"shapes without a mask",
       [](BlobStore&) -> HistoryEntry {
         return HistoryEntry::SetVectorMaskShapes{sample_shapes(), 2, Affine{}};
       },
       "shapes of a vector mask"},
      {"rasterize a raster mask", [](BlobStore&) -> HistoryEntry { return HistoryEntry::RasterizeMask{0}; },
       "rasterize a vector mask"},
      {"selection of the wrong size",
       [](BlobStore& s) -> HistoryEntry {
         // The stated size is right for the document, so only the blob gives the mismatch away: it
         // was stored from 10 by 10 values, 100 in place of 78,000.
         return HistoryEntry::Selection{
             StoredSelection{store_selection(s, patterned_selection(10, 10)).blob, 300, 260}};
       },
       "stored mask matches its size"},
      {"mask of another size",
       [](BlobStore& s) -> HistoryEntry {
         return HistoryEntry::ReplaceMask{2, store_mask(s, LayerMask::from_bytes(2, 2, std::vector<std::uint8_t>(4)))};
       },
       "masks keep the layer size"},
  };
  for (const EntryDeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Document and store are built inside the statement, so they exist only in the child, and the
    // loop goes on to the next case.
    EXPECT_DEATH(
        {
          Document document = fixture_document();
          BlobStore store;
          apply_history_entry(c.make(store), document, store);
        },
        c.message);
  }
}

}  // namespace
}  // namespace kyr_doc
