#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "headless_imgui.hpp"

#include "app/state.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/panels/brushes_section.hpp"

namespace brelva::ui {
namespace {

struct BrushGridFrame : HeadlessUiTest {
  AppState state = default_editor_state();
  ImVec2 start;
  float available = 0;

  BrushGridFrame() { display = ImVec2(800, 900); }

  // One frame of `body` in a window whose content is 200 points wide.
  void frame(const std::function<void()>& body, ImVec2 mouse = {-1, -1}, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(216, 880));
    ImGui::Begin("brushes_test", nullptr, ImGuiWindowFlags_NoDecoration);
    start = ImGui::GetCursorScreenPos();
    available = ImGui::GetContentRegionAvail().x;
    body();
    ImGui::End();
    ImGui::Render();
  }
};

TEST_F(BrushGridFrame, CellsInRowsOfThreeAndAClickPicks) {
  BrushGridAction action;
  const auto grid = [&] {
    BrushGridAction got = brush_preset_grid(state, "Round Sweep", true);
    if (!std::holds_alternative<std::monostate>(got.action)) action = std::move(got);
  };
  frame(grid);
  ASSERT_FLOAT_EQ(available, 200.0f);
  // Cells of floor((200 − 8) / 3) = 64 points, 4 apart: the fifth preset is the second of row two.
  const ImVec2 fifth(start.x + 64 + 4 + 32, start.y + 50 + 4 + 25);
  frame(grid, fifth, false);
  frame(grid, fifth, true);
  frame(grid, fifth, false);
  const auto* pick = std::get_if<BrushGridAction::Pick>(&action.action);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->preset.name, state.builtin_brushes[4].name);
  // Every cell asked for its preview once; none was painted twice.
  EXPECT_EQ(state.brush_previews.jobs_started(), state.builtin_brushes.size());
}

TEST_F(BrushGridFrame, TheSectionPutsAPickedPresetIntoTheWorkingSlot) {
  state.tool_kind = kyr_tools::ToolKind::Pencil;
  frame([&] { brushes_section(state); });
  // The label line comes first; find the second cell of the first row below it.
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const ImVec2 second(start.x + 64 + 4 + 32, start.y + line + 25);
  frame([&] { brushes_section(state); }, second, false);
  frame([&] { brushes_section(state); }, second, true);
  frame([&] { brushes_section(state); }, second, false);
  EXPECT_EQ(state.env.brushes.paint.name, "Hard Round");
  EXPECT_EQ(state.env.pen_width, 12.0f);
}

}  // namespace
}  // namespace brelva::ui
