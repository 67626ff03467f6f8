/*
 * Drives a whole History: a change is recorded as the entry that undoes it, and step moves a
 * record between the undo and redo lists, swapping its entry for the new inverse. The first tests
 * check that order, titles, sequence numbers and document contents survive such moves. The
 * HistorySpill tests then record more pixel data than the memory budget allows, so that blobs go
 * to a spill file, and cover a bounded file, a full disk and having no file at all. They compare
 * the layer with surfaces kept beside the history or rebuilt from a seed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <stdlib.h>
#include <csignal>
#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "doc_test_support.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_core/log.hpp"
#include "kyr_doc/history.hpp"
#include "spill_fixture.hpp"

namespace kyr_doc {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Mask;
using kyr_core::RectI;
using kyr_core::Surface;
using testing_support::document_difference;
using testing_support::fill;
using testing_support::fixture_document;
using testing_support::patterned_selection;

// Paints rect of a layer's pixels and records it as a tool would.
void paint(Document& d, History& h, std::size_t layer, RectI rect, ColorBgra color) {
  Surface& target = *d.pixel_target(layer, false);
  // The capture has to see the old pixels, so it precedes the fill. The push comes last because it
  // may spill blobs or drop older steps to keep the store within its limits.
  PixelPatch patch = capture_tiles(h.blobs, target, layer, false, rect);
  fill(target, rect, color);
  history_push(h, "Paintbrush", HistoryIcon::ToolEdit, std::move(patch));
}

// Applies a forward entry and records its inverse, as the document operations do.
void apply_and_record(Document& d, History& h, HistoryEntry forward, std::string title, HistoryIcon icon) {
  // The arguments are evaluated before history_push runs, so the document has already changed when
  // the step is recorded.
  history_push(h, std::move(title), icon, apply_history_entry(std::move(forward), d, h.blobs).inverse);
}

std::vector<std::string> titles(const std::vector<HistoryRecord>& records) {
  std::vector<std::string> out;
  for (const HistoryRecord& r : records) out.push_back(r.title);
  return out;
}

std::vector<std::uint64_t> seqs(const std::vector<HistoryRecord>& records) {
  std::vector<std::uint64_t> out;
  for (const HistoryRecord& r : records) out.push_back(r.seq);
  return out;
}

TEST(History, NewIsEmptyWithTheDefaultBudget) {
  const History h;
  EXPECT_TRUE(h.undo().empty());
  EXPECT_TRUE(h.redo().empty());
  // 256 MiB, that is 256 * 1024 * 1024.
  EXPECT_EQ(h.budget, 268'435'456u);
  EXPECT_EQ(h.next_seq(), 1u);
  EXPECT_EQ(h.blobs.blob_count(), 0u);
}

TEST(History, UndoAndRedoAcrossAMixOfChanges) {
  Document d = fixture_document();
  History h;
  // states[i] is the document after i steps, and undo_results[i - 1] is what undoing step i must
  // report. A step added below needs an element in both lists and a title in all.
  std::vector<Document> states{d};
  struct Expected {
    std::optional<std::size_t> select;
    Damage damage;
    EditedPart part;
  };
  std::vector<Expected> undo_results;

  paint(d, h, 0, {100, 200, 180, 40}, {1, 2, 3, 255});
  states.push_back(d);
  undo_results.push_back({0, Damage::of_region({0, 0, 300, 256}), EditedPart::Layer});

  // The change is made directly here, so the old properties must be copied first; the entry pushed
  // is already the inverse.
  const LayerProperties previous = d.layers[2].properties;
  d.layers[2].properties.opacity = 10;
  history_push(h, "Layer Opacity", HistoryIcon::LayerProperties, HistoryEntry::LayerProps{previous, 2});
  states.push_back(d);
  undo_results.push_back({2, Damage::everything(), EditedPart::Neither});

  // The forward swap selects its second index, 2. The recorded inverse has the indices turned
  // round, so undoing selects 1.
  apply_and_record(d, h, HistoryEntry::SwapLayers{1, 2}, "Move Layer Up", HistoryIcon::MoveLayerUp);
  states.push_back(d);
  undo_results.push_back({1, Damage::everything(), EditedPart::Neither});

  // The swap above moved the text layer, the one with the vector mask, from 1 to 2, so that is
  // where the mask is removed.
  apply_and_record(d, h, HistoryEntry::ReplaceMask{2, std::nullopt}, "Delete Layer Mask", HistoryIcon::DeleteMask);
  states.push_back(d);
  undo_results.push_back({2, Damage::everything(), EditedPart::Mask});

  ASSERT_TRUE(
      d.set_selection(h, Mask::from_rect(300, 260, {10, 10, 50, 50}), "Rectangle Select", HistoryIcon::MakeSelection));
  states.push_back(d);
  undo_results.push_back({std::nullopt, Damage::nothing(), EditedPart::Neither});

  // Stored before replace_layers takes the old layers away; flatten_document has to read them
  // before that too. Undoing selects the top of the restored stack, 3.
  HistoryEntry old = store_document(h.blobs, d);
  std::vector<Layer> flat;
  flat.push_back(Layer{{"Background", true, true, kyr_core::BlendMode::Normal, 255},
                       std::nullopt,
                       Layer::Raster{flatten_document(d, {0, 0, d.width, d.height})}});
  d.replace_layers(d.width, d.height, std::move(flat));
  history_push(h, "Flatten", HistoryIcon::Flatten, std::move(old));
  states.push_back(d);
  undo_results.push_back({3, Damage::everything(), EditedPart::Neither});

  const std::vector<std::string> all = {"Paintbrush",        "Layer Opacity",    "Move Layer Up",
                                        "Delete Layer Mask", "Rectangle Select", "Flatten"};
  EXPECT_EQ(titles(h.undo()), all);
  EXPECT_EQ(seqs(h.undo()), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));

  for (std::size_t i = states.size() - 1; i > 0; --i) {
    SCOPED_TRACE("undo " + all[i - 1]);
    const auto result = h.step(d, StepDirection::Undo);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->select, undo_results[i - 1].select);
    EXPECT_EQ(result->damage, undo_results[i - 1].damage);
    EXPECT_EQ(result->edits_mask, undo_results[i - 1].part);
    ASSERT_EQ(document_difference(d, states[i - 1]), "");
  }
  EXPECT_FALSE(h.step(d, StepDirection::Undo));
  EXPECT_TRUE(h.undo().empty());
  EXPECT_EQ(h.redo().size(), all.size());

  for (std::size_t i = 1; i < states.size(); ++i) {
    SCOPED_TRACE("redo " + all[i - 1]);
    ASSERT_TRUE(h.step(d, StepDirection::Redo));
    ASSERT_EQ(document_difference(d, states[i]), "");
  }
  EXPECT_FALSE(h.step(d, StepDirection::Redo));
  EXPECT_EQ(titles(h.undo()), all);
  EXPECT_EQ(seqs(h.undo()), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(h.undo()[3].icon, HistoryIcon::DeleteMask);
}

// A step with nothing to move returns no result and leaves the lists as they were. Recording a
// change puts nothing on the redo list.
TEST(History, EmptyListsStepToNothing) {
  Document d(10, 10);
  History h;
  EXPECT_FALSE(h.step(d, StepDirection::Undo));
  EXPECT_FALSE(h.step(d, StepDirection::Redo));
  paint(d, h, 0, {0, 0, 5, 5}, {});
  EXPECT_FALSE(h.step(d, StepDirection::Redo));
  EXPECT_EQ(h.undo().size(), 1u);
  EXPECT_TRUE(h.redo().empty());
}

// Undoing B leaves a redo entry that holds B's painted tile. Recording C makes that step
// unreachable, so the record and its blobs must go. Tiles are 256 pixels wide and each rectangle
// lies within one: A in the first column, B and C in the second.
TEST(History, RecordingDropsTheRedoListAndItsBlobs) {
  Document d(600, 300);
  History h;
  paint(d, h, 0, {0, 0, 10, 10}, {1, 1, 1, 255});    // A
  paint(d, h, 0, {300, 0, 10, 10}, {2, 2, 2, 255});  // B
  ASSERT_TRUE(h.step(d, StepDirection::Undo));
  ASSERT_EQ(h.redo().size(), 1u);
  // The ids are noted now, because the record that holds them is gone after the next push.
  std::vector<BlobId> b_blobs;
  for (const PatchTile& t : std::get<PixelPatch>(h.redo()[0].entry.kind).tiles) b_blobs.push_back(t.blob);
  ASSERT_FALSE(b_blobs.empty());

  paint(d, h, 0, {500, 200, 10, 10}, {3, 3, 3, 255});  // C
  EXPECT_TRUE(h.redo().empty());
  for (const BlobId id : b_blobs) EXPECT_EQ(h.blobs.find(id), nullptr) << id;
  // B's number 2 is not given out again, so a sequence number names one step for good.
  EXPECT_EQ(seqs(h.undo()), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(h.blobs.blob_count(), 2u) << "one tile each for A and C";
}

TEST(History, StepKeepsTitleIconAndSequence) {
  Document d(10, 10);
  History h;
  paint(d, h, 0, {0, 0, 5, 5}, {});
  // Pushes an inverse without changing the document: undoing sets 300 and keeps the 96 it found,
  // and redoing puts 96 back.
  history_push(h, "Resolution", HistoryIcon{200}, HistoryEntry::Dpi{300});
  ASSERT_TRUE(h.step(d, StepDirection::Undo));
  EXPECT_EQ(d.dpi, 300.0);
  // Refers into the redo list, so it is read before the redo takes the record out.
  const HistoryRecord& moved = h.redo().back();
  EXPECT_EQ(moved.title, "Resolution");
  EXPECT_EQ(moved.icon, HistoryIcon{200});
  EXPECT_EQ(moved.seq, 2u);
  ASSERT_TRUE(h.step(d, StepDirection::Redo));
  EXPECT_EQ(d.dpi, 96.0);
  EXPECT_EQ(h.undo().back().title, "Resolution");
  EXPECT_EQ(h.undo().back().icon, HistoryIcon{200});
  EXPECT_EQ(h.undo().back().seq, 2u);
  EXPECT_EQ(h.next_seq(), 3u);
}

TEST(History, UndoingAGroupSelectsItsLastChildsLayer) {
  Document d = fixture_document();
  History h;
  std::vector<HistoryEntry> children;
  // No painting follows the captures, as only the reported layer and part matter. Undo runs the
  // children in this order and ends at layer 0.
  children.push_back(capture_tiles(h.blobs, *d.pixel_target(3, true), 3, true, {0, 0, 10, 10}));
  children.push_back(capture_tiles(h.blobs, *d.pixel_target(0, false), 0, false, {0, 0, 10, 10}));
  history_push(h, "Group", HistoryIcon::ToolEdit, HistoryEntry::Group{std::move(children)});
  const auto undone = h.step(d, StepDirection::Undo);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->select, 0u);
  EXPECT_EQ(undone->edits_mask, EditedPart::Layer);
  const auto redone = h.step(d, StepDirection::Redo);
  ASSERT_TRUE(redone);
  EXPECT_EQ(redone->select, 3u) << "the inverse applies the children backwards";
  EXPECT_EQ(redone->edits_mask, EditedPart::Mask);
}

// The revision tells a recorded change from a call without effect: 1 after the first selection,
// still 1 after the repeat with equal values, 2 after deselecting, and 4 after two undos, since
// undoing raises it as well.
TEST(SetSelection, RecordsOnlyChanges) {
  Document d(30, 20);
  History h;
  EXPECT_FALSE(d.set_selection(h, std::nullopt, "Deselect", HistoryIcon::Deselect)) << "nothing to remove";
  EXPECT_TRUE(h.undo().empty());

  EXPECT_TRUE(d.set_selection(h, patterned_selection(30, 20), "Lasso Select", HistoryIcon::MakeSelection));
  EXPECT_EQ(d.revision, 1u);
  EXPECT_FALSE(d.set_selection(h, patterned_selection(30, 20), "Lasso Select", HistoryIcon::MakeSelection))
      << "same values";
  EXPECT_EQ(h.undo().size(), 1u);
  EXPECT_EQ(d.revision, 1u);

  EXPECT_TRUE(d.set_selection(h, std::nullopt, "Deselect", HistoryIcon::Deselect));
  EXPECT_FALSE(d.selection);
  ASSERT_TRUE(h.step(d, StepDirection::Undo));
  EXPECT_EQ(*d.selection, patterned_selection(30, 20));
  ASSERT_TRUE(h.step(d, StepDirection::Undo));
  EXPECT_FALSE(d.selection);
  EXPECT_EQ(d.revision, 4u);
}

TEST(SetSelection, SelectAllOnceRecordsOneEntry) {
  Document d(30, 20);
  History h;
  d.select_all(h);
  d.select_all(h);
  ASSERT_EQ(h.undo().size(), 1u);
  EXPECT_EQ(h.undo()[0].title, "Select All");
  EXPECT_EQ(h.undo()[0].icon, HistoryIcon::SelectAll);
  ASSERT_TRUE(d.selection);
  EXPECT_EQ(d.selection->bounds(), (RectI{0, 0, 30, 20}));
  EXPECT_TRUE(std::ranges::all_of(d.selection->data(), [](std::uint8_t v) { return v == 255; }));
}

// Random bytes: a full-layer capture of them compresses to about its own size.
Surface noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Surface s(width, height);
  std::mt19937 rng(seed);
  for (ColorBgra& p : s.pixels_mut()) p = ColorBgra::from_u32(rng());
  return s;
}

// Large edits recorded in a history whose spill file goes to the fixture's directory.
class HistorySpill : public SpillFixture {
 protected:
  // Replaces the whole layer with noise (seeded from `first_seed` on),
  // recording it, several times; returns the layer's pixels before each edit.
  // Unless the disk (or the spill file's bound) may refuse spills, memory
  // stays within the budget after each one.
  std::vector<Surface> large_edits(Document& d, History& h, int count, bool disk_may_fill = false,
                                   std::uint32_t first_seed = 0) {
    std::vector<Surface> before;
    for (int i = 0; i < count; ++i) {
      Surface& pixels = *d.pixel_target(0, false);
      // With a new document and a first_seed of 0, before[0] is the white layer and before[i] is
      // noise with seed i - 1. The state after the last edit is not in the list; callers that need
      // it add it themselves.
      before.push_back(pixels);
      PixelPatch patch = capture_tiles(h.blobs, pixels, 0, false, {0, 0, d.width, d.height});
      pixels = noise(d.width, d.height, first_seed + static_cast<std::uint32_t>(i));
      history_push(h, "Fill Selection", HistoryIcon::Fill, std::move(patch));
      if (!disk_may_fill) {
        EXPECT_LE(h.blobs.bytes_in_memory(), h.budget) << "after edit " << i;
      }
    }
    return before;
  }
};

TEST_F(HistorySpill, LargeEditsStayWithinTheBudgetAndUndoFromTheSpillFile) {
  Document d(512, 512);  // 1 MiB of pixels, 4 tiles
  History h;
  // The first edit captures the white layer, which compresses well; the other five capture noise,
  // 5 * 1,048,576 = 5,242,880 bytes. Less the 2,500,000 allowed in memory, some 2.7 million must
  // lie in the file, well over the 2,000,000 checked.
  h.budget = 2'500'000;
  const std::vector<Surface> before = large_edits(d, h, 6);
  EXPECT_TRUE(h.blobs.has_spill_file());
  EXPECT_GT(h.blobs.spill_end(), 2'000'000u);
  for (int i = 5; i >= 0; --i) {
    ASSERT_TRUE(h.step(d, StepDirection::Undo));
    ASSERT_EQ(*d.pixel_target(0, false), before[static_cast<std::size_t>(i)]) << "undo " << i;
  }
  EXPECT_EQ(d.layers[0].content_surface(), Surface::filled(512, 512, ColorBgra::from_u32(0xFFFFFFFF)));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(h.step(d, StepDirection::Redo));
  EXPECT_EQ(*d.pixel_target(0, false), noise(512, 512, 5));
  EXPECT_TRUE(warnings_.empty());
}

// Fifty whole-layer edits take about twelve times the budget; undoing and
// redoing them all must keep the store at its budget after every step.
TEST_F(HistorySpill, UndoAndRedoOfManyLargeEditsStayWithinTheBudget) {
  constexpr int edits = 50;
  Document d(128, 128);  // 64 KiB of noise per edit
  History h;
  // Room for about four edits of 65,536 bytes. A step uses up the blobs of its entry but stores an
  // inverse of like size, so stepping has to spill just as pushing does.
  h.budget = 256 * 1024;
  std::vector<Surface> states = large_edits(d, h, edits);
  // With the final state added, states[i] is the layer before edit i and also the layer after i
  // edits, so both loops below can use their counter as the index.
  states.push_back(*d.pixel_target(0, false));
  for (int i = edits - 1; i >= 0; --i) {
    ASSERT_TRUE(h.step(d, StepDirection::Undo));
    ASSERT_LE(h.blobs.bytes_in_memory(), h.budget) << "after undo " << i;
    ASSERT_EQ(*d.pixel_target(0, false), states[static_cast<std::size_t>(i)]) << "undo " << i;
  }
  for (int i = 1; i <= edits; ++i) {
    ASSERT_TRUE(h.step(d, StepDirection::Redo));
    ASSERT_LE(h.blobs.bytes_in_memory(), h.budget) << "after redo " << i;
    ASSERT_EQ(*d.pixel_target(0, false), states[static_cast<std::size_t>(i)]) << "redo " << i;
  }
  EXPECT_TRUE(warnings_.empty());
}

// Undoing and redoing spilled steps again and again writes them anew each
// time; the space they leave must be reused, or the file grows without end.
TEST_F(HistorySpill, SpillFileStaysNearWhatIsSpilledAcrossUndoAndRedo) {
  constexpr int edits = 30;
  Document d(128, 128);
  History h;
  h.budget = 128 * 1024;
  large_edits(d, h, edits);
  const std::uintmax_t recorded = spill_file_size();
  // Of the 30 edits 29 capture noise, and the budget keeps about two of those in memory. Some 27
  // blobs of 64 KiB should be in the file, so 20 leaves a margin.
  ASSERT_GT(recorded, 20u * 65536u);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < edits; ++i) ASSERT_TRUE(h.step(d, StepDirection::Undo));
    for (int i = 0; i < edits; ++i) ASSERT_TRUE(h.step(d, StepDirection::Redo));
    const std::uintmax_t size = spill_file_size();
    EXPECT_EQ(size, h.blobs.spill_end());
    // Two limits on waste: at most a quarter more than the file took after recording, and at most
    // a quarter more than what is spilled at this moment.
    EXPECT_LE(size, recorded + recorded / 4) << "round " << round;
    EXPECT_LE(size, h.blobs.bytes_spilled() + h.blobs.bytes_spilled() / 4) << "round " << round;
  }
  EXPECT_EQ(*d.pixel_target(0, false), noise(128, 128, edits - 1));
  // Dropping the history's steps gives the whole file back.
  h.clear();
  EXPECT_EQ(spill_file_size(), 0u);
  EXPECT_TRUE(warnings_.empty());
}

// A spill file at its bound: the oldest steps go, the file never passes the
// bound, and every step left undoes and redoes to the right pixels, from the
// state after the last one dropped.
TEST_F(HistorySpill, SpillFileStaysWithinItsBoundByDroppingTheOldestSteps) {
  constexpr int edits = 40;
  Document d(128, 128);  // 64 KiB of noise per edit, spilled whole
  History h;
  h.budget = 64 * 1024;
  // 528,000 bytes: eight captures of 65,536 bytes with 464 to spare for each. With 40 edits, most
  // steps therefore have to be dropped.
  h.spill_bound = 8 * 66000;
  // By sequence number: edit i is recorded as i + 1 and leaves states[i + 1].
  std::vector<Surface> states;
  for (int i = 0; i < edits; ++i) {
    states.push_back(large_edits(d, h, 1, false, static_cast<std::uint32_t>(i)).front());
    ASSERT_LE(h.blobs.spill_end(), h.spill_bound) << "after edit " << i;
    // The first edit's white tile stays in memory, small as it is.
    if (i > 0) {
      ASSERT_EQ(spill_file_size(), h.blobs.spill_end());
    }
  }
  states.push_back(*d.pixel_target(0, false));
  ASSERT_GT(h.dropped(), 20u);
  // A step is either on a list or counted as dropped. The redo list is empty here, so the other
  // two add up to 40.
  ASSERT_EQ(h.undo().size() + h.dropped(), std::size_t{edits});
  EXPECT_EQ(h.state_seq(), std::uint64_t{edits});
  // Undo and redo write their inverses anew; the file keeps to its bound.
  for (int round = 0; round < 2; ++round) {
    // Ends when the undo list runs out, which is the state after the last dropped step and not the
    // white layer. That is why states is indexed by state_seq and not by a loop counter.
    while (h.step(d, StepDirection::Undo)) {
      ASSERT_LE(spill_file_size(), h.spill_bound);
      ASSERT_EQ(*d.pixel_target(0, false), states[h.state_seq()]) << "round " << round;
    }
    EXPECT_GE(h.state_seq(), 20u) << "the state after the last step dropped";
    while (h.step(d, StepDirection::Redo)) {
      ASSERT_LE(spill_file_size(), h.spill_bound);
      ASSERT_EQ(*d.pixel_target(0, false), states[h.state_seq()]) << "round " << round;
    }
    EXPECT_EQ(h.undo().size() + h.redo().size() + h.dropped(), std::size_t{edits});
  }
  EXPECT_TRUE(warnings_.empty());
}

// A single step larger than the bound is kept, in memory, rather than lost.
TEST_F(HistorySpill, TheLastStepStaysInMemoryWhenItOutgrowsTheBound) {
  Document d(256, 256);
  History h;
  h.budget = 0;
  h.spill_bound = 100'000;
  // Noise of 256 by 256 pixels takes 262,144 bytes, more than the bound. The first step is
  // dropped, and the second, which captured noise, stays in memory above the budget of 0; passing
  // true skips the budget check that this would fail.
  const std::vector<Surface> before = large_edits(d, h, 2, true);
  EXPECT_EQ(h.undo().size(), 1u);
  EXPECT_EQ(h.dropped(), 1u);
  EXPECT_LE(spill_file_size(), h.spill_bound);
  EXPECT_GT(h.blobs.bytes_in_memory(), 0u);
  ASSERT_TRUE(h.step(d, StepDirection::Undo));
  EXPECT_EQ(*d.pixel_target(0, false), before[1]);
  // The inverse made by the undo holds the other noise and is just as large, so it has to stay out
  // of the file too.
  EXPECT_LE(spill_file_size(), h.spill_bound);
  ASSERT_TRUE(h.step(d, StepDirection::Redo));
  EXPECT_EQ(*d.pixel_target(0, false), noise(256, 256, 1));
}

// A disk that fills mid-history: the spills that do not fit are refused with
// the reason, their blobs stay in memory, the file keeps no part of a failed
// write, and every step still undoes to the right pixels. The limit on file
// size stands in for the full disk (it holds for root as well); it is set in
// a child process of its own.
TEST_F(HistorySpill, FullDiskKeepsTheHistoryInMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [this] {
    // A failed GoogleTest assertion in the child would not change its exit code, so the checks
    // gather text here, and the exit code follows from that.
    std::string failures;
    const auto check = [&](bool ok, std::string_view what) {
      if (!ok) failures += std::string(what) + "\n";
    };
    // Writing past the limit raises SIGXFSZ, which ends a process by default. When it is ignored,
    // the write fails with EFBIG instead, whose text is the "File too large" expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    // The file may hold 327,680 bytes and memory 65,536, together 393,216. Eleven of the twelve
    // edits capture noise, 720,896 bytes, so some spills must be refused.
    constexpr rlim_t limit = 5 * 65536;
    const rlimit fsize{limit, limit};
    check(setrlimit(RLIMIT_FSIZE, &fsize) == 0, "setrlimit");
    constexpr int edits = 12;
    Document d(128, 128);
    History h;
    h.budget = 64 * 1024;
    std::vector<Surface> states = large_edits(d, h, edits, true);
    states.push_back(*d.pixel_target(0, false));
    check(!warnings_.empty(), "no warning");
    check(warnings_.empty() || warnings_.back() == "Could not spill history to disk: File too large",
          warnings_.empty() ? "" : warnings_.back());
    check(h.blobs.spill_end() <= limit && spill_file_size() == h.blobs.spill_end(), "file size");
    check(h.blobs.bytes_in_memory() > h.budget, "blobs kept in memory");
    for (int i = edits - 1; i >= 0; --i) {
      check(h.step(d, StepDirection::Undo).has_value(), "undo");
      check(*d.pixel_target(0, false) == states[static_cast<std::size_t>(i)], "undo pixels");
    }
    for (int i = 1; i <= edits; ++i) {
      check(h.step(d, StepDirection::Redo).has_value(), "redo");
      check(*d.pixel_target(0, false) == states[static_cast<std::size_t>(i)], "redo pixels");
    }
    std::fputs(failures.c_str(), stderr);
    // The process has to exit here: a death statement that returns counts as a failure.
    std::exit(failures.empty() ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(HistorySpill, WithoutASpillFileTheHistoryStaysInMemory) {
  // Set before the first push, which with a budget of 0 already tries to spill. The directory is
  // not created, so no file can be opened in it.
  setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  Document d(256, 256);
  History h;
  h.budget = 0;
  std::vector<Surface> before;
  for (int i = 0; i < 3; ++i) {
    Surface& pixels = *d.pixel_target(0, false);
    before.push_back(pixels);
    PixelPatch patch = capture_tiles(h.blobs, pixels, 0, false, {0, 0, 256, 256});
    pixels = noise(256, 256, static_cast<std::uint32_t>(i));
    history_push(h, "Gradient", HistoryIcon::ToolEdit, std::move(patch));
  }
  // A failed attempt does not switch spilling off: each push tries again and warns again.
  ASSERT_EQ(warnings_.size(), 3u) << "one warning per attempt";
  EXPECT_TRUE(warnings_[0].starts_with("Could not spill history to disk: ")) << warnings_[0];
  EXPECT_FALSE(h.blobs.has_spill_file());
  EXPECT_GT(h.blobs.bytes_in_memory(), 0u);
  for (int i = 2; i >= 0; --i) {
    ASSERT_TRUE(h.step(d, StepDirection::Undo));
    ASSERT_EQ(*d.pixel_target(0, false), before[static_cast<std::size_t>(i)]);
  }
}

}  // namespace
}  // namespace kyr_doc
