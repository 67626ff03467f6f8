#include "kyr_doc/history.hpp"

namespace kyr_doc {

namespace {

void discard_records(std::vector<HistoryRecord>& records, BlobStore& store) {
  for (HistoryRecord& record : records) std::move(record.entry).discard(store);
  records.clear();
}

}  // namespace

void history_push(History& history, std::string title, HistoryIcon icon, HistoryEntry entry) {
  discard_records(history.redo_, history.blobs);
  history.undo_.push_back({std::move(entry), std::move(title), history.next_seq_++, icon});
  history.trim();
}

void History::trim() {
  while (!spill_history_blobs(blobs, budget, spill_bound) && undo_.size() + redo_.size() > 1) {
    // The records furthest from the state the document is in go first.
    std::vector<HistoryRecord>& list = undo_.empty() ? redo_ : undo_;
    if (&list == &undo_) dropped_state_ = list.front().seq;
    std::move(list.front().entry).discard(blobs);
    list.erase(list.begin());
    ++dropped_;
  }
}

std::optional<StepResult> History::step(Document& document, StepDirection direction) {
  std::vector<HistoryRecord>& from = direction == StepDirection::Undo ? undo_ : redo_;
  std::vector<HistoryRecord>& to = direction == StepDirection::Undo ? redo_ : undo_;
  if (from.empty()) return std::nullopt;
  HistoryRecord record = std::move(from.back());
  from.pop_back();
  const StepResult result{std::nullopt, record.entry.damage(), record.entry.edits_mask()};
  AppliedEntry applied = apply_history_entry(std::move(record.entry), document, blobs);
  to.push_back({std::move(applied.inverse), std::move(record.title), record.seq, record.icon});
  // The inverse holds fresh blobs while the applied entry's are released, and
  // a run of undos of edits that were spilled brings them all back in memory
  // as inverses; without trimming here the store would outgrow its budget
  // many times over. The step has already applied, so the user sees it first.
  trim();
  return StepResult{applied.select, result.damage, result.edits_mask};
}

void History::clear() {
  discard_records(undo_, blobs);
  discard_records(redo_, blobs);
}

bool Document::set_selection(History& history, std::optional<kyr_core::Mask> new_selection, std::string_view title,
                             HistoryIcon icon) {
  HistoryEntry::Selection entry;
  if (!selection) {
    if (!new_selection) return false;
  } else {
    // Mask equality compares the size and the values.
    if (new_selection && *new_selection == *selection) return false;
    entry.selection = store_selection(history.blobs, *selection);
  }
  replace_selection(std::move(new_selection));
  history_push(history, std::string(title), icon, std::move(entry));
  return true;
}

void Document::select_all(History& history) {
  set_selection(history, kyr_core::Mask::from_rect(width, height, {0, 0, width, height}), "Select All",
                HistoryIcon::SelectAll);
}

}  // namespace kyr_doc
