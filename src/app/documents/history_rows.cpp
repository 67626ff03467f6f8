/*
 * Turns a window's undo and redo records into one list of states, and works out how many rows fit
 * and how far to scroll. The starting state comes first, so the undo count doubles as the index of
 * the current row. While `busy` is set, both the rows and that index are read from it instead of
 * the history, which keeps the two in step.
 */
#include "app/documents/history_rows.hpp"

#include <fmt/format.h>

#include "app/documents/document_jobs.hpp"
#include "kyr_core/regular_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace brelva {

namespace {

// Indexed by the numeric value of the icon, so the entries must stay in the order of the enum's
// codes.
constexpr std::array<char32_t, 34> glyphs = {
    0xE0C9, 0xE247, 0xE13D, 0xE18E, 0xE3FD, 0xE43F, 0xE04A, 0xE042, 0xE35E, 0xE360, 0xE245, 0xE1F7,
    0xE2E7, 0xE1CB, 0xE509, 0xE1B2, 0xE657, 0xE28F, 0xE2E6, 0xE509, 0xE121, 0xE3E8, 0xE2EC, 0xE21A,
    0xE0AB, 0xE149, 0xE52A, 0xE412, 0xE198, 0xE0E9, 0xE173, 0xE171, 0xE3BB, 0xE2AA};

}  // namespace

char32_t history_glyph(kyr_doc::HistoryIcon icon) {
  const auto code = static_cast<std::size_t>(icon);
  // No operation records a code past the table; such a record shows the edit glyph.
  return code < glyphs.size() ? glyphs[code] : glyphs[static_cast<std::size_t>(kyr_doc::HistoryIcon::ToolEdit)];
}

std::size_t history_current_row(const DocumentWindow& window) {
  return window.busy ? window.busy->current_row : window.history.undo().size();
}

std::vector<HistoryRow> history_rows(const DocumentWindow& window) {
  if (window.busy) return window.busy->rows;
  const auto& undo = window.history.undo();
  const auto& redo = window.history.redo();
  std::vector<HistoryRow> rows;
  rows.reserve(1 + undo.size() + redo.size());
  HistoryRow& start = rows.emplace_back(HistoryRow{
      std::string(window.base_title),
      history_glyph(window.file_path ? kyr_doc::HistoryIcon::DocumentFile : kyr_doc::HistoryIcon::UntitledDocument),
      false, {}});
  if (const std::uint64_t dropped = window.history.dropped()) {
    // The bound is a whole number of binary units: told as it is, "512 MiB".
    const std::string bound = kyr_core::byte_size_text(window.history.spill_limit());
    if (dropped == 1) {
      start.title = "Oldest Step Dropped";
      start.note = fmt::format("The oldest step was dropped to keep the history file within {} on disk.", bound);
    } else {
      start.title = fmt::format("{} Oldest Steps Dropped", dropped);
      start.note =
          fmt::format("The {} oldest steps were dropped to keep the history file within {} on disk.", dropped, bound);
    }
  }
  // Undo record i lands on row i + 1: with 3 undo and 2 redo records, row 3 is current and rows 4
  // and 5 are undone.
  for (const kyr_doc::HistoryRecord& record : undo) {
    rows.push_back({record.title, history_glyph(record.icon), false, {}});
  }
  // Walked from the back, as the last redo record is the next to return and belongs right after
  // the current row.
  for (auto it = redo.rbegin(); it != redo.rend(); ++it) {
    rows.push_back({it->title, history_glyph(it->icon), true, {}});
  }
  return rows;
}

// The floor drops a partial row: 200 points give 159 / 27 = 5.9, so 5 rows.
int history_visible_rows(float room) {
  return std::clamp(static_cast<int>(std::floor((room - 41.0f) / 27.0f)), 4, 11);
}

// Row 5 spans 135 to 161. In a list 100 high, scroll 0 becomes 61, 150 becomes 135 and 100 stays.
// A row taller than the list shows its top.
float history_scroll_to_row(std::size_t row, float scroll, float height) {
  const float top = static_cast<float>(row) * 27.0f, bottom = top + 26.0f;
  if (top < scroll || bottom - top > height) return top;
  if (bottom > scroll + height) return bottom - height;
  return scroll;
}

}  // namespace brelva
