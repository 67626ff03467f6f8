#pragma once
// Undo history. Every undoable change is a `HistoryEntry` that, applied to the
// document, performs one step back and turns into its inverse, the entry that
// performs the opposite step; undo and redo are the same operation on two
// lists. The pixel data of both lists lives in the history's blob store.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_core/rect.hpp"
#include "kyr_doc/blob.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history_icon.hpp"
#include "kyr_doc/snapshot.hpp"
#include "kyr_doc/stored.hpp"

namespace kyr_doc {

// What an entry touches, for redrawing.
struct Damage {
  enum class Kind : std::uint8_t { Nothing, Region, Everything };

  Kind kind = Kind::Nothing;
  // Meaningful for Region only.
  kyr_core::RectI region;

  static Damage nothing() { return {}; }
  static Damage of_region(kyr_core::RectI rect) { return {Kind::Region, rect}; }
  static Damage everything() { return {Kind::Everything, {}}; }
  // Nothing gives way to anything, Everything absorbs anything, regions unite.
  static Damage combined(Damage a, Damage b);

  friend bool operator==(const Damage&, const Damage&) = default;
};

// Which part the user interface shows as edited after a step.
enum class EditedPart : std::uint8_t { Layer = 0, Mask = 1, Neither = 2 };

// One undoable change. Layer indices count from the bottom. Applying an entry
// to a document other than the one it was recorded for, or out of order, is a
// programming error and stops the program.
struct HistoryEntry {
  // Old pixels of some tiles of a layer's pixels or raster mask.
  using PixelPatch = kyr_doc::PixelPatch;
  struct LayerProps {
    LayerProperties properties;
    std::uint64_t index = 0;
  };
  struct InsertLayer {
    StoredLayer stored;
    std::uint64_t index = 0;
  };
  struct RemoveLayer {
    std::uint64_t index = 0;
  };
  struct SwapLayers {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
  };
  // Mirrors raster pixels (content) and a raster mask (mask); parametric
  // content and vector masks are mirrored through their transforms instead.
  struct FlipLayer {
    std::uint64_t index = 0;
    bool vertical = false;
    bool content = false;
    bool mask = false;
  };
  struct ReplaceMask {
    std::uint64_t index = 0;
    std::optional<StoredMask> mask;
  };
  struct MaskFlags {
    std::uint64_t index = 0;
    bool enabled = true;
    bool linked = true;
  };
  // The selection to install; none removes it.
  struct Selection {
    std::optional<StoredSelection> selection;
  };
  struct WholeDocument {
    std::unique_ptr<StoredDocument> document;
  };
  struct ReplaceSource {
    std::unique_ptr<LayerSource> source;
    std::uint64_t index = 0;
    Affine transform;
  };
  struct RasterizeLayer {
    std::uint64_t index = 0;
  };
  // Turns a rasterized layer back into a text or vector layer.
  struct RestoreSource {
    std::unique_ptr<LayerSource> source;
    std::uint64_t index = 0;
    Affine transform;
  };
  struct SetVectorMaskShapes {
    VectorSource shapes;
    std::uint64_t index = 0;
    Affine transform;
  };
  struct RasterizeMask {
    std::uint64_t index = 0;
  };
  struct RestoreVectorMask {
    VectorSource shapes;
    std::uint64_t index = 0;
    Affine transform;
  };
  struct Dpi {
    double dpi = 96.0;
  };
  // Applied first to last as one step.
  struct Group {
    std::vector<HistoryEntry> children;
  };

  using Kind = std::variant<PixelPatch, LayerProps, InsertLayer, RemoveLayer, SwapLayers, FlipLayer, ReplaceMask,
                            MaskFlags, Selection, WholeDocument, ReplaceSource, RasterizeLayer, RestoreSource,
                            SetVectorMaskShapes, RasterizeMask, RestoreVectorMask, Dpi, Group>;

  Kind kind;

  HistoryEntry(Kind kind) : kind(std::move(kind)) {}  // NOLINT(google-explicit-constructor)
  // Payloads are moved in, never copied: a copy would share blob ids that only
  // one entry may own.
  template <typename K,
            typename = std::enable_if_t<std::conjunction_v<
                std::negation<std::is_lvalue_reference<K>>,
                std::negation<std::is_same<std::remove_cvref_t<K>, HistoryEntry>>, std::is_constructible<Kind, K&&>>>>
  HistoryEntry(K&& kind) : kind(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  // What applying the entry will touch; computed before applying it.
  Damage damage() const;
  // Whether the layer or its mask is the edited part after applying it.
  EditedPart edits_mask() const;
  // Releases every blob the entry owns and drops the rest.
  void discard(BlobStore& store) &&;
};

struct AppliedEntry {
  HistoryEntry inverse;
  // The layer the user interface makes active afterwards.
  std::optional<std::size_t> select;
};

// Performs the entry's step and returns its inverse.
AppliedEntry apply_history_entry(HistoryEntry entry, Document& document, BlobStore& store);

// The whole document as an entry that brings it back: selection, every layer,
// size and resolution. Layer blocks are compressed in parallel.
HistoryEntry store_document(BlobStore& store, const Document& document);

struct HistoryRecord {
  // Applying it performs the step back (undo list) or forward (redo list).
  HistoryEntry entry;
  // In Title Case: "Merge Layer Down", "Select All", a tool's or effect's name.
  std::string title;
  // Given when recorded; kept as the record moves between the lists.
  std::uint64_t seq = 0;
  // The kind of change, for the history panel's glyph.
  HistoryIcon icon = HistoryIcon::UntitledDocument;
};

enum class StepDirection : std::uint8_t { Undo, Redo };

struct StepResult {
  std::optional<std::size_t> select;
  Damage damage;
  EditedPart edits_mask = EditedPart::Neither;
};

// One per document window, UI thread only. Every blob in the store belongs to
// exactly one entry of the two lists; only the history's own functions change
// the lists, so that holds whatever the callers do.
//
// The spill file is bounded: when the store's oldest blobs fit neither in
// the memory budget nor in the file, the oldest records go (the first of the
// undo list, then the last the redo list would reach) until they fit, but
// never the one record left, whose blobs stay in memory past the budget.
class History {
 public:
  // Operations store an entry's pixel data here before recording the entry.
  BlobStore blobs;
  // Compressed bytes the store keeps in memory before it spills.
  std::uint64_t budget = default_history_budget;
  // Bytes the spill file may take on disk (the store may hold it to less:
  // `BlobStore::spill_room`).
  std::uint64_t spill_bound = default_spill_bound;

  // The last record is undone first.
  const std::vector<HistoryRecord>& undo() const { return undo_; }
  // Undone since the last recording; the last record is redone first.
  const std::vector<HistoryRecord>& redo() const { return redo_; }
  // The sequence number the next recording gets.
  std::uint64_t next_seq() const { return next_seq_; }
  // Records dropped to keep the spill file within its bound.
  std::uint64_t dropped() const { return dropped_; }
  // The state the document is in, as the sequence number of the newest undo
  // record; with an empty undo list, that of the newest undo record dropped,
  // or 0 for the state the history started from.
  std::uint64_t state_seq() const { return undo_.empty() ? dropped_state_ : undo_.back().seq; }
  // The most the spill file may take: the bound or the store's room.
  std::uint64_t spill_limit() const { return std::min(spill_bound, blobs.spill_room()); }

  // Moves the last record of one list through the document onto the other;
  // nothing when that list is empty. Afterwards trims the store as
  // `history_push` does.
  std::optional<StepResult> step(Document& document, StepDirection direction);
  // Drops the records of both lists and releases their blobs; sequence
  // numbers go on from where they were.
  void clear();

 private:
  friend void history_push(History& history, std::string title, HistoryIcon icon, HistoryEntry entry);
  // Spills the store down to the budget, dropping the oldest records while
  // the spill file has no room for what must leave memory.
  void trim();

  std::vector<HistoryRecord> undo_;
  std::vector<HistoryRecord> redo_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_state_ = 0;
};

// Records a change: drops the redo list (releasing its blobs), appends the
// record under the next sequence number and trims the store to the budget,
// dropping the oldest records where the spill file is full.
void history_push(History& history, std::string title, HistoryIcon icon, HistoryEntry entry);

}  // namespace kyr_doc
