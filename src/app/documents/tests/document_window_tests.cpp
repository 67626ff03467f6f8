/*
 * Checks that a DocumentWindow keeps its derived state in step with the document it holds: active
 * layer, mask flags, revisions, damaged tiles and thumbnails, view and unsaved state. Document
 * operations receive the history but not the window, so the tests follow an edit with
 * mark_changed, document_operation_outcome or image_operation_tail before they look at the window.
 * step_history and apply_effect_result are called on the window itself and need no such follow-up.
 * The pan and zoom tests call free functions with plain numbers, and the untitled-name test goes
 * through AppState.
 */
#include "app/documents/document_window.hpp"

#include <gtest/gtest.h>

#include "app/documents/history_rows.hpp"
#include "app/state.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_doc/image_ops.hpp"

namespace brelva {
namespace {

using kyr_core::ColorBgra;
using kyr_core::RectI;

// Two windows over equal documents still need different ids, because poll_effect_job finds the
// window a finished render belongs to by id alone.
TEST(DocumentWindow, StartsWithTheTopLayerActiveAndADistinctId) {
  DocumentWindow a("a", kyr_doc::Document(4, 4));
  DocumentWindow b("b", kyr_doc::Document(4, 4));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.active_layer, 0u);
  EXPECT_EQ(a.base_title, "New Image");
  EXPECT_FALSE(a.thumbnails.dirty_layers);
}

TEST(DocumentWindow, MarkLayerDirtyMergesIntoTilesAndThumbnails) {
  DocumentWindow window("w", kyr_doc::Document(600, 300));
  // A rectangle of zero width is no damage, even with a height of 5: neither the revision nor the
  // tile map may move.
  window.mark_layer_dirty(0, RectI{10, 10, 0, 5});
  EXPECT_EQ(window.revision, 0u);
  EXPECT_TRUE(window.tiles.dirty.empty());

  // The optional starts disengaged, so an empty map is put in first; the merged rectangle can then
  // be read back from it at the end.
  window.thumbnails.dirty_layers.emplace();
  // Covers x 250 to 260 and y 20 to 270, so it crosses the tile borders at 256 both ways and is
  // cut into four pieces, one per cell.
  window.mark_layer_dirty(0, RectI{250, 20, 10, 250});
  // Lies in cell (0, 0) only. Its union with the piece {250, 20, 6, 236} already there runs from
  // (200, 10) to (256, 256), while the other three cells keep what they had.
  window.mark_layer_dirty(0, RectI{200, 10, 4, 4});
  EXPECT_EQ(window.revision, 2u);
  EXPECT_EQ(window.pixel_revision, 2u);
  EXPECT_EQ(window.tiles.dirty.at({0, 0}), (RectI{200, 10, 56, 246}));
  EXPECT_EQ(window.tiles.dirty.at({1, 0}), (RectI{256, 20, 4, 236}));
  EXPECT_EQ(window.tiles.dirty.at({0, 1}), (RectI{250, 256, 6, 14}));
  EXPECT_EQ(window.tiles.dirty.at({1, 1}), (RectI{256, 256, 4, 14}));
  EXPECT_EQ(window.tiles.dirty.size(), 4u);
  // Thumbnails are not cut by tile: layer 0 holds one union in layer coordinates, from (200, 10)
  // to (260, 270).
  EXPECT_EQ(*window.thumbnails.dirty_layers, (std::map<std::size_t, RectI>{{0, RectI{200, 10, 60, 260}}}));
}

TEST(DocumentWindow, ViewOnlyChangesRaiseOnlyTheRevisionButStillRestoreInvariants) {
  DocumentWindow window("w", kyr_doc::Document(16, 16));
  // Both values are invalid for a new document, which has one layer and no mask, so mark_changed
  // has something to repair even though no pixel changed.
  window.active_layer = 5;
  window.editing_mask = true;
  window.thumbnails.dirty_layers.emplace();
  window.mark_changed(ChangeScope::view_only());
  EXPECT_EQ(window.revision, 1u);
  EXPECT_EQ(window.pixel_revision, 0u);
  EXPECT_EQ(window.active_layer, 0u);
  EXPECT_FALSE(window.editing_mask);
  EXPECT_TRUE(window.tiles.dirty.empty());
  // Tests that the optional is still engaged, not that it has entries: a view-only change must not
  // throw away per-layer tracking.
  EXPECT_TRUE(window.thumbnails.dirty_layers);
}

TEST(DocumentWindow, LosingTheShownMaskRedrawsTheWholeImage) {
  DocumentWindow window("w", kyr_doc::Document(300, 16));
  window.editing_mask = true;
  window.showing_mask = true;  // the active layer has no mask (any more)
  window.thumbnails.dirty_layers.emplace();
  window.mark_changed(ChangeScope::view_only());
  EXPECT_FALSE(window.showing_mask);
  EXPECT_FALSE(window.editing_mask);
  // The scope was view-only, yet the canvas had been showing the mask and must now show the image,
  // so this counts as a pixel change.
  EXPECT_EQ(window.pixel_revision, 1u);
  // An image 300 wide and 16 high needs two cells of 256 across and one down, so two entries mean
  // all of it.
  EXPECT_EQ(window.tiles.dirty.size(), 2u);
  EXPECT_FALSE(window.thumbnails.dirty_layers);
}

TEST(DocumentWindow, DeletingTheTopLayerMovesTheActiveLayerDown) {
  DocumentWindow window("w", kyr_doc::Document(8, 8));
  // The new layer goes above layer 0 and gets index 1. Deleting it leaves active_layer one past
  // the end until mark_changed pulls it back to 0.
  window.active_layer = *window.document.add_layer(window.history, 0);
  window.document.delete_layer(window.history, 1);
  window.mark_changed(ChangeScope::whole());
  EXPECT_EQ(window.active_layer, 0u);
}

TEST(DocumentWindow, DocumentOperationsReportTheirLayerAndDamage) {
  DocumentWindow window("w", kyr_doc::Document(300, 20));
  // Declined: merging the bottom layer down moves nothing.
  UndoMark before(window.history);
  document_operation_outcome(window, before, window.document.merge_layer_down(window.history, 0));
  EXPECT_EQ(window.revision, 0u);
  EXPECT_EQ(window.active_layer, 0u);

  // The mark has to be taken again before every operation, since the outcome is judged against the
  // history as it stood at the mark.
  before = UndoMark(window.history);
  document_operation_outcome(window, before, window.document.add_layer(window.history, 0));
  EXPECT_EQ(window.active_layer, 1u);
  EXPECT_EQ(window.pixel_revision, 1u);

  // Filling records a patch of the tiles it touched: only those are marked.
  window.document.replace_selection(kyr_core::Mask::from_rect(300, 20, RectI{2, 2, 4, 4}));
  // Drops the damage left by adding the layer, so that the count below comes from the fill alone.
  window.tiles.clear();
  before = UndoMark(window.history);
  document_operation_outcome(window, before,
                             window.document.fill_selection(window.history, 1, false, ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(window.tiles.dirty.size(), 1u);
  // The selection is only 4 by 4 pixels, but damage is reported by whole tile, cut to the image:
  // 256 wide and 20 high.
  EXPECT_EQ(window.tiles.dirty.at({0, 0}), (RectI{0, 0, 256, 20}));

  image_operation_tail(window);
  EXPECT_FALSE(window.view.centre_set);
  // The whole image is marked this time, and 300 pixels of width take two cells.
  EXPECT_EQ(window.tiles.dirty.size(), 2u);
}

// A texture laid out for one image size must not be patched for another:
// stepping over a size change starts the tiles afresh, as the change itself did.
TEST(DocumentWindow, UndoingAResizeDropsTheTexturesOfTheOtherSize) {
  // Gives the texture map an entry with a fixed handle, so the test can see whether entries
  // survive a step without creating real textures.
  struct StaleTexture final : TileTexture {
    using TileTexture::TileTexture;
    std::uintptr_t handle() const override { return 1; }
  };
  DocumentWindow window("w", kyr_doc::Document(800, 600));
  ASSERT_TRUE(kyr_doc::resize_image(window.document, window.history, 400, 300, kyr_core::ResizeMethod::Bilinear));
  image_operation_tail(window);
  // Stands for a tile drawn at 400 by 300. Undo brings back 800 by 600, where cell (0, 0) shows
  // other content, so the entry must go.
  window.tiles.textures.emplace(TileCell{0, 0}, std::make_unique<StaleTexture>(256, 256));
  window.view.centre_set = true;

  ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Undo));
  EXPECT_EQ(window.document.width, 800u);
  EXPECT_TRUE(window.tiles.textures.empty());
  EXPECT_FALSE(window.view.centre_set);

  // A step that keeps the size keeps the textures and patches them.
  window.document.select_all(window.history);
  // The undo above emptied the map, so an entry is added again to see it survive.
  window.tiles.textures.emplace(TileCell{0, 0}, std::make_unique<StaleTexture>(256, 256));
  window.view.centre_set = true;
  ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Undo));
  EXPECT_EQ(window.tiles.textures.size(), 1u);
  EXPECT_TRUE(window.view.centre_set);
}

TEST(DocumentWindow, DirtyFollowsTheSavedMarker) {
  DocumentWindow window("w", kyr_doc::Document(8, 8));
  EXPECT_FALSE(window.is_dirty());
  window.document.select_all(window.history);
  EXPECT_TRUE(window.is_dirty());
  // Saving is imitated by storing the sequence number of the newest undo record; the image is
  // clean while that record is the newest one.
  window.saved_marker = window.history.undo().back().seq;
  EXPECT_FALSE(window.is_dirty());
  window.document.invert_selection(window.history);
  EXPECT_TRUE(window.is_dirty());
  ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Undo));
  EXPECT_FALSE(window.is_dirty());  // back at the saved record
  ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Undo));
  EXPECT_TRUE(window.is_dirty());  // past it
  window.saved_marker = 0;         // content that exists nowhere else
  EXPECT_TRUE(window.is_dirty());
  // Both steps are already undone, so there is nothing left to step back to and the call reports
  // false.
  EXPECT_FALSE(window.step_history(kyr_doc::StepDirection::Undo));
}

// Once the history file's bound dropped steps, undoing every step left does
// not bring back the image as it started: it stays unsaved, and History's
// first row says what became of the steps before.
TEST(DocumentWindow, DroppedStepsKeepTheImageUnsavedAndShowInHistory) {
  DocumentWindow window("w", kyr_doc::Document(8, 8));
  window.history.budget = 0;
  window.history.spill_bound = 0;  // nothing spills: only the newest step stays
  window.document.select_all(window.history);
  window.document.invert_selection(window.history);
  // Two steps were recorded and only the inversion is kept, so select_all is the one that was
  // dropped.
  ASSERT_EQ(window.history.dropped(), 1u);
  ASSERT_EQ(window.history.undo().size(), 1u);
  ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Undo));
  EXPECT_TRUE(window.is_dirty());
  const std::vector<HistoryRow> rows = history_rows(window);
  // One row tells of the dropped step and one is the undone inversion, which can still be redone.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "Oldest Step Dropped");
  EXPECT_EQ(rows[0].note, "The oldest step was dropped to keep the history file within 0 bytes on disk.");
  // The bound in the binary units it is set in, as a whole number.
  window.history.spill_bound = std::uint64_t{512} << 20;
  EXPECT_EQ(history_rows(window)[0].note,
            "The oldest step was dropped to keep the history file within 512 MiB on disk.");
  EXPECT_TRUE(rows[1].redo);
  // A save in this state makes it the saved one.
  window.saved_marker = window.history.state_seq();
  EXPECT_FALSE(window.is_dirty());
  ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Redo));
  EXPECT_TRUE(window.is_dirty());
}

TEST(DocumentWindow, UntitledImagesAreNumberedForTheWholeRun) {
  AppState state = default_editor_state();
  EXPECT_EQ(state.add_untitled_document(8, 8).name, "Untitled");
  EXPECT_EQ(state.add_untitled_document(8, 8).name, "Untitled 2");
  // Closing every window must not restart the numbering, or a new image could take a name already
  // used in this run.
  state.windows.clear();
  const DocumentWindow& third = state.add_untitled_document(10, 6);
  EXPECT_EQ(third.name, "Untitled 3");
  EXPECT_EQ(third.document.width, 10u);
  EXPECT_EQ(third.document.layers.size(), 1u);
  EXPECT_EQ(state.active, 0u);
}

TEST(DocumentWindow, PanIsClampedSoTheImageStaysInView) {
  CanvasView view;
  view.centre_set = true;
  view.centre_x = -500;
  view.centre_y = 900;
  // The image, 100 by 100, is smaller than the 400 by 300 view, so it is centred at (50, 50)
  // whatever centre was asked for.
  EXPECT_EQ(clamp_view_pan(view, 400, 300, 100, 100), (std::pair{50.0f, 50.0f}));
  view.centre_x = -500;
  // Half the view is 200, so a centre of 176 puts the view's left edge 24 before the image. The
  // far limit mirrors it: 4000 - 176 = 3824.
  EXPECT_FLOAT_EQ(clamp_view_pan(view, 400, 300, 4000, 100).first, 176.0f);
  view.centre_x = 9000;
  EXPECT_FLOAT_EQ(clamp_view_pan(view, 400, 300, 4000, 100).first, 3824.0f);
  view.rotation = 30;
  // With a rotation the centre is only held to the image itself: 9000 becomes 4000 and 900 becomes
  // 100.
  EXPECT_EQ(clamp_view_pan(view, 400, 300, 4000, 100), (std::pair{4000.0f, 100.0f}));
}

TEST(DocumentWindow, FitZoomNeverEnlargesAndNeverVanishes) {
  EXPECT_FLOAT_EQ(fit_zoom(10, 10, 1048, 800), 1.0f);
  EXPECT_FLOAT_EQ(fit_zoom(100000, 10, 1048, 800), 0.01f);
  // The expected values agree with 48 of the view's width staying free: (1048 - 48) / 2000 = 0.5.
  // The height would allow more, so the width decides.
  EXPECT_FLOAT_EQ(fit_zoom(2000, 1000, 1048, 800), 0.5f);
  // An empty view or an empty image has no ratio to fit, and the answer is then 1.
  EXPECT_FLOAT_EQ(fit_zoom(2000, 1000, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(fit_zoom(0, 1000, 500, 500), 1.0f);
}

TEST(DocumentWindow, AnEffectBlendsThroughTheSelectionAsOneHistoryStep) {
  DocumentWindow window("w", kyr_doc::Document(300, 4));
  // One byte per pixel, row by row, so the indexes below are x positions in row 0.
  std::vector<std::uint8_t> coverage(300 * 4, 0);
  coverage[1] = 255;   // (1, 0) fully selected
  coverage[2] = 128;   // (2, 0) half
  coverage[260] = 64;  // (260, 0), in the second tile
  // This call takes no history, so the single undo record counted below can only be the effect's.
  window.document.replace_selection(
      kyr_core::Mask(300, 4, kyr_core::PixelBuffer<std::uint8_t>(coverage.begin(), coverage.end())));
  const kyr_core::Surface result = kyr_core::Surface::filled(300, 4, ColorBgra{0, 0, 0, 0});

  // The rectangle spans the full image although three pixels are selected; the selection's
  // coverage decides how much of the result each pixel takes.
  ASSERT_TRUE(window.apply_effect_result("Invert Colors", RectI{0, 0, 300, 4}, result));
  const kyr_core::Surface& pixels = window.document.layers[0].content_surface();
  EXPECT_EQ(pixels.at(0, 0), (ColorBgra{255, 255, 255, 255}));
  EXPECT_EQ(pixels.at(1, 0), (ColorBgra{0, 0, 0, 0}));
  // (255·127 + 0·128 + 127) / 255 = 127
  EXPECT_EQ(pixels.at(2, 0), (ColorBgra{127, 127, 127, 127}));
  // (255·191 + 127) / 255 = 191
  EXPECT_EQ(pixels.at(260, 0), (ColorBgra{191, 191, 191, 191}));
  // The change reaches into two tiles but must be undone in one step, under the effect's name.
  ASSERT_EQ(window.history.undo().size(), 1u);
  EXPECT_EQ(window.history.undo().back().title, "Invert Colors");
  EXPECT_EQ(window.pixel_revision, 1u);

  ASSERT_TRUE(window.step_history(kyr_doc::StepDirection::Undo));
  EXPECT_EQ(window.document.layers[0].content_surface(),
            kyr_core::Surface::filled(300, 4, ColorBgra{255, 255, 255, 255}));
}

TEST(DocumentWindow, AnEffectOnAMaskKeepsItGrayAndATextLayerRefuses) {
  DocumentWindow window("w", kyr_doc::Document(8, 8));
  ASSERT_TRUE(window.document.add_layer_mask(window.history, 0, kyr_doc::MaskInit::RevealAll));
  window.editing_mask = true;
  // The channels differ and alpha is 50, so a gray, opaque mask pixel can only come from a
  // conversion. Surface and rectangle have the same size: document pixel (3, 3) takes result pixel
  // (1, 1).
  const kyr_core::Surface result = kyr_core::Surface::filled(4, 4, ColorBgra{0, 100, 200, 50});
  ASSERT_TRUE(window.apply_effect_result("Sepia", RectI{2, 2, 4, 4}, result));
  const ColorBgra gray = window.document.layers[0].mask->surface().at(3, 3);
  EXPECT_EQ(gray.r, gray.g);
  EXPECT_EQ(gray.g, gray.b);
  EXPECT_EQ(gray.a, 255);
  // With the mask as target, the layer's own pixels stay white.
  EXPECT_EQ(window.document.layers[0].content_surface().at(3, 3), (ColorBgra{255, 255, 255, 255}));

  kyr_doc::Layer text;
  text.content = kyr_doc::Layer::Text{{}, kyr_core::Surface(8, 8), {}, 0, false};
  window.document.insert_layer(1, std::move(text));
  window.active_layer = 1;
  // Turned off so that the text layer's content is the target and the refusal comes from that.
  window.editing_mask = false;
  // Counted after the mask and the first effect were recorded; a refused effect must add nothing
  // to it.
  const std::size_t records = window.history.undo().size();
  EXPECT_FALSE(window.apply_effect_result("Sepia", RectI{0, 0, 4, 4}, result));
  EXPECT_EQ(window.history.undo().size(), records);
}

}  // namespace
}  // namespace brelva
