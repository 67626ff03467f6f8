#pragma once
// The rows of the History section: the starting state, the undo records
// oldest first, then the records Redo would bring back in the order it would.

#include <cstddef>
#include <string>
#include <vector>

#include "app/documents/document_window.hpp"
#include "kyr_doc/history_icon.hpp"

namespace brelva {

struct HistoryRow {
  std::string title;
  char32_t glyph = 0;
  // Undone, and can still be redone.
  bool redo = false;
  // Said while the pointer is over the row; empty for none.
  std::string note;
};

// The icon glyph of a record's kind; codes 14 and 19 share one.
char32_t history_glyph(kyr_doc::HistoryIcon icon);
// Row u (the undo count) is the state the image is in. Once steps were
// dropped to keep the history file within its bound, the first row is the
// state after them and says so.
std::vector<HistoryRow> history_rows(const DocumentWindow& window);
// The row of the state the image is in: the undo count.
std::size_t history_current_row(const DocumentWindow& window);
// How many 26-point rows the list shows with `room` points left below it:
// 4 to 11.
int history_visible_rows(float room);

// The scroll of the list that shows row `row` whole (rows 26 points high, 1
// apart), moved as little as it can from `scroll` in a list `height` points high.
float history_scroll_to_row(std::size_t row, float scroll, float height);

}  // namespace brelva
