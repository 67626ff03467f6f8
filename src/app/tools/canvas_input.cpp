/*
 * Turns one frame of pointer events over the canvas into calls on the active tool. An EventRouter
 * lives for a single call and walks the events in order; what must last between frames, such as
 * the pressed button, a held right press and the count of used pen samples, lives in AppState.
 * Each event is paired with a pen sample where one fits, converted to image coordinates and handed
 * to the tool through apply_tool_outcome. Presses first pass checks that may refuse them, and a
 * refused press leaves no button marked as pressed, so its moves and release do nothing.
 */
#include "app/tools/canvas_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "app/commands/command_queue.hpp"
#include "app/core/shell_utils.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

using kyr_core::PointF;
using kyr_tools::ToolKind;

namespace {

constexpr std::string_view pen_log = "pen";
// A right press that moves further than this is a drag, not a palette click.
constexpr float right_click_slop = 5.0f;
// A pointer position and a pen sample this close describe the same event.
constexpr float sample_match_distance = 1.5f;

kyr_tools::PointerKind kind_of(const PenSample& sample) {
  switch (sample.end) {
    case PenEnd::Absent:
      return kyr_tools::PointerKind::Mouse;
    case PenEnd::Tip:
      return kyr_tools::PointerKind::Pen;
    case PenEnd::Eraser:
      return kyr_tools::PointerKind::Eraser;
  }
  return kyr_tools::PointerKind::Mouse;
}

float distance(PointF a, PointF b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The kinds that paint_block_reason can stop. A kind that falls to the default is never refused by
// press_blocked, so a new tool that changes pixels has to be listed here.
bool is_paint_kind(ToolKind kind) {
  switch (kind) {
    case ToolKind::MoveSelectedPixels:
    case ToolKind::PaintBucket:
    case ToolKind::Gradient:
    case ToolKind::Paintbrush:
    case ToolKind::Eraser:
    case ToolKind::Pencil:
    case ToolKind::CloneStamp:
    case ToolKind::Recolor:
    case ToolKind::Smudge:
    case ToolKind::LineCurve:
    case ToolKind::Rectangle:
    case ToolKind::RoundedRectangle:
    case ToolKind::Ellipse:
    case ToolKind::FreeformShape:
      return true;
    default:
      return false;
  }
}

bool is_shape_kind(ToolKind kind) {
  return kind == ToolKind::LineCurve || kind == ToolKind::Rectangle || kind == ToolKind::RoundedRectangle ||
         kind == ToolKind::Ellipse || kind == ToolKind::FreeformShape;
}

// A press of these kinds enters the button's colour in the recent colours; moving pixels and
// erasing are left out.
bool records_colour(ToolKind kind) {
  return is_paint_kind(kind) && kind != ToolKind::MoveSelectedPixels && kind != ToolKind::Eraser;
}

// Whether a press of the active tool would be refused on the active layer.
bool press_blocked(const AppState& state) {
  const DocumentWindow* window = state.active_window();
  const ToolKind kind = state.tool_kind;
  if (!window || !is_paint_kind(kind)) return false;
  // With vector shapes on, the shape tools skip the paint check altogether.
  if (is_shape_kind(kind) && state.env.vector_shapes) return false;
  // Without a selection the tool moves a parametric layer whole.
  if (kind == ToolKind::MoveSelectedPixels && !window->has_selection() && window->is_parametric() &&
      !(window->editing_mask && window->has_mask()))
    return false;
  return paint_block_reason(*window).has_value();
}

void switch_for_pen_end(AppState& state, const kyr_tools::PenState& pen) {
  // With the setting off, a tool saved earlier is neither restored nor forgotten.
  if (!state.tablet.eraser_switches_tool) return;
  if (pen.device == kyr_tools::PointerKind::Eraser) {
    // Returning early keeps the tool saved by an earlier press with the eraser end; saving here
    // would overwrite it with the Eraser itself.
    if (state.tool_kind == ToolKind::Eraser) return;
    kyr_core::log_debug(pen_log, "eraser end: switching to the Eraser");
    state.eraser_saved_tool = state.tool_kind;
    switch_tool(state, ToolKind::Eraser);
    return;
  }
  // The saved tool is cleared even when it is not used. If the user has picked another tool since,
  // that choice stays and no later press can bring the old one back.
  const std::optional<ToolKind> back = std::exchange(state.eraser_saved_tool, std::nullopt);
  if (back && state.tool_kind == ToolKind::Eraser) switch_tool(state, *back);
}

kyr_tools::ToolInput tool_input(const CanvasInput& frame, const ViewTransform& view, PointF screen,
                                const kyr_tools::PenState& pen, PointerButton button) {
  kyr_tools::ToolInput input;
  input.pen = pen;
  input.position = view_screen_to_image(view, screen);
  // Dividing by the zoom keeps the handles the same size on screen: at zoom 2 the radius is 3
  // image pixels, at zoom 0.5 it is 12.
  input.handle_radius = 6.0f / view.zoom;
  input.secondary = button == PointerButton::Secondary;
  input.shift = frame.shift;
  input.command = frame.command;
  input.alt = frame.alt;
  return input;
}

struct DragSample {
  PointF screen;
  kyr_tools::PenState pen;
};

// Each move paired with the first unconsumed pen sample near it; a move
// without one takes the newest sample, or the mouse's pressure, at its own time.
std::vector<DragSample> drag_samples(AppState& state, std::span<const PointerEvent> moves) {
  std::vector<DragSample> out;
  PenState& pen = state.pen;
  for (const PointerEvent& move : moves) {
    std::optional<kyr_tools::PenState> paired;
    for (std::size_t i = pen.samples_consumed; i < pen.pen_samples.size(); ++i)
      if (distance({pen.pen_samples[i].x, pen.pen_samples[i].y}, move.point) <= sample_match_distance) {
        paired = sample_pen_state(state, pen.pen_samples[i]);
        // Samples before the match are given up too, so pairing only moves forward: a match at
        // index 3 makes the next move search from index 4. A move without a match uses up nothing.
        pen.samples_consumed = i + 1;
        break;
      }
    out.push_back({move.point, paired ? *paired : effective_pen_state(state, move.time)});
  }
  return out;
}

// The first unconsumed pen sample of the phase, taken with those before it.
std::optional<kyr_tools::PenState> take_phase_sample(AppState& state, PenPhase phase) {
  PenState& pen = state.pen;
  for (std::size_t i = pen.samples_consumed; i < pen.pen_samples.size(); ++i)
    if (pen.pen_samples[i].phase == phase) {
      // Skipping the earlier samples keeps later moves from pairing with contact data older than
      // this press or release. When no sample has the phase, the counter stays where it was.
      pen.samples_consumed = i + 1;
      return sample_pen_state(state, pen.pen_samples[i]);
    }
  return std::nullopt;
}

void drag_batch(AppState& state, const CanvasInput& frame, const ViewTransform& view,
                const std::vector<DragSample>& drags, PointerButton button) {
  if (drags.empty() || !state.active_window()) return;
  // The whole batch runs inside one call, so its outcome is applied once and not for each sample.
  apply_tool_outcome(state, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    for (const DragSample& drag : drags) tool.drag(context, tool_input(frame, view, drag.screen, drag.pen, button));
  });
}

// The frame's events routed one by one, and what the frame asks afterwards.
class EventRouter {
 public:
  // Whether a tick is due is decided from the state before any event is routed, so a tool pressed
  // during this frame gets its first tick in the next one. The frame and the view are kept by
  // reference and must outlive the router.
  EventRouter(AppState& state, const CanvasInput& frame, const ViewTransform& view)
      : state_(state), frame_(frame), view_(view), tick_due_(state.pressed_button.has_value()) {
    // Read once per frame. It only stops new presses: a stroke already under way still gets its
    // moves and its release when space or the middle button goes down.
    const ToolKind kind = state.tool_kind;
    view_tool_ = kind == ToolKind::Zoom || kind == ToolKind::Pan || frame.space_held || frame.middle_held;
  }

  CanvasRouting run() {
    std::span<const PointerEvent> events = frame_.events;
    while (!events.empty()) {
      const PointerEvent& event = events.front();
      if (event.kind == PointerEvent::Kind::Move) {
        // A run of moves reaches the tool in one batch.
        const auto end = std::ranges::find_if(
            events, [](const PointerEvent& e) { return e.kind != PointerEvent::Kind::Move; });
        // The run ends at the first press or release, or at the end of the events: Press, Move,
        // Move, Release gives one batch of two.
        const auto count = static_cast<std::size_t>(end - events.begin());
        moves(events.first(count));
        events = events.subspan(count);
        continue;
      }
      if (event.kind == PointerEvent::Kind::Press)
        press(event);
      else
        release(event);
      events = events.subspan(1);
    }
    // Covers the frames in which no release has ticked the tool already; the flag keeps this from
    // being a second tick.
    tick();
    // The tool hears of hovering only when nothing is held and the frame had no press or release,
    // so a click that begins and ends within one frame does not also hover.
    const bool buttons = std::ranges::any_of(
        frame_.events, [](const PointerEvent& e) { return e.kind != PointerEvent::Kind::Move; });
    if (!buttons && !state_.pressed_button && !state_.pending_right_press && frame_.hovered && state_.active_window())
      state_.tool->hover(state_.active_window()->document,
                         tool_input(frame_, view_, *frame_.hover, effective_pen_state(state_, frame_.time),
                                    PointerButton::Primary));
    return out_;
  }

 private:
  void press(const PointerEvent& event) {
    // While one button is held or waiting, a second one is ignored. This comes before any sample
    // is taken, so an ignored press uses none up.
    if (state_.pressed_button || state_.pending_right_press || !frame_.hovered || view_tool_) return;
    const std::optional<kyr_tools::PenState> sampled = take_phase_sample(state_, PenPhase::Press);
    const kyr_tools::PenState pen = sampled ? *sampled : effective_pen_state(state_, event.time);
    // The press is held back because it may still become a click or a stroke: a release makes it a
    // click, a long enough move a stroke. Holding shift skips the wait and presses the tool at
    // once.
    if (event.button == PointerButton::Secondary && state_.popup.on_right_click && !frame_.shift) {
      state_.pending_right_press = PendingRightPress{pen, event.point};
      return;
    }
    kyr_core::log_debug(pen_log, fmt::format("press {} at ({:.1f}, {:.1f}) with pressure {:.3}, tool {}",
                                             event.button == PointerButton::Primary ? "Primary" : "Secondary",
                                             event.point.x, event.point.y, pen.pressure,
                                             ToolKind::display_name(state_.tool_kind)));
    begin_tool_press(state_, event.button, tool_input(frame_, view_, event.point, pen, event.button));
  }

  // A held right press becomes a stroke once a move leaves its slop.
  void moves(std::span<const PointerEvent> run) {
    if (const std::optional<PendingRightPress> held = state_.pending_right_press) {
      // The distance is measured from the press point and not added up along the path, and exactly
      // 5 still counts as a click. Until a move goes beyond that, the press stays pending.
      if (std::ranges::none_of(run, [&](const PointerEvent& move) {
            return distance(move.point, held->point) > right_click_slop;
          }))
        return;
      // Cleared before the attempt, so a refused press is not tried again on the next move.
      state_.pending_right_press.reset();
      // The stroke starts where the button went down, with the pen state of that moment, not where
      // the slop was left.
      const kyr_tools::ToolInput input = tool_input(frame_, view_, held->point, held->pen, PointerButton::Secondary);
      if (!begin_tool_press(state_, PointerButton::Secondary, input)) return;
    }
    // After a held press has just begun, the whole run is dragged, including its moves inside the
    // slop. Moves from earlier runs that stayed within the slop are not replayed.
    if (state_.pressed_button) drag_batch(state_, frame_, view_, drag_samples(state_, run), *state_.pressed_button);
  }

  void release(const PointerEvent& event) {
    if (state_.pending_right_press && event.button == PointerButton::Secondary) {
      // The palette gets the press point, not the release point, which may lie a few points away.
      out_.toggle_popup = state_.pending_right_press->point;
      state_.pending_right_press.reset();
      return;
    }
    // An empty optional equals no button, so this also drops the release of a press that was
    // refused or never reached the tool.
    if (state_.pressed_button != event.button) return;
    // The tick needs the button still marked as pressed, so it has to come before the reset below.
    tick();
    // The release sample carries the last contact's pressure and tilt; without
    // one a recent press or drag sample gives them.
    std::optional<kyr_tools::PenState> pen = take_phase_sample(state_, PenPhase::Release);
    if (!pen) {
      const PenState& samples = state_.pen;
      if (samples.stroke_sample && samples.frame_counter - samples.stroke_sample->second < 4)
        pen = sample_pen_state(state_, samples.stroke_sample->first);
      else
        pen = effective_pen_state(state_, event.time);
    }
    kyr_core::log_debug(pen_log, fmt::format("release {}, pen pressure {:.3}",
                                             event.button == PointerButton::Primary ? "Primary" : "Secondary",
                                             pen->pressure));
    // Cleared before the tool runs, so whatever handles the outcome of the release already sees no
    // button held.
    state_.pressed_button.reset();
    const kyr_tools::ToolInput input = tool_input(frame_, view_, event.point, *pen, event.button);
    apply_tool_outcome(state_,
                       [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) { tool.release(context, input); });
  }

  // A tool held since before the frame ticks once in it, before a release ends it.
  void tick() {
    // The exchange stands first so that the flag is spent whatever the other conditions say; that
    // limits the tool to one tick per frame.
    if (!std::exchange(tick_due_, false) || !state_.pressed_button || !state_.tool->wants_ticks() ||
        !state_.active_window())
      return;
    apply_tool_outcome(state_, [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
      // The step is capped, so after a stall of half a second the tool advances by 0.1 and does
      // not leap ahead.
      tool.tick(context, std::min(frame_.dt, 0.1f));
    });
    // A held tool has to keep ticking while the pointer rests, when no input would bring the next
    // frame.
    out_.want_frame = true;
  }

  AppState& state_;
  const CanvasInput& frame_;
  const ViewTransform& view_;
  bool tick_due_;
  bool view_tool_ = false;
  CanvasRouting out_;
};

}  // namespace

kyr_tools::PenState sample_pen_state(const AppState& state, const PenSample& sample) {
  kyr_tools::PenState pen;
  pen.device = kind_of(sample);
  pen.time = sample.timestamp;
  pen.twist = sample.rotation;
  if (sample.tilt) pen.tilt = kyr_tools::Tilt{sample.tilt->first, sample.tilt->second};
  // A mouse sample's own pressure is ignored: the configured value is used as it is and does not
  // pass through the pressure curve.
  if (pen.device == kyr_tools::PointerKind::Mouse) {
    pen.pressure = std::clamp(state.tablet.mouse_pressure, 0.0f, 1.0f);
    return pen;
  }
  const float raw = std::clamp(sample.pressure, 0.0f, 1.0f);
  pen.pressure = kyr_core::curve_lut_sample(state.pressure_table.samples, raw);
  if (pen.pressure != raw)
    kyr_core::log_trace(pen_log, fmt::format("pressure {:.3} -> {:.3} after the curve", raw, pen.pressure));
  return pen;
}

kyr_tools::PenState effective_pen_state(const AppState& state, double now) {
  const PenState& pen = state.pen;
  // A pen sample counts as current for three more frames: one stamped at frame 10 is used up to
  // frame 13. From frame 14 on, the configured mouse pressure takes over.
  if (pen.last_sample && pen.frame_counter - pen.last_sample->second <= 3)
    return sample_pen_state(state, pen.last_sample->first);
  kyr_tools::PenState neutral;
  neutral.time = now;
  neutral.pressure = std::clamp(state.tablet.mouse_pressure, 0.0f, 1.0f);
  return neutral;
}

// Returns true when the press must not go ahead. The question is only queued here, so the caller
// has to stop by itself.
bool ask_rasterize_for_tool(AppState& state) {
  if (!press_blocked(state)) return false;
  // A question that waits for an answer: a passing notice was easy to miss
  // while the eyes follow the stroke.
  if (state.tool_kind == ToolKind::MoveSelectedPixels)
    queue_command(layer_command::AskRasterizeToMove{});
  else
    queue_command(layer_command::AskRasterizeToPaint{state.tool_kind});
  return true;
}

bool begin_tool_press(AppState& state, PointerButton button, const kyr_tools::ToolInput& input) {
  // A document being changed on a worker takes no edits; its busy look says why.
  if (const DocumentWindow* window = state.active_window(); window && window->busy) return false;
  // This may change the active tool, so it has to come before the block check and the colour
  // record, both of which look at the tool kind.
  switch_for_pen_end(state, input.pen);
  if (ask_rasterize_for_tool(state)) return false;
  state.pressed_button = button;
  // Reached only by presses that go ahead, so a refused one leaves the recent colours alone.
  if (records_colour(state.tool_kind) && state.active_window())
    remember_recent_color(state.recent_colors,
                          button == PointerButton::Primary ? state.env.primary : state.env.secondary);
  apply_tool_outcome(state,
                     [&](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) { tool.press(context, input); });
  return true;
}

CanvasRouting route_canvas_input(AppState& state, const CanvasInput& frame, const ViewTransform& view) {
  // The router reads the hover position without checking it again, so a frame without one must
  // stop here.
  if (!frame.hover) return {};
  return EventRouter(state, frame, view).run();
}

// The numbers index the brushes in the tool environment, as brush_outline_diameter does, so they
// must agree with the slot order there. Tools without a slot keep the plain pen width.
std::optional<std::uint8_t> brush_outline_slot(ToolKind kind) {
  switch (kind) {
    case ToolKind::Paintbrush:
      return 0;
    case ToolKind::Eraser:
      return 1;
    case ToolKind::CloneStamp:
      return 2;
    case ToolKind::Recolor:
      return 3;
    case ToolKind::Smudge:
      return 4;
    default:
      return std::nullopt;
  }
}

float brush_outline_diameter(const AppState& state, double now) {
  float diameter = state.env.pen_width;
  const std::optional<std::uint8_t> slot = brush_outline_slot(state.tool_kind);
  if (!slot || !state.pressed_button) return diameter;
  float product = 1.0f;
  bool any = false;
  const float pressure = effective_pen_state(state, now).pressure;
  // Several size dynamics driven by pressure multiply: with a width of 40 and two curves that each
  // give 0.5, the outline is 40 * 0.25 = 10. Dynamics with other outputs or sensors do not change
  // the outline.
  for (const kyr_brush::Dynamic& dynamic : state.env.brushes.slot(*slot).dynamics)
    if (dynamic.output == kyr_brush::Output::Size && dynamic.sensor.kind == kyr_brush::Sensor::Kind::Pressure) {
      const kyr_core::CurveTable curve = kyr_core::curve_lut(dynamic.curve);
      product *= kyr_core::curve_lut_sample(curve.samples, pressure);
      any = true;
    }
  // The lower bound keeps the outline visible at a very light touch: a product of 0.01 is raised
  // to 0.05, which gives 2 for a width of 40.
  if (any) diameter *= std::clamp(product, 0.05f, 1.0f);
  return diameter;
}

kyr_tools::CursorHint canvas_cursor_hint(const AppState& state) {
  // Uses the same test as the press itself, so the cursor shows the refusal before the user
  // clicks.
  if (press_blocked(state)) return kyr_tools::CursorHint::NotAllowed;
  return state.tool->cursor_hint();
}

}  // namespace brelva
