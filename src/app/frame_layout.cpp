/*
 * Splits the window's root rectangle into bars, side panels and canvas, and flips the inspector's
 * visibility when the width crosses the narrow limit. The layout depends on its arguments alone
 * and is built in order: the bars from the top, then the status bar, then the middle between them,
 * which the side panels and the canvas share. The narrow rule instead changes AppState and a width
 * that the caller keeps from one call to the next.
 */
#include "app/frame_layout.hpp"

#include <algorithm>
#include <cmath>

#include "app/state.hpp"

namespace brelva {

// 10.02 becomes 321 / 32 = 10.03125.
float round_to_32nd(float value) { return std::round(value * 32.0f) / 32.0f; }

FrameLayout frame_layout(kyr_core::RectF root, float tools_shown, float inspector_shown, float inspector_width) {
  // The window manager may leave the window smaller than the bars, down to
  // a pixel, and the menu bar alone may fill it: the bars are cut at its
  // edges, and what finds no room is empty.
  const float left = round_to_32nd(root.left), top = round_to_32nd(root.top);
  // An inverted root becomes an empty rectangle here, not one of negative size.
  const float right = std::max(left, round_to_32nd(root.right)), bottom = std::max(top, round_to_32nd(root.bottom));
  const auto above_bottom = [&](float y) { return std::min(y, bottom); };
  FrameLayout layout;
  layout.toolbar = {left, top, right, above_bottom(top + toolbar_row_height)};
  layout.options = {left, layout.toolbar.bottom, right, above_bottom(layout.toolbar.bottom + options_bar_height)};
  // In a root 80 points high the options bar ends at 70, so the status bar starts there instead of
  // at 56 and the middle is empty.
  layout.status = {left, std::max(bottom - status_bar_height, layout.options.bottom), right, bottom};
  layout.middle = {left, layout.options.bottom, right, layout.status.top};
  const float middle_top = layout.middle.top, middle_bottom = layout.middle.bottom;

  float centre_left = left, centre_right = right;
  tools_shown = std::clamp(tools_shown, 0.0f, 1.0f);
  if (tools_shown > 0.0f) {
    const float shown = round_to_32nd(tools_panel_width * tools_shown);
    // The panel keeps its full width and slides: half shown, it runs from left - 42 to left + 42.
    layout.tools = {left + shown - tools_panel_width, middle_top, left + shown, middle_bottom};
    centre_left = std::min(left + shown, right);
  }
  inspector_shown = std::clamp(inspector_shown, 0.0f, 1.0f);
  if (inspector_shown > 0.0f) {
    const float width = round_to_32nd(std::clamp(inspector_width, inspector_min_width, inspector_max_width));
    const float shown = round_to_32nd(width * inspector_shown);
    layout.inspector = {right - shown, middle_top, right - shown + width, middle_bottom};
    centre_right = right - shown;
  }
  // Where the side panels meet or overlap, the canvas gets zero width.
  layout.centre = {centre_left, middle_top, std::max(centre_left, centre_right), middle_bottom};
  return layout;
}

void narrow_window_rule(AppState& state, float& last_width, float width) {
  width = round_to_32nd(width);
  // A last width of 0 is no earlier frame, so the first call can hide the inspector but not bring
  // it back.
  const bool was_narrow = last_width > 0.0f && last_width < narrow_window_width;
  if (was_narrow && width >= narrow_window_width && state.inspector_auto_hidden) {
    state.inspector_visible = true;
    state.inspector_auto_hidden = false;
  } else if ((last_width == 0.0f || last_width >= narrow_window_width) && width < narrow_window_width &&
             state.inspector_visible) {
    state.inspector_visible = false;
    // The flag marks a hiding done here; without it, widening the window does not reopen the
    // inspector.
    state.inspector_auto_hidden = true;
  }
  last_width = width;
}

}  // namespace brelva
