/*
 * Plays pointer and pen frames against the canvas router and checks which calls arrive at a
 * recording tool, with their point, pressure, button and time. The fixture owns the editor state,
 * the call log and a fixed view; its step helper takes the pen samples first and then routes the
 * frame, because events are paired with samples already taken. State carries over between steps,
 * so a stroke can span several frames and a test must release or reset a held button itself. Some
 * tests use a real tool instead of the recorder, or read the cursor, the brush outline or the
 * command queue.
 */
#include "app/tools/canvas_input.hpp"

#include <gtest/gtest.h>

#include "app/commands/command_queue.hpp"
#include "app/tools/tool_dispatch.hpp"

namespace brelva {
namespace {

using kyr_core::PointF;
using kyr_tools::ToolKind;

// The defaulted comparison covers every field, so an expected call that lists only a point and a
// pressure also demands a non-secondary button and time 0.
struct Call {
  char op;  // p(ress), d(rag), r(elease), h(over), t(ick)
  PointF position;
  float pressure = 0;
  bool secondary = false;
  double time = 0;
  friend bool operator==(const Call&, const Call&) = default;
};

// Records every call with the pressure it was given.
class PenTool final : public kyr_tools::Tool {
 public:
  // The log belongs to the fixture and is held by reference, so its entries outlast a recorder
  // that a tool switch replaces.
  explicit PenTool(std::vector<Call>& calls, bool ticks = false) : calls_(calls), ticks_(ticks) {}
  void press(kyr_tools::ToolContext&, const kyr_tools::ToolInput& in) override { record('p', in); }
  void drag(kyr_tools::ToolContext&, const kyr_tools::ToolInput& in) override { record('d', in); }
  void release(kyr_tools::ToolContext&, const kyr_tools::ToolInput& in) override { record('r', in); }
  void hover(const kyr_doc::Document&, const kyr_tools::ToolInput& in) override { record('h', in); }
  // A tick has neither point nor pen state, so its dt is stored in the pressure field, where the
  // busy-tool test reads it.
  void tick(kyr_tools::ToolContext&, float dt) override { calls_.push_back({'t', {}, dt}); }
  bool wants_ticks() const override { return ticks_; }

 private:
  // The time is the pen state's own and not a clock reading, which lets tests compare it exactly.
  void record(char op, const kyr_tools::ToolInput& in) {
    calls_.push_back({op, in.position, in.pen.pressure, in.secondary, in.pen.time});
  }
  std::vector<Call>& calls_;
  bool ticks_;
};

// Shows a 200 by 200 image at zoom 2, so screen (150, 150) is image ((150 - 100) / 2, (150 - 100)
// / 2) = (25, 25).
struct RoutingTest : ::testing::Test {
  AppState state = default_editor_state();
  std::vector<Call> calls;
  ViewTransform view;  // zoom 2, image (0, 0) at screen (100, 100)

  void SetUp() override {
    state.add_untitled_document(200, 200);
    state.tool = std::make_unique<PenTool>(calls);
    view.origin = {100, 100};
    view.zoom = 2.0f;
    // The command queue is reached without the state, so a new fixture does not empty it. Draining
    // it here and in TearDown keeps leftovers out of the tests that compare the queue exactly.
    take_queued_commands();
  }
  void TearDown() override { take_queued_commands(); }

  // One frame: the samples arrive, then the pointer input is routed.
  CanvasRouting step(CanvasInput input, std::vector<PenSample> samples = {}) {
    // The pen frame is begun, then filled, and only then routed. Samples taken after the routing
    // would come too late to be paired with this frame's events.
    begin_pen_frame(state.pen);
    for (PenSample& sample : samples) take_pen_sample(state.pen, std::move(sample));
    input.hovered = true;
    // Events are routed only when there is a hover position, so one is made up if the test gave
    // none: the last event's point, or (120, 120) in a frame without events.
    if (!input.hover) input.hover = input.events.empty() ? PointF{120, 120} : input.events.back().point;
    return route_canvas_input(state, input, view);
  }
  static CanvasInput press_at(PointF p, PointerButton button = PointerButton::Primary) {
    CanvasInput in;
    in.events = {{PointerEvent::Kind::Press, button, p}};
    return in;
  }
  // The button of a move is only a filler. A move after a secondary press still reaches the tool
  // as a secondary drag, because the held button decides.
  static CanvasInput move_to(const std::vector<PointF>& moves) {
    CanvasInput in;
    for (const PointF p : moves) in.events.push_back({PointerEvent::Kind::Move, PointerButton::Primary, p});
    return in;
  }
  static CanvasInput release_at(PointF p, PointerButton button = PointerButton::Primary) {
    CanvasInput in;
    in.events = {{PointerEvent::Kind::Release, button, p}};
    return in;
  }
  // The point is in screen coordinates, like those of the pointer events, so that the two can be
  // matched by distance. The timestamp keeps its default; tests that depend on it set it
  // afterwards.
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

// Spreads one stroke over three frames without any pen sample, so every call takes the mouse
// pressure. The press at screen (110, 120) becomes image (5, 10), and the move after the release
// becomes a hover because no button is held any more.
TEST_F(RoutingTest, AMouseStrokeReachesTheToolAtTheMousePressure) {
  state.tablet.mouse_pressure = 0.5f;
  step(press_at({110, 120}));
  step(move_to({{120, 120}, {130, 140}}));
  step(release_at({140, 140}));
  step(move_to({{150, 150}}));  // no button: a hover
  EXPECT_EQ(calls, (std::vector<Call>{{'p', {5, 10}, 0.5f},
                                      {'d', {10, 10}, 0.5f},
                                      {'d', {15, 20}, 0.5f},
                                      {'r', {20, 20}, 0.5f},
                                      {'h', {25, 25}, 0.5f}}));
  EXPECT_FALSE(state.pressed_button);
  // The accepted press also put the colour it painted with at the front of the recent colours.
  EXPECT_EQ(state.recent_colors.front(), state.env.primary);
}

// The move to (120, 110) lies about 1.41 points from the sample at (121, 111) and takes its 0.6.
// The move to (140, 110) is about 19 and 20 points from the two samples, so the fallback gives it
// 0.8.
TEST_F(RoutingTest, PenSamplesArePairedWithPointerMovesNearThem) {
  step(press_at({110, 110}), {sample({110, 110}, 0.3f, PenPhase::Press)});
  // The second move has no sample within 1.5 points: the newest one is used.
  step(move_to({{120, 110}, {140, 110}}),
       {sample({121, 111}, 0.6f, PenPhase::Drag), sample({160, 110}, 0.8f, PenPhase::Drag)});
  // The release sample reports no pressure: the last contact's is used.
  step(release_at({160, 110}), {sample({160, 110}, 0.0f, PenPhase::Release)});
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FLOAT_EQ(calls[0].pressure, 0.3f);
  EXPECT_FLOAT_EQ(calls[1].pressure, 0.6f);
  EXPECT_FLOAT_EQ(calls[2].pressure, 0.8f);  // the newest sample of the frame
  EXPECT_EQ(calls[3].op, 'r');
  EXPECT_FLOAT_EQ(calls[3].pressure, 0.8f);
}

// A secondary press is held back until it is clear what it means. A release about 2.2 points away
// still counts as a click, while a move of 8 points turns it into a stroke.
TEST_F(RoutingTest, ARightClickTogglesThePaletteAndARightDragPaints) {
  step(press_at({150, 150}, PointerButton::Secondary));
  EXPECT_TRUE(state.pending_right_press);
  const CanvasRouting click = step(release_at({152, 151}, PointerButton::Secondary));
  ASSERT_TRUE(click.toggle_popup);
  // The palette opens where the button went down, not at the release point (152, 151).
  EXPECT_EQ(*click.toggle_popup, (PointF{150, 150}));
  EXPECT_TRUE(calls.empty());

  step(press_at({150, 150}, PointerButton::Secondary));
  step(move_to({{158, 150}}));
  // The held-back press is delivered late but at its own point, image (25, 25), followed by the
  // drag at (29, 25).
  EXPECT_EQ(calls, (std::vector<Call>{{'p', {25, 25}, 1.0f, true}, {'d', {29, 25}, 1.0f, true}}));
  EXPECT_EQ(state.pressed_button, PointerButton::Secondary);
  EXPECT_EQ(state.recent_colors.front(), state.env.secondary);

  // With Shift the press goes straight to the tool.
  calls.clear();
  // The right drag above was never released, so the held button is cleared by hand before the next
  // press.
  state.pressed_button.reset();
  CanvasInput shifted = press_at({150, 150}, PointerButton::Secondary);
  shifted.shift = true;
  step(shifted);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].secondary);
}

// The tool switched away from is remembered in eraser_saved_tool. The release leaves the Eraser
// active; only the next press with the tip restores the Pencil and clears the memory.
TEST_F(RoutingTest, TheEraserEndSwitchesToTheEraserUntilTheTipPressesAgain) {
  state.tool_kind = ToolKind::Pencil;
  step(press_at({110, 110}), {sample({110, 110}, 1.0f, PenPhase::Press, PenEnd::Eraser)});
  EXPECT_EQ(state.tool_kind, ToolKind::Eraser);
  EXPECT_EQ(state.eraser_saved_tool, ToolKind::Pencil);
  step(release_at({110, 110}));
  step(press_at({110, 110}), {sample({110, 110}, 1.0f, PenPhase::Press, PenEnd::Tip)});
  EXPECT_EQ(state.tool_kind, ToolKind::Pencil);
  EXPECT_FALSE(state.eraser_saved_tool);
}

// Uses the real Color Picker, since switch_tool replaces the recorder. The call log therefore
// plays no part here, and the results are read from the environment's colours.
TEST_F(RoutingTest, TheColorPickerSetsTheColoursItPicks) {
  const kyr_core::ColorBgra red{0, 0, 255, 255}, blue{255, 0, 0, 255}, green{0, 160, 0, 200};
  kyr_core::Surface* pixels = state.active_window()->document.pixel_target(0, false);
  ASSERT_NE(pixels, nullptr);
  // Columns 25, 29 and 33 of row 25 lie under screen x 150, 158 and 166 at y 150. The last colour
  // has alpha 200, so the comparison also shows that alpha is picked along with the colour.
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
  step(release_at({158, 150}));
  EXPECT_EQ(state.env.primary, blue);
  EXPECT_EQ(state.env.secondary, secondary_before);
  EXPECT_EQ(state.tool_kind, ToolKind::Pencil);

  state.env.picker_behavior = kyr_tools::PickerBehavior::NoToolSwitch;
  // The first pick ended by switching to the Pencil, so the picker has to be chosen again.
  switch_tool(state, ToolKind::ColorPicker);
  step(press_at({150, 150}, PointerButton::Secondary));
  step(move_to({{166, 150}}));
  EXPECT_EQ(state.env.secondary, green) << "the secondary button picks the secondary colour";
  EXPECT_EQ(state.env.primary, blue);
}

// The recorder stays installed while only tool_kind changes, so an empty log shows that the press
// was refused before it got to the tool. A refused press must leave no trace: no held button and
// no recent colour, just the queued question.
TEST_F(RoutingTest, ALayerThatCannotTakePaintRefusesThePress) {
  kyr_doc::Layer text;
  text.properties.name = "Title";
  text.content = kyr_doc::Layer::Text{{}, kyr_core::Surface(200, 200), {}, 0, false};
  DocumentWindow& window = *state.active_window();
  window.document.insert_layer(1, std::move(text));
  window.active_layer = 1;
  state.tool_kind = ToolKind::Paintbrush;
  EXPECT_EQ(canvas_cursor_hint(state), kyr_tools::CursorHint::NotAllowed);
  step(press_at({110, 110}));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(state.pressed_button);
  EXPECT_TRUE(state.recent_colors.empty());
  // Reading the queue also empties it, so each later check sees only the question raised by its
  // own step.
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{layer_command::AskRasterizeToPaint{ToolKind::Paintbrush}}));

  // Moving pixels asks with its own question, by a press or by the bar's transform buttons.
  state.tool_kind = ToolKind::MoveSelectedPixels;
  state.active_window()->document.select_all(state.active_window()->history);
  step(press_at({110, 110}));
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{layer_command::AskRasterizeToMove{}}));
  // This path involves no pointer press at all, yet it must raise the same question.
  execute_tool_command(state, tool_command::Transform{TransformOp{TransformOp::Quarter{true}}});
  EXPECT_EQ(take_queued_commands(), (std::vector<Command>{layer_command::AskRasterizeToMove{}}));
}

TEST_F(RoutingTest, ABusyToolTicksWhileItsButtonIsHeld) {
  state.tool = std::make_unique<PenTool>(calls, true);
  step(press_at({110, 110}));
  CanvasInput held;
  held.dt = 0.5f;
  EXPECT_TRUE(step(held).want_frame);
  // One press and one tick: the press frame adds no tick, and the held frame adds no drag.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].op, 't');
  EXPECT_FLOAT_EQ(calls[1].pressure, 0.1f);  // dt, capped
}

// Tries both ways of keeping a press from the tool: Space held with a painting tool, then the Pan
// tool without it. Hover calls are still allowed.
TEST_F(RoutingTest, ViewToolsAndSpaceKeepPressesFromTheTool) {
  CanvasInput in = press_at({110, 110});
  in.space_held = true;
  step(in);
  state.tool_kind = ToolKind::Pan;
  step(press_at({110, 110}));
  EXPECT_FALSE(state.pressed_button);
  for (const Call& call : calls) EXPECT_EQ(call.op, 'h');
}

// The events of a frame, built in order; the screen points map to image
// points (p - 100) / 2.
struct Burst {
  std::vector<PointerEvent> events;
  Burst& press(PointF p, PointerButton button = PointerButton::Primary, double time = 0) {
    events.push_back({PointerEvent::Kind::Press, button, p, time});
    return *this;
  }
  // As in move_to, the button of a move is a filler.
  Burst& move(PointF p, double time = 0) {
    events.push_back({PointerEvent::Kind::Move, PointerButton::Primary, p, time});
    return *this;
  }
  Burst& release(PointF p, PointerButton button = PointerButton::Primary, double time = 0) {
    events.push_back({PointerEvent::Kind::Release, button, p, time});
    return *this;
  }
  // Leaves hover and hovered unset; step or the test itself fills them in.
  CanvasInput input() const {
    CanvasInput in;
    in.events = events;
    return in;
  }
};

// Repeats the fixture's view by hand so that expected points don't come from the code under test.
// The points used halve to whole numbers, so exact comparison works.
PointF image_point(PointF screen) { return {(screen.x - 100) / 2, (screen.y - 100) / 2}; }

// A press, 40 moves and the release, all before one frame: each reaches the
// tool in order, at its own point and time.
TEST_F(RoutingTest, AStrokeWithinOneFrameReachesTheToolEventByEvent) {
  state.tablet.mouse_pressure = 0.5f;
  // The height alternates between 110 and 130, so a skipped, merged or reordered move changes the
  // recorded points. The last point, i = 40, is (190, 110), or image (45, 5).
  const auto zig_zag = [](int i) { return PointF{110.0f + 2.0f * static_cast<float>(i), i % 2 == 0 ? 110.0f : 130.0f}; };
  Burst burst;
  std::vector<Call> expected;
  burst.press(zig_zag(0), PointerButton::Primary, 10.0);
  expected.push_back({'p', image_point(zig_zag(0)), 0.5f, false, 10.0});
  for (int i = 1; i <= 40; ++i) {
    const double time = 10.0 + 0.008 * i;
    burst.move(zig_zag(i), time);
    expected.push_back({'d', image_point(zig_zag(i)), 0.5f, false, time});
  }
  burst.release(zig_zag(40), PointerButton::Primary, 10.4);
  expected.push_back({'r', image_point(zig_zag(40)), 0.5f, false, 10.4});
  step(burst.input());
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(state.pressed_button);
}

// Each event of a frame takes its own pen sample: the press the press
// sample, each move the sample at its point, the release the release sample
// (which carries the last contact's pressure).
TEST_F(RoutingTest, EachEventOfAFrameTakesItsOwnPenSample) {
  // The pointer events all carry time 0 here, so the times checked at the end, 0 to 4, can only
  // have come from the paired samples.
  std::vector<PenSample> samples = {sample({110, 110}, 0.2f, PenPhase::Press)};
  Burst burst;
  burst.press({110, 110});
  for (int i = 1; i <= 3; ++i) {
    const PointF p{110.0f + 10.0f * static_cast<float>(i), 110.0f};
    samples.push_back(sample(p, 0.2f + 0.2f * static_cast<float>(i), PenPhase::Drag));
    samples.back().timestamp = i;
    burst.move(p);
  }
  samples.push_back(sample({140, 110}, 0.0f, PenPhase::Release));
  // The last drag and the release share the point (140, 110), so distance can't tell them apart;
  // time 4 shows that the release took its own sample.
  samples.back().timestamp = 4;
  burst.release({140, 110});
  step(burst.input(), samples);
  ASSERT_EQ(calls.size(), 5u);
  const float pressures[] = {0.2f, 0.4f, 0.6f, 0.8f, 0.8f};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_FLOAT_EQ(calls[i].pressure, pressures[i]) << i;
    EXPECT_EQ(calls[i].time, static_cast<double>(i)) << i;
  }
}

TEST_F(RoutingTest, GesturesWithinOneFrameKeepTheirMeaning) {
  using B = PointerButton;
  // Each case is one whole frame, described by the letters of the calls it should cause. In the
  // right drag both moves arrive as drags, although the first came while the press was still held
  // back.
  struct Case {
    const char* what;
    Burst burst;
    bool hovered;
    // The tool's calls, one letter each; 's' marks a secondary press.
    std::string calls;
    bool toggles_palette;
  };
  const Case cases[] = {
      {"two strokes", Burst().press({110, 110}).move({120, 110}).release({120, 110}).press({150, 150}).move({160, 160}).release({160, 160}), true, "pdrpdr", false},
      {"a right click", Burst().press({150, 150}, B::Secondary).move({152, 151}).release({152, 151}, B::Secondary), true, "", true},
      {"a right drag", Burst().press({150, 150}, B::Secondary).move({152, 151}).move({170, 150}).release({170, 150}, B::Secondary), true, "sddr", false},
      {"a stroke pressed off the canvas", Burst().press({110, 110}).move({150, 150}).release({150, 150}), false, "", false},
      {"a release, then a new stroke", Burst().move({112, 110}).release({112, 110}).press({150, 150}).move({160, 150}), true, "drpd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears everything an earlier case could leave behind, since a case may end with its button
    // still down.
    calls.clear();
    state.pressed_button.reset();
    state.pending_right_press.reset();
    // A burst that starts with a move needs a button already held, so an extra frame presses it
    // first; the log is then cleared again to leave that press out.
    if (c.burst.events.front().kind == PointerEvent::Kind::Move) step(press_at({110, 110}));
    calls.clear();
    // Repeats the work of step by hand, because step forces hovered to true and one case needs it
    // false.
    begin_pen_frame(state.pen);
    CanvasInput input = c.burst.input();
    input.hovered = c.hovered;
    input.hover = input.events.back().point;
    const CanvasRouting routing = route_canvas_input(state, input, view);
    std::string ops;
    // The && binds tighter than the ?:, so only a secondary press becomes 's'; secondary drags and
    // releases keep their letters.
    for (const Call& call : calls) ops += call.op == 'p' && call.secondary ? 's' : call.op;
    EXPECT_EQ(ops, c.calls);
    EXPECT_EQ(routing.toggle_popup.has_value(), c.toggles_palette);
  }
}

}  // namespace
}  // namespace brelva

namespace brelva {
namespace {

// The curve from (0, 0) to (1, 1) makes the size follow the pressure directly: 40 × 0.5 = 20. At
// pressure 0 the 5 % floor gives 40 × 0.05 = 2.
TEST_F(RoutingTest, ThePressureSizeDynamicShrinksTheBrushOutlineWhileHeld) {
  state.tool_kind = ToolKind::Paintbrush;
  state.env.pen_width = 40.0f;
  kyr_brush::BrushPreset& preset = state.env.brushes.slot(0);
  preset.dynamics = {{kyr_brush::Output::Size, {}, {{0, 0}, {1, 1}}}};
  EXPECT_EQ(brush_outline_diameter(state, 0), 40.0f);  // no button held
  step(press_at({110, 110}), {sample({110, 110}, 0.5f, PenPhase::Press)});
  EXPECT_NEAR(brush_outline_diameter(state, 0), 20.0f, 0.5f);
  step(CanvasInput{}, {sample({110, 110}, 0.0f, PenPhase::Drag)});
  EXPECT_FLOAT_EQ(brush_outline_diameter(state, 0), 2.0f);  // never below 5 %
  state.tool_kind = ToolKind::Pencil;
  // The button is still held at pressure 0, but the Pencil has no brush slot whose dynamics could
  // apply, so the full pen width is shown.
  EXPECT_EQ(brush_outline_diameter(state, 0), 40.0f);
  EXPECT_FALSE(brush_outline_slot(ToolKind::Pencil));
}

}  // namespace
}  // namespace brelva
