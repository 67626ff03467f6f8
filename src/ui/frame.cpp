#include "ui/frame.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

#include "app/canvas/layer_thumbnails.hpp"
#include "app/commands/command_queue.hpp"
#include "app/commands/shortcuts.hpp"
#include "app/frame_layout.hpp"
#include "app/panels/popup_model.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/tab_work.hpp"
#include "app/toolkit.hpp"
#include "kyr_core/log.hpp"
#include "platform/frame_keys.hpp"
#include "ui/bars/status_bar.hpp"
#include "ui/bars/tool_options_bar.hpp"
#include "ui/bars/toolbar.hpp"
#include "ui/bars/tools_panel.hpp"
#include "ui/canvas/canvas_view.hpp"
#include "ui/menu_bar.hpp"
#include "ui/palette.hpp"
#include "ui/panels/inspector.hpp"
#include "ui/sheets/sheet_host.hpp"
#include "ui/toasts.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

using kyr_core::RectF;

// Seconds a side panel takes to slide in or out.
constexpr float panel_slide_seconds = 1.0f / 12.0f;
constexpr float edge_fade_width = 28.0f;
// The controls of the tool options bar stand 24 points high in the middle of
// its 32: the scrollbar fits in the 4 below them.
constexpr float options_scrollbar_size = (options_bar_height - 24.0f) / 2.0f;
// About two controls a notch.
constexpr float options_wheel_step = 80.0f;
// The inspector's resize edge and, while it is hidden, the strip that brings it back.
constexpr float grab_strip_width = 6.0f;

// Moves `shown` toward the flag; the first frame starts where the flag is.
// True while the slide has not reached the flag yet.
bool animate_flag(float& shown, bool flag) {
  const float target = flag ? 1.0f : 0.0f;
  if (shown < 0.0f) {
    shown = target;
    return false;
  }
  const float step = ImGui::GetIO().DeltaTime / panel_slide_seconds;
  shown = shown < target ? std::min(target, shown + step) : std::max(target, shown - step);
  return shown != target;
}

struct PanelFrame {
  ImU32 fill;
  // Left and right, top and bottom.
  ImVec2 margin;
  bool border = false;
};

// A panel is a window of its own at a fixed place; false when it has no area.
bool begin_panel(const char* id, RectF rect, PanelFrame frame, ImGuiWindowFlags extra = 0) {
  if (rect.width() <= 0.0f || rect.height() <= 0.0f) return false;
  ImGui::SetNextWindowPos(ImVec2(rect.left, rect.top));
  ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, frame.border ? 1.0f : 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, frame.fill);
  ImGui::PushStyleColor(ImGuiCol_Border, palette::separator);
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse | extra);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  return true;
}

// One fade of 28 points along the left or right edge of the rectangle, from
// the bar's fill at the edge to transparent inside.
void edge_shadow_mesh(ImDrawList* painter, RectF rect, bool left) {
  const float band_left = left ? rect.left : rect.right - edge_fade_width;
  const float band_right = band_left + edge_fade_width;
  const ImU32 opaque = palette::bars, clear = palette::bars & ~IM_COL32_A_MASK;
  const ImU32 at_left = left ? opaque : clear, at_right = left ? clear : opaque;
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  painter->PrimReserve(6, 4);
  const ImDrawIdx base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
  for (const int i : {0, 1, 2, 1, 3, 2}) painter->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
  painter->PrimWriteVtx(ImVec2(band_left, rect.top), uv, at_left);
  painter->PrimWriteVtx(ImVec2(band_right, rect.top), uv, at_right);
  painter->PrimWriteVtx(ImVec2(band_left, rect.bottom), uv, at_left);
  painter->PrimWriteVtx(ImVec2(band_right, rect.bottom), uv, at_right);
}

// The row stands in for a title bar: a drag on its free area moves the
// window, a double click maximises it or restores it.
void toolbar_panel_body(AppState& state, Toolkit& toolkit, std::span<const TabWork> work) {
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::InvisibleButton("toolbar_row", ImGui::GetContentRegionAvail());
  ImGui::SetItemAllowOverlap();
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) toolkit.toggle_maximized();
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    const ImGuiIO& io = ImGui::GetIO();
    toolkit.move_window_by(io.MousePos.x - io.MouseClickedPos[0].x, io.MousePos.y - io.MouseClickedPos[0].y);
  }
  ImGui::SetCursorPos(start);
  const ToolbarLimits limits = toolbar(state, state.active_window() != nullptr);
  document_tabs(state, limits, work);
}

// The tool options bar's row, the whole height of the panel.
void tool_options_row(AppState& state, const std::optional<float>& rotation) {
  tool_options_bar(ToolOptionsInput{state.tool_kind, state.env, rotation, state});
}

// The tool options bar scrolls sideways where the window is too narrow for
// its row: under the wheel, and by a scrollbar thin enough to run below the
// controls rather than over them. Content scrolled under an edge fades into
// the bar. A bar whose row fits is laid out as it would be without it.
void options_panel_body(AppState& state) {
  const DocumentWindow* window = state.active_window();
  const std::optional<float> rotation = window ? state.tool->rotation_degrees(window->document) : std::nullopt;
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, options_scrollbar_size);
  ImGui::BeginChild("tool_options", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  ImGui::PopStyleVar();
  // The row has no other way to go: the wheel turns it sideways, as Shift
  // and a sideways wheel already do.
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseWheel != 0.0f && !io.KeyShift && !io.KeyCtrl && ImGui::GetScrollMaxX() > 0.0f &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
    ImGui::SetScrollX(ImGui::GetScrollX() - io.MouseWheel * options_wheel_step);
  tool_options_row(state, rotation);
  // Scrolled to its end, the row keeps the margin it starts with, and its
  // last control stands clear of the bar's edge.
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::Dummy(ImVec2(options_row_margin, 1.0f));
  const float scroll = ImGui::GetScrollX(), content = ImGui::GetScrollMaxX() + ImGui::GetWindowWidth();
  const ImVec2 origin = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const RectF visible{origin.x, origin.y, origin.x + size.x, origin.y + size.y};
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (scroll > 1.0f) edge_shadow_mesh(painter, visible, true);
  if (size.x + scroll < content - 1.0f) edge_shadow_mesh(painter, visible, false);
  ImGui::EndChild();
}

// The status bar runs from the right edge leftwards.
void status_bar_row(const AppState& state, Toolkit& toolkit, const TabWork* work, const TabWork* series) {
  status_bar(state, toolkit, work, series);
}

// The tool buttons in two columns, 4 points apart both ways.
void tools_panel_body(const AppState& state) { tools_panel(state); }

// The inspector's sections fill it.
void inspector_scroll_content(AppShell& shell, Toolkit& toolkit) { inspector_panel(shell, toolkit); }

void inspector_panel_body(AppShell& shell, Toolkit& toolkit) {
  ImGui::BeginChild("inspector_scroll", ImVec2(0, 0), false);
  inspector_scroll_content(shell, toolkit);
  ImGui::EndChild();
}

// The inspector's inner edge: dragging it sets the width, a double click
// hides the panel. While the panel is hidden, a strip along the window's
// right edge brings it back by a double click or a drag leftwards past the
// panel's least width.
void inspector_edge(AppState& state, RectF middle, float shown) {
  // A window too low for the side panels has no edge to hold either.
  if (middle.height() <= 0.0f) return;
  const bool hidden = shown <= 0.0f;
  const float x = hidden ? middle.right - grab_strip_width
                         : middle.right - state.window_memory.inspector_width * shown - grab_strip_width / 2.0f;
  ImGui::SetNextWindowPos(ImVec2(x, middle.top));
  ImGui::SetNextWindowSize(ImVec2(grab_strip_width, middle.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Without this the window keeps the style's least width, 32 points, and covers the inspector's left edge.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(grab_strip_width, 1.0f));
  ImGui::Begin("##inspector_edge", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(2);
  ImGui::InvisibleButton("edge", ImVec2(grab_strip_width, middle.height()));
  const bool active = ImGui::IsItemActive(), hovered = ImGui::IsItemHovered();
  if (hovered || active) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x + grab_strip_width / 2.0f, middle.top),
                                        ImVec2(x + grab_strip_width / 2.0f, middle.bottom), palette::accent, 2.0f);
  }
  const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  const float drag = ImGui::GetIO().MousePos.x - ImGui::GetIO().MouseClickedPos[0].x;
  if (hidden) {
    if (double_clicked || (active && -drag > inspector_min_width)) {
      state.inspector_visible = true;
      state.inspector_auto_hidden = false;
      state.window_memory.inspector_width = std::clamp(-drag, inspector_min_width, inspector_max_width);
    }
  } else if (double_clicked) {
    state.inspector_visible = false;
    state.inspector_auto_hidden = false;
  } else if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
    state.window_memory.inspector_width =
        std::clamp(middle.right - ImGui::GetIO().MousePos.x, inspector_min_width, inspector_max_width);
  }
  ImGui::End();
}

// The canvas slot: the active image, or the start screen without one.
void image_area(AppState& state) { canvas_view(state, ImVec2(0, 0)); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void per_frame_ui(AppShell& shell, FrameMemory& memory, Toolkit& toolkit) {
  AppState& state = shell.state;
  use_shortcut_bindings(state.shortcut_bindings);
  // Escape closes the list or menu it was typed at, or puts back a typed field, before the sheet sees it.
  platform::begin_frame_keys();
  open_requested_sheet(shell);
  // Drawn first: the bar takes its height from the viewport's work area.
  menu_bar(shell, toolkit);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  narrow_window_rule(state, shell.window_width, viewport->Size.x);

  const bool tools_sliding = animate_flag(memory.tools_shown, state.tools_visible);
  const bool inspector_sliding = animate_flag(memory.inspector_shown, state.inspector_visible);
  // The window waits for input between frames: a slide asks for each next frame itself.
  if (tools_sliding || inspector_sliding) toolkit.request_repaint();
  // The work area as this frame's menu bar left it: the one Dear ImGui
  // publishes is the last frame's, which the first frame after start has not got.
  const ImRect work = static_cast<const ImGuiViewportP*>(viewport)->GetBuildWorkRect();
  const RectF root{work.Min.x, work.Min.y, work.Max.x, work.Max.y};
  // A stored width from elsewhere is brought into the panel's range before the edge is placed by it.
  float& inspector_width = state.window_memory.inspector_width;
  inspector_width = std::clamp(inspector_width, inspector_min_width, inspector_max_width);
  const FrameLayout layout = frame_layout(root, memory.tools_shown, memory.inspector_shown, inspector_width);

  // Files opening, a save or a document's change that has run a while: their tabs and the status bar
  // show how far they are.
  const auto now = std::chrono::steady_clock::now();
  const std::vector<TabWork> tab_jobs = tab_work(shell, now);
  if (const std::optional<double> wait = tab_work_frame_wait(shell, now)) toolkit.request_repaint_after(*wait);
  if (begin_panel("##toolbar_row", layout.toolbar, {palette::bars, ImVec2(0, 4)})) {
    toolbar_panel_body(state, toolkit, tab_jobs);
    ImGui::End();
  }
  if (begin_panel("##tool_options_bar", layout.options, {palette::bars, ImVec2(0, 0), true})) {
    options_panel_body(state);
    ImGui::End();
  }
  if (begin_panel("##status_bar", layout.status, {palette::bars, ImVec2(10, 0)})) {
    const std::optional<TabWork> series = series_work(shell);
    status_bar_row(state, toolkit, shown_tab_work(tab_jobs, state), series ? &*series : nullptr);
    ImGui::End();
  }
  if (begin_panel("##tools_panel", layout.tools, {palette::side_panels, ImVec2(8, 8)})) {
    tools_panel_body(state);
    ImGui::End();
  }
  auto started = std::chrono::steady_clock::now();
  if (begin_panel("##inspector", layout.inspector, {palette::side_panels, ImVec2(12, 10)})) {
    inspector_panel_body(shell, toolkit);
    ImGui::End();
  }
  memory.inspector_seconds = seconds_since(started);
  inspector_edge(state, layout.middle, memory.inspector_shown);
  // A preview that arrived since the last frame goes into this frame's canvas.
  sheet_before_canvas(shell, toolkit);
  started = std::chrono::steady_clock::now();
  // The canvas fills the whole slot with the surround's colour itself: a fill
  // of the panel's own under it would only cost a renderer that rasterizes on
  // the processor a second pass over the largest area of the window.
  if (begin_panel("##centre", layout.centre, {palette::canvas_surround, ImVec2(0, 0)},
                  ImGuiWindowFlags_NoBackground)) {
    image_area(state);
    ImGui::End();
  }
  memory.canvas_seconds = seconds_since(started);
  toast_step(layout.centre, state, memory.toasts, toolkit);
  run_sheet(shell, toolkit);
  // The keys typed until the next frame belong to the popup shown now.
  const bool popup_now = platform::popup_drawn();
  // Window tests wait for these rather than for a fixed time.
  if (popup_now != state.popup_shown)
    kyr_core::log_debug("brelva::ui::popups", popup_now ? "popup shown" : "popup closed");
  state.popup_shown = popup_now;
  // A list or menu over a sheet too, which the line above does not tell apart from the sheet.
  if (const bool list_now = platform::list_drawn(); list_now != memory.list_shown) {
    memory.list_shown = list_now;
    kyr_core::log_debug("brelva::ui::popups", list_now ? "list shown" : "list closed");
  }
  // The next frame's logic runs the commands queued and opens the files
  // handed over; the window would otherwise wait for input to bring it.
  if (commands_queued() || !shell.pending_open.empty()) toolkit.request_repaint();
}

std::optional<std::uint64_t> settled_picture_key(const AppShell& shell) {
  const AppState& state = shell.state;
  if (commands_queued() || shell.sheet_request || !shell.pending_open.empty() || !state.opening.empty() ||
      state.popup_requested)
    return std::nullopt;
  std::uint64_t key = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t v) { key = (key ^ v) * 1099511628211ull; };
  if (state.active_window()) {
    if (!state.canvas.tiles_complete) return std::nullopt;
    mix(state.canvas.shown);
  }
  // A thumbnail's texture takes its new pixels in place.
  for (const DocumentWindow& window : state.windows) {
    mix(window.id);
    mix(window.thumbnails.layers ? window.thumbnails.layers->images_made : 0);
  }
  return key;
}

}  // namespace brelva::ui
