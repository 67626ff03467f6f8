/*
 * Tests the operations that reshape a whole image (canvas and image resize, turns, crop, flip,
 * flatten) and the free rotate and zoom of a surface or a single layer. The usual path is to build
 * sample_document, copy it as `before`, run one operation with a History, and derive the expected
 * result from the copy. Raster parts are compared pixel by pixel, while text, shapes and vector
 * masks are checked through their transforms, with the expected matrix composed onto the old one.
 * Several tests then step the history back and compare the whole document with the copy, so an
 * operation has to record enough to restore size, layers and selection.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "doc_test_support.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/image_ops.hpp"

namespace kyr_doc {

// Sits outside the unnamed namespace, beside RotateKind, so that GoogleTest finds it by
// argument-dependent lookup when it prints a test parameter. A value that is neither Clockwise nor
// Half prints as CounterClockwise.
void PrintTo(RotateKind kind, std::ostream* os) {
  *os << (kind == RotateKind::Clockwise ? "Clockwise" : kind == RotateKind::Half ? "Half" : "CounterClockwise");
}

namespace {

using kyr_content::PathElement;
using kyr_core::BlendMode;
using kyr_core::ColorBgra;
using kyr_core::Mask;
using kyr_core::RectI;
using kyr_core::Surface;
using testing_support::document_difference;
using testing_support::patterned;
using testing_support::patterned_mask;
using testing_support::sample_text;
using testing_support::white;

// An opaque rectangle with whole-pixel corners, not antialiased: it renders
// the same through any quarter turn.
VectorSource block(double x, double y, double w, double h) {
  kyr_content::Shape shape;
  // Four corners and a close; the width and height are added to the origin, so block(10, 5, 30,
  // 20) spans x 10 to 40 and y 5 to 25 before any transform.
  shape.path = {PathElement::move_to({x, y}), PathElement::line_to({x + w, y}), PathElement::line_to({x + w, y + h}),
                PathElement::line_to({x, y + h}), PathElement::close_path()};
  shape.fill = kyr_content::Fill{{0, 0, 255, 255}, kyr_core::FillRule::NonZero};
  shape.antialias = false;
  return VectorSource{{shape}};
}

// Bottom up: a patterned background; a patterned raster layer with an
// unlinked raster mask; a block with a vector mask; a text. A selection.
Document sample_document(std::uint32_t w, std::uint32_t h) {
  // A new document already holds its background as layer 0, so the inserts below start at index 1.
  // The patterns take different seeds (1, 2, 3), so a result taken from the wrong layer or mask
  // does not pass for the right one.
  Document document(w, h);
  document.layers[0].replace_pixels(patterned(w, h, 1));

  Layer pixels{LayerProperties{"Pixels", true, false, BlendMode::Overlay, 200}, std::nullopt,
               Layer::Raster{patterned(w, h, 2)}};
  // The two flags are enabled and linked, in that order: this mask is in effect but not linked.
  // Whole-image operations must move it all the same, which the tests check.
  pixels.mask = LayerMask{LayerMask::Raster{patterned_mask(w, h, 3)}, true, false};
  document.insert_layer(1, std::move(pixels));

  // With the shift by (3, 4) the block lands on x 13 to 43 and y 9 to 29. Content and mask have
  // different offsets, so mixing up their transforms would show.
  Layer shapes{LayerProperties{"Shapes", true, false, BlendMode::Normal, 255}, std::nullopt,
               render_layer_source(block(10, 5, 30, 20), Affine{1, 0, 0, 1, 3, 4}, w, h)};
  shapes.mask = LayerMask::vector(block(0, 0, 25, 40), Affine{1, 0, 0, 1, 2, 1}, w, h);
  // Disabled on purpose: the tests expect the mask to be moved and redrawn along with the image
  // and still be disabled afterwards.
  shapes.mask->enabled = false;
  document.insert_layer(2, std::move(shapes));

  Layer text{LayerProperties{"Text", true, false, BlendMode::Normal, 255}, std::nullopt,
             render_layer_source(sample_text("Hi"), Affine{1, 0, 0, 1, 6, 2}, w, h)};
  document.insert_layer(3, std::move(text));

  // The rectangle is x, y, width, height, so it covers columns 5 to 24 and rows 6 to 15. The flip
  // test derives its expected positions from these numbers.
  document.selection = Mask::from_rect(w, h, {5, 6, 20, 10});
  document.dpi = 150;
  return document;
}

// Works for text and vector layers; on a raster layer std::get throws std::bad_variant_access. The
// reference points into the layer, so it lasts no longer than that layer's content.
const Affine& transform_of(const Layer& layer) {
  if (const auto* text = std::get_if<Layer::Text>(&layer.content)) return text->transform;
  return std::get<Layer::Vector>(layer.content).transform;
}

// The layer must have a mask, since the optional is dereferenced unchecked, and a raster mask
// makes std::get throw.
const Affine& mask_transform(const Layer& layer) { return std::get<LayerMask::Vector>(layer.mask->kind).transform; }

// Builds the expected picture of a canvas resize: a w × h surface of the fill colour with the old
// pixels pasted at (x, y). The offset may be negative and the old surface larger than the new one;
// what falls outside is lost.
Surface placed(const Surface& old, std::uint32_t w, std::uint32_t h, ColorBgra fill, std::int32_t x, std::int32_t y) {
  Surface s = Surface::filled(w, h, fill);
  s.paste(old, x, y);
  return s;
}

// One resize of a square canvas with side `from`. The anchor counts 0 to 8 row by row, so its
// column is anchor % 3 and its row anchor / 3; dx and dy are where the old top left corner is
// expected to land.
struct CanvasCase {
  std::uint32_t from;
  std::uint32_t to_width;
  std::uint32_t to_height;
  std::uint8_t anchor;
  std::int32_t dx;
  std::int32_t dy;
};

// The anchor goes through int because a std::uint8_t would be streamed as a character.
void PrintTo(const CanvasCase& c, std::ostream* os) {
  *os << c.from << " to " << c.to_width << " × " << c.to_height << " anchor " << int{c.anchor};
}

class CanvasSize : public testing::TestWithParam<CanvasCase> {};

// The old image lands at the anchor's offset; new area is the given colour
// on the background layer, transparent elsewhere and white in raster masks;
// parametric content and vector masks move with it.
TEST_P(CanvasSize, PlacesTheImageByItsAnchor) {
  const CanvasCase& c = GetParam();
  Document document = sample_document(c.from, c.from);
  // A deep enough copy to compare with is needed here, since the operation changes the document in
  // place.
  const Document before = document;
  const ColorBgra fill{10, 20, 30, 255};
  History history;
  // Fatal assertions guard the result and the new size, because the surface comparisons below make
  // no sense on a canvas of the wrong size.
  ASSERT_TRUE(document.resize_canvas(history, c.to_width, c.to_height, c.anchor, fill));
  ASSERT_EQ(document.width, c.to_width);
  ASSERT_EQ(document.height, c.to_height);
  EXPECT_EQ(document.dpi, 150);
  EXPECT_FALSE(document.selection.has_value());
  const std::uint32_t w = c.to_width, h = c.to_height;
  // Three fills for new area: the given colour on the background, transparent pixels on other
  // raster layers, and white in the mask so that the added area is not hidden.
  EXPECT_EQ(document.layers[0].content_surface(), placed(before.layers[0].content_surface(), w, h, fill, c.dx, c.dy));
  EXPECT_EQ(document.layers[1].content_surface(), placed(before.layers[1].content_surface(), w, h, {}, c.dx, c.dy));
  EXPECT_EQ(document.layers[1].mask->surface(), placed(before.layers[1].mask->surface(), w, h, white, c.dx, c.dy));
  EXPECT_EQ(document.layers[1].properties, before.layers[1].properties);
  EXPECT_FALSE(document.layers[1].mask->linked);
  // compose applies its second argument first, so the old transform places the content and the
  // shift then moves it in canvas space. Swapping the arguments would go wrong as soon as a
  // transform scales or turns.
  const Affine shift{1, 0, 0, 1, static_cast<double>(c.dx), static_cast<double>(c.dy)};
  EXPECT_EQ(transform_of(document.layers[2]), compose(shift, transform_of(before.layers[2])));
  // Holds pixel for pixel because the shift is a whole number of pixels and the block is not
  // antialiased.
  EXPECT_EQ(document.layers[2].content_surface(), placed(before.layers[2].content_surface(), w, h, {}, c.dx, c.dy));
  EXPECT_EQ(mask_transform(document.layers[2]), compose(shift, mask_transform(before.layers[2])));
  EXPECT_FALSE(document.layers[2].mask->enabled);
  EXPECT_EQ(transform_of(document.layers[3]), compose(shift, transform_of(before.layers[3])));
  EXPECT_EQ(history.undo().back().entry.damage(), Damage::everything());
}

std::vector<CanvasCase> canvas_cases() {
  std::vector<CanvasCase> cases;
  for (std::uint8_t anchor = 0; anchor < 9; ++anchor) {
    const std::int32_t kx = anchor % 3, ky = anchor / 3;
    // Growing from 100 to 200 × 150 leaves 100 spare columns and 50 spare rows, of which the
    // anchor takes k halves. Anchor 5 is column 2, row 1, so the image lands at (100, 25).
    cases.push_back({100, 200, 150, anchor, 50 * kx, 25 * ky});
    // −1 · k / 2 truncates toward zero: only the far anchors move.
    cases.push_back({101, 100, 100, anchor, kx == 2 ? -1 : 0, ky == 2 ? -1 : 0});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryAnchor, CanvasSize, testing::ValuesIn(canvas_cases()));

// Runs for the two quarter turns; the half turn keeps the canvas size and has a test of its own
// below.
class QuarterTurn : public testing::TestWithParam<RotateKind> {};

// On a canvas that is not square, pixels, masks, shapes and text turn together.
TEST_P(QuarterTurn, KeepsEveryPartInRegister) {
  const bool ccw = GetParam() == RotateKind::CounterClockwise;
  // Unequal sides make a forgotten swap of width and height fail at the size checks.
  constexpr std::uint32_t w = 120, h = 70;
  Document document = sample_document(w, h);
  const Document before = document;
  History history;
  document.rotate_image(history, GetParam());
  ASSERT_EQ(document.width, h);
  ASSERT_EQ(document.height, w);
  EXPECT_FALSE(document.selection.has_value());
  EXPECT_EQ(history.undo().back().icon, HistoryIcon::Rotate);

  const Surface& old = before.layers[0].content_surface();
  // Top left goes to the top right, or to the bottom left.
  EXPECT_EQ(ccw ? document.layers[0].content_surface().at(0, w - 1) : document.layers[0].content_surface().at(h - 1, 0),
            old.at(0, 0));
  // Covers the two raster layers and the block, whose redrawn pixels equal the turned ones. The
  // text layer, index 3, is checked through its transform instead.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(document.layers[i].content_surface(), before.layers[i].content_surface().rotated_quarter(ccw)) << i;
  }
  EXPECT_EQ(document.layers[1].mask->surface(), before.layers[1].mask->surface().rotated_quarter(ccw));
  EXPECT_EQ(document.layers[2].mask->surface(), before.layers[2].mask->surface().rotated_quarter(ccw));
  // These matrices map x to a·x + c·y + e and y to b·x + d·y + f, in continuous coordinates, so
  // the offset is the full side and not side − 1. Clockwise sends (0, 0) to (70, 0), the new top
  // right; counterclockwise sends it to (0, 120), the new bottom left.
  const Affine quarter = ccw ? Affine{0, -1, 1, 0, 0, w} : Affine{0, 1, -1, 0, h, 0};
  EXPECT_EQ(transform_of(document.layers[3]), compose(quarter, transform_of(before.layers[3])));
  EXPECT_EQ(mask_transform(document.layers[2]), compose(quarter, mask_transform(before.layers[2])));

  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  EXPECT_EQ(document_difference(document, before), "");
}

INSTANTIATE_TEST_SUITE_P(BothWays, QuarterTurn, testing::Values(RotateKind::Clockwise, RotateKind::CounterClockwise),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must differ within the suite.
                           return info.param == RotateKind::Clockwise ? "Clockwise" : "Counter";
                         });

// Raster pixels and masks are resampled, parametric content and vector masks
// drawn again through their transforms scaled by the same factors.
TEST(ResizeImage, ScalesEveryPartAndUndoesInOneStep) {
  // Going to 60 × 140 halves the width and doubles the height, so one run covers shrinking and
  // growing, and swapped factors would be noticed.
  constexpr std::uint32_t w = 120, h = 70;
  Document document = sample_document(w, h);
  const Document before = document;
  History history;
  ASSERT_TRUE(resize_image(document, history, 60, 140, kyr_core::ResizeMethod::Bilinear));
  ASSERT_EQ(document.width, 60u);
  ASSERT_EQ(document.height, 140u);
  EXPECT_FALSE(document.selection.has_value());
  EXPECT_EQ(history.undo().back().title, "Resize Image");
  EXPECT_EQ(history.undo().back().icon, HistoryIcon::ResizeImage);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(document.layers[i].content_surface(),
              kyr_core::resize_surface(before.layers[i].content_surface(), 60, 140, kyr_core::ResizeMethod::Bilinear));
  }
  // Resampling must leave the mask an opaque grey picture: full alpha and three equal channels in
  // each pixel.
  for (const ColorBgra p : document.layers[1].mask->surface().pixels())
    ASSERT_TRUE(p.a == 255 && p.r == p.g && p.g == p.b);
  EXPECT_FALSE(document.layers[1].mask->linked);
  EXPECT_FALSE(document.layers[2].mask->enabled);
  const Affine scale{0.5, 0, 0, 2, 0, 0};
  EXPECT_EQ(transform_of(document.layers[2]), compose(scale, transform_of(before.layers[2])));
  // Written out as numbers: the text was placed at (6, 2), and factors 0.5 and 2 turn that into
  // (3, 4), so the offset scales along with the axes.
  EXPECT_EQ(transform_of(document.layers[3]), (Affine{0.5, 0, 0, 2, 3, 4}));
  EXPECT_EQ(mask_transform(document.layers[2]), compose(scale, mask_transform(before.layers[2])));
  EXPECT_EQ(document.layers[3].content_surface().width(), 60u);

  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  EXPECT_EQ(document_difference(document, before), "");
  // The same size or a zero side: nothing.
  const std::uint64_t revision = document.revision;
  EXPECT_FALSE(resize_image(document, history, w, h, kyr_core::ResizeMethod::Bicubic));
  EXPECT_FALSE(resize_image(document, history, 0, h, kyr_core::ResizeMethod::Bicubic));
  EXPECT_EQ(document.revision, revision);
  EXPECT_TRUE(history.undo().empty());
}

TEST(RotateImage, FourClockwiseTurnsRestoreTheImage) {
  Document document = sample_document(90, 50);
  // A turn drops the selection, so it is removed before the copy is made; otherwise the final
  // comparison would fail on it.
  document.selection.reset();
  const Document before = document;
  History history;
  for (int i = 0; i < 4; ++i) document.rotate_image(history, RotateKind::Clockwise);
  EXPECT_EQ(history.undo().size(), 4u);
  EXPECT_EQ(document_difference(document, before), "");
}

TEST(RotateImage, HalfTurnKeepsTheSizeAndDropsTheSelection) {
  constexpr std::uint32_t w = 120, h = 70;
  Document document = sample_document(w, h);
  const Document before = document;
  History history;
  document.rotate_image(history, RotateKind::Half);
  ASSERT_EQ(document.width, w);
  ASSERT_EQ(document.height, h);
  EXPECT_FALSE(document.selection.has_value());
  EXPECT_GT(document.revision, before.revision);
  EXPECT_EQ(history.undo().back().title, "Rotate 180°");
  const Surface& old = before.layers[1].content_surface();
  EXPECT_EQ(document.layers[1].content_surface().at(w - 1, h - 1), old.at(0, 0));
  // Pixel (17, 33) goes to (120 − 1 − 17, 70 − 1 − 33), which is (102, 36). The −1 is there
  // because these are pixel indices, not edges.
  EXPECT_EQ(document.layers[1].content_surface().at(w - 1 - 17, h - 1 - 33), old.at(17, 33));
  // A half turn equals two quarter turns in either direction; the layer surfaces and the first
  // mask use different directions to check against both.
  EXPECT_EQ(document.layers[2].content_surface(),
            before.layers[2].content_surface().rotated_quarter(false).rotated_quarter(false));
  EXPECT_EQ(document.layers[2].mask->surface(),
            before.layers[2].mask->surface().rotated_quarter(false).rotated_quarter(false));
  EXPECT_EQ(document.layers[1].mask->surface(),
            before.layers[1].mask->surface().rotated_quarter(true).rotated_quarter(true));
  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  EXPECT_EQ(document_difference(document, before), "");
}

TEST(CropToSelection, ClearsRasterPixelsOutsideTheSelectionOnly) {
  constexpr std::uint32_t w = 80, h = 60;
  Document document = sample_document(w, h);
  // An opaque block over the whole canvas on the vector layer.
  document.layers[2].set_source(block(0, 0, w, h), Affine{});
  // Values the loop skips have to be zero, or the bounds asserted below would be larger. The index
  // is widened to std::size_t before multiplying.
  kyr_core::PixelBuffer<std::uint8_t> values(std::size_t{w} * h);
  for (std::uint32_t y = 10; y < 50; ++y) {
    for (std::uint32_t x = 20; x < 60; ++x) {
      // Tests pixel centres against a circle of radius 20 about (40, 30). Pixel (20, 30) has dx
      // −19.5 and dy 0.5, giving 380.5, and is in; corner (20, 10) gives 760.5 and is out. Column
      // 40 is only partly selected, at 100 of 255.
      const double dx = x + 0.5 - 40, dy = y + 0.5 - 30;
      if (dx * dx + dy * dy <= 400) values[std::size_t{y} * w + x] = x == 40 ? 100 : 255;
    }
  }
  document.selection = Mask(w, h, std::move(values));
  const RectI box = document.selection->bounds();
  ASSERT_EQ(box, (RectI{20, 10, 40, 40}));
  const Document before = document;
  History history;
  ASSERT_TRUE(document.crop_to_selection(history));
  ASSERT_EQ(document.width, 40u);
  ASSERT_EQ(document.height, 40u);
  EXPECT_FALSE(document.selection.has_value());

  const Surface& pixels = document.layers[1].content_surface();
  const Surface& old = before.layers[1].content_surface();
  const ColorBgra corner = old.at(20, 10);
  // New (0, 0) is old (20, 10), inside the bounding box but outside the circle: the alpha becomes
  // 0 while the colour stays.
  EXPECT_EQ(pixels.at(0, 0), (ColorBgra{corner.b, corner.g, corner.r, 0}));
  EXPECT_EQ(pixels.at(10, 20), old.at(30, 30));
  const ColorBgra partly = old.at(40, 30);
  // Alpha is scaled by the coverage and rounded to nearest by the + 127: an alpha of 255 gives
  // 25627 / 255 = 100, and 200 gives 20127 / 255 = 78.
  EXPECT_EQ(pixels.at(20, 20).a, (partly.a * 100 + 127) / 255);
  // The layer mask is just cut to the box; the selection's shape is not multiplied into it.
  EXPECT_EQ(document.layers[1].mask->surface(), before.layers[1].mask->surface().copy_rect(box));
  // Parametric content is drawn again, not cut by the selection.
  EXPECT_EQ(document.layers[2].content_surface().at(0, 0).a, 255);
  EXPECT_EQ(transform_of(document.layers[3]), compose(Affine{1, 0, 0, 1, -20, -10}, transform_of(before.layers[3])));
  EXPECT_EQ(mask_transform(document.layers[2]),
            compose(Affine{1, 0, 0, 1, -20, -10}, mask_transform(before.layers[2])));
}

TEST(FlipImage, FlipsEveryMaskAndMirrorsTheSelection) {
  constexpr std::uint32_t w = 120, h = 70;
  Document document = sample_document(w, h);
  const Document before = document;
  History history;
  document.flip_image(history, FlipDirection::Horizontal);
  EXPECT_EQ(document.revision, before.revision + 1);
  // Samples points on the diagonal, (0, 0), (13, 13) and so on. Using y as a column is valid
  // because the canvas is wider than it is high.
  for (std::uint32_t y = 0; y < h; y += 13) {
    EXPECT_EQ(document.layers[1].content_surface().at(w - 1 - y, y), before.layers[1].content_surface().at(y, y));
    // The mask is not linked, and still flips with the image.
    EXPECT_EQ(document.layers[1].mask->surface().at(w - 1 - y, y), before.layers[1].mask->surface().at(y, y));
  }
  const Affine mirror{-1, 0, 0, 1, w, 0};
  EXPECT_EQ(mask_transform(document.layers[2]), compose(mirror, mask_transform(before.layers[2])));
  EXPECT_EQ(transform_of(document.layers[3]), compose(mirror, transform_of(before.layers[3])));
  ASSERT_TRUE(document.selection.has_value());
  // Unlike a turn or a resize, a flip keeps the selection. The left edge becomes 120 − 5 − 20 =
  // 95; after the vertical flip below, the top edge becomes 70 − 6 − 10 = 54.
  EXPECT_EQ(document.selection->bounds(), (RectI{95, 6, 20, 10}));
  EXPECT_EQ(*document.selection, Mask::from_rect(w, h, {95, 6, 20, 10}));

  document.flip_image(history, FlipDirection::Vertical);
  EXPECT_EQ(document.selection->bounds(), (RectI{95, 54, 20, 10}));
  EXPECT_EQ(*document.selection, Mask::from_rect(w, h, {95, 54, 20, 10}));
  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  EXPECT_EQ(document_difference(document, before), "");
}

TEST(FlipImage, EmptySelectionStaysEmpty) {
  Document document = sample_document(50, 40);
  // A selection that exists but selects nothing. Mirroring its empty bounds by arithmetic would
  // give x = 50 − 0 − 0 = 50, so the result has to be the empty rectangle instead.
  document.selection = Mask(50, 40);
  History history;
  document.flip_image(history, FlipDirection::Horizontal);
  EXPECT_EQ(document.selection->bounds(), RectI{});
}

TEST(FlattenImage, KeepsOnlyVisibleLayers) {
  Document document(30, 20);
  document.layers[0].properties.visible = false;
  Surface pixels = patterned(30, 20, 9);
  // With full alpha, Normal mode and opacity 255 the flattened pixels must equal these exactly,
  // with no trace of the hidden background.
  for (ColorBgra& p : pixels.pixels_mut()) p.a = 255;
  document.insert_layer(
      1, Layer{LayerProperties{"Top", true, false, BlendMode::Normal, 255}, std::nullopt, Layer::Raster{pixels}});
  document.selection = Mask::from_rect(30, 20, {1, 1, 3, 3});
  History history;
  ASSERT_TRUE(document.flatten_image(history));
  ASSERT_EQ(document.layers.size(), 1u);
  EXPECT_EQ(document.layers[0].properties, (LayerProperties{"Background", true, true, BlendMode::Normal, 255}));
  EXPECT_FALSE(document.layers[0].mask.has_value());
  EXPECT_EQ(document.layers[0].content_surface(), pixels);
  EXPECT_FALSE(document.selection.has_value());
}

TEST(RotateZoomSurface, NeutralParametersKeepTheSource) {
  Surface source = patterned(37, 23, 5);
  const Surface result = rotate_zoom_surface(source, {});
  // The result gives fully transparent pixels no colour, so the source is brought to the same form
  // before comparing. This has to come after the call, which should see the original pixels.
  for (ColorBgra& p : source.pixels_mut()) {
    if (p.a == 0) p = {};
  }
  EXPECT_EQ(result, source);
}

TEST(RotateZoomSurface, ZeroZoomIsTransparent) {
  // The parameters are horizontal pan, vertical pan, angle in degrees and zoom. A zoom as small as
  // 0.00005 counts as zero too, and the output keeps the source's size.
  EXPECT_EQ(rotate_zoom_surface(patterned(16, 9), {3, 4, 30, 0}), Surface(16, 9));
  EXPECT_EQ(rotate_zoom_surface(patterned(16, 9), {0, 0, 0, 0.00005f}), Surface(16, 9));
}

TEST(RotateZoomSurface, QuarterTurnOfASquareTurnsClockwise) {
  Surface source = Surface::filled(8, 8, {0, 0, 0, 255});
  // A single marked pixel in the corner shows the direction: it must travel from (0, 0) to (7, 0),
  // so a positive angle is clockwise on screen.
  source.row_mut(0)[0] = {0, 0, 255, 255};
  const Surface turned = rotate_zoom_surface(source, {0, 0, 90, 1});
  EXPECT_EQ(turned.at(7, 0), (ColorBgra{0, 0, 255, 255}));
  EXPECT_EQ(turned.at(0, 0), (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(turned, source.rotated_quarter(false));
}

TEST(RotateZoomSurface, PanMovesAndLeavesTransparentStrips) {
  const Surface source = Surface::filled(20, 10, white);
  const Surface moved = rotate_zoom_surface(source, {5, 7, 0, 1});
  // A pan of (5, 7) leaves columns 0 to 4 and rows 0 to 6 uncovered. (4, 9) and (10, 6) lie just
  // inside those strips, (5, 7) is the first covered pixel.
  EXPECT_EQ(moved.at(4, 9), ColorBgra{});
  EXPECT_EQ(moved.at(10, 6), ColorBgra{});
  EXPECT_EQ(moved.at(5, 7), white);
  EXPECT_EQ(moved.at(19, 9), white);
}

TEST(RotateZoomTransform, TurnsAboutTheCentre) {
  const Affine t = rotate_zoom_transform({0, 0, 90, 1}, 100, 60);
  // The centre is (50, 30) and y points down, so a point 10 to its right ends up 10 below it, at
  // (50, 40). The tolerance absorbs rounding in the trigonometry.
  const auto p = t.map({60, 30});
  EXPECT_NEAR(p.x, 50, 1e-4);
  EXPECT_NEAR(p.y, 40, 1e-4);
  const Affine moved = compose(t, Affine{1, 0, 0, 1, 10, 20});
  // t alone maps (x, y) to (80 − y, x − 20). Moving by (10, 20) first gives 80 − (y + 20) = 60 − y
  // and (x + 10) − 20 = x − 10, which are the last two numbers.
  const double expected[] = {0, 1, -1, 0, 60, -10};
  const double actual[] = {moved.a, moved.b, moved.c, moved.d, moved.e, moved.f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << i;
}

TEST(RotateZoomLayer, LinkedRasterMaskTurnsAndRevealsItsCorners) {
  Document document(40, 40);
  // A wholly black mask hides everything, so white after the turn can only come from corners the
  // turned mask no longer covers.
  document.layers[0].mask = LayerMask{LayerMask::Raster{Surface::filled(40, 40, {0, 0, 0, 255})}, true, true};
  History history;
  ASSERT_EQ(rotate_zoom_layer(document, history, 0, {0, 0, 45, 1}), 0u);
  const Surface& mask = document.layers[0].mask->surface();
  EXPECT_EQ(mask.at(0, 0), white);
  EXPECT_EQ(mask.at(20, 20), (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(document.layers[0].content_surface().at(0, 0), ColorBgra{});
  EXPECT_EQ(history.undo().back().title, "Rotate / Zoom");

  document.layers[0].mask->linked = false;
  // A copy, not a reference: a reference would follow the layer's mask and the comparison after
  // the call would prove nothing.
  const Surface unlinked = document.layers[0].mask->surface();
  // Tests that the optional holds a value, not the index in it, so a returned layer 0 passes.
  ASSERT_TRUE(rotate_zoom_layer(document, history, 0, {0, 0, 30, 1}));
  EXPECT_EQ(document.layers[0].mask->surface(), unlinked);
}

}  // namespace
}  // namespace kyr_doc
