// Editing an open text: typing and its undo steps, grapheme-wide deletion,
// the caret keys over mixed Latin, right-to-left Arabic and emoji, and the
// input method's composition.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kyr_content/text_cursor.hpp"
#include "kyr_tools/text_edit.hpp"

namespace kyr_tools {
namespace {

using kyr_content::TextSource;

// Latin, Arabic (right to left), an emoji of two code points and a combining accent.
const std::string mixed = "Hi \u0645\u0631\u062D\u0628\u0627 \U0001F44D\U0001F3FD e\u0301!";

TextEditor editor(std::string text, std::uint32_t caret) {
  TextSource s;
  s.text = std::move(text);
  s.size_px = 20;
  return TextEditor(std::move(s), caret);
}

std::uint32_t focus(const TextEditor& e) { return e.selection().focus.offset; }
std::uint32_t anchor(const TextEditor& e) { return e.selection().anchor.offset; }

TEST(TextEdit, TypingMergesIntoWordsAndUndoes) {
  TextEditor e = editor("", 0);
  for (const char* ch : {"a", "b", " ", "c", "d"}) e.insert_text(ch);
  EXPECT_EQ(e.source().text, "ab cd");
  ASSERT_EQ(e.undo_list().size(), 2u);
  EXPECT_EQ(std::get<TextUndoRecord::Text>(e.undo_list()[1].step),
            (TextUndoRecord::Text{"", " cd", 2, 2, 5}));
  e.undo_local(false);
  EXPECT_EQ(e.source().text, "ab");
  EXPECT_EQ(focus(e), 2u);
  e.undo_local(false);
  EXPECT_EQ(e.source().text, "");
  e.undo_local(false);  // an empty list is a no-op
  e.undo_local(true);
  e.undo_local(true);
  EXPECT_EQ(e.source().text, "ab cd");
  EXPECT_EQ(focus(e), 5u);

  // Pasted at once: one step; typing elsewhere or after a deletion: a new one.
  TextEditor p = editor("", 0);
  p.insert_text("ab cd");
  EXPECT_EQ(p.undo_list().size(), 1u);
  p.key(ToolKey::Home, {});
  p.insert_text("x");
  EXPECT_EQ(p.undo_list().size(), 2u);
  p.key(ToolKey::Backspace, {});
  p.insert_text("y");
  p.insert_text("z");
  EXPECT_EQ(p.source().text, "yzab cd");
  EXPECT_EQ(p.undo_list().size(), 4u);
}

TEST(TextEdit, TypingOverASelectionUndoesToTheSelectedText) {
  TextEditor e = editor("hello world", 11);
  e.key(ToolKey::Left, {.shift = true, .alt = true});
  EXPECT_EQ(e.selected_text(), "world");
  e.insert_text("there");
  EXPECT_EQ(e.source().text, "hello there");
  e.undo_local(false);
  EXPECT_EQ(e.source().text, "hello world");
  EXPECT_EQ(focus(e), 6u);  // the caret where it was before the typing
  e.undo_local(true);
  EXPECT_EQ(focus(e), 11u);
  EXPECT_TRUE(e.redo_list().empty());
}

TEST(TextEdit, DeletionTakesWholeGraphemes) {
  const std::string emoji = "\U0001F44D\U0001F3FD";
  struct Case {
    std::string text;
    std::uint32_t caret;
    std::string after_backspace;
  };
  const std::vector<Case> cases = {
      {"a" + emoji, 9, "a"},
      {"ae\u0301", 4, "a"},
      {"\u0645\u0631", 4, "\u0645"},
      {"x", 0, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextEditor b = editor(c.text, c.caret);
    b.key(ToolKey::Backspace, {});
    EXPECT_EQ(b.source().text, c.after_backspace);
    TextEditor d = editor(c.text, c.caret);
    d.delete_chars(1, 0);
    EXPECT_EQ(d.source().text, c.after_backspace);
  }
  // Delete in front of an emoji, and the input method counting past the end.
  TextEditor d = editor(emoji + "b", 0);
  d.key(ToolKey::Delete, {});
  EXPECT_EQ(d.source().text, "b");
  d.delete_chars(5, 5);
  EXPECT_EQ(d.source().text, "");
  EXPECT_EQ(d.undo_list().size(), 2u);
  d.delete_chars(3, 3);  // nothing to delete: nothing recorded
  EXPECT_EQ(d.undo_list().size(), 2u);
}

TEST(TextEdit, AltBackspaceDeletesTheWordAndItsSpaces) {
  TextEditor e = editor("one two  ", 9);
  e.key(ToolKey::Backspace, {.alt = true});
  EXPECT_EQ(e.source().text, "one ");
  TextEditor start = editor("one", 0);
  start.key(ToolKey::Backspace, {.alt = true});
  EXPECT_EQ(start.source().text, "one");
  EXPECT_TRUE(start.undo_list().empty());
}

TEST(TextEdit, CaretKeysFollowTheTable) {
  TextEditor e = editor("first line\nsecond", 13);
  e.key(ToolKey::Up, {.command = true});
  EXPECT_EQ(focus(e), 0u);
  e.key(ToolKey::Down, {.command = true});
  EXPECT_EQ(focus(e), 17u);
  e.key(ToolKey::Home, {});
  EXPECT_EQ(focus(e), 11u);
  e.key(ToolKey::Left, {.command = true, .alt = true});  // Ctrl wins: line start
  EXPECT_EQ(focus(e), 11u);
  e.key(ToolKey::Up, {});
  EXPECT_EQ(focus(e), 0u);
  e.key(ToolKey::End, {.shift = true});
  EXPECT_EQ(anchor(e), 0u);
  EXPECT_EQ(focus(e), 10u);
  e.key(ToolKey::Right, {});  // collapses onto the right edge
  EXPECT_EQ(anchor(e), 10u);
  EXPECT_EQ(focus(e), 10u);
  e.key(ToolKey::Enter, {});
  EXPECT_EQ(e.source().text, "first line\n\nsecond");

  // Shift+Right over an emoji extends by the whole cluster.
  TextEditor emoji = editor("\U0001F44D\U0001F3FDx", 0);
  emoji.key(ToolKey::Right, {.shift = true});
  EXPECT_EQ(anchor(emoji), 0u);
  EXPECT_EQ(focus(emoji), 8u);
}

TEST(TextEdit, ArrowsVisitEveryGraphemeBoundaryOfMixedText) {
  // Visual moves reach a direction change's two offsets from either side, so
  // only both directions together visit every boundary.
  const std::vector<std::uint32_t> boundaries = kyr_content::cluster_boundaries(mixed);
  std::set<std::uint32_t> seen;
  for (ToolKey key : {ToolKey::Right, ToolKey::Left}) {
    TextEditor e = editor(mixed, key == ToolKey::Right ? 0 : std::uint32_t(mixed.size()));
    if (key == ToolKey::Left) e.key(ToolKey::End, {});
    seen.insert(focus(e));
    for (std::size_t n = 0; n < 2 * boundaries.size(); ++n) {
      e.key(key, {});
      EXPECT_TRUE(std::ranges::binary_search(boundaries, focus(e))) << focus(e);
      seen.insert(focus(e));
    }
  }
  EXPECT_EQ(std::vector<std::uint32_t>(seen.begin(), seen.end()), boundaries);
  // Deleting forward from the start takes one grapheme per key.
  TextEditor d = editor(mixed, 0);
  std::size_t keys = 0;
  while (!d.source().text.empty() && keys < 100) {
    d.key(ToolKey::Delete, {});
    ++keys;
  }
  EXPECT_EQ(keys, boundaries.size() - 1);
}

TEST(TextEdit, CompositionReplacesTheSelectionAndSwallowsKeys) {
  TextEditor e = editor("abc", 3);
  e.key(ToolKey::Left, {.shift = true});
  e.set_preedit("\u306B", std::pair<std::size_t, std::size_t>{0, 5});
  EXPECT_EQ(e.source().text, "ab");
  EXPECT_EQ(e.undo_list().size(), 1u);
  EXPECT_EQ(e.composition_cursor(), 3u);  // clamped to the composition's end
  EXPECT_EQ(e.display_source().text, "ab\u306B");
  for (ToolKey k : {ToolKey::Enter, ToolKey::Left, ToolKey::Backspace}) e.key(k, {});
  EXPECT_EQ(e.source().text, "ab");
  EXPECT_EQ(focus(e), 2u);
  e.insert_text("\u306B");
  EXPECT_TRUE(e.composition().empty());
  EXPECT_EQ(e.source().text, "ab\u306B");
  e.set_preedit("x", std::nullopt);
  e.set_preedit("", std::nullopt);
  EXPECT_EQ(e.display_source().text, "ab\u306B");
}

}  // namespace
}  // namespace kyr_tools
