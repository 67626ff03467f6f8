#pragma once
// The editing half of an open text: caret and selection, typing with its
// merged undo steps, the input method's composition, grapheme-wide deletion
// and the caret keys. It owns the text source and its layout; the Text tool
// refreshes the layer after every change that reports the text changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_content/text_cursor.hpp"
#include "kyr_content/text_layout.hpp"
#include "kyr_tools/tool.hpp"

namespace kyr_tools {

struct Environment;
struct FontInfo;

// One step of an open text's own undo.
struct TextUndoRecord {
  struct Text {
    std::string removed;
    std::string inserted;
    std::uint32_t start = 0;
    std::uint32_t caret_before = 0;
    std::uint32_t caret_after = 0;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // The accumulated box transform before and after a box change.
  struct Transform {
    kyr_content::Affine before;
    kyr_content::Affine after;
    friend bool operator==(const Transform&, const Transform&) = default;
  };
  // The whole text's style before and after a change of it; the strings are
  // left empty, the text's own string stays whatever it is when stepped.
  struct Style {
    kyr_content::TextSource before;
    kyr_content::TextSource after;
    friend bool operator==(const Style&, const Style&) = default;
  };
  std::variant<Text, Transform, Style> step;
  friend bool operator==(const TextUndoRecord&, const TextUndoRecord&) = default;
};

class TextEditor {
 public:
  // The caret collapsed at `caret` (snapped to a grapheme boundary).
  TextEditor(kyr_content::TextSource source, std::uint32_t caret = 0);

  const kyr_content::TextSource& source() const { return source_; }
  const kyr_content::TextLayout& layout() const { return layout_; }
  const kyr_content::TextSelection& selection() const { return selection_; }
  const std::string& composition() const { return composition_; }
  std::optional<std::uint32_t> composition_cursor() const { return composition_cursor_; }
  const std::vector<TextUndoRecord>& undo_list() const { return undo_; }
  const std::vector<TextUndoRecord>& redo_list() const { return redo_; }
  // The accumulated box transform, as the Transform records leave it.
  const kyr_content::Affine& box() const { return box_; }

  // The source the layer shows: the composition inserted at the caret.
  kyr_content::TextSource display_source() const;

  // Each returns true when the text or the composition changed (the layer
  // needs a refresh).
  bool insert_text(std::string_view text);
  bool set_preedit(std::string_view text, std::optional<std::pair<std::size_t, std::size_t>> range);
  bool delete_chars(std::size_t before, std::size_t after);
  std::optional<std::string> selected_text() const;
  bool delete_selection();
  void select_all();
  // Steps the own undo (or redo) list; an empty list does nothing.
  void undo_local(bool redo);
  // Enter, Backspace, Delete and the caret keys; Escape and any key while
  // composing do nothing here. True when the text changed.
  bool key(ToolKey key, KeyModifiers modifiers);
  // A caret placed from a layout position; shift keeps the anchor.
  void place_caret(kyr_content::CaretPosition at, bool extend);
  // A new style for the whole text: laid out again, the selection collapsed
  // at the caret, one step of the own undo. Changes of the same style
  // fields in a row (a size field dragged) make one step.
  void restyle(kyr_content::TextSource source);
  // Records a box transform change already made.
  void record_transform(const kyr_content::Affine& before, const kyr_content::Affine& after);
  // The start of the word before the caret, with the spaces after it.
  std::uint32_t previous_word_start(std::uint32_t caret) const;

 private:
  void replace_selection(std::string_view text);
  void delete_range(std::uint32_t start, std::uint32_t end);
  void apply_text_record(const TextUndoRecord::Text& record, bool forward);
  void apply(const TextUndoRecord& record, bool forward);
  void collapse_at(std::uint32_t offset);
  void relayout();
  void set_style(kyr_content::TextSource style);

  kyr_content::TextSource source_;
  kyr_content::TextLayout layout_;
  kyr_content::TextSelection selection_;
  std::string composition_;
  std::optional<std::uint32_t> composition_cursor_;
  std::vector<TextUndoRecord> undo_;
  std::vector<TextUndoRecord> redo_;
  kyr_content::Affine box_;
};

// Copies the Text tool's settings into a text's style; the string, font
// choice, line height and origin stay. Secondary fills with the secondary colour.
void apply_font_settings(kyr_content::TextSource& source, const Environment& env, bool secondary);

// The font settings that show a text's own style: `font` with the text's
// family, size, style flags, alignment and outline; the outline's width,
// colour and corners stay those of `font` when the text has no outline.
void text_font_settings(const kyr_content::TextSource& source, FontInfo& font);

}  // namespace kyr_tools
