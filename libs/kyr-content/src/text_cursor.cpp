/*
 * Turns caret motions into new selections over a finished layout, and finds grapheme cluster
 * boundaries in UTF-8 text. Offsets are in bytes throughout. Motions read the layout's carets,
 * steps and lines, while the boundary functions need no layout and segment the whole text anew on
 * each call. Snapping an offset uses both: the text's clusters first, then the layout's caret.
 */
#include "kyr_content/text_cursor.hpp"

#include <unicode/ubrk.h>

#include <algorithm>
#include <memory>

#include "kyr_core/check.hpp"
#include "segmentation.hpp"

namespace kyr_content {

namespace {

UBreakIterator* thread_graphemes() {
  struct Close {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
  };
  // Opened once per thread and closed when the thread ends. It is separate from the layout
  // context's iterators, so boundary queries leave those alone.
  thread_local std::unique_ptr<UBreakIterator, Close> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    KYR_CHECK(U_SUCCESS(status) && it != nullptr, "text segmentation unavailable");
    return std::unique_ptr<UBreakIterator, Close>(it);
  }();
  return iterator.get();
}

bool is_space_at(std::string_view text, std::uint32_t offset) {
  if (offset >= text.size()) return false;
  // The no-break space takes two bytes in UTF-8.
  return text[offset] == ' ' || (text.substr(offset, 2) == "\xC2\xA0");
}

// The step of a word motion stops before a cluster that starts a word and is
// not a space.
bool stops_word_motion(const ParagraphLayout& layout, std::string_view text, CaretPosition p) {
  if (p.offset == 0 || p.offset >= layout.text_length()) return true;
  const LayoutCluster* next = layout.cluster_at(p.offset);
  return next == nullptr || (next->word_start && !is_space_at(text, p.offset));
}

CaretPosition word_step(const ParagraphLayout& layout, std::string_view text, CaretPosition from, bool right) {
  CaretPosition p = from;
  while (true) {
    // Stepping before testing lets a motion leave the word start it begins on. In "foo bar",
    // moving right from 0 passes the space at 3 and stops at 4.
    const CaretPosition next = right ? layout.step_right(p) : layout.step_left(p);
    // A step that changes nothing has nowhere left to go; without this exit the loop would not
    // end.
    if (next == p) return p;
    p = next;
    if (stops_word_motion(layout, text, p)) return p;
  }
}

Caret caret_of(const ParagraphLayout& layout, CaretPosition p) {
  // The clamp puts an offset beyond the laid out text at its end.
  return *layout.caret(std::min(p.offset, layout.text_length()), p.affinity);
}

}  // namespace

TextSelection apply_cursor_motion(CursorMotion motion, bool extend, const TextLayout& text_layout,
                                  std::string_view text, const TextSelection& selection) {
  const ParagraphLayout& layout = text_layout.layout;
  const Caret focus = caret_of(layout, selection.focus);
  std::optional<float> remembered_x;
  CaretPosition to = selection.focus;
  switch (motion) {
    case CursorMotion::Left:
    case CursorMotion::Right: {
      const bool right = motion == CursorMotion::Right;
      if (!selection.is_collapsed() && !extend) {
        const Caret anchor = caret_of(layout, selection.anchor);
        // Ordered by place on screen, not by offset, since in right-to-left text the lower offset
        // lies further right. With the anchor at x 40 and the focus at x 10 on one line, Left
        // collapses to the focus.
        const bool anchor_first = anchor.top == focus.top ? anchor.x <= focus.x : anchor.top < focus.top;
        const CaretPosition earlier = anchor_first ? selection.anchor : selection.focus;
        const CaretPosition later = anchor_first ? selection.focus : selection.anchor;
        return TextSelection::collapsed(right ? later : earlier);
      }
      to = right ? layout.step_right(selection.focus) : layout.step_left(selection.focus);
      break;
    }
    case CursorMotion::WordLeft:
    case CursorMotion::WordRight:
      to = word_step(layout, text, selection.focus, motion == CursorMotion::WordRight);
      break;
    case CursorMotion::LineUp:
    case CursorMotion::LineDown: {
      // Successive vertical motions keep the first one's x, so passing through a short line does
      // not lose the column. Other motions return no remembered x, which resets it.
      const float x = selection.remembered_x.value_or(focus.x);
      const auto lines = layout.lines();
      if (motion == CursorMotion::LineUp && focus.line == 0) {
        to = layout.line_start(0);
      } else if (motion == CursorMotion::LineDown && focus.line + 1 >= lines.size()) {
        to = layout.line_end(static_cast<std::uint32_t>(lines.size() - 1));
      } else {
        const LayoutLine& target = lines[motion == CursorMotion::LineUp ? focus.line - 1 : focus.line + 1];
        // Aims at the line's middle, away from the edges it shares with its neighbours.
        to = layout.hit_test(x, target.bottom() - target.height / 2);
      }
      remembered_x = x;
      break;
    }
    case CursorMotion::LineStart:
      to = layout.line_start(focus.line);
      break;
    case CursorMotion::LineEnd:
      to = layout.line_end(focus.line);
      break;
    case CursorMotion::TextStart:
      to = layout.caret(0, Affinity::Downstream)->position;
      break;
    case CursorMotion::TextEnd:
      to = layout.caret(layout.text_length(), Affinity::Upstream)->position;
      break;
  }
  return {extend ? selection.anchor : to, to, remembered_x};
}

CaretPosition text_snap_offset(const TextLayout& layout, std::string_view text, std::uint32_t offset,
                               Affinity affinity) {
  // Past this test the offset lies strictly inside the text, so the search below finds a boundary
  // on both sides.
  if (offset == 0 || offset >= text.size()) return {offset, affinity};
  const auto bounds = cluster_boundaries(text);
  const auto next = std::ranges::upper_bound(bounds, offset);
  const std::uint32_t before = *std::prev(next);
  if (before == offset) return {offset, affinity};
  // The nearer boundary wins and a tie goes back: in a cluster from 4 to 8, offset 6 gives 4 and 7
  // gives 8.
  const std::uint32_t target = *next - offset < offset - before ? *next : before;
  const auto caret = layout.layout.caret(target, affinity);
  const std::uint32_t snapped = caret ? caret->position.offset : target;
  return {snapped, snapped == 0 ? Affinity::Downstream : affinity};
}

std::vector<std::uint32_t> cluster_boundaries(std::string_view text) {
  const DecodedText decoded = decode_text(text);
  std::vector<std::uint32_t> bounds = segment_starts(thread_graphemes(), decoded);
  // Segmentation counts code points. For a two-byte letter followed by "a", starts 0, 1, 2 become
  // bytes 0, 2, 3, the last being the text's end.
  for (std::uint32_t& b : bounds) b = decoded.byte_of[b];
  return bounds;
}

// Strictly after the offset, or the text's size when no boundary follows.
std::uint32_t next_text_boundary(std::string_view text, std::uint32_t offset) {
  const auto bounds = cluster_boundaries(text);
  const auto it = std::ranges::upper_bound(bounds, offset);
  return it == bounds.end() ? static_cast<std::uint32_t>(text.size()) : *it;
}

// An offset already on a boundary is returned as it is.
std::uint32_t text_boundary_at_or_before(std::string_view text, std::uint32_t offset) {
  const auto bounds = cluster_boundaries(text);
  const auto it = std::ranges::upper_bound(bounds, offset);
  return it == bounds.begin() ? 0 : *std::prev(it);
}

// Strictly before the offset: with boundaries 0, 2, 3, offset 2 gives 0, and 0 stays 0.
std::uint32_t prev_text_boundary(std::string_view text, std::uint32_t offset) {
  const auto bounds = cluster_boundaries(text);
  const auto it = std::ranges::lower_bound(bounds, offset);
  return it == bounds.begin() ? 0 : *std::prev(it);
}

}  // namespace kyr_content
