#pragma once
// The frame every standard sheet draws: a modal layer over a dimmed
// backdrop that takes all pointer input, the sheet hanging 52 points below
// the top centre of the window, the title, a scrolling body, and the default
// and Cancel buttons; with the keys that decide it. The sheets with a frame
// of their own use the window part alone.

#include <functional>
#include <optional>
#include <string_view>

#include "app/sheets/sheet.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva::ui {

enum class SheetAnchor : std::uint8_t {
  // The top centre, 52 points below the window's.
  TopCentre,
  // The top-right corner, 16 points left of the window's and 84 points down.
  TopRight,
  // The middle of the window.
  Centre,
};

// The body draws the sheet's own widgets and may decide itself; its
// decision comes before the buttons' and the keys'. The backdrop dims the
// whole window but `undimmed`; `taken` receives the rectangle the sheet
// covered in this frame.
SheetDecision show_sheet_frame(std::string_view title, float width, std::string_view default_label,
                               const std::function<SheetDecision()>& body, SheetAnchor anchor = SheetAnchor::TopCentre,
                               std::optional<kyr_core::RectF> undimmed = std::nullopt,
                               kyr_core::RectF* taken = nullptr);

// The modal layer over its dimmed backdrop and the framed area alone,
// `width` points of content wide; call `end_sheet_window` only when this
// returned true.
bool begin_sheet_window(std::string_view title, float width, SheetAnchor anchor = SheetAnchor::TopCentre,
                        std::optional<kyr_core::RectF> undimmed = std::nullopt);
void end_sheet_window();
// Whether a sheet window drawn since the last call is still taking its size
// or fading in, so that the frames it needs must be asked for; clears it.
bool take_sheet_settling();
// Escape without modifiers while this sheet is the topmost layer and no
// popup is open; the key press is taken. An Escape that closed a list or put
// back a typed field (platform/frame_keys.hpp) is not the sheet's. Always
// true while the sheet gives way to a quit: it is cancelled as Escape would.
bool sheet_escape_pressed();
// Set by the host for the frames of a sheet that a quit waits for: the sheet
// cancels itself, whatever it shows (a list open over it, a step of its own).
void set_sheet_giving_way(bool giving_way);
bool sheet_giving_way();
// Enter (any modifiers) while no popup is open over the sheet; one typed in
// a field has committed the field's text, as the body was drawn, by then.
bool sheet_enter_pressed();
// The most a standard body may be high in a window `window_height` points high.
float sheet_body_max_height(float window_height, SheetAnchor anchor);

}  // namespace brelva::ui
