#pragma once
// Where the document tabs go in the toolbar's row, apart from drawing them.
// Tabs that fit are centred on the row where they can be. Tabs that do not
// fit even cut short scroll in a strip between a back arrow on its left and,
// on its right, a forward arrow and the button of the list of all tabs; the
// bar's own groups keep their places either way. Sizes in points; x in any
// one coordinate system.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace brelva {

// The cuts of the tabs' titles tried in turn, longest first, until the tabs fit.
inline constexpr std::array<std::size_t, 4> tab_title_limits{32, 18, 12, 8};
// Tabs that do not fit at the shortest cut scroll, cut to the first of these
// at which the widest of them fits the strip's view whole, else to the last.
inline constexpr std::array<std::size_t, 3> scrolling_tab_title_limits{12, 8, 4};
inline constexpr float tab_strip_margin = 8.0f;
inline constexpr float tab_arrow_width = 20.0f;
inline constexpr float tab_list_button_width = 24.0f;
// The least room between the groups that holds a scrolling strip's controls.
inline constexpr float tab_strip_controls_width = 2.0f * tab_strip_margin + 2.0f * tab_arrow_width + tab_list_button_width;
// One notch of the wheel moves the strip by this much.
inline constexpr float tab_wheel_step = 48.0f;

struct TabStrip {
  // The left edge of the first tab, the scroll taken into account.
  float first_left = 0.0f;
  // The span the tabs are seen through; tabs outside it are cut off.
  float view_left = 0.0f, view_right = 0.0f;
  // Only while scrolling: the arrows and the list button, each its left edge.
  bool scrolls = false;
  float scroll = 0.0f, max_scroll = 0.0f;
  float back_arrow_left = 0.0f, forward_arrow_left = 0.0f, list_left = 0.0f;
};

// Whether tabs of this total width fit between the groups without scrolling.
bool tabs_fit(float total, float left_limit, float right_limit);
// The width of the view of a strip that scrolls between the groups.
float scrolling_tabs_view_width(float left_limit, float right_limit);

// The strip for tabs of these widths between the left group's right edge and
// the right group's left edge, on a row centred at `row_centre`; `scroll` is
// held to the strip's range.
TabStrip tab_strip_layout(float left_limit, float right_limit, float row_centre, std::span<const float> widths,
                          float scroll);

// The scroll nearest to the strip's that shows the whole of tab `tab`; its
// left part where it is wider than the view.
float scroll_showing_tab(const TabStrip& strip, std::span<const float> widths, std::size_t tab);

// The scroll that shows the whole of the next tab cut off at the left
// (`forward` false) or right edge; the strip's own at an end.
float scroll_to_next_tab(const TabStrip& strip, std::span<const float> widths, bool forward);

}  // namespace brelva
