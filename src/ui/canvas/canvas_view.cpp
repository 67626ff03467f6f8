#include "ui/canvas/canvas_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "app/canvas_input.hpp"
#include "app/scroll_bar.hpp"
#include "kyr_core/zoom.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/popup_palette.hpp"
#include "ui/canvas/gl_textures.hpp"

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
  bool panned = false;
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
  if (active && pan_drag && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
    pan_view_by(view, {io.MouseDelta.x, io.MouseDelta.y}, content, w, h);
    out.panned = true;
  }
  return out;
}

// Under a sheet the modal layer takes every click, so the canvas reads the
// pointer itself, and only beside the effect sheet (`sheet`, where it hung
// last frame): the wheel and a drag of any button that began there move the
// view. No tool sees any of it.
void sheet_view_input(DocumentWindow& window, RectF content, std::optional<RectF> sheet) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!sheet || !ImGui::IsMousePosValid()) return;
  const auto beside = [&](ImVec2 p) { return contains(content, p) && !contains(*sheet, p); };
  if (!beside(io.MousePos)) return;
  wheel_view_input(window, content, io.MousePos);
  bool dragged = false;
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
    dragged = dragged || (ImGui::IsMouseDown(button) && beside(io.MouseClickedPos[button]));
  if (dragged && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f))
    pan_view_by(window.view, {io.MouseDelta.x, io.MouseDelta.y}, content, window.document.width,
                window.document.height);
  canvas::set_canvas_cursor(CanvasCursor::Hand);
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

// The two scroll bars: only their thumbs show; a click on the track pages.
// Submitted before the canvas area, so they take the pointer over them.
void scroll_bars(DocumentWindow& window, RectF content, float pixels_per_point) {
  const std::uint32_t w = window.document.width, h = window.document.height;
  const ViewTransform view = layout_view(window.view, content, w, h, pixels_per_point);
  const float iw = static_cast<float>(w), ih = static_cast<float>(h);
  RectF extent{view.origin.x, view.origin.y, view.origin.x + iw * view.zoom, view.origin.y + ih * view.zoom};
  if (!view.axis_aligned()) {
    const PointF corners[] = {view_image_to_screen(view, {0, 0}), view_image_to_screen(view, {iw, 0}),
                              view_image_to_screen(view, {iw, ih}), view_image_to_screen(view, {0, ih})};
    extent = {corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const PointF& p : corners)
      extent = {std::min(extent.left, p.x), std::min(extent.top, p.y), std::max(extent.right, p.x),
                std::max(extent.bottom, p.y)};
  }
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  for (const bool horizontal : {true, false}) {
    const float track_start = (horizontal ? content.left : content.top) + 3.0f;
    const float track_end = (horizontal ? content.right : content.bottom) - 14.0f;
    const std::optional<ScrollThumb> thumb =
        horizontal ? scroll_thumb(track_end - track_start, content.left, content.width(), extent.left, extent.width())
                   : scroll_thumb(track_end - track_start, content.top, content.height(), extent.top, extent.height());
    if (!thumb) continue;
    const float across = horizontal ? content.bottom - 11.0f : content.right - 11.0f;
    const auto box = [&](float from, float length) {
      return horizontal ? std::pair{ImVec2(from, across), ImVec2(length, 8.0f)}
                        : std::pair{ImVec2(across, from), ImVec2(8.0f, length)};
    };
    ImGui::PushID(horizontal ? 0 : 1);
    const auto [thumb_at, thumb_size] = box(track_start + thumb->offset, thumb->length);
    ImGui::SetCursorScreenPos(thumb_at);
    ImGui::InvisibleButton("scroll_bar", thumb_size);
    const bool lit = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (ImGui::IsItemActive()) {
      const ImVec2 delta = ImGui::GetIO().MouseDelta;
      const float along = horizontal ? delta.x : delta.y;
      if (along != 0.0f)
        pan_view_by(window.view, horizontal ? PointF{-along / thumb->ratio, 0} : PointF{0, -along / thumb->ratio},
                    content, w, h);
    }
    draw.AddRectFilled(thumb_at, ImVec2(thumb_at.x + thumb_size.x, thumb_at.y + thumb_size.y),
                       IM_COL32(255, 255, 255, lit ? 150 : 80), 4.0f);
    const auto [track_at, track_size] = box(track_start, track_end - track_start);
    ImGui::SetCursorScreenPos(track_at);
    if (ImGui::InvisibleButton("scroll_track", track_size)) {
      const ImVec2 click = ImGui::GetIO().MousePos;
      const float page = 0.9f * (horizontal ? content.width() : content.height());
      const bool before = (horizontal ? click.x : click.y) < track_start + thumb->offset;
      const float amount = before ? page : -page;
      pan_view_by(window.view, horizontal ? PointF{amount, 0} : PointF{0, amount}, content, w, h);
    }
    ImGui::PopID();
  }
}

CanvasInput gather_input(bool hovered, bool space_held) {
  const ImGuiIO& io = ImGui::GetIO();
  CanvasInput input;
  if (ImGui::IsMousePosValid()) {
    input.hover = PointF{io.MousePos.x, io.MousePos.y};
    if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) input.moves.push_back(*input.hover);
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    input.press = PointerButton::Primary;
  else if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
    input.press = PointerButton::Secondary;
  input.primary_released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  input.secondary_released = ImGui::IsMouseReleased(ImGuiMouseButton_Right);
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

void document_frame(AppState& state, DocumentWindow& window, RectF full, RectF content,
                    std::optional<RectF> effect_sheet) {
  ImGuiIO& io = ImGui::GetIO();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float pixels_per_point = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;

  scroll_bars(window, content, pixels_per_point);
  // The one interaction area that senses clicks and drags of every button.
  ImGui::SetCursorScreenPos(ImVec2(content.left, content.top));
  ImGui::InvisibleButton(
      "canvas_area", ImVec2(std::max(content.width(), 1.0f), std::max(content.height(), 1.0f)),
      ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const bool space_held = ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space));
  const ToolKind kind = state.tool_kind;

  const bool sheet_open = state.sheet_open;
  ViewInput moved;
  if (sheet_open)
    sheet_view_input(window, content, effect_sheet);
  else
    moved = view_input(state, window, content, hovered, active, space_held);
  if (kind == ToolKind::Zoom && !space_held && !sheet_open) zoom_tool(window, content, hovered, pixels_per_point);
  if (hovered) {
    if (moved.panned || kind == ToolKind::Pan || space_held)
      canvas::set_canvas_cursor(CanvasCursor::Hand);
    else if (kind == ToolKind::Zoom)
      canvas::set_canvas_cursor(ImGui::IsMouseDown(ImGuiMouseButton_Right) ? CanvasCursor::ZoomOut
                                                                           : CanvasCursor::ZoomIn);
  }

  const ViewTransform view =
      layout_view(window.view, content, window.document.width, window.document.height, pixels_per_point);
  draw.PushClipRect(ImVec2(content.left, content.top), ImVec2(content.right, content.bottom), true);
  canvas::draw_backdrop(draw, view, window, content);
  canvas::draw_tiles(draw, view, window, content);
  canvas::draw_grid_and_border(draw, view, state, window, content);
  draw.PopClipRect();
  state.canvas.view = view;
  state.canvas.image_rect = {view.origin.x, view.origin.y,
                             view.origin.x + static_cast<float>(window.document.width) * view.zoom,
                             view.origin.y + static_cast<float>(window.document.height) * view.zoom};

  if (state.show_rulers) canvas::draw_rulers(draw, full, content, view, state, window);

  // Pointer and pen input to the tool. The window may close under a tool
  // command, so the active window is looked up again afterwards.
  const std::uint64_t id = window.id;
  // The open popup palette takes the pointer; under a sheet only the view moves.
  const bool no_tool_input = state.popup_open || sheet_open;
  if (no_tool_input) state.pending_right_press.reset();
  const CanvasRouting routing =
      no_tool_input ? CanvasRouting{} : route_canvas_input(state, gather_input(hovered, space_held), view);
  if (routing.want_frame) canvas::request_repaint();
  if (routing.toggle_popup) {
    state.popup_requested = true;
    state.popup_request_point = routing.toggle_popup;
  }
  const bool view_tool =
      kind == ToolKind::Zoom || kind == ToolKind::Pan || space_held || ImGui::IsMouseDown(ImGuiMouseButton_Middle);
  if (hovered && !view_tool && state.tool_kind != ToolKind::Zoom && state.tool_kind != ToolKind::Pan)
    tool_cursor(state, io.MousePos);

  DocumentWindow* still = state.active_window();
  if (!still || still->id != id) return;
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

}  // namespace

void canvas_view(AppState& state, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0x1E, 0x1E, 0x20, 255));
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

  CanvasFrame& frame = state.canvas;
  frame.rect = content;
  frame.known = true;
  const ImGuiIO& io = ImGui::GetIO();
  frame.pointer_over = ImGui::IsMousePosValid() && contains(content, io.MousePos);
  frame.pointer = {io.MousePos.x, io.MousePos.y};
  frame.pointer_pixel.reset();
  state.last_viewport_width = content.width();
  state.last_viewport_height = content.height();
  // Left again by an effect sheet that is still open when it draws this frame.
  const std::optional<RectF> effect_sheet = std::exchange(state.effect_sheet_rect, std::nullopt);

  if (window) {
    document_frame(state, *window, full, content, effect_sheet);
    if (state.active_window() && !state.sheet_open) popup_palette_frame(state, content);
  } else {
    frame.view.reset();
    state.pending_right_press.reset();
    canvas::start_screen(state, full);
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace brelva::ui
