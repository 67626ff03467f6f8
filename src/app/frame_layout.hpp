#pragma once
// Where the bars, the side panels and the canvas go in the window, and the
// rule that hides the inspector in a narrow window. Sizes in points.

#include "kyr_core/geometry.hpp"

namespace brelva {

struct AppState;

inline constexpr float toolbar_row_height = 38.0f;
inline constexpr float options_bar_height = 32.0f;
inline constexpr float status_bar_height = 24.0f;
inline constexpr float tools_panel_width = 84.0f;
inline constexpr float inspector_default_width = 280.0f;
inline constexpr float inspector_min_width = 260.0f;
inline constexpr float inspector_max_width = 380.0f;
// Narrower windows hide the inspector.
inline constexpr float narrow_window_width = 1000.0f;

struct FrameLayout {
  kyr_core::RectF toolbar;
  kyr_core::RectF options;
  kyr_core::RectF status;
  // While a side panel slides in or out, part of it lies outside the window;
  // empty when hidden.
  kyr_core::RectF tools;
  kyr_core::RectF inspector;
  kyr_core::RectF centre;
  // The whole width between the options bar and the status bar.
  kyr_core::RectF middle;
};

// To 1/32 point, the grid every computed size lies on.
float round_to_32nd(float value);

// The panels inside the root area: the three bars span its width, the side
// panels the height between the options bar and the status bar, each shown
// by its fraction (0 hidden, 1 fully in), and the canvas takes the rest.
// Every rectangle lies within the root; in a root too small for them the
// bars are cut from the bottom up and the middle may be empty.
FrameLayout frame_layout(kyr_core::RectF root, float tools_shown, float inspector_shown, float inspector_width);

// Hides a shown inspector when the width drops below 1000 points and brings
// back one it hid when the width reaches 1000 again; acts only when the
// width crosses that line. `last_width` is the previous frame's width, 0 at
// first, and becomes `width`.
void narrow_window_rule(AppState& state, float& last_width, float width);

}  // namespace brelva
