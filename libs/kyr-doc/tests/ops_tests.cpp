// Every document operation as one history step: undo gives back the document
// byte for byte, redo gives the operation's result again, and an operation
// whose precondition does not hold records and changes nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "doc_test_support.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/image_ops.hpp"
#include "kyr_doc/ops.hpp"

namespace kyr_doc {
namespace {

using kyr_content::Affine;
using kyr_core::BlendMode;
using kyr_core::ColorBgra;
using kyr_core::Mask;
using kyr_core::RectI;
using testing_support::document_difference;
using testing_support::fixture_document;
using testing_support::sample_shapes;
using testing_support::sample_text;

// The fixture with the text whose font is missing rasterized, so that whole
// image operations that draw text again may run. Its raster mask stays.
Document renderable_fixture() {
  Document document = fixture_document();
  // Index 3 is the text layer with the missing font; the cases below count on the same position.
  // If the fixture's layers are reordered, this index and those in the case tables have to move
  // together.
  Layer& lost = document.layers[3];
  // The new raster content is built completely before the assignment replaces the text, so the
  // surface is read while the old content is still in place. Only content changes: the properties,
  // the mask and the other layers stay as the fixture made them.
  lost.content = Layer::Raster{lost.content_surface()};
  return document;
}

// A selection that is not a rectangle and does not touch the canvas edges.
Mask disc_selection(std::uint32_t width, std::uint32_t height, double cx, double cy, double radius) {
  // One byte per pixel, row after row. Widening width first makes the product a std::size_t
  // multiplication, so it cannot wrap in 32 bits; the index below does the same with y.
  kyr_core::PixelBuffer<std::uint8_t> bytes(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Distances are measured from the pixel's centre, hence the 0.5. With centre (150, 120) and
      // radius 70, pixel (219, 120) has dx 69.5 and dy 0.5, giving 4830.5, which is within 4900
      // and inside. Pixel (220, 120) has dx 70.5, giving 4970.5, and is outside.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // The test compares squares, so no root is needed, and a pixel exactly on the radius counts
      // as inside. Inside pixels get 200 rather than 255, so they are only partly selected and an
      // operation that treats the selection as all or nothing gives a different result from one
      // that weighs it.
      bytes[std::size_t{y} * width + x] = dx * dx + dy * dy <= radius * radius ? 200 : 0;
    }
  }
  return Mask(width, height, std::move(bytes));
}

// One redo record that a new recording must drop: a resolution entry that
// changes nothing, recorded and undone.
void leave_a_redo_record(Document& document, History& history) {
  // The entry carries the resolution the document already has, so stepping over it puts back an
  // equal value. That lets the helper run on any document without disturbing the comparison that
  // follows.
  history_push(history, "Resolution", HistoryIcon{}, HistoryEntry::Dpi{document.dpi});
  // The undo moves the record from the undo list to the redo list, so the caller goes on with an
  // empty undo list and one redo record. A failing ASSERT here leaves only this helper, not the
  // test that called it; the ASSERT macros also require the helper to return void.
  ASSERT_TRUE(history.step(document, StepDirection::Undo).has_value());
  ASSERT_EQ(history.redo().size(), 1u);
}

using Setup = std::function<void(Document&)>;
// Runs the operation; true when it reports a recorded change.
using Operation = std::function<bool(Document&, History&)>;

// One row of the round-trip tables: how to prepare the document, what to run, and the title and
// icon the history record must carry. Rows are written as positional aggregates, so a new or
// reordered field shifts the meaning of the values in each table below.
struct OpCase {
  std::string name;
  // The whole-image operations that draw text again need every font.
  bool renderable = false;
  // Runs before any history exists, so its changes belong to the starting state and undo must not
  // take them back. A row passes nullptr when the fixture is used as it is; that makes an empty
  // function, which must not be called.
  Setup setup;
  // Has to report false when the operation refuses. Operations that return nothing are wrapped to
  // return true, and for those the record count checked by the test body is what shows that
  // something was recorded.
  Operation run;
  std::string title;
  HistoryIcon icon{};
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// OpCase. The suites are instantiated without a name generator and their tests are numbered, so
// this text is what tells a reader which row failed.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

// Picks the fixture first and applies the row's setup to it afterwards, so a setup such as disc
// reads the width and height of the document actually used. The plain fixture still contains the
// text with the missing font, and whole-image flips, rotations, crops and canvas changes refuse
// it, as the Preconditions rows check.
Document starting_document(const OpCase& c) {
  Document document = c.renderable ? renderable_fixture() : fixture_document();
  if (c.setup) c.setup(document);
  return document;
}

// Carries no state of its own. Document and history are local to the test body, so no row can see
// what another one did.
class OperationRoundTrip : public testing::TestWithParam<OpCase> {};

TEST_P(OperationRoundTrip, UndoRestoresAndRedoRepeats) {
  const OpCase& c = GetParam();
  Document document = starting_document(c);
  History history;
  // Must come before the snapshot and the operation. Afterwards the undo list is empty and the
  // redo list holds one record, so the checks below can tell both that the operation added a
  // single record and that it discarded the old redo record.
  leave_a_redo_record(document, history);
  const Document before = document;

  // These are ASSERTs because the following lines call back() on the undo list, which needs a
  // record to be there.
  ASSERT_TRUE(c.run(document, history));
  ASSERT_EQ(history.undo().size(), 1u);
  EXPECT_TRUE(history.redo().empty()) << "recording drops the redo list";
  EXPECT_EQ(history.undo().back().title, c.title);
  EXPECT_EQ(history.undo().back().icon, c.icon);
  const Document after = document;
  // Guards the rest of the test. If the operation recorded a step but left the document alone,
  // each comparison after undo and redo would hold trivially. The difference is a string that is
  // empty when the documents match, so a failure also prints what differs.
  ASSERT_NE(document_difference(before, after), "") << "the operation changed nothing";

  // Undo, redo and undo again take the same record through both lists. The second undo matters
  // because it works from what the redo left in the record: a redo that gives the right document
  // but keeps the wrong data for going back would pass the first two comparisons and fail the
  // third.
  ASSERT_TRUE(history.step(document, StepDirection::Undo).has_value());
  ASSERT_EQ(document_difference(document, before), "") << "after undo";
  ASSERT_TRUE(history.step(document, StepDirection::Redo).has_value());
  ASSERT_EQ(document_difference(document, after), "") << "after redo";
  ASSERT_TRUE(history.step(document, StepDirection::Undo).has_value());
  ASSERT_EQ(document_difference(document, before), "") << "after the second undo";

  // Every blob belongs to exactly one record.
  history.clear();
  EXPECT_TRUE(history.undo().empty() && history.redo().empty());
  // At this point the operation's record sits in the redo list, so clear() has to release blobs
  // held from there too. A count above zero means that a blob was stored without a record that
  // frees it.
  EXPECT_EQ(history.blobs.blob_count(), 0u);
}

// Turns an optional layer index into success or refusal. It asks for presence, not for the value,
// because index 0 is a valid answer: merging layer 1 down returns 0 and still succeeded.
bool some(std::optional<std::size_t> index) { return index.has_value(); }

// Leaves the document without a selection, which differs from a selection that is present but
// empty; CropToEmptySelection covers the latter.
void no_selection(Document& d) { d.selection.reset(); }
// Replaces the fixture's selection with one that covers columns 80 to 219 and rows 50 to 189 at
// its widest, provided the document is large enough to hold them.
void disc(Document& d) { d.selection = disc_selection(d.width, d.height, 150, 120, 70); }

// The alpha of 160 makes the colour partly transparent, so a fill depends on what was underneath
// as well as on the colour. It lives at namespace scope, which lets the lambdas in the tables use
// it without a capture.
const ColorBgra fill_color{10, 200, 30, 160};

// The numbers passed to the operations are fixture layer indexes: 0 is a raster layer with a
// raster mask, 1 is text with a vector mask, 2 is a vector layer without a mask, and 3 is the text
// with the missing font and a raster mask. The boolean after the index chooses the layer's mask
// instead of its pixels. Rows with a nullptr setup use the selection the fixture brings;
// EraseRasterMask depends on it, since erasing without a selection is refused.
INSTANTIATE_TEST_SUITE_P(
    Selection, OperationRoundTrip,
    testing::Values(OpCase{"FillThroughSelection", false, disc,
                           [](Document& d, History& h) { return some(d.fill_selection(h, 0, false, fill_color)); },
                           "Fill Selection", HistoryIcon::Fill},
                    OpCase{"FillWithoutSelection", false, no_selection,
                           [](Document& d, History& h) { return some(d.fill_selection(h, 0, false, fill_color)); },
                           "Fill Selection", HistoryIcon::Fill},
                    OpCase{"FillRasterMask", false, nullptr,
                           [](Document& d, History& h) { return some(d.fill_selection(h, 3, true, fill_color)); },
                           "Fill Selection", HistoryIcon::Fill},
                    OpCase{"EraseLayerPixels", false, disc,
                           [](Document& d, History& h) { return some(d.erase_selection(h, 0, false)); },
                           "Erase Selection", HistoryIcon::EraseSelection},
                    OpCase{"EraseRasterMask", false, nullptr,
                           [](Document& d, History& h) { return some(d.erase_selection(h, 0, true)); },
                           "Erase Selection", HistoryIcon::EraseSelection},
                    OpCase{"InvertSelection", false, nullptr,
                           [](Document& d, History& h) {
                             // invert_selection has no result to test, so the row reports success
                             // itself. If nothing had been recorded, the check for one undo record
                             // would fail instead.
                             d.invert_selection(h);
                             return true;
                           },
                           "Invert Selection", HistoryIcon::InvertSelection},
                    OpCase{"InvertNoSelection", false, no_selection,
                           [](Document& d, History& h) {
                             // Inverting when there is no selection still has to count as a
                             // change: the test demands a record and a visible difference, and
                             // undo must bring back the absence of a selection.
                             d.invert_selection(h);
                             return true;
                           },
                           "Invert Selection", HistoryIcon::InvertSelection},
                    OpCase{"SelectionFromRasterMask", false, nullptr,
                           [](Document& d, History& h) { return some(d.selection_from_mask(h, 0)); },
                           "Selection from Mask", HistoryIcon::MakeSelection},
                    OpCase{"SelectionFromVectorMask", false, no_selection,
                           [](Document& d, History& h) { return some(d.selection_from_mask(h, 1)); },
                           "Selection from Mask", HistoryIcon::MakeSelection}));

// Some rows compare the returned index instead of only asking for one. Adding above layer 1 must
// give 2, moving 0 to 3 must give 3, and merging 1 down must give 0; an empty optional compares
// unequal to a number, so a refusal fails too. move_layer_to takes its title and icon from the
// direction, so a jump over several layers reads like a single step up or down. Layer 3 may be
// deleted or rasterized despite its missing font, while flipping it is refused in the
// Preconditions suite.
INSTANTIATE_TEST_SUITE_P(
    Layers, OperationRoundTrip,
    testing::Values(
        OpCase{"AddLayer", false, nullptr, [](Document& d, History& h) { return d.add_layer(h, 1) == 2; }, "New Layer",
               HistoryIcon::NewLayer},
        OpCase{"DeleteTextLayer", false, nullptr, [](Document& d, History& h) { return some(d.delete_layer(h, 1)); },
               "Delete Layer", HistoryIcon::DeleteLayer},
        OpCase{"DeleteLayerWithMissingFont", false, nullptr,
               [](Document& d, History& h) { return some(d.delete_layer(h, 3)); }, "Delete Layer",
               HistoryIcon::DeleteLayer},
        OpCase{"DuplicateBackground", false, nullptr,
               [](Document& d, History& h) { return some(d.duplicate_layer(h, 0)); }, "Duplicate Layer",
               HistoryIcon::DuplicateLayer},
        OpCase{"MoveLayerUp", false, nullptr, [](Document& d, History& h) { return some(d.move_layer_up(h, 0)); },
               "Move Layer Up", HistoryIcon::MoveLayerUp},
        OpCase{"MoveLayerDown", false, nullptr, [](Document& d, History& h) { return some(d.move_layer_down(h, 3)); },
               "Move Layer Down", HistoryIcon::MoveLayerDown},
        OpCase{"MoveLayerToTop", false, nullptr, [](Document& d, History& h) { return d.move_layer_to(h, 0, 3) == 3u; },
               "Move Layer Up", HistoryIcon::MoveLayerUp},
        OpCase{"MoveLayerToBottom", false, nullptr,
               [](Document& d, History& h) { return d.move_layer_to(h, 3, 1) == 1u; }, "Move Layer Down",
               HistoryIcon::MoveLayerDown},
        OpCase{"MergeTextDown", false, nullptr, [](Document& d, History& h) { return d.merge_layer_down(h, 1) == 0u; },
               "Merge Layer Down", HistoryIcon::MergeLayerDown},
        OpCase{"FlipRasterWithLinkedMask", false, nullptr,
               [](Document& d, History& h) { return some(d.flip_layer(h, 0, FlipDirection::Horizontal)); },
               "Flip Horizontal", HistoryIcon::FlipHorizontal},
        OpCase{"FlipTextWithUnlinkedMask", false, nullptr,
               [](Document& d, History& h) { return some(d.flip_layer(h, 1, FlipDirection::Vertical)); },
               "Flip Vertical", HistoryIcon::FlipVertical},
        OpCase{"FlipTextWithLinkedVectorMask", false, [](Document& d) { d.layers[1].mask->linked = true; },
               [](Document& d, History& h) { return some(d.flip_layer(h, 1, FlipDirection::Horizontal)); },
               "Flip Horizontal", HistoryIcon::FlipHorizontal},
        OpCase{"FlipVectorWithLinkedRasterMask", false, [](Document& d) { d.layers[2].mask = d.layers[0].mask; },
               [](Document& d, History& h) { return some(d.flip_layer(h, 2, FlipDirection::Vertical)); },
               "Flip Vertical", HistoryIcon::FlipVertical},
        OpCase{"RasterizeText", false, nullptr, [](Document& d, History& h) { return some(d.rasterize_layer(h, 1)); },
               "Rasterize Layer", HistoryIcon::Rasterize},
        OpCase{"RasterizeTextWithMissingFont", false, nullptr,
               [](Document& d, History& h) { return some(d.rasterize_layer(h, 3)); }, "Rasterize Layer",
               HistoryIcon::Rasterize},
        OpCase{"RecordPropertiesEdit", false, nullptr,
               [](Document& d, History& h) {
                 // The edit is made directly on the layer and recorded afterwards, so the old
                 // properties have to be copied first. The call compares them with the current
                 // ones. No title is passed in, yet the row expects "Layer Opacity", so the title
                 // follows from which property differs.
                 const LayerProperties previous = d.layers[2].properties;
                 d.layers[2].properties.opacity = 12;
                 return some(d.record_layer_properties(h, 2, previous));
               },
               "Layer Opacity", HistoryIcon::LayerProperties},
        OpCase{"RecordTextEdit", false, nullptr,
               [](Document& d, History& h) {
                 // set_text_source installs the new text at once and hands back the content and
                 // transform it replaced. Those two are what undo needs, so they must go to
                 // record_source_edit and not be dropped. The result is dereferenced without a
                 // check, which relies on layer 1 accepting a text source.
                 auto previous = d.layers[1].set_text_source(sample_text("Changed"), Affine{1, 0, 0, 1, 40, 50});
                 d.record_source_edit(h, 1, previous->first, previous->second, "Text", HistoryIcon::Text);
                 // The recording call gives no result here, so a record that was not made shows up
                 // only in the test body's count.
                 return true;
               },
               "Text", HistoryIcon::Text},
        OpCase{"RecordPathEdit", false, nullptr,
               [](Document& d, History& h) {
                 // The same order as for text, through the general setter: replace first, then
                 // record what was replaced. The old shapes are moved into the call, so
                 // previous->first must not be read again afterwards.
                 auto previous = d.layers[2].set_source(sample_shapes(15), Affine{});
                 d.record_source_edit(h, 2, std::move(previous->first), previous->second, "Edit Path",
                                      HistoryIcon::ToolEdit);
                 return true;
               },
               "Edit Path", HistoryIcon::ToolEdit}));

// Rows that add a mask use layer 2 because it starts without one; adding where a mask exists is
// refused. The last two arguments of set_mask_flags are enabled and linked, in that order.
// DisableMask passes false, true to layer 0 and LinkMask passes true, true to layer 3, so a single
// flag changes in each and the title names it. Applying a disabled mask must still record a step
// and alter the document, since the test rejects an operation without a difference.
INSTANTIATE_TEST_SUITE_P(
    Masks, OperationRoundTrip,
    testing::Values(
        OpCase{"AddRevealAll", false, nullptr,
               [](Document& d, History& h) { return some(d.add_layer_mask(h, 2, MaskInit::RevealAll)); },
               "Add Layer Mask", HistoryIcon::AddMask},
        OpCase{"AddHideAll", false, nullptr,
               [](Document& d, History& h) { return some(d.add_layer_mask(h, 2, MaskInit::HideAll)); },
               "Add Layer Mask", HistoryIcon::AddMask},
        OpCase{"AddFromSelection", false, nullptr,
               [](Document& d, History& h) { return some(d.add_layer_mask(h, 2, MaskInit::FromSelection)); },
               "Add Layer Mask", HistoryIcon::AddMask},
        OpCase{"AddVectorMask", false, nullptr, [](Document& d, History& h) { return some(d.add_vector_mask(h, 2)); },
               "Add Vector Mask", HistoryIcon::AddMask},
        OpCase{"DeleteRasterMask", false, nullptr,
               [](Document& d, History& h) { return some(d.delete_layer_mask(h, 0)); }, "Delete Layer Mask",
               HistoryIcon::DeleteMask},
        OpCase{"DeleteVectorMask", false, nullptr,
               [](Document& d, History& h) { return some(d.delete_layer_mask(h, 1)); }, "Delete Layer Mask",
               HistoryIcon::DeleteMask},
        OpCase{"ApplyEnabledMask", false, nullptr,
               [](Document& d, History& h) { return some(d.apply_layer_mask(h, 0)); }, "Apply Layer Mask",
               HistoryIcon::ApplyMask},
        OpCase{"ApplyDisabledMask", false, [](Document& d) { d.layers[0].mask->enabled = false; },
               [](Document& d, History& h) { return some(d.apply_layer_mask(h, 0)); }, "Apply Layer Mask",
               HistoryIcon::ApplyMask},
        OpCase{"ApplyVectorMask", false,
               [](Document& d) { d.layers[0].mask = LayerMask::vector(sample_shapes(), Affine{}, d.width, d.height); },
               [](Document& d, History& h) { return some(d.apply_layer_mask(h, 0)); }, "Apply Layer Mask",
               HistoryIcon::ApplyMask},
        OpCase{"RasterizeVectorMask", false, nullptr,
               [](Document& d, History& h) { return some(d.rasterize_mask(h, 1)); }, "Rasterize Mask",
               HistoryIcon::Rasterize},
        OpCase{"DisableMask", false, nullptr,
               [](Document& d, History& h) { return some(d.set_mask_flags(h, 0, false, true)); }, "Disable Layer Mask",
               HistoryIcon::MaskEdit},
        OpCase{"LinkMask", false, nullptr,
               [](Document& d, History& h) { return some(d.set_mask_flags(h, 3, true, true)); }, "Link Layer Mask",
               HistoryIcon::MaskEdit}));

// Rows marked true start from the fixture without the missing font, because the operation would
// otherwise refuse. Flatten and the two rotate and zoom rows run on the plain fixture: they manage
// with the layer as it is or do not touch it. A row for a new operation that draws all text again
// needs the flag set to true.
INSTANTIATE_TEST_SUITE_P(
    Image, OperationRoundTrip,
    testing::Values(OpCase{"FlipHorizontal", true, nullptr,
                           [](Document& d, History& h) {
                             // flip_image returns nothing, so a refusal would not show here. It
                             // would show in the test body, where the undo list would stay empty.
                             d.flip_image(h, FlipDirection::Horizontal);
                             return true;
                           },
                           "Flip Horizontal", HistoryIcon::FlipHorizontal},
                    OpCase{"FlipVertical", true, disc,
                           [](Document& d, History& h) {
                             d.flip_image(h, FlipDirection::Vertical);
                             return true;
                           },
                           "Flip Vertical", HistoryIcon::FlipVertical},
                    OpCase{"GrowCanvasAboutTheCentre", true, nullptr,
                           [](Document& d, History& h) {
                             // The index 4 anchors the old image at the centre and 8, in the next
                             // row, at the bottom right, which fits a three by three grid counted
                             // row by row from 0. The colour is passed along for canvas area the
                             // old image does not cover.
                             return d.resize_canvas(h, 340, 281, 4, {1, 2, 3, 255});
                           },
                           "Canvas Size", HistoryIcon::CanvasSize},
                    OpCase{"ShrinkCanvasToTheBottomRight", true, nullptr,
                           [](Document& d, History& h) {
                             return d.resize_canvas(h, 211, 199, 8, {1, 2, 3, 255});
                           },
                           "Canvas Size", HistoryIcon::CanvasSize},
                    OpCase{"RotateClockwise", true, nullptr,
                           [](Document& d, History& h) {
                             // The three rotation rows share one icon and differ only in title, so
                             // the title check is what tells the kinds apart in the history.
                             d.rotate_image(h, RotateKind::Clockwise);
                             return true;
                           },
                           "Rotate 90° Clockwise", HistoryIcon::Rotate},
                    OpCase{"RotateHalf", true, nullptr,
                           [](Document& d, History& h) {
                             d.rotate_image(h, RotateKind::Half);
                             return true;
                           },
                           "Rotate 180°", HistoryIcon::Rotate},
                    OpCase{"RotateCounterClockwise", true, nullptr,
                           [](Document& d, History& h) {
                             d.rotate_image(h, RotateKind::CounterClockwise);
                             return true;
                           },
                           "Rotate 90° Counter-Clockwise", HistoryIcon::Rotate},
                    OpCase{"CropToDisc", true, disc, [](Document& d, History& h) { return d.crop_to_selection(h); },
                           "Crop to Selection", HistoryIcon::CropToSelection},
                    OpCase{"Flatten", false, nullptr, [](Document& d, History& h) { return d.flatten_image(h); },
                           "Flatten", HistoryIcon::Flatten},
                    OpCase{"RotateZoomRasterWithLinkedMask", false, nullptr,
                           [](Document& d, History& h) {
                             return some(rotate_zoom_layer(d, h, 0, {5, -3, 30, 0.8f}));
                           },
                           "Rotate / Zoom", HistoryIcon::Rotate},
                    OpCase{"RotateZoomTextWithLinkedVectorMask", false,
                           [](Document& d) { d.layers[1].mask->linked = true; },
                           [](Document& d, History& h) {
                             // The setup has linked the vector mask, which the fixture leaves
                             // unlinked, so this row covers a text source and a mask that are
                             // transformed together and must be restored together.
                             return some(rotate_zoom_layer(d, h, 1, {0, 0, -45, 1.5f}));
                           },
                           "Rotate / Zoom", HistoryIcon::Rotate}));

// One row of the refusal table. It has no title or icon because no record may come into being, and
// no renderable flag: a row that needs the other fixture assigns it in its setup.
struct RefusedCase {
  std::string name;
  Setup setup;
  Operation run;
};

// A separate overload is needed because RefusedCase is unrelated to OpCase; without it a failing
// row would be shown as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedOperation : public testing::TestWithParam<RefusedCase> {};

// A broken precondition leaves document, selection counter and history alone.
TEST_P(RefusedOperation, RecordsAndChangesNothing) {
  // The snapshot is taken after the setup, so only the operation's own effect is compared. The
  // history starts truly empty here, without the redo record of the round-trip test, so an undo
  // record or a blob can only come from the operation under test.
  const RefusedCase& c = GetParam();
  Document document = fixture_document();
  if (c.setup) c.setup(document);
  History history;
  const Document before = document;
  // EXPECT is used throughout, so one run shows the whole extent of a failure: a wrong result, a
  // stray record, a left-over blob and a changed document are reported side by side.
  EXPECT_FALSE(c.run(document, history));
  EXPECT_TRUE(history.undo().empty());
  // Catches an operation that stores pixel data first and refuses only afterwards: such a blob
  // would have no record to free it.
  EXPECT_EQ(history.blobs.blob_count(), 0u);
  // Compared on its own, so that a refusal which bumps the counter is caught even when the
  // selection itself is unchanged.
  EXPECT_EQ(document.revision, before.revision);
  EXPECT_EQ(document_difference(document, before), "");
}

// For the rows that need a document with a single layer, where index 0 is both bottom and top.
// Their setup replaces the whole fixture with it.
Document single_layer() { return Document(40, 30); }
// Stands in for a result when an operation returns nothing. It is valid only because the test
// starts with an empty history; after an earlier record it would report true for a refusal as
// well.
bool history_grew(const History& h) { return !h.undo().empty(); }

// The fixture has layers 0 to 3, so 4 is the first missing index and checks the exact bound. Most
// rows break one condition: moving 3 up or 0 down has nowhere to go, merging 2 down would land on
// text, and layer 2 has no mask to fill, delete or read. UnchangedMaskFlags passes false, false
// because layer 1's mask already has both flags off.
INSTANTIATE_TEST_SUITE_P(
    Preconditions, RefusedOperation,
    testing::Values(
        RefusedCase{"FillMissingLayer", nullptr,
                    [](Document& d, History& h) { return some(d.fill_selection(h, 4, false, fill_color)); }},
        RefusedCase{"FillText", nullptr,
                    [](Document& d, History& h) { return some(d.fill_selection(h, 1, false, fill_color)); }},
        RefusedCase{"FillVector", nullptr,
                    [](Document& d, History& h) { return some(d.fill_selection(h, 2, false, fill_color)); }},
        RefusedCase{"FillVectorMask", nullptr,
                    [](Document& d, History& h) { return some(d.fill_selection(h, 1, true, fill_color)); }},
        RefusedCase{"FillMaskOfLayerWithoutOne", nullptr,
                    [](Document& d, History& h) { return some(d.fill_selection(h, 2, true, fill_color)); }},
        RefusedCase{"EraseWithoutSelection", no_selection,
                    [](Document& d, History& h) { return some(d.erase_selection(h, 0, false)); }},
        RefusedCase{"EraseText", nullptr, [](Document& d, History& h) { return some(d.erase_selection(h, 1, false)); }},
        RefusedCase{"SelectionFromMissingMask", nullptr,
                    [](Document& d, History& h) { return some(d.selection_from_mask(h, 2)); }},
        RefusedCase{"SelectionFromMissingLayer", nullptr,
                    [](Document& d, History& h) { return some(d.selection_from_mask(h, 9)); }},
        RefusedCase{"DeleteOnlyLayer", [](Document& d) { d = single_layer(); },
                    [](Document& d, History& h) { return some(d.delete_layer(h, 0)); }},
        RefusedCase{"DeleteMissingLayer", nullptr, [](Document& d, History& h) { return some(d.delete_layer(h, 4)); }},
        RefusedCase{"DuplicateMissingLayer", nullptr,
                    [](Document& d, History& h) { return some(d.duplicate_layer(h, 4)); }},
        RefusedCase{"MoveTopUp", nullptr, [](Document& d, History& h) { return some(d.move_layer_up(h, 3)); }},
        RefusedCase{"MoveBottomDown", nullptr, [](Document& d, History& h) { return some(d.move_layer_down(h, 0)); }},
        RefusedCase{"MoveMissingDown", nullptr, [](Document& d, History& h) { return some(d.move_layer_down(h, 4)); }},
        RefusedCase{"MoveToSamePlace", nullptr, [](Document& d, History& h) { return some(d.move_layer_to(h, 2, 2)); }},
        RefusedCase{"MoveToMissingPlace", nullptr,
                    [](Document& d, History& h) { return some(d.move_layer_to(h, 0, 4)); }},
        RefusedCase{"MergeBottomDown", nullptr, [](Document& d, History& h) { return some(d.merge_layer_down(h, 0)); }},
        RefusedCase{"MergeOntoText", nullptr, [](Document& d, History& h) { return some(d.merge_layer_down(h, 2)); }},
        RefusedCase{"MergeMissingLayer", nullptr,
                    [](Document& d, History& h) { return some(d.merge_layer_down(h, 4)); }},
        RefusedCase{"FlipLayerWithMissingFont", nullptr,
                    [](Document& d, History& h) { return some(d.flip_layer(h, 3, FlipDirection::Horizontal)); }},
        RefusedCase{"FlipMissingLayer", nullptr,
                    [](Document& d, History& h) { return some(d.flip_layer(h, 4, FlipDirection::Horizontal)); }},
        RefusedCase{"RasterizeRaster", nullptr, [](Document& d, History& h) { return some(d.rasterize_layer(h, 0)); }},
        RefusedCase{"UnchangedProperties", nullptr,
                    [](Document& d, History& h) {
                      // The layer's own current properties are given as the previous ones, so
                      // nothing differs and no step may appear in the history.
                      return some(d.record_layer_properties(h, 1, d.layers[1].properties));
                    }},
        RefusedCase{"PropertiesOfMissingLayer", nullptr,
                    [](Document& d, History& h) { return some(d.record_layer_properties(h, 4, {})); }},
        RefusedCase{"UnchangedText", nullptr,
                    [](Document& d, History& h) {
                      // The clone is a separate object with equal content, so the refusal has to
                      // come from comparing values. Comparing identity would see two different
                      // sources and record an edit that changes nothing.
                      auto [source, transform] = *d.layers[1].clone_source();
                      d.record_source_edit(h, 1, std::move(source), transform, "Text", HistoryIcon::Text);
                      return history_grew(h);
                    }},
        RefusedCase{"UnchangedShapes", nullptr,
                    [](Document& d, History& h) {
                      // The same check for shapes, which is a different kind of source and so
                      // needs its own comparison.
                      auto [source, transform] = *d.layers[2].clone_source();
                      d.record_source_edit(h, 2, std::move(source), transform, "Edit Path", HistoryIcon::ToolEdit);
                      return history_grew(h);
                    }},
        RefusedCase{"SourceOfMissingLayer", nullptr,
                    [](Document& d, History& h) {
                      // The index must be checked before the layer is looked up, because there is
                      // no layer 4 whose source could be compared with the one passed in.
                      d.record_source_edit(h, 4, sample_text("x"), Affine{}, "Text", HistoryIcon::Text);
                      return history_grew(h);
                    }},
        RefusedCase{"AddMaskWhereOneIs", nullptr,
                    [](Document& d, History& h) { return some(d.add_layer_mask(h, 0, MaskInit::HideAll)); }},
        RefusedCase{"AddVectorMaskWhereOneIs", nullptr,
                    [](Document& d, History& h) { return some(d.add_vector_mask(h, 1)); }},
        RefusedCase{"AddMaskToMissingLayer", nullptr,
                    [](Document& d, History& h) { return some(d.add_layer_mask(h, 4, MaskInit::RevealAll)); }},
        RefusedCase{"DeleteMissingMask", nullptr,
                    [](Document& d, History& h) { return some(d.delete_layer_mask(h, 2)); }},
        RefusedCase{"ApplyMaskOnText", nullptr, [](Document& d, History& h) { return some(d.apply_layer_mask(h, 1)); }},
        RefusedCase{"ApplyMissingMask", [](Document& d) { d.layers[0].mask.reset(); },
                    [](Document& d, History& h) { return some(d.apply_layer_mask(h, 0)); }},
        RefusedCase{"RasterizeRasterMask", nullptr,
                    [](Document& d, History& h) { return some(d.rasterize_mask(h, 0)); }},
        RefusedCase{"UnchangedMaskFlags", nullptr,
                    [](Document& d, History& h) { return some(d.set_mask_flags(h, 1, false, false)); }},
        RefusedCase{"FlagsOfMissingMask", nullptr,
                    [](Document& d, History& h) { return some(d.set_mask_flags(h, 2, false, false)); }},
        RefusedCase{"FlipImageWithMissingFont", nullptr,
                    [](Document& d, History& h) {
                      d.flip_image(h, FlipDirection::Vertical);
                      return history_grew(h);
                    }},
        RefusedCase{"CanvasSizeWithMissingFont", nullptr,
                    [](Document& d, History& h) { return d.resize_canvas(h, 400, 400, 4, {}); }},
        RefusedCase{"RotateWithMissingFont", nullptr,
                    [](Document& d, History& h) {
                      // Two kinds of rotation share this row. Neither may record, since a single
                      // record from either one makes history_grew true.
                      d.rotate_image(h, RotateKind::Clockwise);
                      d.rotate_image(h, RotateKind::Half);
                      return history_grew(h);
                    }},
        RefusedCase{"CropWithMissingFont", nullptr, [](Document& d, History& h) { return d.crop_to_selection(h); }},
        RefusedCase{"CanvasSizeUnchanged", [](Document& d) { d = renderable_fixture(); },
                    [](Document& d, History& h) { return d.resize_canvas(h, d.width, d.height, 0, {}); }},
        RefusedCase{"CanvasWidthZero", [](Document& d) { d = renderable_fixture(); },
                    [](Document& d, History& h) { return d.resize_canvas(h, 0, 100, 4, {}); }},
        RefusedCase{"CanvasHeightZero", [](Document& d) { d = renderable_fixture(); },
                    [](Document& d, History& h) { return d.resize_canvas(h, 100, 0, 4, {}); }},
        RefusedCase{"CropWithoutSelection",
                    [](Document& d) {
                      // The renderable fixture is needed so that the missing selection is the only
                      // reason to refuse. With the plain fixture the missing font would be enough,
                      // and the row would pass without testing the selection.
                      d = renderable_fixture();
                      d.selection.reset();
                    },
                    [](Document& d, History& h) { return d.crop_to_selection(h); }},
        RefusedCase{"CropToEmptySelection",
                    [](Document& d) {
                      d = renderable_fixture();
                      // A mask of the right size that selects no pixel. The selection exists, so a
                      // check for presence alone would let the crop go ahead with an empty area.
                      d.selection = Mask(d.width, d.height);
                    },
                    [](Document& d, History& h) { return d.crop_to_selection(h); }},
        RefusedCase{"FlattenOneLayer", [](Document& d) { d = single_layer(); },
                    [](Document& d, History& h) { return d.flatten_image(h); }},
        RefusedCase{"RotateZoomLayerWithMissingFont", nullptr,
                    [](Document& d, History& h) { return some(rotate_zoom_layer(d, h, 3, {0, 0, 90, 1})); }},
        RefusedCase{"RotateZoomMissingLayer", nullptr,
                    [](Document& d, History& h) { return some(rotate_zoom_layer(d, h, 4, {0, 0, 90, 1})); }}));

// A selection kept by an entry is never overwritten by what later entries
// store: undoing back through fills and erases still finds it.
TEST(SelectionHistory, OldSelectionSurvivesLaterEdits) {
  // The plain fixture is enough, because the steps below only touch the selection, the pixels of
  // layer 0 and the raster masks of layers 0 and 3.
  Document document = fixture_document();
  History history;
  const Document original = document;
  // The selection is replaced three times, by two inversions and by the mask of layer 3, with
  // fills and an erase in between that store data of their own. Each record therefore has to keep
  // its own selection intact while later ones are added.
  document.invert_selection(history);
  ASSERT_TRUE(document.fill_selection(history, 0, false, fill_color));
  document.invert_selection(history);
  ASSERT_TRUE(document.erase_selection(history, 0, true));
  ASSERT_TRUE(document.selection_from_mask(history, 3));
  ASSERT_TRUE(document.fill_selection(history, 3, true, fill_color));
  // Six operations must make six records; a lower count would mean that one refused or that two
  // were joined, and the loops below would prove less.
  ASSERT_EQ(history.undo().size(), 6u);
  // The body is empty because step does the work in the condition and gives an empty result once
  // there is nothing left to undo.
  while (history.step(document, StepDirection::Undo)) {
  }
  EXPECT_EQ(document_difference(document, original), "");
  while (history.step(document, StepDirection::Redo)) {
  }
  // Going back a second time tests the records as the redo pass left them. If redoing one step had
  // overwritten a selection that another record keeps, the first comparison would have passed and
  // this one fails.
  while (history.step(document, StepDirection::Undo)) {
  }
  EXPECT_EQ(document_difference(document, original), "");
}

}  // namespace
}  // namespace kyr_doc
