/*
 * Shows progress as a bar, as a thin line on a tab or as text. A known fraction is clamped to 0–1
 * and becomes a fill or a percentage; without one, both drawings take their place from the same
 * band, which follows ImGui's clock. Nothing is stored between calls, so the sweep moves only as
 * the caller draws again.
 */
#include "ui/work_progress.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ui/palette.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

// Seconds a sweep takes, and the band's share of the bar.
constexpr double sweep_seconds = 1.4;
constexpr float band_share = 0.3f;

// The band's left and right between `left` and `right`, entering and leaving at the ends.
std::pair<float, float> sweeping_band(float left, float right) {
  // The band starts one band width before the left end and travels the bar's width plus its own.
  // On a bar 100 wide the band is 30: phase 0.5 puts it at 35 to 65, and phase 0 clips it to
  // nothing, which the callers test for.
  const float width = right - left, band = width * band_share;
  const auto phase = static_cast<float>(std::fmod(ImGui::GetTime(), sweep_seconds) / sweep_seconds);
  const float start = left - band + (width + band) * phase;
  return {std::max(start, left), std::min(start + band, right)};
}

// The cast cuts off instead of rounding: 0.999 gives 99%, so 100% appears only at the full
// fraction.
std::string percent_text(float fraction) { return fmt::format("{}%", static_cast<int>(fraction * 100.0f)); }

}  // namespace

void work_progress_bar(std::optional<float> fraction, ImVec2 size) {
  if (fraction) {
    const float shown = std::clamp(*fraction, 0.0f, 1.0f);
    labelled_progress_bar(shown, size, percent_text(shown));
    return;
  }
  // The empty frame comes first, because the band is placed by the rectangle of the last item.
  ImGui::ProgressBar(0.0f, size, "");
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const auto [left, right] = sweeping_band(min.x, max.x);
  if (right > left)
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(left, min.y), ImVec2(right, max.y),
                                              ImGui::GetColorU32(ImGuiCol_PlotHistogram),
                                              ImGui::GetStyle().FrameRounding);
}

void tab_work_line(ImDrawList* painter, ImVec2 min, ImVec2 max, std::optional<float> fraction, bool selected) {
  // Inside the tab's rounded corners, two points high on its bottom edge.
  const float left = min.x + 6.0f, right = max.x - 6.0f, top = max.y - 3.0f, bottom = max.y - 1.0f;
  if (right <= left) return;
  painter->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), selected ? IM_COL32(0, 0, 0, 90) : palette::border,
                         1.0f);
  const auto [from, to] =
      fraction ? std::pair{left, left + (right - left) * std::clamp(*fraction, 0.0f, 1.0f)} : sweeping_band(left, right);
  if (to > from)
    painter->AddRectFilled(ImVec2(from, top), ImVec2(to, bottom), selected ? palette::primary_text : palette::accent,
                           1.0f);
}

std::string work_progress_text(std::string_view text, std::optional<float> fraction) {
  if (!fraction) return std::string(text);
  return fmt::format("{} {}", text, percent_text(std::clamp(*fraction, 0.0f, 1.0f)));
}

}  // namespace brelva::ui
