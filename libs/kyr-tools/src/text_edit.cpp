/*
 * Edits a styled text through a selection, an input-method composition and undo and redo stacks.
 * Offsets are bytes into UTF-8 text. Each text change becomes a record that apply_text_record
 * carries out by replacing bytes, laying the text out again and placing the caret; undo and redo
 * replay those records backward or forward. Composition text stays outside the source until
 * insert_text delivers the final text. Layout must follow every change of the source before a
 * caret is looked up in it.
 */
#include "kyr_tools/text_edit.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "kyr_core/utf8.hpp"

namespace kyr_tools {

using kyr_content::Affinity;
using kyr_content::CaretPosition;
using kyr_content::CursorMotion;
using kyr_content::TextSelection;
using kyr_core::is_utf8_continuation;

namespace {

std::uint32_t length_of(std::string_view s) { return static_cast<std::uint32_t>(s.size()); }

// The first code point of a non-empty UTF-8 text.
char32_t first_code_point(std::string_view s) {
  // Bytes beyond the end read as 0, so a truncated sequence isn't read out of bounds.
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) & 0x3Fu : 0u; };
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return c;
  // The bytes C2 A0 give 2 << 6 | 0x20, which is 0xA0, the no-break space.
  if (c < 0xE0) return char32_t((c & 0x1Fu) << 6 | b(1));
  if (c < 0xF0) return char32_t((c & 0x0Fu) << 12 | b(1) << 6 | b(2));
  return char32_t((c & 0x07u) << 18 | b(1) << 12 | b(2) << 6 | b(3));
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// An offset is a boundary when rounding it down leaves it in place. Both ends of the text, and
// offsets beyond it, count without a lookup.
bool is_boundary(std::string_view text, std::uint32_t offset) {
  return offset == 0 || offset >= text.size() || kyr_content::text_boundary_at_or_before(text, offset) == offset;
}

// The offset `count` code points back from (or forward of) offset, clamped.
std::uint32_t step_chars(std::string_view text, std::uint32_t offset, std::size_t count, bool forward) {
  // Each turn moves one byte and then over continuation bytes, so a two-byte letter counts as one
  // step.
  for (; count > 0; --count) {
    if (forward) {
      if (offset >= text.size()) break;
      ++offset;
      while (offset < text.size() && is_utf8_continuation(text[offset])) ++offset;
    } else {
      if (offset == 0) break;
      --offset;
      while (offset > 0 && is_utf8_continuation(text[offset])) --offset;
    }
  }
  return offset;
}

// The motion of a caret key under the modifiers; Ctrl wins over Alt.
std::optional<CursorMotion> motion_of(ToolKey key, KeyModifiers m) {
  switch (key) {
    case ToolKey::Left:
      return m.command ? CursorMotion::LineStart : m.alt ? CursorMotion::WordLeft : CursorMotion::Left;
    case ToolKey::Right:
      return m.command ? CursorMotion::LineEnd : m.alt ? CursorMotion::WordRight : CursorMotion::Right;
    case ToolKey::Up:
      return m.command ? CursorMotion::TextStart : CursorMotion::LineUp;
    case ToolKey::Down:
      return m.command ? CursorMotion::TextEnd : CursorMotion::LineDown;
    case ToolKey::Home:
      return CursorMotion::LineStart;
    case ToolKey::End:
      return CursorMotion::LineEnd;
    default:
      return std::nullopt;
  }
}

}  // namespace

TextEditor::TextEditor(kyr_content::TextSource source, std::uint32_t caret) : source_(std::move(source)) {
  relayout();
  // The requested caret is clamped to the text and rounded down to a boundary. This comes after
  // relayout because collapse_at reads the layout.
  collapse_at(kyr_content::text_boundary_at_or_before(source_.text, std::min(caret, length_of(source_.text))));
}

void TextEditor::relayout() { layout_ = kyr_content::layout_text(source_); }

void TextEditor::collapse_at(std::uint32_t offset) {
  const auto caret = layout_.layout.caret(offset, Affinity::Downstream);
  selection_ = TextSelection::collapsed(caret ? caret->position : CaretPosition{offset, Affinity::Upstream});
}

kyr_content::TextSource TextEditor::display_source() const {
  kyr_content::TextSource shown = source_;
  // Inserted into a copy only, so neither source_ nor the undo records see unfinished input.
  if (!composition_.empty()) shown.text.insert(selection_.focus.offset, composition_);
  return shown;
}

void TextEditor::apply_text_record(const TextUndoRecord::Text& r, bool forward) {
  // Only the length of the outgoing text is used, not its content, so a record must meet the text
  // in the state it was made for. The stacks ensure this by replaying in strict last-in, first-out
  // order.
  const std::string& out = forward ? r.removed : r.inserted;
  const std::string& in = forward ? r.inserted : r.removed;
  source_.text.replace(r.start, out.size(), in);
  relayout();
  collapse_at(forward ? r.caret_after : r.caret_before);
}

void TextEditor::apply(const TextUndoRecord& record, bool forward) {
  if (const auto* text = std::get_if<TextUndoRecord::Text>(&record.step))
    apply_text_record(*text, forward);
  else if (const auto* style = std::get_if<TextUndoRecord::Style>(&record.step))
    set_style(forward ? style->after : style->before);
  else {
    const auto& t = std::get<TextUndoRecord::Transform>(record.step);
    box_ = forward ? t.after : t.before;
  }
}

void TextEditor::replace_selection(std::string_view text) {
  const std::uint32_t start = std::min(selection_.anchor.offset, selection_.focus.offset);
  const std::uint32_t end = std::max(selection_.anchor.offset, selection_.focus.offset);
  const bool was_collapsed = start == end;
  // Built before the text changes, while the removed bytes and the old caret can still be read.
  TextUndoRecord::Text record{source_.text.substr(start, end - start), std::string(text), start,
                              selection_.focus.offset, start + length_of(text)};
  apply_text_record(record, true);
  auto* last = undo_.empty() ? nullptr : std::get_if<TextUndoRecord::Text>(&undo_.back().step);
  // A word typed key by key is one step; whitespace starts the next.
  if (was_collapsed && last && last->removed.empty() && start == last->start + length_of(last->inserted) &&
      !text.empty() && !is_white_space(first_code_point(text))) {
    // Typing "a" at 0 and "b" at 1 merges, as 1 == 0 + 1: the record holds "ab" with caret_after 2
    // and keeps its first caret_before. A space opens a new record that the next letters join, so
    // "one two" undoes as " two", then "one".
    last->inserted += text;
    last->caret_after = record.caret_after;
  } else {
    undo_.push_back({std::move(record)});
  }
  // Redo records hold offsets into text that this edit has just replaced, so they can't be
  // replayed any more.
  redo_.clear();
}

void TextEditor::delete_range(std::uint32_t start, std::uint32_t end) {
  // An empty range leaves both stacks alone, so a deletion with nothing to delete doesn't cost the
  // user the redo steps.
  if (start >= end) return;
  TextUndoRecord::Text record{source_.text.substr(start, end - start), {}, start, selection_.focus.offset, start};
  apply_text_record(record, true);
  undo_.push_back({std::move(record)});
  redo_.clear();
}

bool TextEditor::insert_text(std::string_view text) {
  composition_.clear();
  composition_cursor_.reset();
  replace_selection(text);
  return true;
}

bool TextEditor::set_preedit(std::string_view text, std::optional<std::pair<std::size_t, std::size_t>> range) {
  // The selection goes once, when a composition begins, as an undo step of its own. Later updates
  // find composition_ filled and skip this.
  if (!text.empty() && composition_.empty() && !selection_.is_collapsed()) delete_selection();
  composition_ = std::string(text);
  composition_cursor_.reset();
  // The range's second value counts code points and becomes a byte offset here: 2 in "éa" gives 3.
  // Counts that are too large stop at the end.
  if (range) composition_cursor_ = step_chars(composition_, 0, range->second, true);
  return true;
}

bool TextEditor::delete_chars(std::size_t before, std::size_t after) {
  const std::string_view text = source_.text;
  const std::uint32_t c = selection_.focus.offset;
  std::uint32_t start = step_chars(text, c, before, false);
  std::uint32_t end = step_chars(text, c, after, true);
  // Both ends widen outward to text boundaries, so a request counted in code points may remove
  // more than asked rather than split what a boundary keeps together.
  start = kyr_content::text_boundary_at_or_before(text, start);
  if (!is_boundary(text, end)) end = kyr_content::next_text_boundary(text, end);
  delete_range(start, end);
  return true;
}

std::optional<std::string> TextEditor::selected_text() const {
  if (selection_.is_collapsed()) return std::nullopt;
  const std::uint32_t start = std::min(selection_.anchor.offset, selection_.focus.offset);
  const std::uint32_t end = std::max(selection_.anchor.offset, selection_.focus.offset);
  return source_.text.substr(start, end - start);
}

bool TextEditor::delete_selection() {
  // False tells Backspace and Delete in key() to go on and remove the text next to the caret.
  if (selection_.is_collapsed()) return false;
  delete_range(std::min(selection_.anchor.offset, selection_.focus.offset),
               std::max(selection_.anchor.offset, selection_.focus.offset));
  return true;
}

void TextEditor::select_all() {
  const std::uint32_t end = length_of(source_.text);
  const auto caret = layout_.layout.caret(end, Affinity::Upstream);
  selection_ = {{0, Affinity::Downstream}, caret ? caret->position : CaretPosition{end, Affinity::Upstream},
                std::nullopt};
}

void TextEditor::undo_local(bool redo) {
  auto& from = redo ? redo_ : undo_;
  auto& to = redo ? undo_ : redo_;
  if (from.empty()) return;
  TextUndoRecord record = std::move(from.back());
  from.pop_back();
  // The flag is also the direction: redo applies forward, undo backward. The record then moves to
  // the other stack, so the same step can be reversed again.
  apply(record, redo);
  to.push_back(std::move(record));
}

void TextEditor::record_transform(const kyr_content::Affine& before, const kyr_content::Affine& after) {
  box_ = after;
  undo_.push_back({TextUndoRecord::Transform{before, after}});
  redo_.clear();
}

void TextEditor::set_style(kyr_content::TextSource style) {
  // The text has to be moved out before source_ is overwritten. Whatever text the style carried is
  // discarded, which lets style records keep theirs empty.
  style.text = std::move(source_.text);
  source_ = std::move(style);
  relayout();
  // The bytes are unchanged, so the old focus offset still holds; a selection collapses to it.
  collapse_at(selection_.focus.offset);
}

void TextEditor::restyle(kyr_content::TextSource source) {
  // With the text blank on both sides, the comparison sees style alone and the undo record carries
  // no copy of the text.
  source.text.clear();
  kyr_content::TextSource before = source_;
  before.text.clear();
  if (before == source) return;
  const auto fields = [](const kyr_content::TextSource& a, const kyr_content::TextSource& b) {
    return std::array<bool, 10>{a.installed != b.installed,    a.size_px != b.size_px,     a.bold != b.bold,
                                a.italic != b.italic,          a.underline != b.underline, a.alignment != b.alignment,
                                a.outline != b.outline,        a.fill != b.fill,           a.antialias != b.antialias,
                                a.line_height != b.line_height};
  };
  auto* last = undo_.empty() ? nullptr : std::get_if<TextUndoRecord::Style>(&undo_.back().step);
  // Successive changes to the same set of fields share one step: size 12 to 13, then 13 to 14,
  // becomes 12 to 14. Turning on bold next gives a different set and starts a new step.
  if (last && fields(last->before, last->after) == fields(before, source))
    last->after = source;
  else
    undo_.push_back({TextUndoRecord::Style{std::move(before), source}});
  redo_.clear();
  set_style(std::move(source));
}

void TextEditor::place_caret(CaretPosition at, bool extend) {
  const CaretPosition snapped = kyr_content::text_snap_offset(layout_, source_.text, at.offset, at.affinity);
  selection_ = {extend ? selection_.anchor : snapped, snapped, std::nullopt};
}

// Walks back cluster by cluster, each time finding the one that ends where the last began. In "one
// two " from 8, it passes the space and stops at 4, the start of "two".
std::uint32_t TextEditor::previous_word_start(std::uint32_t caret) const {
  const auto clusters = layout_.layout.clusters();
  std::uint32_t at = caret;
  while (at > 0) {
    const auto it = std::ranges::find_if(clusters, [&](const kyr_content::LayoutCluster& c) { return c.end == at; });
    if (it == clusters.end()) return 0;
    // The layout marks every word-segmentation boundary; a word begins only
    // at one that is not white space, so the spaces go with the word.
    if (it->word_start && !is_white_space(first_code_point(std::string_view(source_.text).substr(it->start))))
      return it->start;
    at = it->start;
  }
  return 0;
}

bool TextEditor::key(ToolKey key, KeyModifiers modifiers) {
  if (!composition_.empty()) return false;
  // This view points into source_.text, so it mustn't be read after an edit; the branches that
  // change the text return at once.
  const std::string_view text = source_.text;
  const std::uint32_t c = selection_.focus.offset;
  switch (key) {
    case ToolKey::Enter:
      replace_selection("\n");
      return true;
    case ToolKey::Backspace: {
      if (delete_selection()) return true;
      // With Alt the cut reaches back to the word start, rounded down to a boundary and kept from
      // passing the caret.
      const std::uint32_t start = modifiers.alt
                                      ? kyr_content::text_boundary_at_or_before(text, std::min(c, previous_word_start(c)))
                                      : kyr_content::prev_text_boundary(text, c);
      delete_range(start, c);
      return true;
    }
    case ToolKey::Delete:
      if (delete_selection()) return true;
      delete_range(c, kyr_content::next_text_boundary(text, c));
      return true;
    default:
      break;
  }
  const std::optional<CursorMotion> motion = motion_of(key, modifiers);
  if (!motion) return false;
  const TextSelection old = selection_;
  TextSelection moved = kyr_content::apply_cursor_motion(*motion, modifiers.shift, layout_, text, old);
  const auto inside = [&](std::uint32_t o) { return o > 0 && o < text.size() && !is_boundary(text, o); };
  // A motion can land between boundaries, so it is repeated until it reaches one. The loop ends
  // early when the focus stops moving, and the text size caps its rounds.
  for (std::size_t n = 0; n < text.size() && inside(moved.focus.offset); ++n) {
    const TextSelection next = kyr_content::apply_cursor_motion(*motion, modifiers.shift, layout_, text, moved);
    if (next.focus == moved.focus) break;
    moved = next;
  }
  CaretPosition focus = moved.focus;
  if (inside(focus.offset)) {
    // Rounds in the direction of travel. With boundaries at 0 and 4 and a focus at 2, moving right
    // gives 4 and moving left 0; rounding down alone could undo a move to the right.
    const std::uint32_t snapped = old.focus.offset < focus.offset
                                      ? kyr_content::next_text_boundary(text, focus.offset)
                                      : kyr_content::text_boundary_at_or_before(text, focus.offset);
    const auto caret = layout_.layout.caret(snapped, focus.affinity);
    focus = caret ? caret->position : CaretPosition{snapped, focus.affinity};
  }
  selection_ = {modifiers.shift ? old.anchor : focus, focus, std::nullopt};
  // Caret motions report false as well. Outside a composition, Enter, Backspace and Delete report
  // true, even if nothing was there to delete.
  return false;
}

}  // namespace kyr_tools
