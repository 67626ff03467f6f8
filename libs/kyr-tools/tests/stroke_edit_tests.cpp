/*
 * Checks how strokes are painted at three levels: the rule for one pixel, the same rule applied by
 * a whole StrokeEdit, and the edit's life from coverage to history. An edit collects coverage with
 * add_coverage, and take_pending hands the changed rectangle to flush, which rewrites the layer
 * and marks the context's dirty area. It ends in commit, which makes one undoable entry if there
 * was coverage, or in cancel, which puts the pixels back. Provisional painting sits in between and
 * can be taken back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "kyr_core/blend.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_tools/stroke_edit.hpp"
#include "tool_test_support.hpp"

namespace kyr_tools {
namespace {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_doc::HistoryIcon;
using testing_support::Session;
using testing_support::patterned;
using testing_support::raster_document;
using testing_support::solid_mask;

// One row for apply_paint_mode. Colours are in blue, green, red, alpha order, d is the pixel
// before painting and v the coverage. The position matters to the hatch rows and clone_source to
// the clone rows; a default colour is fully transparent.
struct ModeCase {
  const char* what;
  PaintMode mode;
  ColorBgra d;
  std::int32_t x, y;
  std::uint8_t v;
  bool alpha_blending;
  ColorBgra clone_source;
  ColorBgra expected;
};

TEST(ApplyPaintModeTest, PerPixelRules) {
  const ColorBgra black{0, 0, 0, 255};
  const ColorBgra white{255, 255, 255, 255};
  // Source colour, replacement and tolerance. The replacement's alpha of 7 must not show up:
  // recolouring keeps the pixel's own alpha, 255 in the matching rows.
  const PaintMode::Recolor recolor0{{10, 20, 30, 255}, {100, 100, 100, 7}, 0};
  // Half coverage is 128 of 255. Replacing white of alpha 0 with black mixes each channel by
  // itself, 255 × 127 / 255 = 127 for colour and 128 for alpha, without weighting the colour by
  // its alpha. Erasing scales alpha alone: 200 × 127 / 255 is 99.6, so 100. The half recolour row
  // goes from 10 towards 100 by 128 / 255, which gives 55.
  const ModeCase cases[] = {
      {"paint over opaque", PaintMode::Paint{{10, 20, 30, 255}}, {200, 200, 200, 255}, 0, 0, 255, true, {}, {10, 20, 30, 255}},
      {"half-transparent onto transparent keeps its alpha", PaintMode::Paint{{0, 0, 255, 128}}, {}, 0, 0, 255, true, {}, {0, 0, 255, 128}},
      {"half coverage source-over", PaintMode::Paint{black}, white, 0, 0, 128, true, {}, {127, 127, 127, 255}},
      {"replace writes exactly, alpha included", PaintMode::Paint{{0, 0, 0, 0}}, white, 0, 0, 255, false, {}, {0, 0, 0, 0}},
      {"replace mixes straight", PaintMode::Paint{black}, {255, 255, 255, 0}, 0, 0, 128, false, {}, {127, 127, 127, 128}},
      {"erase full", PaintMode::Erase{}, {1, 2, 3, 200}, 0, 0, 255, true, {}, {1, 2, 3, 0}},
      {"erase half", PaintMode::Erase{}, {1, 2, 3, 200}, 0, 0, 128, false, {}, {1, 2, 3, 100}},
      {"hatch pattern pixel", PaintMode::Hatch{{1, 1, 1, 255}, {2, 2, 2, 255}, 0}, white, 3, 7, 255, true, {}, {1, 1, 1, 255}},
      {"hatch background pixel", PaintMode::Hatch{{1, 1, 1, 255}, {2, 2, 2, 255}, 0}, white, 3, 6, 255, true, {}, {2, 2, 2, 255}},
      {"clone blends even with blending off", PaintMode::Clone{5, 0}, {9, 9, 9, 0}, 0, 0, 255, false, {50, 60, 70, 255}, {50, 60, 70, 255}},
      {"clone of nothing leaves the pixel", PaintMode::Clone{5, 0}, {9, 8, 7, 6}, 0, 0, 255, true, {}, {9, 8, 7, 6}},
      {"recolor exact match", recolor0, {10, 20, 30, 255}, 0, 0, 255, true, {}, {100, 100, 100, 255}},
      {"recolor off by one", recolor0, {10, 20, 31, 255}, 0, 0, 255, true, {}, {10, 20, 31, 255}},
      {"recolor other alpha", recolor0, {10, 20, 30, 254}, 0, 0, 255, true, {}, {10, 20, 30, 254}},
      {"recolor half coverage keeps alpha", recolor0, {10, 20, 30, 255}, 0, 0, 128, true, {}, {55, 60, 65, 255}},
      {"recolor tolerance 1 takes the farthest pixel", PaintMode::Recolor{black, {1, 2, 3, 4}, 256}, {255, 255, 255, 0}, 0, 0, 255, true, {}, {1, 2, 3, 0}},
  };
  for (const ModeCase& c : cases)
    EXPECT_EQ(apply_paint_mode(c.mode, c.d, c.x, c.y, c.v, c.alpha_blending, c.clone_source), c.expected) << c.what;
}

TEST(ApplyPaintModeTest, PaintOverIsNormalBlendingAtTheCoverage) {
  // The stroke edit paints one colour with the Normal blend row at each
  // pixel's coverage: the same bytes for every colour alpha, coverage and
  // layer alpha, over colour bytes running through their range.
  for (int ca = 0; ca < 256; ++ca) {
    const ColorBgra color{static_cast<std::uint8_t>(ca * 3), static_cast<std::uint8_t>(255 - ca),
                          static_cast<std::uint8_t>(ca ^ 0xA5), static_cast<std::uint8_t>(ca)};
    for (std::uint32_t v = 1; v < 256; ++v)
      for (std::uint32_t da = 0; da < 256; ++da) {
        const ColorBgra d{static_cast<std::uint8_t>(v * 11 + da), static_cast<std::uint8_t>(da * 5 + ca),
                          static_cast<std::uint8_t>(v ^ da), static_cast<std::uint8_t>(da)};
        // Stops at the first mismatch, as the loops run about 16.7 million combinations.
        ASSERT_EQ(source_over(d, color, static_cast<std::uint8_t>(v)),
                  kyr_core::blend_pixel(kyr_core::BlendMode::Normal, d, color, static_cast<std::uint8_t>(v)))
            << color << " over " << d << " at " << v;
      }
  }
}

TEST(StrokeEditTest, FlushMatchesThePixelRule) {
  // Coverage that takes every value over a layer with transparent and
  // translucent pixels. The layer is wider and taller than a snapshot tile, so
  // the flushed rows run across tile edges, and its rows are no multiple of a
  // vector block; the large rectangle is recomputed on the pool.
  kyr_core::Surface layer = patterned(601, 300);
  // Row 255 is the last one above a tile edge, and the rectangle of every case crosses it, so each
  // mode meets fully transparent pixels that still hold a colour.
  for (std::uint32_t x = 0; x < 601; x += 3) layer.row_mut(255)[x] = {90, 80, 70, 0};
  struct Case {
    const char* what;
    PaintMode mode;
    bool alpha_blending;
    RectI rect;
  };
  const ColorBgra color{30, 160, 220, 201};
  const Case cases[] = {
      {"translucent colour over, a few rows", PaintMode::Paint{color}, true, {2, 250, 597, 9}},
      {"translucent colour over, a large rectangle", PaintMode::Paint{color}, true, {40, 20, 530, 270}},
      {"colour replaced", PaintMode::Paint{color}, false, {200, 240, 360, 30}},
      {"hatch", PaintMode::Hatch{{1, 2, 3, 255}, {200, 100, 50, 120}, 5}, true, {250, 100, 300, 190}},
      {"erase", PaintMode::Erase{}, true, {3, 251, 598, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(raster_document(layer));
    auto edit = *StrokeEdit::create(s.document, 0, false, c.mode, c.alpha_blending);
    PositionedMask mask = solid_mask(c.rect);
    // Every seventh byte is 0, which tests untouched pixels amid painted ones. The others step by
    // 37, which has no factor in common with 256, so the wrapped values run through the whole byte
    // range.
    for (std::size_t i = 0; i < mask.bytes.size(); ++i)
      mask.bytes[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : i * 37);
    edit.add_coverage(mask, {false, std::nullopt, 1, 1});
    ToolContext ctx = s.context();
    edit.flush(ctx, edit.take_pending());
    EXPECT_EQ(ctx.dirty, c.rect);
    for (std::uint32_t y = 0; y < layer.height(); ++y)
      for (std::uint32_t x = 0; x < layer.width(); ++x) {
        const auto ix = static_cast<std::int32_t>(x);
        const auto iy = static_cast<std::int32_t>(y);
        const bool inside = ix >= c.rect.x && ix < c.rect.right() && iy >= c.rect.y && iy < c.rect.bottom();
        // The inside test comes first, as the mask index is only meaningful within the rectangle;
        // rows are c.rect.width long and start at its top left.
        const std::uint8_t v =
            inside ? mask.bytes[static_cast<std::size_t>(iy - c.rect.y) * c.rect.width + (ix - c.rect.x)] : 0;
        const ColorBgra d = layer.at(x, y);
        ASSERT_EQ(s.pixels().at(x, y), v == 0 ? d : apply_paint_mode(c.mode, d, ix, iy, v, c.alpha_blending))
            << x << "," << y;
      }
  }
}

TEST(StrokeEditTest, OnlyRasterTargets) {
  Session s(kyr_doc::Document(8, 8));
  EXPECT_TRUE(StrokeEdit::create(s.document, 0, false, PaintMode::Erase{}, true));
  // The same layer is refused as a mask target until it has a mask; the last check repeats the
  // call once one byte per pixel, 64 for 8 by 8, is attached.
  EXPECT_FALSE(StrokeEdit::create(s.document, 0, true, PaintMode::Erase{}, true)) << "no mask";
  EXPECT_FALSE(StrokeEdit::create(s.document, 1, false, PaintMode::Erase{}, true)) << "no layer";
  s.document.layers[0].replace_mask(kyr_doc::LayerMask::from_bytes(8, 8, std::vector<std::uint8_t>(64, 255)));
  EXPECT_TRUE(StrokeEdit::create(s.document, 0, true, PaintMode::Erase{}, true));
}

// Paints black onto a transparent layer so that each pixel's alpha is its coverage.
struct CoverageProbe {
  // Must be declared before edit, which is created from its document.
  Session s{raster_document(kyr_core::Surface(16, 16))};
  StrokeEdit edit = *StrokeEdit::create(s.document, 0, false, PaintMode::Paint{{0, 0, 0, 255}}, true);

  // All dabs fall on the same 4 by 4 square, so pixel {1, 1} collects each of them. The edit stays
  // open between calls, so a second call continues the stroke instead of starting one.
  std::uint8_t alpha_after(std::initializer_list<CoverageParams> dabs) {
    for (const CoverageParams& p : dabs) edit.add_coverage(solid_mask({0, 0, 4, 4}), p);
    ToolContext ctx = s.context();
    edit.flush(ctx, edit.take_pending());
    return s.pixels().at(1, 1).a;
  }
};

TEST(StrokeEditTest, AccumulationWashBuildUpAndMaximum) {
  // The last value caps the stroke: full dabs stop at 0.5, or 128, even where they overlap.
  const CoverageParams wash_half{true, std::nullopt, 1.0f, 0.5f};
  EXPECT_NEAR(CoverageProbe().alpha_after({wash_half, wash_half}), 128, 1);
  // Each dab covers half of what is still open: 1 - 0.5 × 0.5 = 0.75, or 191. Ten faint dabs
  // follow the same rule: 1 - 0.9^10 is about 0.65, or 166.
  const CoverageParams build_half{true, std::nullopt, 0.5f, 1.0f};
  EXPECT_NEAR(CoverageProbe().alpha_after({build_half, build_half}), 191, 1);
  CoverageProbe ten;
  const CoverageParams faint{true, std::nullopt, 0.1f, 1.0f};
  EXPECT_NEAR(ten.alpha_after({faint, faint, faint, faint, faint, faint, faint, faint, faint, faint}),
              std::lround((1 - std::pow(0.9, 10)) * 255), 1);
  CoverageProbe pencil;
  // With false in first place overlapping dabs take the maximum, so the second one changes
  // nothing.
  const CoverageParams hard{false, std::nullopt, 1.0f, 1.0f};
  EXPECT_EQ(pencil.alpha_after({hard}), 255);
  const kyr_core::Surface once = pencil.s.pixels();
  EXPECT_EQ(pencil.alpha_after({hard}), 255);
  EXPECT_EQ(pencil.s.pixels(), once);
}

TEST(StrokeEditTest, SelectionScalesCoverageAndGuardsTheOutside) {
  Session s(raster_document(patterned(40, 30)));
  const kyr_core::Surface before = s.pixels();
  kyr_core::Mask selection(40, 30);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) selection.row_mut(y)[x] = 128;
  s.document.replace_selection(selection);
  auto edit = *StrokeEdit::create(s.document, 0, false, PaintMode::Paint{{0, 0, 255, 255}}, false);
  // Reaches past the layer on each side, from -5 to 55; the dirty area is clipped to the layer but
  // still includes the unselected half.
  edit.add_coverage(solid_mask({-5, -5, 60, 60}), {false, std::nullopt, 1, 1});
  ToolContext ctx = s.context();
  edit.flush(ctx, edit.take_pending());
  EXPECT_EQ(ctx.dirty, (RectI{0, 0, 40, 30}));
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const ColorBgra d = before.at(x, y);
      const ColorBgra got = s.pixels().at(x, y);
      if (x >= 20) {
        ASSERT_EQ(got, d) << x << "," << y;
      } else {
        // Coverage 255 × 128 / 255 = 128: half way to opaque red.
        const auto half = [](std::uint8_t to, std::uint8_t from) {
          // Adding 127 before dividing by 255 rounds to nearest: from 255 to 0 gives (255 × 127 +
          // 127) / 255 = 127. Blending is off, so alpha is mixed like the colours.
          return static_cast<std::uint8_t>((to * 128 + from * 127 + 127) / 255);
        };
        ASSERT_EQ(got, (ColorBgra{half(0, d.b), half(0, d.g), half(255, d.r), half(255, d.a)})) << x << "," << y;
      }
    }
  }
}

TEST(StrokeEditTest, CommitIsOneUndoableStepAndCancelLeavesNoTrace) {
  // Larger than one 256-pixel tile, so the patch spans several tiles.
  Session s(raster_document(patterned(300, 270)));
  const kyr_core::Surface before = s.pixels();
  {
    auto edit = *StrokeEdit::create(s.document, 0, false, PaintMode::Erase{}, true);
    ToolContext ctx = s.context();
    // The dabs are 30 wide and step by 14 and 12, so they overlap; the last reaches x = 296 and y
    // = 258, past the tile edge at 256 both ways.
    for (int i = 0; i < 20; ++i) {
      edit.add_coverage(solid_mask({i * 14, i * 12, 30, 30}, 200), {true, std::nullopt, 0.5f, 1});
      edit.flush(ctx, edit.take_pending());
    }
    EXPECT_NE(s.pixels(), before);
    // cancel and commit are called on the moved edit because either one ends it; it must not be
    // used again.
    std::move(edit).cancel(ctx);
    EXPECT_EQ(s.pixels(), before);
    EXPECT_TRUE(s.history.undo().empty());
  }
  {
    auto edit = *StrokeEdit::create(s.document, 0, false, PaintMode::Erase{}, true);
    ToolContext ctx = s.context();
    std::move(edit).commit(ctx, "Eraser", HistoryIcon::ToolEdit);
    EXPECT_TRUE(s.history.undo().empty()) << "no coverage, no entry";
  }
  auto edit = *StrokeEdit::create(s.document, 0, false, PaintMode::Paint{{9, 99, 199, 255}}, true);
  ToolContext ctx = s.context();
  for (int i = 0; i < 20; ++i) edit.add_coverage(solid_mask({i * 14, i * 12, 30, 30}, 200), {true, std::nullopt, 0.5f, 1});
  // Nothing is flushed before the commit: it flushes what is pending.
  EXPECT_EQ(s.pixels(), before);
  std::move(edit).commit(ctx, "Paintbrush", HistoryIcon::ToolEdit);
  const kyr_core::Surface after = s.pixels();
  EXPECT_NE(after, before);
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].title, "Paintbrush");
  EXPECT_EQ(s.history.undo()[0].icon, HistoryIcon::ToolEdit);
  ASSERT_TRUE(s.history.step(s.document, kyr_doc::StepDirection::Undo));
  EXPECT_EQ(s.pixels(), before);
  ASSERT_TRUE(s.history.step(s.document, kyr_doc::StepDirection::Redo));
  EXPECT_EQ(s.pixels(), after);
}

TEST(StrokeEditTest, CloneReadsPreStrokePixelsAndNothingFromOutside) {
  kyr_core::Surface pixels(20, 4);
  // The blue value equals the column, so a pixel tells which column it was copied from.
  for (std::uint32_t x = 0; x < 20; ++x) pixels.row_mut(0)[x] = {static_cast<std::uint8_t>(x), 0, 0, 255};
  Session s(raster_document(pixels));
  // Each pixel takes its right neighbour's pre-stroke value, even where that
  // neighbour has already been painted over in the same stroke.
  auto edit = *StrokeEdit::create(s.document, 0, false, PaintMode::Clone{1, 0}, false);
  ToolContext ctx = s.context();
  edit.add_coverage(solid_mask({0, 0, 20, 1}), {false, std::nullopt, 1, 1});
  edit.flush(ctx, edit.take_pending());
  for (std::uint32_t x = 0; x < 19; ++x) EXPECT_EQ(s.pixels().at(x, 0).b, x + 1);
  // Column 19 reads column 20, outside the layer, and keeps its own value instead of being
  // cleared, though blending is off.
  EXPECT_EQ(s.pixels().at(19, 0), (ColorBgra{19, 0, 0, 255})) << "source beyond the layer is transparent";
  auto far = *StrokeEdit::create(s.document, 0, false, PaintMode::Clone{100, 100}, true);
  const kyr_core::Surface now = s.pixels();
  far.add_coverage(solid_mask({0, 0, 20, 4}), {false, std::nullopt, 1, 1});
  far.flush(ctx, far.take_pending());
  EXPECT_EQ(s.pixels(), now);
}

TEST(StrokeEditTest, FlushDoesNothingOnceTheLayerIsGone) {
  Session s(raster_document(patterned(10, 10)));
  auto edit = *StrokeEdit::create(s.document, 0, false, PaintMode::Erase{}, true);
  edit.add_coverage(solid_mask({0, 0, 5, 5}), {false, std::nullopt, 1, 1});
  // The edit still holds pending coverage when its raster content is swapped for a vector one;
  // flush has to notice that and stop without marking anything dirty.
  s.document.layers[0].content = kyr_doc::Layer::Vector{};
  ToolContext ctx = s.context();
  edit.flush(ctx, edit.take_pending());
  EXPECT_TRUE(ctx.dirty.is_empty());
}


// Painting taken back leaves the edit as if it had never been: the pixels,
// the wet dabs' too, and, once committed, the tiles the history keeps, which
// include none that only the painting taken back reached.
TEST(StrokeEditTest, TakeBackLeavesTheEditAsIfNothingHadBeenPaintedSince) {
  // Runs the same stroke with or without the part taken back, and returns the pixels, the touched
  // rectangle and the number of tiles in the history patch for comparison. With 256-pixel tiles
  // the layer is three tiles wide and two high.
  const auto stroke = [](bool with_taken_back) {
    Session s(raster_document(patterned(600, 300)));
    auto edit = *StrokeEdit::create(s.document, 0, false, PaintMode::Paint{{9, 99, 199, 255}}, true);
    ToolContext ctx = s.context();
    edit.add_coverage(solid_mask({20, 20, 40, 40}, 200), {true, std::nullopt, 0.5f, 1});
    edit.flush(ctx, edit.take_pending());
    if (with_taken_back) {
      edit.begin_provisional();
      // Over the stroke and into a tile of the layer nothing else reaches.
      edit.add_coverage(solid_mask({40, 40, 500, 30}, 255), {true, std::nullopt, 0.5f, 1});
      edit.flush(ctx, edit.take_pending());
      kyr_brush::WetState wet(kyr_brush::BrushMode{kyr_brush::BrushMode::Smudge{0.5f, 0.8f}}, {0, 0, 0, 255});
      kyr_brush::Dab dab;
      dab.position = {300, 200};
      dab.size = 30;
      // No flush follows the wet dabs, which get the context themselves; take_back has to restore
      // them too. Both lie in the middle tile of the top row.
      edit.paint_wet(ctx, wet, kyr_brush::TipShape{kyr_brush::TipShape::Round{}}, dab, true);
      dab.position = {310, 205};
      edit.paint_wet(ctx, wet, kyr_brush::TipShape{kyr_brush::TipShape::Round{}}, dab, true);
      EXPECT_TRUE(edit.provisional());
      edit.take_back(ctx);
      EXPECT_FALSE(edit.provisional());
    }
    // The stroke's rectangle spans the middle tile, which only the painting taken back reached.
    edit.add_coverage(solid_mask({540, 30, 40, 40}, 180), {true, std::nullopt, 0.5f, 1});
    edit.flush(ctx, edit.take_pending());
    // The pixels and the touched rectangle are read before commit, which ends the edit.
    const kyr_core::Surface held = s.pixels();
    const RectI touched = edit.touched();
    std::move(edit).commit(ctx, "Paintbrush", HistoryIcon::ToolEdit);
    const auto& patch = std::get<kyr_doc::PixelPatch>(s.history.undo().at(0).entry.kind);
    return std::tuple{held, touched, patch.tiles.size()};
  };
  const auto [held, touched, tiles] = stroke(true);
  const auto [plain_held, plain_touched, plain_tiles] = stroke(false);
  EXPECT_EQ(held, plain_held);
  EXPECT_EQ(touched, plain_touched);
  EXPECT_EQ(tiles, plain_tiles);
  // Equal counts alone could both be wrong. The two remaining dabs lie at x 20 to 60 and 540 to
  // 580, in the first and third tile of the top row, so the history keeps two.
  EXPECT_EQ(tiles, 2u);
}

}  // namespace
}  // namespace kyr_tools
