/*
 * Checks how a document fills, erases, inverts or loads its selection, on a small document of one
 * patterned layer with a white mask. A test sets the selection directly, runs an operation with
 * its own History, then compares pixels, surfaces or the selection's bounds with expected values.
 * No selection and a selection of zeros are different states: the first fills every pixel, the
 * second none. A boolean argument chooses whether a fill or erase edits the layer's pixels or its
 * mask.
 */
#include <gtest/gtest.h>

#include "doc_test_support.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_doc/history.hpp"

namespace kyr_doc {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Mask;
using kyr_core::RectI;
using kyr_core::Surface;
using testing_support::document_difference;
using testing_support::patterned;

// One raster layer of patterned pixels with an opaque white raster mask.
Document small_document(std::uint32_t width = 40, std::uint32_t height = 30) {
  Document document(width, height);
  document.layers[0].replace_pixels(patterned(width, height));
  document.layers[0].mask = LayerMask{LayerMask::Raster{Surface::filled(width, height, {255, 255, 255, 255})}};
  return document;
}

Mask uniform(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  kyr_core::PixelBuffer<std::uint8_t> bytes(std::size_t{width} * height);
  std::ranges::fill(bytes, value);
  return Mask(width, height, std::move(bytes));
}

TEST(FillSelection, WithoutSelectionSetsEveryPixelExactly) {
  Document document = small_document();
  History history;
  // Members are in blue, green, red, alpha order, so this is half-transparent red. Its alpha of
  // 128 must land in the pixels as it is: without a selection the fill replaces pixels and does
  // not blend over them.
  const ColorBgra color{0, 0, 255, 128};
  EXPECT_EQ(document.fill_selection(history, 0, false, color), 0u);
  EXPECT_EQ(document.layers[0].content_surface(), Surface::filled(40, 30, color));
}

TEST(FillSelection, BlendsByTheSelectionValue) {
  Document document = small_document();
  Surface pixels = Surface::filled(40, 30, {0, 0, 0, 255});
  pixels.row_mut(3)[5] = {9, 9, 9, 0};  // transparent with colour: becomes all zero
  document.layers[0].replace_pixels(pixels);
  // Two values are set and the rest are relied on to be zero: (4, 3) is half selected, (6, 3)
  // fully, and (5, 3) between them not at all, though it lies inside the bounds.
  kyr_core::PixelBuffer<std::uint8_t> values(40 * 30);
  values[3 * 40 + 4] = 128;
  values[3 * 40 + 6] = 255;
  document.selection = Mask(40, 30, std::move(values));
  History history;
  const ColorBgra white{255, 255, 255, 255};
  // The result is tested for holding a value, not for being non-zero: other tests compare the same
  // call's result with 0, which as a plain number would fail here.
  ASSERT_TRUE(document.fill_selection(history, 0, false, white));
  const Surface& after = document.layers[0].content_surface();
  // Over opaque black, white at coverage 128 gives about 255 · 128/255 = 128 in each colour
  // channel, with alpha staying 255.
  const ColorBgra half = kyr_core::blend_pixel(kyr_core::BlendMode::Normal, {0, 0, 0, 255}, white, 128);
  EXPECT_EQ(after.at(4, 3), half);
  EXPECT_EQ(half.a, 255);
  EXPECT_NEAR(half.r, 128, 1);
  EXPECT_EQ(after.at(5, 3), ColorBgra{});
  EXPECT_EQ(after.at(6, 3), white);
  EXPECT_EQ(after.at(7, 3), (ColorBgra{0, 0, 0, 255}));
  // Only the tiles of the selection's bounds are kept.
  const auto& patch = std::get<PixelPatch>(history.undo().back().entry.kind);
  ASSERT_EQ(patch.tiles.size(), 1u);
}

TEST(FillSelection, OpaqueBlackOnTheMaskHidesTheSelection) {
  Document document = small_document();
  document.selection = Mask::from_rect(40, 30, {10, 5, 8, 6});
  History history;
  ASSERT_EQ(document.fill_selection(history, 0, true, {0, 0, 0, 255}), 0u);
  const Surface& mask = document.layers[0].mask->surface();
  // The rectangle covers x 10 to 17 and y 5 to 10, so (17, 10) is its last pixel and (18, 10) lies
  // just outside.
  EXPECT_EQ(mask.at(10, 5), (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(mask.at(17, 10), (ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(mask.at(18, 10), (ColorBgra{255, 255, 255, 255}));
  EXPECT_TRUE(history.undo().back().entry.edits_mask() == EditedPart::Mask);
}

TEST(FillAndErase, AnEmptySelectionRecordsAnEntryThatChangesNoPixel) {
  Document document = small_document();
  // A present mask of zeros limits both edits to nothing; each still counts as an undo entry, and
  // the erase still drops the selection.
  document.selection = Mask(40, 30);
  const Document before = document;
  History history;
  ASSERT_TRUE(document.fill_selection(history, 0, false, {1, 2, 3, 255}));
  ASSERT_TRUE(document.erase_selection(history, 0, false));
  EXPECT_EQ(history.undo().size(), 2u);
  EXPECT_FALSE(document.selection.has_value());
  EXPECT_EQ(document.layers[0].content_surface(), before.layers[0].content_surface());
}

TEST(EraseSelection, ClearsAlphaKeepsColourAndDropsTheSelection) {
  Document document = small_document();
  kyr_core::PixelBuffer<std::uint8_t> values(40 * 30);
  values[2 * 40 + 3] = 255;
  values[2 * 40 + 4] = 100;
  document.selection = Mask(40, 30, std::move(values));
  const Document before = document;
  History history;
  ASSERT_EQ(document.erase_selection(history, 0, false), 0u);
  EXPECT_FALSE(document.selection.has_value());
  EXPECT_GT(document.revision, before.revision);
  const Surface& after = document.layers[0].content_surface();
  const ColorBgra was = before.layers[0].content_surface().at(3, 2);
  EXPECT_EQ(after.at(3, 2), (ColorBgra{was.b, was.g, was.r, 0}));
  const ColorBgra partly = before.layers[0].content_surface().at(4, 2);
  // Alpha is scaled by 255 − 100 = 155 and rounded to nearest by the added 127: an alpha of 200
  // becomes (31000 + 127) / 255 = 122.
  EXPECT_EQ(after.at(4, 2).a, (partly.a * 155 + 127) / 255);
  EXPECT_EQ(after.at(5, 2), before.layers[0].content_surface().at(5, 2));

  ASSERT_TRUE(history.step(document, StepDirection::Undo));
  EXPECT_EQ(document_difference(document, before), "");
}

TEST(EraseSelection, OnTheMaskScalesTheGrayDown) {
  Document document = small_document();
  document.selection = uniform(40, 30, 64);
  History history;
  ASSERT_TRUE(document.erase_selection(history, 0, true));
  // Alpha 255 → 191, then made opaque gray again: white · 191/255.
  const std::uint32_t alpha = (255 * 191 + 127) / 255;
  // The scaled alpha is 191. Since 256 · 255 = 65280 and 32640 is half of that, the division
  // rounds and gives a gray of 191.
  const auto gray = static_cast<std::uint8_t>((256 * 255 * alpha + 32640) / 65280);
  EXPECT_EQ(document.layers[0].mask->surface().at(7, 7), (ColorBgra{gray, gray, gray, 255}));
}

TEST(InvertSelection, WithoutSelectionSelectsAll) {
  Document document = small_document();
  History history;
  document.invert_selection(history);
  ASSERT_TRUE(document.selection.has_value());
  EXPECT_EQ(*document.selection, uniform(40, 30, 255));
  EXPECT_EQ(document.selection->bounds(), (RectI{0, 0, 40, 30}));
  EXPECT_EQ(history.undo().back().entry.damage(), Damage::nothing());
}

TEST(InvertSelection, FullSelectionBecomesEmptyButPresent) {
  Document document = small_document();
  document.selection = uniform(40, 30, 255);
  History history;
  document.invert_selection(history);
  ASSERT_TRUE(document.selection.has_value());
  // All values turn to zero, yet the selection must remain present: dropping it would make the
  // next fill cover the whole layer.
  EXPECT_EQ(*document.selection, Mask(40, 30));
  EXPECT_EQ(document.selection->bounds(), RectI{});
}

// The bounds found while inverting are the tight box of what is left.
TEST(InvertSelection, PresetBoundsAreTight) {
  Document document = small_document();
  Mask selection = uniform(40, 30, 255);
  // The three holes at value 10 invert to 245 and everything else to 0. They span x 3 to 20 and y
  // 4 to 25, which gives a box 18 wide and 22 high.
  for (auto [x, y] : {std::pair{3, 4}, std::pair{20, 25}, std::pair{11, 9}}) selection.row_mut(y)[x] = 10;
  document.selection = selection;
  History history;
  document.invert_selection(history);
  const RectI preset = document.selection->bounds();
  EXPECT_EQ(preset, (RectI{3, 4, 18, 22}));
  EXPECT_EQ(preset, kyr_core::tight_bounds(document.selection->data(), 40, 30));
}

TEST(SelectionFromMask, TakesTheValuesOfADisabledMask) {
  Document document = small_document();
  Surface mask = Surface::filled(40, 30, {255, 255, 255, 255});
  mask.row_mut(1)[2] = {77, 77, 77, 255};
  // The first flag turns the mask off, which must not keep its values from being read.
  document.layers[0].mask = LayerMask{LayerMask::Raster{std::move(mask)}, false, true};
  History history;
  ASSERT_EQ(document.selection_from_mask(history, 0), 0u);
  ASSERT_TRUE(document.selection.has_value());
  EXPECT_EQ(document.selection->at(2, 1), 77);
  EXPECT_EQ(document.selection->at(3, 1), 255);
  EXPECT_EQ(document.selection->bounds(), (RectI{0, 0, 40, 30}));
}

}  // namespace
}  // namespace kyr_doc
