/*
 * Draws a thin progress strip and words its text from one optional fraction. With a value the
 * strip fills from the left; without one a segment sweeps across, placed by ImGui's clock alone.
 */
#include "ui/progress_look.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace brelva::ui {

namespace {

// The part of the bar the sweeping segment covers now, as fractions of its length.
std::pair<float, float> sweep_span() {
  constexpr float length = 0.3f;
  constexpr double period = 1.2;
  // The phase runs from 0 to 1 every 1.2 s. At 0.6 s it is 0.5, so start is 0.5 × 1.3 − 0.3 = 0.35
  // and the segment covers 0.35 to 0.65.
  const auto phase = static_cast<float>(std::fmod(ImGui::GetTime(), period) / period);
  const float start = phase * (1.0f + length) - length;
  return {std::max(start, 0.0f), std::min(start + length, 1.0f)};
}

}  // namespace

void work_progress_strip(ImDrawList* painter, ImVec2 min, ImVec2 max, std::optional<float> fraction) {
  const float rounding = std::min(ImGui::GetStyle().FrameRounding, (max.y - min.y) / 2.0f);
  painter->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
  const auto [from, to] = fraction ? std::pair{0.0f, std::clamp(*fraction, 0.0f, 1.0f)} : sweep_span();
  if (to <= from) return;
  const float width = max.x - min.x;
  painter->AddRectFilled(ImVec2(min.x + width * from, min.y), ImVec2(min.x + width * to, max.y),
                         ImGui::GetColorU32(ImGuiCol_PlotHistogram), rounding);
}

std::string work_progress_text(std::string_view label, std::optional<float> fraction) {
  if (!fraction) return fmt::format("{}\u2026", label);
  // The cast truncates, so 0.999 reads 99% and 100% needs a full fraction.
  return fmt::format("{}\u2026 {}%", label, static_cast<int>(std::clamp(*fraction, 0.0f, 1.0f) * 100.0f));
}

}  // namespace brelva::ui
