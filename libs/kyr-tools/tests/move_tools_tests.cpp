/*
 * Drives the selection-moving and pixel-moving tools through a test session that feeds them
 * presses, drags, nudges, keys and commands, then compares the selection, layer pixels, masks and
 * history records with expected values. Pixel tests copy the state first, run the gesture, and
 * check the result against a reference image built by cutting a piece, emptying its place and
 * blending it back at the new spot. That reference blends with composite_over, the same function
 * the last test checks against plain arithmetic, so a failure there also puts the image
 * comparisons in doubt. Snapshots have to be taken before the gesture, because the session's
 * document is edited in place.
 */
#include <gtest/gtest.h>

#include "kyr_tools/floating.hpp"
#include "kyr_tools/move_pixels.hpp"
#include "tool_fixture.hpp"

namespace kyr_tools {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Mask;
using kyr_core::PointF;
using kyr_core::RectI;
using kyr_core::Surface;
using testing::DocumentState;
using testing::Modifiers;
using testing::rect_mask;
using testing::state_of;

// Both sides exceed 256, so one canvas has tile edges running through it in both directions. The
// reference clips against these numbers and full-canvas masks are built from them, so they have to
// equal the size of the fixture's document.
constexpr std::uint32_t W = 300, H = 270;

// A float of rect lifted with full coverage and moved by whole pixels: the
// pixels land as copy_rect cut them over a hole that keeps their colour at
// alpha 0 (a selected rectangle) or is transparent black (no selection).
Surface moved_reference(const Surface& before, RectI rect, std::int32_t dx, std::int32_t dy, bool selected = true) {
  Surface out = before;
  const Surface piece = before.copy_rect(rect);
  Surface hole(rect.width, rect.height);
  if (selected) {
    hole = piece;
    for (ColorBgra& p : hole.pixels_mut()) p.a = 0;
  }
  // The hole goes in before the piece is blended, because source and destination may overlap. With
  // {20, 30, 100, 80} moved by (5, 3), the piece lands partly on its own hole; pasting the hole
  // afterwards would erase those pixels.
  out.paste(hole, rect.x, rect.y);
  for (std::uint32_t y = 0; y < piece.height(); ++y) {
    for (std::uint32_t x = 0; x < piece.width(); ++x) {
      // Signed 64-bit sums keep positions left of or above the canvas negative instead of wrapping
      // round as unsigned. For x = 10 and dx = -40 the first column gives tx = -30 and is skipped
      // by the range test below.
      const std::int64_t tx = std::int64_t{rect.x} + x + dx, ty = std::int64_t{rect.y} + y + dy;
      if (tx < 0 || ty < 0 || tx >= W || ty >= H) continue;
      composite_over(out.row_mut(static_cast<std::uint32_t>(ty))[static_cast<std::size_t>(tx)], piece.at(x, y));
    }
  }
  return out;
}

// Hands out a reference to the layer's surface, so a test that needs the earlier pixels has to
// copy them into a Surface before it acts.
const Surface& pixels_of(const testing::Session& s, std::size_t layer) {
  return s.document.layers[layer].content_surface();
}

// The cast is on a reference, so calling this on a session made with another kind of tool throws
// std::bad_cast instead of giving null. It is needed to reach floating(), which the tests read
// through the concrete type.
MovePixelsTool& move_tool(testing::Session& s) { return dynamic_cast<MovePixelsTool&>(*s.tool); }

// Dividing by 2.0f keeps the half pixel of an odd side, where integer division would drop it.
PointF centre(RectI r) { return {r.x + r.width / 2.0f, r.y + r.height / 2.0f}; }

PointF offset(PointF p, float dx, float dy) { return {p.x + dx, p.y + dy}; }

// ---------------------------------------------------------------- Move Selection

TEST(MoveSelectionTool, NothingWithoutASelection) {
  // With no selection this tool has nothing to act on: nudge and transform report false and the
  // drag leaves no record. The pixel tool differs, since it then takes the whole layer.
  testing::Session s(ToolKind::MoveSelection);
  s.gesture({{10, 10}, {40, 30}});
  EXPECT_FALSE(s.nudge(1, 0));
  EXPECT_FALSE(s.transform(TransformCommand::Quarter{true}));
  EXPECT_TRUE(s.tool->overlay(s.document).empty());
  // An empty optional, which is not the same as an angle of 0: with a selection and no turn the
  // pixel tool reports 0.0f.
  EXPECT_FALSE(s.tool->rotation_degrees(s.document));
  EXPECT_EQ(s.records(), 0u);
}

TEST(MoveSelectionTool, DragMovesTheSelectionByWholePixels) {
  testing::Session s(ToolKind::MoveSelection);
  Mask soft = rect_mask({20, 30, 60, 40});
  // One half-covered pixel at (25, 35) shows that coverage values travel unchanged instead of
  // being cut to fully in or out.
  soft.row_mut(35)[25] = 128;
  s.document.selection = soft;
  EXPECT_EQ(s.tool->overlay(s.document).size(), 8u);
  s.press({50, 50});
  s.drag({55, 53});
  const auto preview = s.tool->preview_transform();
  ASSERT_TRUE(preview);
  // The preview is measured from the press: 55 - 50 = 5 and 53 - 50 = 3.
  EXPECT_EQ(preview->map_point({0, 0}), (PointF{5, 3}));
  EXPECT_EQ(s.tool->cursor_hint(), CursorHint::Move);
  // The release point differs from the last drag point and still counts. The final offset is (62 -
  // 50, 57 - 50) = (12, 7), taken from the press and not added to the preview's (5, 3).
  s.release({62, 57});
  ASSERT_EQ(s.records(), 1u);
  EXPECT_EQ(s.last_record().title, "Move Selection");
  EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::MoveSelection);
  EXPECT_EQ(s.document.selection, soft.translated(12, 7));
  s.undo();
  EXPECT_EQ(s.document.selection, soft);
  s.redo();
  EXPECT_EQ(s.document.selection, soft.translated(12, 7));
}

TEST(MoveSelectionTool, ClicksEscapeAndNudges) {
  testing::Session s(ToolKind::MoveSelection);
  const Mask rect = rect_mask({20, 30, 60, 40});
  s.document.selection = rect;
  // Press and release at the same point make a zero move, which must not leave an empty step in
  // the history.
  s.gesture({{50, 50}, {50, 50}});
  EXPECT_EQ(s.records(), 0u);
  s.press({50, 50});
  s.drag({70, 70});
  EXPECT_TRUE(s.tool->is_busy());
  EXPECT_TRUE(s.key(ToolKey::Escape));
  EXPECT_FALSE(s.tool->is_busy());
  EXPECT_EQ(s.document.selection, rect);
  EXPECT_EQ(s.records(), 0u);
  // Shift+Right: ten pixels, one record.
  EXPECT_TRUE(s.nudge(10, 0));
  EXPECT_EQ(s.records(), 1u);
  EXPECT_EQ(s.document.selection, rect.translated(10, 0));
  // Off the canvas: no selection, still recorded.
  s.gesture({{60, 50}, {460, 50}});
  EXPECT_EQ(s.records(), 2u);
  // After the nudge the rectangle spans x 30 to 89; 400 further right it begins at 430, beyond the
  // 300-pixel canvas. The selection then becomes absent, not a mask with no coverage.
  EXPECT_FALSE(s.document.selection);
}

TEST(MoveSelectionTool, TurnsStartFromTheCopy) {
  testing::Session s(ToolKind::MoveSelection);
  const Mask rect = rect_mask({40, 40, 80, 50});
  s.document.selection = rect;
  EXPECT_TRUE(s.transform(TransformCommand::Rotate{30}));
  EXPECT_NE(s.document.selection, rect);
  EXPECT_NEAR(*s.tool->rotation_degrees(s.document), 30, 1e-3);
  // Angles are absolute, not added to the last one. The exact equality below holds because the
  // turn is worked out from the kept copy; turning the already resampled mask back by 30 degrees
  // would leave soft edges.
  EXPECT_TRUE(s.transform(TransformCommand::Rotate{0}));
  EXPECT_EQ(s.document.selection, rect);
  EXPECT_EQ(s.records(), 2u);
  // The right button rotates wherever it starts.
  s.press({80, 65}, {.secondary = true});
  s.drag({80, 100}, {.secondary = true});
  EXPECT_EQ(s.tool->cursor_hint(), CursorHint::NoSystemCursor);
  s.release({80, 100}, {.secondary = true});
  EXPECT_EQ(s.records(), 3u);
  // The press was at (80, 65), the exact centre of the rectangle, where a primary drag would move
  // it. Changed bounds together with the hidden cursor show that the secondary button took another
  // path.
  EXPECT_NE(s.document.selection->bounds(), rect.bounds());
}

// ---------------------------------------------------------------- Move Selected Pixels

TEST(MovePixelsTool, WholePixelMovesCopyExactly) {
  // The second rectangle covers x 200 to 279 and y 200 to 259, so it crosses 256 on both axes. The
  // third lands at x -30 to 29 and y 260 to 319, so just 30 columns and 10 rows of it remain
  // visible.
  struct Case {
    RectI rect;
    std::int32_t dx, dy;
  };
  // Inside one tile, across the 256-pixel tile edges, and partly off the canvas.
  const Case cases[] = {{{20, 30, 100, 80}, 5, 3}, {{200, 200, 80, 60}, 30, -5}, {{10, 10, 60, 60}, -40, 250}};
  for (const Case& c : cases) {
    testing::Session s(ToolKind::MoveSelectedPixels);
    s.document.selection = rect_mask(c.rect);
    const DocumentState before = state_of(s.document);
    const PointF from = centre(c.rect);
    // The middle point gives a fractional offset, (2.5, 1.5) in the first case, which a
    // whole-pixel copy cannot represent. The end result must still be exact, so nothing drawn at
    // the halfway position may remain.
    s.gesture({from, offset(from, c.dx / 2.0f, c.dy / 2.0f),
               offset(from, static_cast<float>(c.dx), static_cast<float>(c.dy))});
    ASSERT_EQ(s.records(), 1u);
    EXPECT_EQ(s.last_record().title, "Move Selected Pixels");
    EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::MovePixels);
    const Surface expected = moved_reference(before.content[0], c.rect, c.dx, c.dy);
    EXPECT_EQ(pixels_of(s, 0), expected) << testing::first_difference(pixels_of(s, 0), expected);
    // The selection follows the float, and the part pushed off the canvas is dropped from the
    // expected mask too.
    EXPECT_EQ(s.document.selection, rect_mask(c.rect).translated(c.dx, c.dy));
    testing::expect_undo_redo(s, before);
  }
}

// Partial coverage divides a pixel between the float and the layer. Colour stays the same in both
// parts and the alpha is shared out by coverage.
TEST(MovePixelsTool, FeatheredSelectionSplitsAlpha) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.layer = testing::paint_layer;
  Mask half(W, H);
  for (std::uint32_t y = 20; y < 60; ++y)
    for (std::uint32_t x = 20; x < 60; ++x) half.row_mut(y)[x] = 128;
  s.document.selection = half;
  const Surface before = pixels_of(s, testing::paint_layer);
  s.gesture({{40, 40}, {140, 40}});
  ASSERT_TRUE(move_tool(s).floating());
  const FloatingPixels& floating = *move_tool(s).floating();
  const Surface& after = pixels_of(s, testing::paint_layer);
  for (const auto& [x, y] : {std::pair{20u, 20u}, {33u, 47u}, {59u, 59u}}) {
    const ColorBgra original = before.at(x, y);
    ColorBgra lifted = original, kept = original;
    // Adding 127 before dividing by 255 rounds to nearest. For alpha 255 the lifted part is 32767
    // / 255 = 128 and the kept part 32512 / 255 = 127, which add up to 255 again; for alpha 1 they
    // are 1 and 0.
    lifted.a = static_cast<std::uint8_t>((original.a * 128 + 127) / 255);
    kept.a = static_cast<std::uint8_t>((original.a * 127 + 127) / 255);
    // The captured surface starts at the selection's bounds, here (20, 20), so canvas coordinates
    // have to be reduced by that corner.
    EXPECT_EQ(floating.captured.at(x - 20, y - 20), lifted);
    EXPECT_EQ(after.at(x, y), kept);
    // The float lands on columns 120 to 159, clear of its source at 20 to 59, so the pixel beneath
    // is still the original one.
    ColorBgra landed = before.at(x + 100, y);
    composite_over(landed, lifted);
    EXPECT_EQ(after.at(x + 100, y), landed);
  }
}

TEST(MovePixelsTool, WithoutASelectionTheWholeLayerMoves) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  const Surface before = pixels_of(s, 0);
  s.gesture({{100, 100}, {110, 105}});
  // The last argument asks for a transparent black hole, since without a selection the emptied
  // area does not keep its colour.
  EXPECT_EQ(pixels_of(s, 0), moved_reference(before, {0, 0, W, H}, 10, 5, false));
  // The move leaves a selection where there was none: the outline of the moved layer, clipped to
  // the canvas.
  EXPECT_EQ(s.document.selection, rect_mask({10, 5, W, H}));
}

TEST(MovePixelsTool, ReturningToTheStartRecordsNothing) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.document.selection = rect_mask({20, 30, 100, 80});
  const DocumentState before = state_of(s.document);
  // The middle point really moves the pixels, so ending at the press has to refill the hole as
  // well as skip the record.
  s.gesture({{50, 50}, {70, 80}, {50, 50}});
  EXPECT_EQ(s.records(), 0u);
  EXPECT_EQ(state_of(s.document), before);
}

TEST(MovePixelsTool, TurningBackGivesThePixelsBack) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.document.selection = rect_mask({40, 50, 120, 90});
  const DocumentState before = state_of(s.document);
  EXPECT_TRUE(s.transform(TransformCommand::Rotate{45}));
  EXPECT_NE(state_of(s.document), before);
  EXPECT_TRUE(s.transform(TransformCommand::Rotate{0}));
  // A turn command back to 0 is recorded even though the document then equals its first state,
  // unlike a drag that returns to its press.
  EXPECT_EQ(s.records(), 2u);
  EXPECT_EQ(state_of(s.document), before);
}

TEST(MovePixelsTool, QuarterTurnMatchesARotatedCopy) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  const RectI rect{40, 50, 120, 90};
  s.document.selection = rect_mask(rect);
  const Surface before = pixels_of(s, 0);
  EXPECT_TRUE(s.transform(TransformCommand::Quarter{true}));
  const FloatingPixels& floating = *move_tool(s).floating();
  // The turn changes which quad index is the top-left corner, so the smallest x and y over the
  // four corners give the place to paste. The 120 by 90 piece becomes 90 by 120, so its old corner
  // cannot be used.
  const float x0 = std::min({floating.quad[0].x, floating.quad[1].x, floating.quad[2].x, floating.quad[3].x});
  const float y0 = std::min({floating.quad[0].y, floating.quad[1].y, floating.quad[2].y, floating.quad[3].y});
  // The hole alone (the float sent off the canvas), then the turned pixels.
  Surface expected = moved_reference(before, rect, 10000, 0);
  // The two flags run in opposite senses: Quarter{true} is matched by rotated_quarter(false).
  // Also, paste replaces pixels instead of blending them, which gives the same result for opaque
  // pixels.
  expected.paste(before.copy_rect(rect).rotated_quarter(false), static_cast<std::int32_t>(x0),
                 static_cast<std::int32_t>(y0));
  EXPECT_EQ(pixels_of(s, 0), expected) << testing::first_difference(pixels_of(s, 0), expected);
}

TEST(MovePixelsTool, MovesMaskPixelsWhileEditingTheMask) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.layer = testing::paint_layer;
  s.editing_mask = true;
  const RectI rect{30, 40, 90, 60};
  s.document.selection = rect_mask(rect);
  const Surface mask_before = s.document.layers[testing::paint_layer].mask->surface();
  const Surface pixels_before = pixels_of(s, testing::paint_layer);
  s.gesture({{60, 60}, {64, 60}});
  EXPECT_EQ(s.document.layers[testing::paint_layer].mask->surface(), moved_reference(mask_before, rect, 4, 0));
  // While the mask is edited the lift must leave the layer's own pixels alone, even though the
  // same selection covers them.
  EXPECT_EQ(pixels_of(s, testing::paint_layer), pixels_before);
  // Layers without a raster mask give nothing to lift.
  for (const std::size_t layer : {testing::background_layer, testing::shapes_layer}) {
    testing::Session other(ToolKind::MoveSelectedPixels);
    other.layer = layer;
    other.editing_mask = true;
    const DocumentState untouched = state_of(other.document);
    other.gesture({{60, 60}, {64, 60}});
    EXPECT_EQ(other.records(), 0u);
    EXPECT_EQ(state_of(other.document), untouched);
  }
}

TEST(MovePixelsTool, EscapeDuringTheFirstDragPutsTheLayerBack) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.document.selection = rect_mask({20, 30, 250, 200});
  const DocumentState before = state_of(s.document);
  s.press({100, 100});
  s.drag({130, 90});
  EXPECT_NE(state_of(s.document), before);
  EXPECT_TRUE(s.key(ToolKey::Escape));
  EXPECT_EQ(state_of(s.document), before);
  // The cancelled drag was the one that lifted the pixels, so the float goes with it. Keeping it
  // would leave a piece floating over a layer that already has those pixels back.
  EXPECT_FALSE(move_tool(s).floating());
  // Restoring reports the full canvas as dirty, not just the area the drag touched.
  EXPECT_EQ(s.last_dirty, (RectI{0, 0, W, H}));
  EXPECT_EQ(s.records(), 0u);
}

// Undo of each of several gestures, and a cancel after them, put back exactly
// the layer as it was when that gesture began.
TEST(MovePixelsTool, EveryGestureUndoesToItsOwnStart) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.layer = testing::paint_layer;
  s.document.selection = rect_mask({180, 180, 100, 70});
  // Entry k holds the document after k recorded gestures, with entry 0 the untouched start; the
  // undo and redo loops below index by that rule.
  std::vector<DocumentState> states{state_of(s.document)};
  s.gesture({{230, 215}, {250, 220}, {260, 225}});
  states.push_back(state_of(s.document));
  // A turn with the right button.
  s.gesture({{300, 240}, {290, 260}, {270, 268}}, {.secondary = true});
  states.push_back(state_of(s.document));
  s.gesture({{250, 230}, {200, 200}, {190, 180}});
  states.push_back(state_of(s.document));
  ASSERT_EQ(s.records(), 3u);
  // Neighbouring states have to differ, or the undo and redo comparisons would pass even if a step
  // did nothing.
  for (std::size_t k = 1; k < states.size(); ++k) EXPECT_NE(states[k], states[k - 1]) << k;

  // A later gesture that comes back to where it started leaves the layer as at its press.
  s.gesture({{190, 180}, {100, 120}, {190, 180}});
  EXPECT_EQ(s.records(), 3u);
  EXPECT_EQ(state_of(s.document), states[3]);
  // A cancelled fourth gesture.
  s.press({190, 180});
  s.drag({60, 40});
  // The float was lifted by an earlier gesture, so cancelling goes back to this gesture's press
  // and not to the layer before the first lift.
  s.cancel();
  EXPECT_EQ(state_of(s.document), states[3]);
  EXPECT_EQ(s.records(), 3u);

  // Neither the returning gesture nor the cancelled one left a record, so the first undo takes
  // back the third gesture and yields entry 2.
  for (std::size_t k = 3; k > 0; --k) {
    s.undo();
    EXPECT_EQ(state_of(s.document), states[k - 1]) << k;
  }
  for (std::size_t k = 1; k <= 3; ++k) {
    s.redo();
    EXPECT_EQ(state_of(s.document), states[k]) << k;
  }
}

TEST(MovePixelsTool, NudgesAndOffCanvasMoves) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  const RectI rect{20, 30, 100, 80};
  s.document.selection = rect_mask(rect);
  const Surface before = pixels_of(s, 0);
  EXPECT_TRUE(s.nudge(10, 0));
  EXPECT_EQ(s.records(), 1u);
  EXPECT_EQ(pixels_of(s, 0), moved_reference(before, rect, 10, 0));
  // Wholly off the canvas: the hole stays and nothing remains selected.
  s.gesture({{70, 70}, {570, 70}});
  EXPECT_EQ(s.records(), 2u);
  // The total offset is 510, but any offset that clears the canvas gives the same picture. What
  // matters is that the hole lies at the original rectangle and not where the nudge had put the
  // pixels.
  EXPECT_EQ(pixels_of(s, 0), moved_reference(before, rect, 500, 0));
  EXPECT_FALSE(s.document.selection);
  s.undo();
  // One undo goes back to the state after the nudge, not to the start, because each move has its
  // own record.
  EXPECT_EQ(s.document.selection, rect_mask(rect).translated(10, 0));
}

TEST(MovePixelsTool, ResamplingChoiceRedrawsATurnedFloat) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.document.selection = rect_mask({40, 50, 120, 90});
  EXPECT_TRUE(s.transform(TransformCommand::Rotate{30}));
  const Surface bilinear = pixels_of(s, 0);
  s.env.resampling = Resampling::NearestNeighbor;
  // A turned float has been resampled, so a new resampling choice has to draw it again, without a
  // new gesture.
  s.options_changed();
  EXPECT_NE(pixels_of(s, 0), bilinear);
  EXPECT_FALSE(s.last_dirty.is_empty());

  testing::Session moved(ToolKind::MoveSelectedPixels);
  moved.document.selection = rect_mask({40, 50, 120, 90});
  moved.nudge(3, 3);
  moved.env.resampling = Resampling::NearestNeighbor;
  moved.options_changed();
  // A float moved by whole pixels is copied without resampling, so the choice makes no difference
  // to it and no area may be reported for redraw.
  EXPECT_TRUE(moved.last_dirty.is_empty());
}

// ---------------------------------------------------------------- Move Layer

TEST(MoveLayer, TextLayerMovesThroughItsAffineWithItsMask) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.layer = testing::text_layer;
  const DocumentState before = state_of(s.document);
  const kyr_doc::Layer& layer = s.document.layers[testing::text_layer];
  const RectI frame = layer_frame_rect(layer);
  const PointF inside = centre(frame);
  s.gesture({inside, offset(inside, 12, 5)});
  ASSERT_EQ(s.records(), 1u);
  EXPECT_EQ(s.last_record().title, "Move Layer");
  EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::MovePixels);
  const auto source = layer.clone_source();
  // The last two numbers are the translation. The drag adds (12, 5), so the layer started at (5,
  // 7).
  EXPECT_EQ(source->second, (kyr_content::Affine{1, 0, 0, 1, 17, 12}));
  // The text is expected to equal a fresh rendering from its source with the new affine, not a
  // shifted copy of the old pixels.
  EXPECT_EQ(layer.content_surface(),
            std::get<kyr_doc::Layer::Text>(kyr_doc::render_layer_source(source->first, source->second, W, H)).rendered);
  // Mask areas uncovered by the move are filled with opaque white. Here that is the 12 columns on
  // the left and the 5 rows on top.
  Surface mask = Surface::filled(W, H, {255, 255, 255, 255});
  mask.paste(*before.masks[testing::text_layer], 12, 5);
  EXPECT_EQ(layer.mask->surface(), mask);
  testing::expect_undo_redo(s, before);
}

TEST(MoveLayer, ScaleRecordsAndDistortCannotBeFollowed) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.layer = testing::text_layer;
  const DocumentState before = state_of(s.document);
  const RectI frame = layer_frame_rect(s.document.layers[testing::text_layer]);
  const PointF corner{static_cast<float>(frame.right()), static_cast<float>(frame.bottom())};
  // ⌘ on a corner distorts: the layer's affine cannot follow, so it stays.
  s.press(corner, {.command = true});
  s.drag(offset(corner, 15, 3), {.command = true});
  // Checked while the drag is still held: the layer must not change even as a preview.
  EXPECT_EQ(state_of(s.document), before);
  s.cancel();
  // A scale from the bottom-right corner.
  s.gesture({corner, offset(corner, frame.width / 2.0f, 0)});
  ASSERT_EQ(s.records(), 1u);
  const auto affine = s.document.layers[testing::text_layer].clone_source()->second;
  EXPECT_NEAR(affine.a, 1.5, 1e-6);
  EXPECT_NEAR(affine.d, 1, 1e-6);
  s.undo();
  EXPECT_EQ(state_of(s.document), before);
}

TEST(MoveLayer, VectorMaskShapesFollow) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.layer = testing::shapes_layer;
  const DocumentState before = state_of(s.document);
  const auto& mask = *s.document.layers[testing::shapes_layer].mask;
  const auto& vector_mask = std::get<kyr_doc::LayerMask::Vector>(mask.kind);
  // Copied before the nudge so that the mask can be rendered independently afterwards, with the
  // original shapes and the new transform.
  const kyr_content::VectorSource shapes = vector_mask.shapes;
  EXPECT_TRUE(s.nudge(10, 10));
  EXPECT_EQ(s.last_record().title, "Move Layer");
  // The nudge is added in canvas pixels, after the 0.5 scale: the translation goes from 60 to 70
  // and not to 65.
  EXPECT_EQ(vector_mask.transform, (kyr_content::Affine{0.5, 0, 0, 0.5, 70, 70}));
  EXPECT_EQ(mask.surface(), kyr_doc::LayerMask::vector(shapes, vector_mask.transform, W, H).surface());
  s.undo();
  EXPECT_EQ(state_of(s.document), before);
}

TEST(MovePixelsTool, FrameHintsAndHover) {
  testing::Session s(ToolKind::MoveSelectedPixels);
  s.document.selection = rect_mask({20, 30, 100, 80});
  // Without a float the frame is the selection's bounds.
  const auto handles = s.tool->overlay(s.document);
  ASSERT_EQ(handles.size(), 8u);
  // Index 4 is the bottom-right handle, at (20 + 100, 30 + 80).
  EXPECT_EQ(std::get<OverlayShape::Handle>(handles[4].shape).point, (PointF{120, 110}));
  s.tool->hover(s.document, s.input({120, 110}));
  EXPECT_EQ(s.tool->cursor_hint(), CursorHint::DiagonalResize);
  // Six pixels diagonally outside the corner the resize zone has ended, and the hint is the one
  // shown while a selection is being turned.
  s.tool->hover(s.document, s.input({126, 116}));
  EXPECT_EQ(s.tool->cursor_hint(), CursorHint::NoSystemCursor);
  s.tool->hover(s.document, s.input({60, 60}));
  EXPECT_EQ(s.tool->cursor_hint(), CursorHint::Move);
  EXPECT_EQ(s.tool->rotation_degrees(s.document), 0.0f);
}

}  // namespace
}  // namespace kyr_tools

namespace kyr_tools {
namespace {

// The composite divides by a reciprocal table; it must agree with the plain
// truncating division everywhere.
TEST(FloatingPixels, CompositeMatchesTheDividedFormula) {
  for (std::uint32_t s = 0; s < 256; ++s) {
    for (std::uint32_t d = 0; d < 256; ++d) {
      // The channels get c, 255 - c and 200 so that they differ from each other, and a mix-up
      // between them would show. The loops cover each pair of source and target alpha.
      for (const std::uint32_t c : {0u, 1u, 77u, 128u, 254u, 255u}) {
        const kyr_core::ColorBgra source{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c), 200,
                                         static_cast<std::uint8_t>(s)};
        kyr_core::ColorBgra target{static_cast<std::uint8_t>(255 - c), 3, static_cast<std::uint8_t>(c),
                                   static_cast<std::uint8_t>(d)};
        kyr_core::ColorBgra expected = target;
        if (s == 255) expected = source;
        // Alpha 0 leaves the target as it is and 255 copies the source, so the formula handles the
        // values between. There s is at least 1, so the divisor out cannot be zero.
        if (s != 0 && s != 255) {
          const std::uint32_t x = (255 - s) * d;
          // k is x / 255 rounded, found with shifts. For s = 128 and d = 255, x is 32385 and k is
          // 127, so out is 255; with c = 77 the blue channel is (127 * 178 + 128 * 77) / 255 =
          // 127, truncated.
          const std::uint32_t k = (x + 128 + ((x + 128) >> 8)) >> 8, out = s + k;
          expected = {static_cast<std::uint8_t>((k * target.b + s * source.b) / out),
                      static_cast<std::uint8_t>((k * target.g + s * source.g) / out),
                      static_cast<std::uint8_t>((k * target.r + s * source.r) / out), static_cast<std::uint8_t>(out)};
        }
        composite_over(target, source);
        // An assertion that stops at the first mismatch, because a wrong table entry could
        // otherwise print thousands of failures.
        ASSERT_EQ(target, expected) << s << " " << d << " " << c;
      }
    }
  }
}

}  // namespace
}  // namespace kyr_tools
