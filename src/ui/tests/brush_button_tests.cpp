#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/canvas/brush_preview.hpp"
#include "app/commands/command_queue.hpp"
#include "app/panels/popup_model.hpp"
#include "app/state.hpp"
#include "headless_imgui.hpp"
#include "pointer_input.hpp"
#include "ui/bars/tool_options_bar.hpp"

namespace brelva::ui {
namespace {

using kyr_tools::ToolKind;

// A preview texture that exists only as its id, as headless frames have no OpenGL.
struct StandInPreview final : TileTexture {
  std::uintptr_t id;
  StandInPreview(std::uintptr_t id, std::uint32_t w, std::uint32_t h) : TileTexture(w, h), id(id) {}
  std::uintptr_t handle() const override { return id; }
};

// Where the last rendered frame drew with this texture, in any window; none when it did not.
std::optional<ImRect> rendered_with(std::uintptr_t texture) {
  std::optional<ImRect> bounds;
  const ImDrawData* data = ImGui::GetDrawData();
  // The draw data is null until a first frame has been rendered, which then counts as nothing
  // drawn.
  for (int l = 0; data && l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback || cmd.TextureId != reinterpret_cast<ImTextureID>(texture)) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // An index counts from the command's own VtxOffset, and its place in the index buffer from
        // IdxOffset, so both are added before the vertex is looked up.
        const ImVec2 p =
            list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])].pos;
        // Starts as an empty rectangle at the first vertex, so the bounds never take in the screen
        // origin by accident.
        if (!bounds) bounds = ImRect(p, p);
        bounds->Add(p);
      }
    }
  }
  return bounds;
}

struct BrushButton : HeadlessUiTest {
  AppState state = default_editor_state();
  ToolKind kind = ToolKind::Paintbrush;

  BrushButton() { display = ImVec2(1800, 1000); }

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1800, 32));
    ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    tool_options_bar(ToolOptionsInput{kind, state.env, std::nullopt, state});
    ImGui::End();
    ImGui::Render();
  }
  void click(ImVec2 at) {
    click_in_frames([this] { frame(); }, at);
  }
  // With both flags the empty name is ignored: a popup of whatever id, at whatever level, counts
  // as open.
  static bool popup_open() {
    return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  }

  // The stand-in for the preview of the preset at a size in points.
  void give_preview(const kyr_brush::BrushPreset& preset, float w, float h, std::uintptr_t id) {
    const auto [pw, ph] = brush_preview_pixel_size(w, h, 1.0f);
    state.brush_previews.request(preset, pw, ph).texture = std::make_unique<StandInPreview>(id, pw, ph);
  }

  // Opens the popup from the button, found by its preview (54 × 18, 3 points in).
  void open_popup() {
    give_preview(*painting_slot(state.env, kind), 54, 18, 500);
    frame();
    const std::optional<ImRect> preview = rendered_with(500);
    // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(preview);
    // The preview is 54 wide, so 72 from its left edge is 18 points past its right edge; 9 down is
    // the middle of its 18 points of height.
    click(ImVec2(preview->Min.x + 72, preview->Min.y + 9));
    ASSERT_TRUE(popup_open());
  }
};

TEST_F(BrushButton, ShowsThePreviewOfTheToolsOwnSlot) {
  const ToolKind kinds[] = {ToolKind::Paintbrush, ToolKind::Eraser, ToolKind::CloneStamp, ToolKind::Recolor,
                            ToolKind::Smudge};
  // Distinct names keep the five presets unequal even where their other settings match.
  for (std::size_t i = 0; i < std::size(kinds); ++i)
    painting_slot(state.env, kinds[i])->name = fmt::format("Slot {}", i);
  for (std::size_t i = 0; i < std::size(kinds); ++i) give_preview(*painting_slot(state.env, kinds[i]), 54, 18, 100 + i);
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    kind = kinds[i];
    frame();
    const std::optional<ImRect> preview = rendered_with(100 + i);
    ASSERT_TRUE(preview) << ToolKind::display_name(kind);
    EXPECT_FLOAT_EQ(preview->GetWidth(), 54.0f);
    EXPECT_FLOAT_EQ(preview->GetHeight(), 18.0f);
    for (std::size_t other = 0; other < std::size(kinds); ++other)
      if (other != i) {
        EXPECT_FALSE(rendered_with(100 + other)) << ToolKind::display_name(kind);
      }
  }
}

TEST_F(BrushButton, ThePopupIsThePresetGridAndAPickIsQueued) {
  kind = ToolKind::Eraser;
  state.brush_library.push_back(kyr_brush::BrushPreset{});
  state.brush_library.back().name = "Mine";
  ASSERT_NO_FATAL_FAILURE(open_popup());
  // Three cells across the 300-point popup, each preview (cell − 4) × 34.
  const float cell = std::floor((300.0f - 2 * ImGui::GetStyle().WindowPadding.x - 8.0f) / 3.0f);
  // Built-in presets come first and the library last, so "Mine" gets the highest id. The pointers
  // hold only while neither list grows.
  std::vector<const kyr_brush::BrushPreset*> shown;
  for (const auto* list : {&state.builtin_brushes, &state.brush_library})
    for (const kyr_brush::BrushPreset& preset : *list) shown.push_back(&preset);
  // With a window padding of 8, a cell is floor((300 − 16 − 8) / 3) = 92 points, so each preview
  // is planted at 88 × 34.
  for (std::size_t i = 0; i < shown.size(); ++i) give_preview(*shown[i], cell - 4, 34, 1000 + i);
  frame();
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(rendered_with(1000 + i)) << shown[i]->name;

  // A click on the library preset (the last cell) queues its pick, closes the
  // popup and leaves the slot to the command.
  const kyr_brush::BrushPreset before = state.env.brushes.erase;
  // Read before the click, whose own frames replace the draw data.
  const std::optional<ImRect> last = rendered_with(1000 + shown.size() - 1);
  ASSERT_TRUE(last);
  click(last->GetCenter());
  const std::vector<Command> queued = take_queued_commands();
  // Nothing emptied the queue after the popup was opened, so a single command also means that the
  // opening click queued none.
  ASSERT_EQ(queued.size(), 1u);
  const auto* pick = queued.front().as<tool_command::PickBrush>();
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->preset.name, "Mine");
  EXPECT_FALSE(popup_open());
  EXPECT_EQ(state.env.brushes.erase, before);
}

TEST_F(BrushButton, EscapeClosesThePopupWithoutAPick) {
  ASSERT_NO_FATAL_FAILURE(open_popup());
  ImGui::GetIO().KeysDown[escape_key] = true;
  frame();
  // The release gets a frame of its own, so the popup is checked with the key up again.
  ImGui::GetIO().KeysDown[escape_key] = false;
  frame();
  EXPECT_FALSE(popup_open());
  EXPECT_TRUE(take_queued_commands().empty());
}

}  // namespace
}  // namespace brelva::ui
