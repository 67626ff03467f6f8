#pragma once
// The 24 kinds of tool: their names, shortcut letters and panel order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kyr_tools {

// A tool kind as the byte 0–23 that settings and the tool-switch request
// carry. Converts to its `Value`, so it can be switched on and compared.
struct ToolKind {
  enum Value : std::uint8_t {
    RectangleSelect = 0,
    MoveSelectedPixels = 1,
    LassoSelect = 2,
    MoveSelection = 3,
    EllipseSelect = 4,
    Zoom = 5,
    MagicWand = 6,
    Pan = 7,
    PaintBucket = 8,
    Gradient = 9,
    Paintbrush = 10,
    Eraser = 11,
    Pencil = 12,
    ColorPicker = 13,
    CloneStamp = 14,
    Recolor = 15,
    Smudge = 16,
    Text = 17,
    LineCurve = 18,
    Rectangle = 19,
    RoundedRectangle = 20,
    Ellipse = 21,
    FreeformShape = 22,
    EditPath = 23,
  };
  static constexpr std::size_t count = 24;

  // How the tools panel lists the tools and letters cycle: Smudge sits after
  // Freeform Shape rather than after Recolor.
  static constexpr std::array<Value, count> DISPLAY_ORDER{
      RectangleSelect, MoveSelectedPixels, LassoSelect, MoveSelection, EllipseSelect, Zoom, MagicWand, Pan,
      PaintBucket, Gradient, Paintbrush, Eraser, Pencil, ColorPicker, CloneStamp, Recolor, Text, LineCurve,
      Rectangle, RoundedRectangle, Ellipse, FreeformShape, Smudge, EditPath};

  Value value = RectangleSelect;

  constexpr ToolKind() = default;
  constexpr ToolKind(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)

  // None for a byte that is not a kind.
  static std::optional<ToolKind> from_byte(std::uint8_t byte);
  // By display name, as the settings store the active tool.
  static std::optional<ToolKind> from_display_name(std::string_view name);
  // "Rectangle Select", "Line / Curve", …
  static std::string_view display_name(ToolKind kind);
  // The upper-case shortcut letter.
  static char letter(ToolKind kind);
  // The kind a shortcut letter selects when `current` is active: the next
  // kind with that letter in display order after `current`, wrapping, or the
  // first when `current` has another letter. Lower-case ASCII letters count
  // as upper case. None when no tool has the letter.
  static std::optional<ToolKind> next_for_letter(char32_t letter, ToolKind current);
};

}  // namespace kyr_tools
