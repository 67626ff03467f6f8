/*
 * Checks the layer between the canvas and the tools: pointer calls go to the active tool, and
 * whatever the tool did to the document shows up as history, revision counters, dirty tiles and
 * status text. Most tests run on a complete shell with a fake toolkit and install a recording tool
 * that logs its calls and paints a small square on release. Commands go through the same
 * dispatcher as undo, and tool switches commit the old tool before replacing it. The last test
 * needs no shell and asks a bare window why it can't be painted.
 */
#include "app/tools/tool_dispatch.hpp"

#include <gtest/gtest.h>

#include "app/commands/command_queue.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_toolkit.hpp"
#include "app/tests/test_tool.hpp"
#include "kyr_doc/layer.hpp"

namespace brelva {
namespace {

using kyr_tools::ToolKind;
using testing::RecordingTool;
using testing::ToolLog;

// The state is a reference into the shell, so the shell has to be declared before it.
struct DispatchTest : ::testing::Test {
  AppShell shell{make_event_channel().receiver, make_event_channel().sender};
  AppState& state = shell.state;
  ToolLog log;
  testing::FakeToolkit toolkit;

  // The state owns the tool, so the returned reference is good only until the tool is replaced.
  // Only the object changes: tool_kind stays as it was, which lets a test put the recorder in the
  // place of a particular kind.
  RecordingTool& install_tool() {
    auto tool = std::make_unique<RecordingTool>(log);
    RecordingTool& ref = *tool;
    state.tool = std::move(tool);
    return ref;
  }

  // The view keeps its defaults, under which screen and image points coincide in these tests.
  static CanvasPointer at(float x, float y) {
    CanvasPointer pointer;
    pointer.screen = {x, y};
    return pointer;
  }
};

// The recording tool paints a 4 by 4 square at the release point (20, 30), so pixel (21, 31) lies
// inside it. Press, drag and release together make a single history entry.
TEST_F(DispatchTest, PointerEventsReachTheActiveToolWhichRecordsHistory) {
  DocumentWindow& window = state.add_untitled_document(64, 64);
  install_tool();
  state.env.primary = {0, 0, 255, 255};

  drag_active_tool(state, at(1, 1));  // no press in progress: nothing reaches the tool
  EXPECT_EQ(log.drags, 0);
  press_active_tool(state, at(10, 12), PointerButton::Primary);
  drag_active_tool(state, at(11, 12));
  release_active_tool(state, at(20, 30));
  EXPECT_EQ(log.presses, 1);
  EXPECT_EQ(log.drags, 1);
  EXPECT_EQ(log.releases, 1);
  EXPECT_FALSE(state.pressed_button);

  ASSERT_EQ(window.history.undo().size(), 1u);
  EXPECT_EQ(window.history.undo().back().title, "Test Stroke");
  EXPECT_EQ(window.document.layers[0].content_surface().at(21, 31), (kyr_core::ColorBgra{0, 0, 255, 255}));
  // The dirty square moved both counters once and marked its tile.
  EXPECT_EQ(window.revision, 1u);
  // Each counter stands at 1 after three dispatched calls, so calls that change nothing must not
  // raise it.
  EXPECT_EQ(window.pixel_revision, 1u);
  EXPECT_EQ(window.tiles.dirty.at({0, 0}), (kyr_core::RectI{20, 30, 4, 4}));
  EXPECT_EQ(state.status, "painted");

  // Undo through the dispatcher resets the tool and brings the pixels back.
  execute_command(shell, toolkit, edit_command::Undo{});
  EXPECT_TRUE(window.history.undo().empty());
  EXPECT_EQ(window.document.layers[0].content_surface().at(21, 31), (kyr_core::ColorBgra{255, 255, 255, 255}));
  // The reset matters because a tool may still hold work based on the pixels that undo has just
  // taken back.
  EXPECT_EQ(log.resets, 1);
}

// Where the Clone Stamp clones from belongs to the image it was chosen on:
// the next image shown has no cross and nothing to clone from until one is
// chosen there, and the first image has its own again when it comes back.
TEST_F(DispatchTest, TheCloneStampsOriginBelongsToItsImage) {
  DocumentWindow& first_window = state.add_untitled_document(64, 64);
  const std::uint64_t first_id = first_window.id;
  switch_tool(state, ToolKind::CloneStamp);
  CanvasPointer origin = at(10, 12);
  // With the command modifier held, the press chooses the clone origin instead of painting.
  origin.input.command = true;
  press_active_tool(state, origin, PointerButton::Primary);
  release_active_tool(state, origin);
  ASSERT_FALSE(state.tool->overlay(first_window.document).empty());

  DocumentWindow& second = state.add_untitled_document(32, 32);
  // The per-frame logic has to run after the active image changes and before the overlay is read,
  // both here and after the tab is selected again below.
  shell.per_frame_logic(toolkit);
  EXPECT_TRUE(state.tool->overlay(second.document).empty());
  press_active_tool(state, at(5, 5), PointerButton::Primary);
  release_active_tool(state, at(5, 5));
  EXPECT_EQ(state.status, "Ctrl-click to choose where to clone from");
  // The refused stroke leaves only the hint in the status text and no history entry.
  EXPECT_TRUE(state.windows[1].history.undo().empty());

  state.select_tab(0);
  shell.per_frame_logic(toolkit);
  ASSERT_EQ(state.active_window()->id, first_id);
  const std::vector<kyr_tools::OverlayShape> cross = state.tool->overlay(state.active_window()->document);
  ASSERT_EQ(cross.size(), 2u);
  // The second shape is the upright bar of the cross, from 4 pixels above the origin (10, 12) to 4
  // below it: y 8 to 16.
  EXPECT_EQ(cross[1], (kyr_tools::OverlayShape{kyr_tools::OverlayShape::Line{{10, 8}, {10, 16}}}));
}

// Combines zoom, a quarter turn and mirroring, so that a step left out or done in the wrong order
// gives a different point.
TEST_F(DispatchTest, ReleaseMapsThePointerThroughTheView) {
  state.add_untitled_document(400, 400);
  install_tool();
  CanvasPointer pointer = at(300, 200);
  pointer.view.viewport_center = {200, 200};
  pointer.view.zoom = 2.0f;
  pointer.view.cos = 0.0f;  // a quarter turn
  pointer.view.sin = 1.0f;
  pointer.view.mirror = true;
  press_active_tool(state, pointer, PointerButton::Primary);
  // v = (100, 0): x′ = −(100·0 + 0·1) = 0, y′ = 0·0 − 1·100 = −100.
  EXPECT_FLOAT_EQ(log.last_position->x, 100.0f);
  // The turned offset is added back to the centre, (200, 200) + (0, -100) = (200, 100), and the
  // zoom of 2 halves that to (100, 50).
  EXPECT_FLOAT_EQ(log.last_position->y, 50.0f);
  EXPECT_FLOAT_EQ(canvas_tool_input(pointer).handle_radius, 3.0f);
}

// Selecting everything changes the document but no pixel, so the two counters must part: revision
// goes to 1 and pixel_revision stays at 0.
TEST_F(DispatchTest, AHistoryChangeWithoutPixelsRaisesOnlyTheRevision) {
  DocumentWindow& window = state.add_untitled_document(32, 32);
  RecordingTool& tool = install_tool();
  tool.on_commit = [](kyr_tools::ToolContext& ctx) { ctx.document.select_all(ctx.history); };
  commit_active_tool(state);
  EXPECT_EQ(window.revision, 1u);
  EXPECT_EQ(window.pixel_revision, 0u);
  // Without the callback the tool is still committed, as the count of 2 shows, but the document
  // stays the same.
  tool.on_commit = nullptr;
  commit_active_tool(state);  // nothing changed: no counter moves
  EXPECT_EQ(window.revision, 1u);
  EXPECT_EQ(log.commits, 2);
}

// With no window there is no document to hand to the tool, so both calls must return without
// reaching it.
TEST_F(DispatchTest, WithoutAWindowTheToolIsNotCommitted) {
  install_tool();
  commit_active_tool(state);
  release_active_tool(state, at(0, 0));
  EXPECT_EQ(log.commits, 0);
  EXPECT_EQ(log.releases, 0);
}

// The primary colour is deliberately not gray. After painting, the mask's three channels must be
// equal and its alpha 255; which gray results is left open.
TEST_F(DispatchTest, EditingARasterMaskKeepsItGray) {
  DocumentWindow& window = state.add_untitled_document(32, 32);
  ASSERT_TRUE(window.document.add_layer_mask(window.history, 0, kyr_doc::MaskInit::RevealAll));
  window.editing_mask = true;
  install_tool();
  state.env.primary = {10, 200, 30, 255};
  press_active_tool(state, at(4, 4), PointerButton::Primary);
  release_active_tool(state, at(4, 4));
  // Pixel (5, 5) lies inside the square painted from (4, 4).
  const kyr_core::ColorBgra painted = window.document.layers[0].mask->surface().at(5, 5);
  EXPECT_EQ(painted.r, painted.g);
  EXPECT_EQ(painted.g, painted.b);
  EXPECT_EQ(painted.a, 255);
}

// Follows the pair of current and previous kind through ordinary switches, a repeated selection
// and switches requested by a tool at its release.
TEST_F(DispatchTest, ToolSwitchesKeepThePreviousKind) {
  state.add_untitled_document(16, 16);
  install_tool();
  switch_tool(state, ToolKind::Pencil);
  EXPECT_EQ(log.commits, 1);  // the old tool committed first
  EXPECT_EQ(state.tool_kind, ToolKind::Pencil);
  EXPECT_EQ(state.previous_tool_kind, ToolKind::Paintbrush);

  // Selecting the current kind gives a fresh tool and keeps the previous kind.
  kyr_tools::Tool* before = state.tool.get();
  execute_tool_command(state, tool_command::Select{ToolKind::Pencil});
  EXPECT_NE(state.tool.get(), before);
  EXPECT_EQ(state.previous_tool_kind, ToolKind::Paintbrush);

  // A tool asking for the previous tool hands back to it, and becomes the previous one.
  switch_tool(state, ToolKind::ColorPicker);
  RecordingTool& picker = install_tool();
  // This value names no kind itself; it is resolved on release to the previous kind, here the
  // Pencil.
  picker.switch_on_release = kyr_tools::previous_tool_switch;
  press_active_tool(state, at(1, 1), PointerButton::Primary);
  release_active_tool(state, at(1, 1));
  EXPECT_EQ(state.tool_kind, ToolKind::Pencil);
  EXPECT_EQ(state.previous_tool_kind, ToolKind::ColorPicker);

  // Asking for the Color Picker by its kind is not taken for asking for the previous tool (the Pencil).
  switch_tool(state, ToolKind::Eraser);
  RecordingTool& eraser = install_tool();
  // The previous kind is the Pencil at this point, so ending on the Color Picker shows that the
  // request was taken literally.
  eraser.switch_on_release = ToolKind{ToolKind::ColorPicker};
  press_active_tool(state, at(1, 1), PointerButton::Primary);
  release_active_tool(state, at(1, 1));
  EXPECT_EQ(state.tool_kind, ToolKind::ColorPicker);
  EXPECT_EQ(state.previous_tool_kind, ToolKind::Eraser);
}

TEST_F(DispatchTest, ToolCommandsChangeTheSharedSettings) {
  state.add_untitled_document(16, 16);
  install_tool();
  // This is a copy, so later checks compare with the settings as they were before any command ran.
  const kyr_tools::Environment defaults = state.env;
  execute_command(shell, toolkit, tool_command::SwapColors{});
  EXPECT_EQ(state.env.primary, defaults.secondary);
  EXPECT_EQ(state.env.secondary, defaults.primary);
  // A colour that is surely not the default makes the effect of the reset visible.
  state.env.primary = {1, 2, 3, 4};
  execute_command(shell, toolkit, tool_command::ResetColors{});
  EXPECT_EQ(state.env.primary, (kyr_core::ColorBgra{0, 0, 0, 255}));
  EXPECT_EQ(state.env.secondary, (kyr_core::ColorBgra{255, 255, 255, 255}));
  execute_command(shell, toolkit, tool_command::ToggleAntialiasing{});
  execute_command(shell, toolkit, tool_command::ToggleAlphaBlending{});
  EXPECT_NE(state.env.antialiasing, defaults.antialiasing);
  EXPECT_NE(state.env.alpha_blending, defaults.alpha_blending);
  execute_command(shell, toolkit, tool_command::BrushLarger{});
  EXPECT_GT(state.env.pen_width, defaults.pen_width);
  execute_command(shell, toolkit, tool_command::TogglePopupPalette{});
  EXPECT_TRUE(state.popup_requested);
  execute_command(shell, toolkit, tool_command::Transform{TransformOp{TransformOp::SetAngle{4500}}});
  // The command gives the angle in hundredths of a degree: 4500 reaches the tool as 45.
  EXPECT_FLOAT_EQ(*log.transform_degrees, 45.0f);
  // A picked preset lands in the active painting tool's slot; its size is held to 1–500.
  kyr_brush::BrushPreset picked = state.builtin_brushes.back();
  picked.size = 900.0f;
  // The kind is set directly instead of through switch_tool, which would commit the tool and spoil
  // the count of zero commits at the end.
  state.tool_kind = ToolKind::Smudge;
  execute_command(shell, toolkit, tool_command::PickBrush{picked});
  // The slot receives the preset as picked, while the pen width is limited separately: 900 becomes
  // 500.
  EXPECT_EQ(state.env.brushes.smudge, picked);
  EXPECT_EQ(state.env.brushes.paint, defaults.brushes.paint);
  EXPECT_EQ(state.env.pen_width, 500.0f);
  EXPECT_EQ(log.commits, 0);  // Tool commands leave pending work alone
}

// Changes one window step by step, so each reason is checked on top of the state left by the step
// before.
TEST(PaintBlockReason, NamesWhatCannotTakePixels) {
  DocumentWindow window("Untitled", kyr_doc::Document(8, 8));
  EXPECT_EQ(paint_block_reason(window), std::nullopt);

  kyr_doc::Layer text;
  text.properties.name = "Title";
  text.content = kyr_doc::Layer::Text{{}, kyr_core::Surface(8, 8), {}, 0, false};
  window.document.insert_layer(1, std::move(text));
  // The reason concerns the active layer, so the text layer must be made active and not merely
  // inserted.
  window.active_layer = 1;
  EXPECT_EQ(paint_block_reason(window),
            "\u201cTitle\u201d is a text layer: use Layers \u203a Rasterize Layer to change its pixels");
  std::get<kyr_doc::Layer::Text>(window.document.layers[1].content).font_missing = true;
  EXPECT_EQ(paint_block_reason(window),
            "\u201cTitle\u201d uses a font that isn't installed here: rasterize it, or click it with the Text tool "
            "and an available font");

  // Its raster mask can be painted while it is being edited.
  ASSERT_TRUE(window.document.add_layer_mask(window.history, 1, kyr_doc::MaskInit::RevealAll));
  window.editing_mask = true;
  EXPECT_EQ(paint_block_reason(window), std::nullopt);
  // Mask editing is still on, so the reason must now speak of the mask, although the layer below
  // is still text with a missing font.
  window.document.layers[1].mask = kyr_doc::LayerMask::vector({}, {}, 8, 8);
  EXPECT_EQ(paint_block_reason(window),
            "This is a vector mask: use Layers \u203a Mask \u203a Rasterize Mask to paint on it");
}

}  // namespace
}  // namespace brelva
