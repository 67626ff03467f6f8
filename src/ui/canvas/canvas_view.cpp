#include "ui/canvas/canvas_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "app/canvas/scroll_bar.hpp"
#include "app/shell/tab_work.hpp"
#include "app/tools/canvas_input.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/zoom.hpp"
#include "platform/frame_keys.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/canvas/gl_textures.hpp"
#include "ui/panels/thumbnail_textures.hpp"
#include "ui/popup_palette.hpp"
#include "ui/text_fit.hpp"
#include "ui/work_progress.hpp"

namespace brelva::ui {

using canvas::CanvasCursor;
using kyr_core::PointF;
using kyr_core::RectF;
using kyr_tools::ToolKind;

namespace {

constexpr float ruler_band = 18.0f;
// Toolkit zoom factors closer to 1 than this are no zoom.
constexpr float zoom_epsilon = 1.1920929e-7f;
// One wheel notch: this zoom factor with Ctrl, these points of pan without.
constexpr float wheel_zoom_factor = 1.2f;
constexpr float wheel_pan_points = 40.0f;
// A Zoom tool drag larger than this zooms to the marquee.
constexpr float marquee_min = 4.0f;

// Where a Zoom tool drag began, from drag start to drag stop.
std::optional<ImVec2> zoom_drag_start;

bool contains(RectF rect, ImVec2 p) {
  return p.x >= rect.left && p.x <= rect.right && p.y >= rect.top && p.y <= rect.bottom;
}

struct ViewInput {
  // A drag that pans the view holds the canvas, moving or not in this frame.
  bool pan_dragging = false;
};

// Pinch-like Ctrl+wheel zooms about `at`; the wheel alone pans.
void wheel_view_input(DocumentWindow& window, RectF content, ImVec2 at) {
  const ImGuiIO& io = ImGui::GetIO();
  const std::uint32_t w = window.document.width, h = window.document.height;
  CanvasView& view = window.view;
  const float factor = io.KeyCtrl && io.MouseWheel != 0.0f ? std::pow(wheel_zoom_factor, io.MouseWheel) : 1.0f;
  if (std::abs(factor - 1.0f) > zoom_epsilon) {
    zoom_view_about(view, std::clamp(view.zoom * factor, min_view_zoom, max_view_zoom), {at.x, at.y}, content, w, h);
  } else if (!io.KeyCtrl && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)) {
    const float dx = io.KeyShift ? io.MouseWheel : io.MouseWheelH;
    const float dy = io.KeyShift ? 0.0f : io.MouseWheel;
    pan_view_by(view, {dx * wheel_pan_points, dy * wheel_pan_points}, content, w, h);
  }
}

// Wheel, pinch-like Ctrl+wheel and drag panning (steps of the view input).
ViewInput view_input(AppState& state, DocumentWindow& window, RectF content, bool hovered, bool active,
                     bool space_held) {
  const ImGuiIO& io = ImGui::GetIO();
  const std::uint32_t w = window.document.width, h = window.document.height;
  CanvasView& view = window.view;
  ViewInput out;
  if (hovered)
    wheel_view_input(window, content,
                     ImGui::IsMousePosValid()
                         ? io.MousePos
                         : ImVec2((content.left + content.right) / 2, (content.top + content.bottom) / 2));
  const bool pan_drag = ImGui::IsMouseDown(ImGuiMouseButton_Middle) ||
                        (ImGui::IsMouseDown(ImGuiMouseButton_Left) && (state.tool_kind == ToolKind::Pan || space_held));
  out.pan_dragging = active && pan_drag;
  if (out.pan_dragging && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f))
    pan_view_by(view, {io.MouseDelta.x, io.MouseDelta.y}, content, w, h);
  return out;
}

// Under a sheet the modal layer takes every click, so the canvas reads the
// pointer itself, and only beside the effect sheet (`sheet`, where it hung
// last frame): the wheel and a drag of any button that began there move the
// view. No tool sees any of it.
ViewInput sheet_view_input(DocumentWindow& window, RectF content, std::optional<RectF> sheet) {
  const ImGuiIO& io = ImGui::GetIO();
  ViewInput out;
  if (!sheet || !ImGui::IsMousePosValid()) return out;
  const auto beside = [&](ImVec2 p) { return contains(content, p) && !contains(*sheet, p); };
  if (!beside(io.MousePos)) return out;
  wheel_view_input(window, content, io.MousePos);
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
    out.pan_dragging = out.pan_dragging || (ImGui::IsMouseDown(button) && beside(io.MouseClickedPos[button]));
  if (out.pan_dragging && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f))
    pan_view_by(window.view, {io.MouseDelta.x, io.MouseDelta.y}, content, window.document.width,
                window.document.height);
  else if (!out.pan_dragging)
    canvas::set_canvas_cursor(CanvasCursor::Grab);
  return out;
}

void zoom_tool(DocumentWindow& window, RectF content, bool hovered, float pixels_per_point) {
  const ImGuiIO& io = ImGui::GetIO();
  const std::uint32_t w = window.document.width, h = window.document.height;
  CanvasView& view = window.view;
  if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) zoom_drag_start = io.MouseClickedPos[0];
  if (!ImGui::IsMousePosValid()) return;
  const ImVec2 start = zoom_drag_start.value_or(io.MousePos);
  const ImVec2 a(std::min(start.x, io.MousePos.x), std::min(start.y, io.MousePos.y));
  const ImVec2 b(std::max(start.x, io.MousePos.x), std::max(start.y, io.MousePos.y));
  const bool big = std::max(b.x - a.x, b.y - a.y) > marquee_min;
  if (ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left) && big)
    ImGui::GetWindowDrawList()->AddRect(a, b, IM_COL32(255, 255, 255, 255));
  if (ImGui::IsItemDeactivated()) {
    zoom_drag_start.reset();
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && big) {
      const ViewTransform transform = layout_view(view, content, w, h, pixels_per_point);
      const RectF image = view_screen_rect_to_image(transform, {a.x, a.y, b.x, b.y});
      const float iw = std::trunc(std::max(image.width(), 1.0f));
      const float ih = std::trunc(std::max(image.height(), 1.0f));
      if (content.width() > 0 && content.height() > 0) {
        view.zoom = std::clamp(std::min((content.width() - 48) / iw, (content.height() - 48) / ih), min_view_zoom,
                               max_view_zoom);
        view.centre_x = std::trunc(image.left) + iw / 2;
        view.centre_y = std::trunc(image.top) + ih / 2;
        view.centre_set = true;
      }
      return;
    }
  }
  const bool primary_click = ImGui::IsMouseReleased(ImGuiMouseButton_Left) && hovered && !big;
  const bool secondary_click = ImGui::IsMouseReleased(ImGuiMouseButton_Right) && hovered;
  if (primary_click || secondary_click) {
    const bool out = secondary_click || io.KeyAlt;
    const float zoom = out ? kyr_core::zoom_out_step(view.zoom) : kyr_core::zoom_in_step(view.zoom);
    zoom_view_about(view, zoom, {io.MousePos.x, io.MousePos.y}, content, w, h);
  }
}

struct ScrollBarInput {
  // The thumbs the pointer lights: horizontal, vertical.
  std::array<bool, 2> lit{false, false};
  // Over a bar or dragging one: the pointer is not the tool's.
  bool pointer_taken = false;
};

// The scroll bars' pointer input: a drag of a thumb pans, a click on the track
// pages. Submitted before the canvas area, so the pointer over a bar is the
// bar's; the thumbs are drawn later, over the image (`draw_scroll_bars`).
ScrollBarInput scroll_bar_input(DocumentWindow& window, RectF content, float pixels_per_point) {
  const std::uint32_t w = window.document.width, h = window.document.height;
  const ViewTransform view = layout_view(window.view, content, w, h, pixels_per_point);
  const auto bars = scroll_bars_of(content, image_screen_extent(view, w, h));
  ScrollBarInput out;
  for (std::size_t axis = 0; axis < bars.size(); ++axis) {
    if (!bars[axis]) continue;
    const ScrollBar& bar = *bars[axis];
    const bool horizontal = axis == 0;
    const auto place = [](RectF r) {
      ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
      return ImVec2(r.width(), r.height());
    };
    ImGui::PushID(static_cast<int>(axis));
    ImGui::InvisibleButton("scroll_bar", place(bar.thumb));
    out.lit[axis] = ImGui::IsItemHovered() || ImGui::IsItemActive();
    out.pointer_taken |= out.lit[axis];
    if (ImGui::IsItemActive()) {
      const ImVec2 delta = ImGui::GetIO().MouseDelta;
      const float along = horizontal ? delta.x : delta.y;
      if (along != 0.0f)
        pan_view_by(window.view, horizontal ? PointF{-along / bar.ratio, 0} : PointF{0, -along / bar.ratio}, content, w,
                    h);
    }
    const bool paged = ImGui::InvisibleButton("scroll_track", place(bar.track));
    out.pointer_taken |= ImGui::IsItemHovered() || ImGui::IsItemActive() || paged;
    if (paged) {
      const ImVec2 click = ImGui::GetIO().MousePos;
      const float page = 0.9f * (horizontal ? content.width() : content.height());
      const bool before = horizontal ? click.x < bar.thumb.left : click.y < bar.thumb.top;
      const float amount = before ? page : -page;
      pan_view_by(window.view, horizontal ? PointF{amount, 0} : PointF{0, amount}, content, w, h);
    }
    ImGui::PopID();
  }
  return out;
}

// The thumbs where the frame's image is: the track is not drawn.
void draw_scroll_bars(ImDrawList& draw, const ViewTransform& view, const DocumentWindow& window, RectF content,
                      std::array<bool, 2> lit) {
  const auto bars = scroll_bars_of(content, image_screen_extent(view, window.document.width, window.document.height));
  for (std::size_t axis = 0; axis < bars.size(); ++axis)
    if (bars[axis]) {
      const RectF thumb = bars[axis]->thumb;
      draw.AddRectFilled(ImVec2(thumb.left, thumb.top), ImVec2(thumb.right, thumb.bottom),
                         IM_COL32(255, 255, 255, lit[axis] ? 150 : 80), 4.0f);
      // A faint dark rim just outside keeps the white thumb visible over a white image.
      draw.AddRect(ImVec2(thumb.left - 1, thumb.top - 1), ImVec2(thumb.right + 1, thumb.bottom + 1),
                   IM_COL32(0, 0, 0, lit[axis] ? 110 : 70), 5.0f);
    }
}

// Whether the press now held belongs to an overlay (the popup palette, a
// sheet, a popup or a dialog of the window) rather than to the canvas. A
// press is the overlay's through its release when it is made while one is
// open, when it is the second press of a double-click whose first press was
// the overlay's, or when it is the first press within a double-click time
// after an overlay closed by itself (a render finishing under its progress
// sheet, a dialog of the window): it was aimed at what vanished under it.
// An overlay closed by a key typed into it leaves the next press to the canvas.
bool overlay_owns_press(bool overlay_open) {
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  const ImGuiID press_key = ImGui::GetID("overlay_press");
  const ImGuiID open_key = ImGui::GetID("overlay_open");
  const ImGuiID typed_key = ImGui::GetID("overlay_typed_frame");
  const ImGuiID pointer_key = ImGui::GetID("overlay_pointer_frame");
  const ImGuiID recent_key = ImGui::GetID("overlay_seconds_left");
  // The overlay's last press: where, and how long a second press may still make it a double-click.
  const ImGuiID click_left_key = ImGui::GetID("overlay_click_seconds_left");
  const ImGuiID click_x_key = ImGui::GetID("overlay_click_x");
  const ImGuiID click_y_key = ImGui::GetID("overlay_click_y");
  const ImGuiIO& io = ImGui::GetIO();
  bool held = false, clicked = false;
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
    held = held || ImGui::IsMouseDown(button) || ImGui::IsMouseReleased(button);
    clicked = clicked || ImGui::IsMouseClicked(button);
  }
  const int frame = ImGui::GetFrameCount();
  const bool was_open = storage.GetBool(open_key);
  if (was_open && platform::key_went_down()) storage.SetInt(typed_key, frame);
  // The times run on while no frame is drawn: this frame's gap counts before
  // the press is judged.
  const auto time_left = [&](ImGuiID key) { return std::max(storage.GetFloat(key, 0.0f) - io.DeltaTime, 0.0f); };
  float left = time_left(recent_key);
  const float click_left = time_left(click_left_key);
  if (was_open && !overlay_open) {
    // A key or a button used on the overlay in its last frame or as it closed is what closed it.
    const bool closed_by_user =
        storage.GetInt(typed_key, INT_MIN) >= frame - 1 || storage.GetInt(pointer_key, INT_MIN) >= frame - 1;
    left = closed_by_user ? 0.0f : io.MouseDoubleClickTime;
  }
  bool owned = held && storage.GetBool(press_key);
  if (clicked) {
    const float dx = io.MousePos.x - storage.GetFloat(click_x_key), dy = io.MousePos.y - storage.GetFloat(click_y_key);
    const bool second_of_double =
        click_left > 0.0f && dx * dx + dy * dy <= io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
    owned = overlay_open || left > 0.0f || second_of_double;
    if (owned && !overlay_open)
      kyr_core::log_debug("pen", "a press just after a sheet or dialog closed: it was aimed at that, not the canvas");
    storage.SetFloat(click_left_key, owned && !second_of_double ? io.MouseDoubleClickTime : 0.0f);
    storage.SetFloat(click_x_key, io.MousePos.x);
    storage.SetFloat(click_y_key, io.MousePos.y);
    left = 0.0f;
  } else {
    storage.SetFloat(click_left_key, click_left);
  }
  if (overlay_open && (held || clicked)) storage.SetInt(pointer_key, frame);
  storage.SetBool(open_key, overlay_open);
  storage.SetBool(press_key, owned);
  storage.SetFloat(recent_key, left);
  return owned;
}

// The Tab that asked for the palette is a shortcut, not also Dear ImGui's
// move of the keyboard focus to the next field (which would send the keys
// that follow into, say, the zoom field).
void keep_focus_for_palette_toggle() {
  const ImGuiContext& context = *ImGui::GetCurrentContext();
  if (context.NavMoveSubmitted && (context.NavMoveFlags & ImGuiNavMoveFlags_Tabbing)) ImGui::NavMoveRequestCancel();
}

// Dear ImGui's view of the frame as pointer events, for a toolkit that
// reports only the pointer's state once a frame: a move to where the pointer
// is, then the press and the releases it saw.
std::vector<PointerEvent> imgui_pointer_events(std::optional<PointF> pointer) {
  const ImGuiIO& io = ImGui::GetIO();
  const double time = ImGui::GetTime();
  const PointF at = pointer.value_or(PointF{});
  std::vector<PointerEvent> events;
  if (pointer && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f))
    events.push_back({PointerEvent::Kind::Move, PointerButton::Primary, at, time});
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    events.push_back({PointerEvent::Kind::Press, PointerButton::Primary, at, time});
  else if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
    events.push_back({PointerEvent::Kind::Press, PointerButton::Secondary, at, time});
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left))
    events.push_back({PointerEvent::Kind::Release, PointerButton::Primary, at, time});
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Right))
    events.push_back({PointerEvent::Kind::Release, PointerButton::Secondary, at, time});
  return events;
}

CanvasInput gather_input(const AppState& state, bool hovered, bool space_held) {
  const ImGuiIO& io = ImGui::GetIO();
  CanvasInput input;
  if (ImGui::IsMousePosValid()) input.hover = PointF{io.MousePos.x, io.MousePos.y};
  input.events = state.pointer_events ? *state.pointer_events : imgui_pointer_events(input.hover);
  input.hovered = hovered;
  input.space_held = space_held;
  input.middle_held = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
  input.shift = io.KeyShift;
  input.command = io.KeyCtrl;
  input.alt = io.KeyAlt;
  input.dt = io.DeltaTime;
  input.time = ImGui::GetTime();
  return input;
}

void tool_cursor(const AppState& state, ImVec2 hover) {
  switch (canvas_cursor_hint(state)) {
    case kyr_tools::CursorHint::Crosshair:
      canvas::set_canvas_cursor(CanvasCursor::Crosshair);
      break;
    case kyr_tools::CursorHint::Move:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
      break;
    case kyr_tools::CursorHint::DiagonalResize:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
      break;
    case kyr_tools::CursorHint::NoSystemCursor:
      ImGui::SetMouseCursor(ImGuiMouseCursor_None);
      canvas::draw_outlined_cursor_icon(*ImGui::GetForegroundDrawList(), hover);
      break;
    case kyr_tools::CursorHint::TextBeam:
      ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
      break;
    default:
      ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
      break;
  }
}

// Tells apart what the canvas shows: the window, its revision (raised by
// every change, view-only ones too) and the view.
std::uint64_t shown_key(const DocumentWindow& window, const ViewTransform& view, RectF content) {
  std::uint64_t key = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t v) { key = (key ^ v) * 1099511628211ull; };
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  mix(window.id);
  mix(window.revision);
  mix(window.document.width);
  mix(window.document.height);
  for (const float f : {view.origin.x, view.origin.y, view.zoom, view.cos, view.sin, content.left, content.top,
                        content.right, content.bottom})
    mix(bits(f));
  mix(view.mirror);
  return key;
}

void document_frame(AppState& state, DocumentWindow& window, RectF full, RectF content,
                    std::optional<RectF> effect_sheet, bool dialog_closed) {
  ImGuiIO& io = ImGui::GetIO();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float pixels_per_point = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
  // The open palette, and a press that belongs to an overlay, take the
  // pointer: no view input, scroll bars or tool input.
  const bool palette_open = state.popup_open;
  const bool sheet_open = state.sheet_open;
  // Menus, combo lists and the options bar's popups are overlays too.
  const bool popup_shown = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  const bool overlay_press = overlay_owns_press(palette_open || sheet_open || dialog_closed || popup_shown);
  const bool overlay_pointer = palette_open || overlay_press;

  // Neither the open popup palette nor a sheet leaves the pointer to the bars.
  const bool bars_shown = !overlay_pointer && !state.sheet_open;
  const ScrollBarInput bars = bars_shown ? scroll_bar_input(window, content, pixels_per_point) : ScrollBarInput{};
  // The one interaction area that senses clicks and drags of every button.
  ImGui::SetCursorScreenPos(ImVec2(content.left, content.top));
  ImGui::InvisibleButton(
      "canvas_area", ImVec2(std::max(content.width(), 1.0f), std::max(content.height(), 1.0f)),
      ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
  // The toolkit reports the area hovered under the bars too: the wheel pans
  // there as anywhere, but the tools and their cursors keep off the bars.
  const bool area_hovered = ImGui::IsItemHovered();
  const bool hovered = area_hovered && !bars.pointer_taken;
  const bool active = ImGui::IsItemActive();
  const bool space_held = ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space));
  const ToolKind kind = state.tool_kind;

  ViewInput moved;
  if (sheet_open)
    moved = sheet_view_input(window, content, effect_sheet);
  else if (!overlay_pointer)
    moved = view_input(state, window, content, area_hovered, active, space_held);
  if (kind == ToolKind::Zoom && !space_held && !overlay_pointer && !sheet_open)
    zoom_tool(window, content, hovered, pixels_per_point);
  // The closed hand stays while the drag runs, also over the panels beside the canvas.
  if (moved.pan_dragging) {
    canvas::set_canvas_cursor(CanvasCursor::Grabbing);
  } else if (hovered && !overlay_pointer) {
    if (kind == ToolKind::Pan || space_held)
      canvas::set_canvas_cursor(CanvasCursor::Grab);
    else if (kind == ToolKind::Zoom)
      canvas::set_canvas_cursor(ImGui::IsMouseDown(ImGuiMouseButton_Right) ? CanvasCursor::ZoomOut
                                                                           : CanvasCursor::ZoomIn);
  }

  // Pointer and pen input to the tool, before the tiles are drawn: the paint
  // of this frame's events shows in this frame. The window may close under a
  // tool command, so the active window is looked up again afterwards.
  const std::uint64_t id = window.id;
  // The open popup palette takes the pointer; under a sheet only the view moves.
  const bool no_tool_input = palette_open || sheet_open || overlay_press;
  if (no_tool_input) state.pending_right_press.reset();
  const CanvasRouting routing =
      no_tool_input ? CanvasRouting{}
                    : route_canvas_input(state, gather_input(state, hovered, space_held),
                                         layout_view(window.view, content, window.document.width,
                                                     window.document.height, pixels_per_point));
  if (routing.want_frame) canvas::request_repaint();
  if (routing.toggle_popup) {
    state.popup_requested = true;
    state.popup_request_point = routing.toggle_popup;
  }
  DocumentWindow* still = state.active_window();
  if (!still || still->id != id) return;

  const ViewTransform view =
      layout_view(still->view, content, still->document.width, still->document.height, pixels_per_point);
  // The rulers fill their own band.
  canvas::draw_surround(draw, content, canvas::opaque_image_rect(view, *still, content));
  draw.PushClipRect(ImVec2(content.left, content.top), ImVec2(content.right, content.bottom), true);
  canvas::draw_backdrop(draw, view, *still);
  state.canvas.tiles_complete = canvas::draw_tiles(draw, view, *still, content);
  state.canvas.shown = shown_key(*still, view, content);
  canvas::draw_grid_and_border(draw, view, state, *still, content);
  draw.PopClipRect();
  state.canvas.view = view;
  state.canvas.image_rect = {view.origin.x, view.origin.y,
                             view.origin.x + static_cast<float>(still->document.width) * view.zoom,
                             view.origin.y + static_cast<float>(still->document.height) * view.zoom};

  if (state.show_rulers) canvas::draw_rulers(draw, full, content, view, state, *still);
  if (bars_shown) draw_scroll_bars(draw, view, *still, content, bars.lit);

  const bool view_tool =
      kind == ToolKind::Zoom || kind == ToolKind::Pan || space_held || ImGui::IsMouseDown(ImGuiMouseButton_Middle);
  if (hovered && !overlay_pointer && !view_tool && state.tool_kind != ToolKind::Zoom &&
      state.tool_kind != ToolKind::Pan)
    tool_cursor(state, io.MousePos);

  draw.PushClipRect(ImVec2(content.left, content.top), ImVec2(content.right, content.bottom), true);
  canvas::draw_overlays(draw, view, state, *still, content, hovered && !view_tool);
  draw.PopClipRect();
  if (ImGui::IsMousePosValid()) {
    const PointF p = view_screen_to_image(view, {io.MousePos.x, io.MousePos.y});
    const float px = std::floor(p.x), py = std::floor(p.y);
    if (px >= 0 && py >= 0 && px < static_cast<float>(still->document.width) &&
        py < static_cast<float>(still->document.height))
      state.canvas.pointer_pixel = std::pair{static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)};
  }
}

// An opening file's tab: its name and how far the reader has got, in the
// middle of the empty canvas, as the progress sheet shows a render.
void opening_panel(const OpeningFile& file, RectF area) {
  constexpr float width = 280.0f;
  const std::string text = opening_text(file);
  const float left = std::round((area.left + area.right - width) / 2.0f);
  const float line = ImGui::GetTextLineHeight();
  const float top = std::round((area.top + area.bottom) / 2.0f - line);
  // A name too long for the bar's width ends in "…".
  fitted_text_line(ImGui::GetWindowDrawList(), ImVec2(left, top), width, text);
  ImGui::SetCursorScreenPos(ImVec2(left, top + line + 10.0f));
  work_progress_bar(file.progress->fraction(), ImVec2(width, 14.0f));
}

}  // namespace

void canvas_view(AppState& state, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // No fill of the child's own: the canvas lays the surround's colour only
  // where no image covers it, sparing a renderer that rasterizes on the
  // processor a pass over the window's largest area.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::BeginChild("canvas", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 extent = ImGui::GetWindowSize();
  const RectF full{min.x, min.y, min.x + extent.x, min.y + extent.y};
  DocumentWindow* window = state.active_window();
  RectF content = full;
  if (state.show_rulers && window) {
    content.left += ruler_band;
    content.top += ruler_band;
  }

  canvas::begin_canvas_cursor_frame();
  CanvasFrame& frame = state.canvas;
  frame.rect = content;
  frame.known = true;
  const ImGuiIO& io = ImGui::GetIO();
  frame.pointer_over = ImGui::IsMousePosValid() && contains(content, io.MousePos);
  frame.pointer = {io.MousePos.x, io.MousePos.y};
  frame.pointer_pixel.reset();
  frame.tiles_complete = false;
  state.last_viewport_width = content.width();
  state.last_viewport_height = content.height();
  if (state.popup_requested) keep_focus_for_palette_toggle();
  // Left again by an effect sheet that is still open when it draws this frame.
  const std::optional<RectF> effect_sheet = std::exchange(state.effect_sheet_rect, std::nullopt);
  const bool dialog_closed = std::exchange(state.dialog_closed, false);

  if (window) {
    document_frame(state, *window, full, content, effect_sheet, dialog_closed);
    if (state.active_window() && !state.sheet_open) popup_palette_frame(state, content);
  } else {
    frame.view.reset();
    state.pending_right_press.reset();
    canvas::draw_surround(*ImGui::GetWindowDrawList(), full, std::nullopt);
    if (const OpeningFile* file = state.shown_opening_file())
      opening_panel(*file, full);
    else
      canvas::start_screen(state, full, thumbnail_texture_maker());
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace brelva::ui
