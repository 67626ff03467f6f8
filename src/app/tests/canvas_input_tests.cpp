/*
 * Plays pointer and pen input frame by frame through route_canvas_input, then checks what reached
 * the tool and what changed in the editor state. Each call of RoutingTest::step is one frame, and
 * PenTool logs the resulting tool calls into the fixture's `calls`. The pressed button, the pen
 * and the current tool carry over between steps, so the order of steps matters within a test.
 * Positions go in as screen points and come out as image points: subtract 100, then halve.
 */
#include "app/canvas_input.hpp"

#include <gtest/gtest.h>

#include "app/command_queue.hpp"
#include "app/tool_dispatch.hpp"

namespace brelva {
namespace {

using kyr_core::PointF;
using kyr_tools::ToolKind;

struct Call {
  char op;  // p(ress), d(rag), r(elease), h(over), t(ick)
  PointF position;
  float pressure = 0;
  bool secondary = false;
  friend bool operator==(const Call&, const Call&) = default;
};

// Records every call with the pressure it was given.
class PenTool final : public kyr_tools::Tool {
 public:
  explicit PenTool(std::vector<Call>& calls, bool ticks = false) : calls_(calls), ticks_(ticks) {}
  void press(kyr_tools::ToolContext&, const kyr_tools::ToolInput& in) override { record('p', in); }
  void drag(kyr_tools::ToolContext&, const kyr_tools::ToolInput& in) override { record('d', in); }
  void release(kyr_tools::ToolContext&, const kyr_tools::ToolInput& in) override { record('r', in); }
  void hover(const kyr_doc::Document&, const kyr_tools::ToolInput& in) override { record('h', in); }
  // A tick has no position or pressure of its own, so its time step is stored in the pressure
  // field.
  void tick(kyr_tools::ToolContext&, float dt) override { calls_.push_back({'t', {}, dt}); }
  bool wants_ticks() const override { return ticks_; }

 private:
  void record(char op, const kyr_tools::ToolInput& in) {
    calls_.push_back({op, in.position, in.pen.pressure, in.secondary});
  }
  // A reference, so the test can still read the log after the state has taken ownership of the
  // tool.
  std::vector<Call>& calls_;
  bool ticks_;
};

struct RoutingTest : ::testing::Test {
  AppState state = default_editor_state();
  std::vector<Call> calls;
  ViewTransform view;  // zoom 2, image (0, 0) at screen (100, 100)

  void SetUp() override {
    state.add_untitled_document(200, 200);
    state.tool = std::make_unique<PenTool>(calls);
    view.origin = {100, 100};
    view.zoom = 2.0f;
    // The command queue is not part of `state`, so it is emptied before and after each test to
    // keep commands from leaking into the next one.
    take_queued_commands();
  }
  void TearDown() override { take_queued_commands(); }

  // One frame: the samples arrive, then the pointer input is routed.
  CanvasRouting step(CanvasInput input, std::vector<PenSample> samples = {}) {
    begin_pen_frame(state.pen);
    for (PenSample& sample : samples) take_pen_sample(state.pen, std::move(sample));
    input.hovered = true;
    // A frame without a hover takes its last move, or else (120, 120), which is image (10, 10).
    // Tests where the release position matters set the hover themselves.
    if (!input.hover) input.hover = input.moves.empty() ? PointF{120, 120} : input.moves.back();
    return route_canvas_input(state, input, view);
  }
  static CanvasInput press_at(PointF p, PointerButton button = PointerButton::Primary) {
    CanvasInput in;
    in.hover = p;
    in.press = button;
    return in;
  }
  static CanvasInput move_to(std::vector<PointF> moves) {
    CanvasInput in;
    in.moves = std::move(moves);
    return in;
  }
  static PenSample sample(PointF at, float pressure, PenPhase phase, PenEnd end = PenEnd::Tip) {
    PenSample s;
    s.x = at.x;
    s.y = at.y;
    s.pressure = pressure;
    s.phase = phase;
    s.end = end;
    return s;
  }
};

TEST_F(RoutingTest, AMouseStrokeReachesTheToolAtTheMousePressure) {
  state.tablet.mouse_pressure = 0.5f;
  step(press_at({110, 120}));
  step(move_to({{120, 120}, {130, 140}}));
  CanvasInput up;
  up.hover = PointF{140, 140};
  up.primary_released = true;
  step(up);
  step(move_to({{150, 150}}));  // no button: a hover
  // Two moves in one frame give two drags, so no point of the stroke is lost. The press at (110,
  // 120) becomes image (5, 10), and the release at (140, 140) becomes (20, 20).
  EXPECT_EQ(calls, (std::vector<Call>{{'p', {5, 10}, 0.5f},
                                      {'d', {10, 10}, 0.5f},
                                      {'d', {15, 20}, 0.5f},
                                      {'r', {20, 20}, 0.5f},
                                      {'h', {25, 25}, 0.5f}}));
  EXPECT_FALSE(state.pressed_button);
  // A stroke with the primary button puts the primary colour at the front of the recent ones.
  EXPECT_EQ(state.recent_colors.front(), state.env.primary);
}

// The sample at (121, 111) lies about 1.41 points from the move to (120, 110), so the two are
// paired. The one at (160, 110) is 20 points from the move to (140, 110) and serves it only as the
// newest.
TEST_F(RoutingTest, PenSamplesArePairedWithPointerMovesNearThem) {
  step(press_at({110, 110}), {sample({110, 110}, 0.3f, PenPhase::Press)});
  // The second move has no sample within 1.5 points: the newest one is used.
  step(move_to({{120, 110}, {140, 110}}),
       {sample({121, 111}, 0.6f, PenPhase::Drag), sample({160, 110}, 0.8f, PenPhase::Drag)});
  // The release sample reports no pressure: the last contact's is used.
  CanvasInput up;
  up.primary_released = true;
  step(up, {sample({160, 110}, 0.0f, PenPhase::Release)});
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FLOAT_EQ(calls[0].pressure, 0.3f);
  EXPECT_FLOAT_EQ(calls[1].pressure, 0.6f);
  EXPECT_FLOAT_EQ(calls[2].pressure, 0.8f);  // the newest sample of the frame
  EXPECT_EQ(calls[3].op, 'r');
  EXPECT_FLOAT_EQ(calls[3].pressure, 0.8f);
}

// A right press is held back until it proves to be a click or a drag. Released about 2.2 points
// away it is still a click, and the palette is toggled at the press point, not the release point.
// A move of 8 points makes it a drag.
TEST_F(RoutingTest, ARightClickTogglesThePaletteAndARightDragPaints) {
  step(press_at({150, 150}, PointerButton::Secondary));
  EXPECT_TRUE(state.pending_right_press);
  CanvasInput up;
  up.hover = PointF{152, 151};
  up.secondary_released = true;
  const CanvasRouting click = step(up);
  ASSERT_TRUE(click.toggle_popup);
  EXPECT_EQ(*click.toggle_popup, (PointF{150, 150}));
  EXPECT_TRUE(calls.empty());

  step(press_at({150, 150}, PointerButton::Secondary));
  step(move_to({{158, 150}}));
  // The held press reaches the tool late but at its own place, (150, 150) or image (25, 25),
  // followed by the drag that set it off.
  EXPECT_EQ(calls, (std::vector<Call>{{'p', {25, 25}, 1.0f, true}, {'d', {29, 25}, 1.0f, true}}));
  EXPECT_EQ(state.pressed_button, PointerButton::Secondary);
  EXPECT_EQ(state.recent_colors.front(), state.env.secondary);

  // With Shift the press goes straight to the tool.
  calls.clear();
  // The drag above was never released, so its button is cleared by hand before the next press.
  state.pressed_button.reset();
  CanvasInput shifted = press_at({150, 150}, PointerButton::Secondary);
  shifted.shift = true;
  step(shifted);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].secondary);
}

// The tool in use before the eraser end came down is kept in eraser_saved_tool; a press with the
// tip brings it back and empties the field.
TEST_F(RoutingTest, TheEraserEndSwitchesToTheEraserUntilTheTipPressesAgain) {
  state.tool_kind = ToolKind::Pencil;
  step(press_at({110, 110}), {sample({110, 110}, 1.0f, PenPhase::Press, PenEnd::Eraser)});
  EXPECT_EQ(state.tool_kind, ToolKind::Eraser);
  EXPECT_EQ(state.eraser_saved_tool, ToolKind::Pencil);
  CanvasInput up;
  up.primary_released = true;
  step(up);
  step(press_at({110, 110}), {sample({110, 110}, 1.0f, PenPhase::Press, PenEnd::Tip)});
  EXPECT_EQ(state.tool_kind, ToolKind::Pencil);
  EXPECT_FALSE(state.eraser_saved_tool);
}

TEST_F(RoutingTest, TheColorPickerSetsTheColoursItPicks) {
  // The channels are in the order blue, green, red, alpha, so {0, 0, 255, 255} is red.
  const kyr_core::ColorBgra red{0, 0, 255, 255}, blue{255, 0, 0, 255}, green{0, 160, 0, 200};
  kyr_core::Surface* pixels = state.active_window()->document.pixel_target(0, false);
  ASSERT_NE(pixels, nullptr);
  // These pixels lie under the screen points used below: at y 150, x of 150, 158 and 166 fall on
  // columns 25, 29 and 33 of row 25.
  pixels->row_mut(25)[25] = red;
  pixels->row_mut(25)[29] = blue;
  pixels->row_mut(25)[33] = green;
  state.env.picker_behavior = kyr_tools::PickerBehavior::SwitchToPencil;
  switch_tool(state, ToolKind::ColorPicker);
  const kyr_core::ColorBgra secondary_before = state.env.secondary;

  step(press_at({150, 150}));
  EXPECT_EQ(state.env.primary, red);
  step(move_to({{158, 150}}));
  EXPECT_EQ(state.env.primary, blue) << "the pick follows a drag";
  EXPECT_EQ(state.tool_kind, ToolKind::ColorPicker) << "the switch waits for the release";
  CanvasInput up;
  // Without this hover the release would fall on the default (120, 120), away from the blue pixel.
  up.hover = PointF{158, 150};
  up.primary_released = true;
  step(up);
  EXPECT_EQ(state.env.primary, blue);
  EXPECT_EQ(state.env.secondary, secondary_before);
  EXPECT_EQ(state.tool_kind, ToolKind::Pencil);

  // With no switch after a pick, the picker stays in hand for the right drag that follows.
  state.env.picker_behavior = kyr_tools::PickerBehavior::NoToolSwitch;
  switch_tool(state, ToolKind::ColorPicker);
  step(press_at({150, 150}, PointerButton::Secondary));
  step(move_to({{166, 150}}));
  EXPECT_EQ(state.env.secondary, green) << "the secondary button picks the secondary colour";
  EXPECT_EQ(state.env.primary, blue);
}

TEST_F(RoutingTest, ALayerThatCannotTakePaintRefusesThePress) {
  kyr_doc::Layer text;
  text.properties.name = "Title";
  text.content = kyr_doc::Layer::Text{{}, kyr_core::Surface(200, 200), {}, 0, false};
  DocumentWindow& window = *state.active_window();
  // The text layer goes in at index 1 and is made active, so the press is aimed at it and not at
  // the paintable layer 0.
  window.document.insert_layer(1, std::move(text));
  window.active_layer = 1;
  state.tool_kind = ToolKind::Paintbrush;
  EXPECT_EQ(canvas_cursor_hint(state), kyr_tools::CursorHint::NotAllowed);
  step(press_at({110, 110}));
  // A refused press leaves no trace of a stroke: no tool call, no held button and no recent
  // colour, just one notice that names the layer.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(state.pressed_button);
  EXPECT_TRUE(state.recent_colors.empty());
  ASSERT_EQ(state.notices.size(), 1u);
  EXPECT_NE(state.notices[0].find("Title"), std::string::npos);

  // Moving pixels asks to rasterize instead.
  state.tool_kind = ToolKind::MoveSelectedPixels;
  state.active_window()->document.select_all(state.active_window()->history);
  step(press_at({110, 110}));
  // Nothing has been taken from the queue since SetUp, so this also shows that the refused paint
  // press queued no command.
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{layer_command::AskRasterizeToMove{}}));
}

TEST_F(RoutingTest, ABusyToolTicksWhileItsButtonIsHeld) {
  state.tool = std::make_unique<PenTool>(calls, true);
  step(press_at({110, 110}));
  // This frame has neither press nor moves; the button is still held from the step before. The two
  // calls counted below are that press and the tick, so a still pointer adds no drag.
  CanvasInput held;
  held.dt = 0.5f;
  EXPECT_TRUE(step(held).want_frame);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].op, 't');
  EXPECT_FLOAT_EQ(calls[1].pressure, 0.1f);  // dt, capped
}

// Hovers may still reach the tool, so the log is checked for their kind and not for being empty.
TEST_F(RoutingTest, ViewToolsAndSpaceKeepPressesFromTheTool) {
  CanvasInput in = press_at({110, 110});
  in.space_held = true;
  step(in);
  state.tool_kind = ToolKind::Pan;
  step(press_at({110, 110}));
  EXPECT_FALSE(state.pressed_button);
  for (const Call& call : calls) EXPECT_EQ(call.op, 'h');
}

}  // namespace
}  // namespace brelva

namespace brelva {
namespace {

// The size curve is a straight line from 0 to 1, so half pressure halves the outline from 40 to
// 20. At zero pressure the floor of 5 percent holds it at 2.
TEST_F(RoutingTest, ThePressureSizeDynamicShrinksTheBrushOutlineWhileHeld) {
  state.tool_kind = ToolKind::Paintbrush;
  state.env.pen_width = 40.0f;
  kyr_brush::BrushPreset& preset = state.env.brushes.slot(0);
  preset.dynamics = {{kyr_brush::Output::Size, {}, {{0, 0}, {1, 1}}}};
  EXPECT_EQ(brush_outline_diameter(state, 0), 40.0f);  // no button held
  step(press_at({110, 110}), {sample({110, 110}, 0.5f, PenPhase::Press)});
  EXPECT_NEAR(brush_outline_diameter(state, 0), 20.0f, 0.5f);
  // The pressure changes through a pen sample alone, without a pointer move.
  step(CanvasInput{}, {sample({110, 110}, 0.0f, PenPhase::Drag)});
  EXPECT_FLOAT_EQ(brush_outline_diameter(state, 0), 2.0f);  // never below 5 %
  // The pencil has no brush slot, so its outline keeps the full width even with the button held.
  state.tool_kind = ToolKind::Pencil;
  EXPECT_EQ(brush_outline_diameter(state, 0), 40.0f);
  EXPECT_FALSE(brush_outline_slot(ToolKind::Pencil));
}

}  // namespace
}  // namespace brelva
