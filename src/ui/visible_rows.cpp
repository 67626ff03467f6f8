#include "ui/visible_rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brelva::ui {

void visible_rows(std::size_t count, float pitch, std::span<const std::size_t> kept,
                  kyr_core::FunctionRef<void(std::size_t)> row) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (count == 0 || pitch <= 0.0f) return;
  const ImRect view = ImGui::GetCurrentWindow()->ClipRect;
  const auto index_at = [&](float y) {
    const float rows = std::floor((y - start.y) / pitch);
    return static_cast<std::size_t>(std::clamp(rows, 0.0f, static_cast<float>(count)));
  };
  const std::size_t first = index_at(view.Min.y);
  const std::size_t end = std::min(index_at(view.Max.y) + 1, count);
  std::vector<std::size_t> drawn;
  for (std::size_t i = first; i < end; ++i) drawn.push_back(i);
  for (std::size_t i : kept)
    if (i < count && (i < first || i >= end)) drawn.push_back(i);
  std::ranges::sort(drawn);
  drawn.erase(std::ranges::unique(drawn).begin(), drawn.end());
  for (std::size_t i : drawn) {
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + static_cast<float>(i) * pitch));
    row(i);
  }
  // The room of every row, so the scroll range and what follows are as if all were drawn.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + static_cast<float>(count) * pitch - spacing));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

}  // namespace brelva::ui
