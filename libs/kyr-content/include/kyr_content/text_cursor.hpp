#pragma once
// The caret and selection of an open text, the caret motions of the arrow,
// Home and End keys, and the grapheme cluster boundaries that editing snaps to.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_content/text_layout.hpp"

namespace kyr_content {

struct TextSelection {
  CaretPosition anchor;  // stays put while the selection is extended
  CaretPosition focus;   // where the caret is drawn
  // The layout x that a run of vertical moves keeps.
  std::optional<float> remembered_x;

  static TextSelection collapsed(CaretPosition at) { return {at, at, std::nullopt}; }
  bool is_collapsed() const { return anchor.offset == focus.offset; }
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

enum class CursorMotion : std::uint8_t {
  Left,
  Right,
  WordLeft,
  WordRight,
  LineUp,
  LineDown,
  LineStart,
  LineEnd,
  TextStart,
  TextEnd,
};

// The selection after a motion of its focus over the layout of `text`. With
// extend the anchor stays; without it the selection collapses at the new
// focus, and Left and Right collapse a selection onto its visually earlier or
// later end without moving.
TextSelection apply_cursor_motion(CursorMotion motion, bool extend, const TextLayout& layout, std::string_view text,
                                  const TextSelection& selection);

// An offset strictly inside a grapheme cluster moves to the nearer of its
// cluster's boundaries (the earlier on a tie); any other offset is kept.
CaretPosition text_snap_offset(const TextLayout& layout, std::string_view text, std::uint32_t offset,
                               Affinity affinity);

// Byte offsets where extended grapheme clusters start, ascending, beginning
// with 0 (even for an empty text) and ending with the text's length.
std::vector<std::uint32_t> cluster_boundaries(std::string_view text);
// The first boundary after offset, or the length.
std::uint32_t next_text_boundary(std::string_view text, std::uint32_t offset);
// The last boundary not after offset, or 0.
std::uint32_t text_boundary_at_or_before(std::string_view text, std::uint32_t offset);
// The last boundary before offset, or 0.
std::uint32_t prev_text_boundary(std::string_view text, std::uint32_t offset);

}  // namespace kyr_content
