/*
 * Tests the operations on single layers and their masks: adding, deleting, duplicating, moving,
 * merging, flipping, property changes, and making or applying masks. The tests build a small
 * document with stack, fixture_document or a bare Document, call one operation with a History and
 * check the layer index it returns, or std::nullopt when it refuses. They go on to compare layer
 * order, pixels, transforms or the title of the newest history entry. Layers are set up by writing
 * to document.layers directly, which records nothing, so the history holds just the operations
 * under test.
 */
#include <gtest/gtest.h>

#include <string>

#include "doc_test_support.hpp"
#include "kyr_content/render.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/ops.hpp"

namespace kyr_doc {
namespace {

using kyr_content::PathElement;
using kyr_core::BlendMode;
using kyr_core::ColorBgra;
using kyr_core::Mask;
using kyr_core::Surface;
using testing_support::document_difference;
using testing_support::fixture_document;
using testing_support::patterned;
using testing_support::patterned_mask;
using testing_support::white;

// A visible, non-background layer in Normal mode at full opacity and without a mask, so tests
// change just the property they are about. Both arguments are taken by value and moved into the
// layer.
Layer raster_layer(std::string name, Surface pixels) {
  return Layer{LayerProperties{std::move(name), true, false, BlendMode::Normal, 255}, std::nullopt,
               Layer::Raster{std::move(pixels)}};
}

// Bottom up: "Background", then "A", "B", … of patterned pixels.
Document stack(std::size_t count, std::uint32_t width = 32, std::uint32_t height = 24) {
  Document document(width, height);
  // The background made by the constructor counts as the first layer, so stack(4) gives
  // "Background", "A", "B", "C". The index is also the pattern seed, which ties each layer's
  // pixels to its original position.
  for (std::size_t i = 1; i < count; ++i) {
    document.insert_layer(i, raster_layer(std::string(1, static_cast<char>('A' + i - 1)),
                                          patterned(width, height, static_cast<std::uint32_t>(i))));
  }
  return document;
}

// Lists the names bottom up, in the order of document.layers, so a whole stacking order can be
// compared at once.
std::vector<std::string> names(const Document& document) {
  std::vector<std::string> out;
  for (const Layer& layer : document.layers) out.push_back(layer.properties.name);
  return out;
}

// An opaque filled rectangle from x0 to x1 across the canvas, not antialiased.
VectorSource bar(double x0, double x1, double height) {
  kyr_content::Shape shape;
  // Runs from the top edge down to `height`; passing the canvas height makes it a full column
  // between x0 and x1.
  shape.path = {PathElement::move_to({x0, 0}), PathElement::line_to({x1, 0}), PathElement::line_to({x1, height}),
                PathElement::line_to({x0, height}), PathElement::close_path()};
  shape.fill = kyr_content::Fill{{0, 0, 255, 255}, kyr_core::FillRule::NonZero};
  shape.antialias = false;
  return VectorSource{{shape}};
}

TEST(AddLayer, NamesByCountAndGoesAboveTheActiveLayer) {
  Document document(10, 10);
  History history;
  // The argument is the active layer and the result the index of the new one, directly above it.
  EXPECT_EQ(document.add_layer(history, 0), 1u);
  EXPECT_EQ(document.layers[1].properties, (LayerProperties{"Layer 2", true, false, BlendMode::Normal, 255}));
  EXPECT_EQ(document.layers[1].content_surface(), Surface(10, 10));
  // Layer 0 is active again, so the new "Layer 3" goes in at index 1 and pushes "Layer 2" up.
  // Names come from the layer count, not from the position.
  EXPECT_EQ(document.add_layer(history, 0), 1u);
  // An active index past the end means the top: with three layers the new one gets index 3.
  // SIZE_MAX on the next line checks that this is decided before adding one, which would wrap
  // round to 0.
  EXPECT_EQ(document.add_layer(history, 99), 3u);
  EXPECT_EQ(document.add_layer(history, SIZE_MAX), 4u);
  EXPECT_EQ(names(document), (std::vector<std::string>{"Background", "Layer 3", "Layer 2", "Layer 4", "Layer 5"}));
  EXPECT_EQ(history.undo().size(), 4u);
}

TEST(AddLayer, AddingAndDuplicatingStopAtTheLayerLimit) {
  Document document(1, 1);
  // Filled directly to one below the limit, which is quick and leaves the history empty for the
  // count below.
  document.layers.resize(max_layers - 1, document.layers[0]);
  History history;
  EXPECT_TRUE(document.can_add_layers());
  EXPECT_FALSE(document.can_add_layers(2));
  EXPECT_EQ(document.add_layer(history, 0), 1u);
  EXPECT_FALSE(document.can_add_layers());
  EXPECT_EQ(document.add_layer(history, 0), std::nullopt);
  EXPECT_EQ(document.duplicate_layer(history, 0), std::nullopt);
  EXPECT_EQ(document.layers.size(), max_layers);
  // Refused calls leave no history entry: of the three attempts so far just the first one is
  // recorded.
  EXPECT_EQ(history.undo().size(), 1u);
  ASSERT_TRUE(document.delete_layer(history, 0));
  EXPECT_EQ(document.duplicate_layer(history, 0), 1u);
  EXPECT_EQ(document.layers.size(), max_layers);
}

TEST(DeleteLayer, SelectsTheLayerThatTakesItsPlace) {
  Document document = stack(3);
  History history;
  // Deleting the top layer of three leaves nothing above to take its place, so the new top, index
  // 1, is selected. Deleting layer 0 next keeps index 0, where "A" has moved down.
  EXPECT_EQ(document.delete_layer(history, 2), 1u);
  EXPECT_EQ(document.delete_layer(history, 0), 0u);
  EXPECT_EQ(names(document), (std::vector<std::string>{"A"}));
  // The last remaining layer cannot be deleted.
  EXPECT_EQ(document.delete_layer(history, 0), std::nullopt);
}

TEST(DuplicateLayer, CopiesEverythingButTheBackgroundMark) {
  Document document = fixture_document();
  History history;
  ASSERT_EQ(document.duplicate_layer(history, 0), 1u);
  // The copy should equal the original apart from the background mark, since a document has one
  // background. The original is still at index 0 because the duplicate goes in above it.
  Layer expected = document.layers[0];
  expected.properties.is_background = false;
  // document_difference compares whole documents, so each layer is put alone into a copy of the
  // same document; all else is equal and a difference can only come from the layer.
  Document one = document, other = document;
  one.layers = {expected};
  other.layers = {document.layers[1]};
  EXPECT_EQ(document_difference(one, other), "");
  // Parametric content keeps its key and missing font mark.
  ASSERT_EQ(document.duplicate_layer(history, 4), 5u);
  one.layers = {document.layers[4]};
  other.layers = {document.layers[5]};
  EXPECT_EQ(document_difference(one, other), "");
}

TEST(MoveLayerTo, CarriesTheLayerAndUndoesInOneStep) {
  Document document = stack(4);
  History history;
  // The target is the layer's final index, counted after it has been taken out: moving 0 to 3 in a
  // stack of four puts it on top.
  EXPECT_EQ(document.move_layer_to(history, 0, 3), 3u);
  EXPECT_EQ(names(document), (std::vector<std::string>{"A", "B", "C", "Background"}));
  EXPECT_EQ(document.move_layer_to(history, 3, 1), 1u);
  EXPECT_EQ(names(document), (std::vector<std::string>{"A", "Background", "B", "C"}));
  // Two undo steps for two moves, although the first one passed several layers: a long move is one
  // entry and not a series of swaps.
  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  EXPECT_EQ(names(document), (std::vector<std::string>{"Background", "A", "B", "C"}));
  // Up takes "A" from 1 to 2, giving Background, B, A, C; down then takes "B" from 1 to 0.
  EXPECT_EQ(document.move_layer_up(history, 1), 2u);
  EXPECT_EQ(document.move_layer_down(history, 1), 0u);
  EXPECT_EQ(names(document), (std::vector<std::string>{"B", "Background", "A", "C"}));
}

// One blend mode and opacity for the upper layer. Zero opacity is included because merging then
// still changes some pixels, as a later test shows.
struct MergeCase {
  BlendMode mode;
  std::uint8_t opacity;
};

// blend_mode_name makes a failing case readable; the opacity is converted to int so that it prints
// as a number and not as a character.
void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << kyr_core::blend_mode_name(c.mode) << " at " << int{c.opacity};
}

class MergeDown : public testing::TestWithParam<MergeCase> {};

// The merged pixels are blend_row of the upper layer's masked rows into the
// lower layer, whatever the upper layer's visibility; the lower layer keeps
// its own properties and mask.
TEST_P(MergeDown, AgreesWithBlendRow) {
  const MergeCase& c = GetParam();
  constexpr std::uint32_t w = 300, h = 270;
  Document document = stack(2, w, h);
  Surface lower = patterned(w, h, 11);
  // One pixel in each seventh row loses its alpha but keeps its colour. Since the rows number
  // fewer than the columns, y % w is simply y, so the pixels lie on the diagonal.
  for (std::uint32_t y = 0; y < h; y += 7) lower.row_mut(y)[y % w].a = 0;  // transparent below too
  document.layers[0].replace_pixels(lower);
  document.layers[0].mask = LayerMask{LayerMask::Raster{patterned_mask(w, h, 2)}, true, true};
  Layer& upper = document.layers[1];
  // Hidden on purpose: merging has to use the layer's pixels even though the composite would leave
  // it out.
  upper.properties = {"Upper", false, false, c.mode, c.opacity};
  // The mask is enabled but unlinked; being unlinked must not keep it out of the merge.
  upper.mask = LayerMask{LayerMask::Raster{patterned_mask(w, h, 5)}, true, false};
  // A copy is needed because the merge removes the upper layer, after which the reference `upper`
  // must not be used.
  const Layer upper_before = upper;
  const LayerProperties lower_properties = document.layers[0].properties;
  const Document before = document;

  Surface expected = lower;
  const Surface masked = upper_before.masked_pixels();
  // Repeats the merge row by row with the public blend function. The mask is already worked into
  // `masked`, and opacity is applied here, so neither is counted twice.
  for (std::uint32_t y = 0; y < h; ++y) kyr_core::blend_row(c.mode, expected.row_mut(y), masked.row(y), c.opacity);

  History history;
  ASSERT_EQ(document.merge_layer_down(history, 1), 0u);
  ASSERT_EQ(document.layers.size(), 1u);
  EXPECT_EQ(document.layers[0].content_surface(), expected);
  EXPECT_EQ(document.layers[0].properties, lower_properties);
  // The lower layer's mask is carried over and not baked into the merged pixels; otherwise it
  // would take effect twice when the layer is drawn.
  EXPECT_EQ(document.layers[0].mask->surface(), before.layers[0].mask->surface());
  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  EXPECT_EQ(document_difference(document, before), "");
}

std::vector<MergeCase> merge_cases() {
  std::vector<MergeCase> cases;
  for (BlendMode mode : kyr_core::all_blend_modes) {
    // Covers both ends of the opacity range and a value near the middle, for each blend mode.
    for (std::uint8_t opacity : {0, 128, 255}) cases.push_back({mode, opacity});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, MergeDown, testing::ValuesIn(merge_cases()));

TEST(MergeDown, AtOpacityZeroOnlyClearsTransparentPixels) {
  Document document = stack(2);
  Surface lower = patterned(32, 24, 4);
  // Ensures at least one pixel that is fully transparent yet has colour, the case this test is
  // about.
  lower.row_mut(0)[0] = {5, 6, 7, 0};
  document.layers[0].replace_pixels(lower);
  document.layers[1].properties.opacity = 0;
  History history;
  ASSERT_TRUE(document.merge_layer_down(history, 1));
  std::size_t cleared = 0;
  // Turns `lower` into the expected result: transparent pixels lose their colour and the rest stay
  // as they were. Counting them keeps the test from passing with nothing to clear.
  for (ColorBgra& p : lower.pixels_mut()) {
    if (p.a == 0 && p != ColorBgra{}) {
      p = {};
      ++cleared;
    }
  }
  EXPECT_GT(cleared, 0u);
  EXPECT_EQ(document.layers[0].content_surface(), lower);
}

TEST(FlipLayer, UnlinkedMaskStaysLinkedMaskFollows) {
  Document document = stack(2);
  const Surface pixels = document.layers[1].content_surface();
  const Surface mask = patterned_mask(32, 24);
  document.layers[1].mask = LayerMask{LayerMask::Raster{mask}, true, false};
  History history;
  ASSERT_EQ(document.flip_layer(history, 1, FlipDirection::Vertical), 1u);
  Surface flipped = pixels;
  flipped.flip_vertical();
  EXPECT_EQ(document.layers[1].content_surface(), flipped);
  EXPECT_EQ(document.layers[1].mask->surface(), mask);

  // The flag is set directly, so it adds no history entry. The second flip brings the pixels back
  // to the start, while the mask, which stayed put the first time, is now flipped once.
  document.layers[1].mask->linked = true;
  ASSERT_TRUE(document.flip_layer(history, 1, FlipDirection::Vertical));
  EXPECT_EQ(document.layers[1].content_surface(), pixels);
  Surface flipped_mask = mask;
  flipped_mask.flip_vertical();
  EXPECT_EQ(document.layers[1].mask->surface(), flipped_mask);
}

TEST(FlipLayer, MirrorsTransformsOfShapesAndVectorMasks) {
  Document document(100, 40);
  // Content is drawn with the canvas size, so its surface matches the layer it is placed in.
  document.layers[0].content = render_layer_source(bar(10, 30, 40), Affine{}, 100, 40);
  document.layers[0].mask = LayerMask::vector(bar(0, 50, 40), Affine{1, 0, 0, 1, 5, 0}, 100, 40);
  History history;
  ASSERT_TRUE(document.flip_layer(history, 0, FlipDirection::Horizontal));
  const auto& content = std::get<Layer::Vector>(document.layers[0].content);
  // Mirroring in a canvas 100 wide maps x to 100 − x, so the bar from 10 to 30 becomes 70 to 90.
  // Pixels 70 and 89 are its outermost columns, 69 and 90 lie just outside, and 15 lies where the
  // bar used to be.
  EXPECT_EQ(content.transform, (Affine{-1, 0, 0, 1, 100, 0}));
  EXPECT_EQ(content.rendered.at(70, 5).a, 255);
  EXPECT_EQ(content.rendered.at(89, 5).a, 255);
  EXPECT_EQ(content.rendered.at(69, 5).a, 0);
  EXPECT_EQ(content.rendered.at(90, 5).a, 0);
  EXPECT_EQ(content.rendered.at(15, 5).a, 0);
  const auto& mask = std::get<LayerMask::Vector>(document.layers[0].mask->kind);
  // The mask was already moved by 5, so its x becomes 100 − (x + 5) = 95 − x. It is mirrored with
  // the content because it is linked.
  EXPECT_EQ(mask.transform, (Affine{-1, 0, 0, 1, 95, 0}));
}

TEST(FlipLayer, MirrorsTextTransform) {
  Document document = fixture_document();
  const Affine before = std::get<Layer::Text>(document.layers[1].content).transform;
  History history;
  ASSERT_TRUE(document.flip_layer(history, 1, FlipDirection::Horizontal));
  // The mirror's offset of 300 is the fixture's canvas width. It is the outer transform, applied
  // after the text's own placement.
  EXPECT_EQ(std::get<Layer::Text>(document.layers[1].content).transform, compose(Affine{-1, 0, 0, 1, 300, 0}, before));
}

TEST(RecordLayerProperties, TitleNamesTheOneChangedField) {
  // Pairs an edit with the title it should produce. More than one changed field in the same edit
  // gives the general title "Layer Properties".
  struct Change {
    std::function<void(LayerProperties&)> edit;
    std::string title;
  };
  const std::vector<Change> changes{
      {[](LayerProperties& p) { p.visible = false; }, "Layer Visibility"},
      {[](LayerProperties& p) { p.name = "Renamed"; }, "Layer Name"},
      {[](LayerProperties& p) { p.opacity = 3; }, "Layer Opacity"},
      {[](LayerProperties& p) { p.blend_mode = BlendMode::Xor; }, "Layer Blend Mode"},
      {[](LayerProperties& p) { p.is_background = false; }, "Layer Background Status"},
      {[](LayerProperties& p) {
         p.name = "Other";
         p.opacity = 9;
       },
       "Layer Properties"},
  };
  for (const Change& change : changes) {
    Document document(8, 8);
    History history;
    const LayerProperties previous = document.layers[0].properties;
    // The layer is changed first and then recorded with the old values: record_layer_properties
    // finds the title by comparing `previous` with what the layer holds now.
    change.edit(document.layers[0].properties);
    ASSERT_EQ(document.record_layer_properties(history, 0, previous), 0u) << change.title;
    EXPECT_EQ(history.undo().back().title, change.title);
    EXPECT_EQ(history.undo().back().icon, HistoryIcon::LayerProperties);
  }
}

TEST(TextLayerName, FirstTrimmedLineUpTo32Characters) {
  EXPECT_EQ(text_layer_name("  Hello\nworld"), "Hello");
  EXPECT_EQ(text_layer_name("Hello\r\nworld"), "Hello");
  EXPECT_EQ(text_layer_name("\n"), "Text");
  EXPECT_EQ(text_layer_name(""), "Text");
  // A blank first line falls back to "Text"; the search does not go on to the next line.
  EXPECT_EQ(text_layer_name("   \nabc"), "Text");
  // Trimming covers Unicode spaces, here an ideographic space, a no-break space and an em space,
  // and not just ASCII blanks.
  EXPECT_EQ(text_layer_name("\u3000\u00a0Ünïcödé\u2003"), "Ünïcödé");
  const std::string forty(40, 'x');
  // Cutting adds an ellipsis after the 32 characters, so the name is then 33 long. Exactly 32
  // characters stay whole, as the next line shows.
  EXPECT_EQ(text_layer_name(forty), std::string(32, 'x') + "\u2026");
  EXPECT_EQ(text_layer_name(std::string(32, 'y')), std::string(32, 'y'));
  // Characters, not bytes: 33 two-byte letters keep 32 of them.
  std::string accented;
  for (int i = 0; i < 33; ++i) accented += "é";
  // Each letter takes two bytes in UTF-8, so 32 letters are the first 64 of 66 bytes. Counting
  // bytes would stop after 16 letters.
  EXPECT_EQ(text_layer_name(accented), accented.substr(0, 64) + "\u2026");
}

TEST(AddLayerMask, StartsAsAskedAndShowsInTheComposite) {
  Document document = stack(2);
  Mask selection(32, 24);
  // One half-selected pixel at column 3, row 2; its neighbour at column 4 is unselected and must
  // come out black in the mask.
  selection.row_mut(2)[3] = 128;
  document.selection = selection;
  History history;
  // The look without a mask, to compare with below. After each kind of mask the history steps
  // back, so the next one starts from a layer without a mask again.
  const Surface composite = flatten_document(document, {0, 0, 32, 24});

  ASSERT_EQ(document.add_layer_mask(history, 1, MaskInit::FromSelection), 1u);
  EXPECT_EQ(document.layers[1].mask->surface().at(3, 2), (ColorBgra{128, 128, 128, 255}));
  EXPECT_EQ(document.layers[1].mask->surface().at(4, 2), (ColorBgra{0, 0, 0, 255}));
  EXPECT_TRUE(document.layers[1].mask->enabled);
  EXPECT_TRUE(document.layers[1].mask->linked);
  ASSERT_TRUE(history.step(document, StepDirection::Undo));

  ASSERT_TRUE(document.add_layer_mask(history, 1, MaskInit::RevealAll));
  EXPECT_EQ(flatten_document(document, {0, 0, 32, 24}), composite);
  ASSERT_TRUE(history.step(document, StepDirection::Undo));

  ASSERT_TRUE(document.add_layer_mask(history, 1, MaskInit::HideAll));
  // A mask that hides all leaves just the background in the composite.
  EXPECT_EQ(flatten_document(document, {0, 0, 32, 24}), document.layers[0].content_surface());
  ASSERT_TRUE(history.step(document, StepDirection::Undo));

  document.selection.reset();
  ASSERT_TRUE(document.add_layer_mask(history, 1, MaskInit::FromSelection));
  // With no selection there is nothing to copy, so the mask reveals everything and does not hide
  // the layer.
  EXPECT_EQ(document.layers[1].mask->surface(), Surface::filled(32, 24, white));
}

TEST(VectorMask, NewOneShowsAllAndRasterizesToWhite) {
  Document document = stack(2);
  History history;
  ASSERT_EQ(document.add_vector_mask(history, 1), 1u);
  const Document with_vector_mask = document;
  // Refers into the mask's variant, so it must not be used after rasterize_mask below replaces the
  // vector mask.
  const auto& vector = std::get<LayerMask::Vector>(document.layers[1].mask->kind);
  EXPECT_TRUE(vector.shapes.shapes.empty());
  EXPECT_EQ(vector.transform, Affine{});
  EXPECT_EQ(vector.rendered, Surface::filled(32, 24, white));
  // As the renderer would draw no shapes.
  EXPECT_EQ(vector.rendered, kyr_content::render_vector_mask({}, Affine{}, 32, 24));

  ASSERT_EQ(document.rasterize_mask(history, 1), 1u);
  ASSERT_TRUE(std::holds_alternative<LayerMask::Raster>(document.layers[1].mask->kind));
  EXPECT_EQ(document.layers[1].mask->surface(), Surface::filled(32, 24, white));
  // Both forms of the mask render the same, so the entry reports nothing to redraw, though undo
  // must still bring back the vector form.
  EXPECT_EQ(history.undo().back().entry.damage(), Damage::nothing());
  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  EXPECT_EQ(document_difference(document, with_vector_mask), "");
}

TEST(ApplyLayerMask, BakesAnEnabledMaskAndOnlyDropsADisabledOne) {
  Document document = stack(2);
  const Surface pixels = document.layers[1].content_surface();
  History history;
  // Black and disabled: if the mask were applied in spite of the flag, the pixels would turn
  // transparent and the comparison below would fail.
  document.layers[1].mask = LayerMask{LayerMask::Raster{Surface::filled(32, 24, {0, 0, 0, 255})}, false, true};
  ASSERT_EQ(document.apply_layer_mask(history, 1), 1u);
  EXPECT_FALSE(document.layers[1].mask.has_value());
  EXPECT_EQ(document.layers[1].content_surface(), pixels);

  document.layers[1].mask = LayerMask{LayerMask::Raster{Surface::filled(32, 24, {0, 0, 0, 255})}, true, true};
  ASSERT_TRUE(document.apply_layer_mask(history, 1));
  EXPECT_FALSE(document.layers[1].mask.has_value());
  // A fatal assertion stops at the first wrong pixel and avoids a report for each of the 768.
  // Applying the mask lowers the alpha but keeps the colour, as the next line checks.
  for (const ColorBgra p : document.layers[1].content_surface().pixels()) ASSERT_EQ(p.a, 0);
  EXPECT_EQ(document.layers[1].content_surface().at(5, 5).r, pixels.at(5, 5).r);
}

TEST(SetMaskFlags, TitleNamesTheChange) {
  Document document = stack(2);
  History history;
  ASSERT_TRUE(document.add_layer_mask(history, 1, MaskInit::RevealAll));
  // The arguments are enabled and linked, and a new mask has both set, so this call changes
  // nothing, returns no index and records no entry.
  EXPECT_EQ(document.set_mask_flags(history, 1, true, true), std::nullopt);
  ASSERT_EQ(document.set_mask_flags(history, 1, false, true), 1u);
  EXPECT_EQ(history.undo().back().title, "Disable Layer Mask");
  ASSERT_TRUE(document.set_mask_flags(history, 1, true, false));
  EXPECT_EQ(history.undo().back().title, "Enable Layer Mask");  // both changed: the enabled change names it
  ASSERT_TRUE(document.set_mask_flags(history, 1, true, true));
  EXPECT_EQ(history.undo().back().title, "Link Layer Mask");
  ASSERT_TRUE(document.set_mask_flags(history, 1, true, false));
  EXPECT_EQ(history.undo().back().title, "Unlink Layer Mask");
  EXPECT_EQ(history.undo().back().icon, HistoryIcon::MaskEdit);
}

}  // namespace
}  // namespace kyr_doc
