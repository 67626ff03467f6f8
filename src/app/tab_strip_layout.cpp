/*
 * Works out where the tabs and the strip's controls sit, using plain arithmetic on x positions and
 * tab widths. tab_strip_layout builds a TabStrip; the two scroll functions read such a strip with
 * the widths it was built from and return a new offset, leaving the strip as it was. That offset
 * takes effect once it is passed back to tab_strip_layout as `scroll`. Offsets count from the
 * first tab's left edge, with the tabs laid side by side without gaps.
 */
#include "app/tab_strip_layout.hpp"

#include <algorithm>
#include <numeric>

#include "app/frame_layout.hpp"

namespace brelva {

namespace {

// Limits closer together than the two margins give zero, not a negative room: 100 and 110 leave 10
// - 16, so 0.
float room_between(float left_limit, float right_limit) {
  return std::max(right_limit - left_limit - 2.0f * tab_strip_margin, 0.0f);
}

// Sums the widths before `tab`, which must not exceed their count. Widths 50, 60, 70 put tab 2 at
// 110.
float tab_left(std::span<const float> widths, std::size_t tab) {
  return std::accumulate(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(tab), 0.0f);
}

}  // namespace

bool tabs_fit(float total, float left_limit, float right_limit) {
  return total <= room_between(left_limit, right_limit);
}

// Must agree with view_right - view_left of a scrolling strip below. Limits 0 and 300 give 284 of
// room, less 40 for the arrows and 24 for the list button: 220.
float scrolling_tabs_view_width(float left_limit, float right_limit) {
  return std::max(room_between(left_limit, right_limit) - 2.0f * tab_arrow_width - tab_list_button_width, 0.0f);
}

TabStrip tab_strip_layout(float left_limit, float right_limit, float row_centre, std::span<const float> widths,
                          float scroll) {
  const float total = std::accumulate(widths.begin(), widths.end(), 0.0f);
  const float room = room_between(left_limit, right_limit);
  TabStrip strip;
  if (total <= room) {
    // The widest strip that can be centred on the row is twice the shorter side, less the margins.
    // Limits 100 and 500 with the centre at 250 give 284, though the room is 384.
    const float centred_room =
        2.0f * std::min(row_centre - left_limit, right_limit - row_centre) - 2.0f * tab_strip_margin;
    // Tabs too wide for that are centred in the room instead: a total of 300 in the example above
    // starts at 108 + 42 = 150.
    const float left =
        total <= centred_room ? row_centre - total / 2.0f : left_limit + tab_strip_margin + (room - total) / 2.0f;
    strip.first_left = round_to_32nd(left);
    strip.view_left = left_limit + tab_strip_margin;
    strip.view_right = right_limit - tab_strip_margin;
    return strip;
  }
  strip.scrolls = true;
  strip.back_arrow_left = left_limit + tab_strip_margin;
  strip.view_left = strip.back_arrow_left + tab_arrow_width;
  strip.list_left = right_limit - tab_strip_margin - tab_list_button_width;
  strip.forward_arrow_left = strip.list_left - tab_arrow_width;
  // A window too narrow for the controls leaves the tabs no view, never a negative one.
  strip.view_right = std::max(strip.forward_arrow_left, strip.view_left);
  // Measured against the final view, so the last tab can just reach its right edge: tabs of 500 in
  // a view of 220 scroll by up to 280.
  strip.max_scroll = std::max(total - (strip.view_right - strip.view_left), 0.0f);
  strip.scroll = round_to_32nd(std::clamp(scroll, 0.0f, strip.max_scroll));
  strip.first_left = strip.view_left - strip.scroll;
  return strip;
}

float scroll_showing_tab(const TabStrip& strip, std::span<const float> widths, std::size_t tab) {
  // Also keeps the index in range for the sum and the lookup below.
  if (!strip.scrolls || tab >= widths.size()) return strip.scroll;
  const float left = tab_left(widths, tab), right = left + widths[tab];
  const float view = strip.view_right - strip.view_left;
  float scroll = strip.scroll;
  // The right edge is settled first and the left edge last, so the left wins for a tab wider than
  // the view. With a view of 100 and a tab from 150 to 300, the scroll becomes 200, then 150.
  if (right - scroll > view) scroll = right - view;
  if (left < scroll) scroll = left;
  return std::clamp(scroll, 0.0f, strip.max_scroll);
}

float scroll_to_next_tab(const TabStrip& strip, std::span<const float> widths, bool forward) {
  if (!strip.scrolls) return strip.scroll;
  const float view = strip.view_right - strip.view_left;
  // Half a point of a tab showing or hidden is rounding, not a tab cut off.
  constexpr float slack = 0.5f;
  float left = 0.0f;
  std::optional<std::size_t> next;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const float right = left + widths[i];
    if (forward && right - strip.scroll > view + slack) {
      next = i;
      break;
    }
    // No break here: later tabs overwrite earlier ones, leaving the cut tab nearest the view. With
    // tabs of 100 and a scroll of 150, tabs 0 and 1 qualify and 1 is kept.
    if (!forward && left < strip.scroll - slack) next = i;
    left = right;
  }
  if (!next) return strip.scroll;
  // Starting a copy from the far end makes scroll_showing_tab align the tab to the edge it comes
  // in from.
  TabStrip at = strip;
  // Past the view's edge the tab is to be brought in from that side.
  at.scroll = forward ? 0.0f : strip.max_scroll;
  const float shown = scroll_showing_tab(at, widths, *next);
  // Keeps the step from going backwards, which a tab wider than the view could cause. With a view
  // of 100, a tab from 150 to 300 and a scroll of 180, `shown` is 150 and the forward step stays
  // at 180.
  return forward ? std::max(shown, strip.scroll) : std::min(shown, strip.scroll);
}

}  // namespace brelva
