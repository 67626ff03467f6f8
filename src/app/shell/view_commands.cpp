/*
 * Runs view and window commands by changing AppState. Each command is a variant dispatched with
 * std::visit: execute_view_command mostly edits the active window's CanvasView, while
 * execute_window_command changes panels and tabs, leaves sheet requests on the shell or calls the
 * toolkit. Tab indexes count the windows first and then the opening files, so the helpers that act
 * on a window reject indexes at or past windows.size(). Zoom steps, actual size and percent zoom
 * go through zoom_about_pointer; the two rotation steps go through normalize_rotation.
 */
#include "app/shell/view_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/canvas/view_transform.hpp"
#include "app/core/overloaded.hpp"
#include "app/shell/open_flow.hpp"
#include "app/shell/quit_flow.hpp"
#include "app/shell/save_flow.hpp"
#include "app/shell/shell.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/zoom.hpp"

namespace brelva {

namespace {

constexpr float rotation_step = 15.0f;

// Clears the auto-hidden flag along with showing the panel, as ToggleInspector does, so the mark
// does not outlive an explicit request.
void show_inspector_section(AppState& state, InspectorSection section) {
  state.inspector_visible = true;
  state.inspector_auto_hidden = false;
  state.inspector_section = section;
}

// The kept window is remembered by id because its index shifts as windows before it close. Opening
// files go first, from the back, and that loop ends only because close_opening removes the entry
// it is given.
void close_others(AppShell& shell, std::size_t index) {
  AppState& state = shell.state;
  if (index >= state.windows.size()) return;
  const std::uint64_t keep = state.windows[index].id;
  while (!state.opening.empty()) close_opening(shell, state.opening.back().id);
  // Runs from the last window down, so removing window i does not move those still to be visited.
  // Each window is selected first because close_active_document acts on the active one. A false
  // result ends the whole run, with the remaining windows open and that one still selected.
  for (std::size_t i = state.windows.size(); i-- > 0;) {
    if (state.windows[i].id == keep) continue;
    state.select_tab(i);
    if (!close_active_document(shell)) return;
  }
  // The index passed in may be stale by now: a window kept from index 1 sits at 0 once the one
  // before it has closed.
  for (std::size_t i = 0; i < state.windows.size(); ++i)
    if (state.windows[i].id == keep) state.select_tab(i);
}

// Gives the new window the document and the view, so it starts with the same zoom and rotation,
// but does not hand over the file path.
void duplicate_image(AppState& state, std::size_t index) {
  if (index >= state.windows.size()) return;
  const DocumentWindow& source = state.windows[index];
  DocumentWindow copy(duplicate_name(source.name), source.document);
  copy.saved_marker = 0;
  copy.view = source.view;
  copy.base_title = "New Image";
  // Growing the vector can move its elements and leave `source` dangling, so everything needed
  // from it is read before this line.
  state.windows.push_back(std::move(copy));
  state.select_tab(state.windows.size() - 1);
}

}  // namespace

// The view must be the active window's, because the image size used for the anchoring is read from
// that window. The zoom is applied as given; keeping it in range is up to the caller.
void zoom_about_pointer(AppState& state, CanvasView& view, float zoom) {
  const DocumentWindow* window = state.active_window();
  const CanvasFrame& canvas = state.canvas;
  if (!canvas.known || !canvas.pointer_over || !window) {
    view.zoom = zoom;
    return;
  }
  zoom_view_about(view, zoom, canvas.pointer, canvas.rect, window->document.width, window->document.height);
}

float normalize_rotation(float degrees) {
  // fmod keeps the sign of its input, so the next two lines fold the result: 195 becomes -165,
  // -190 becomes 170, and -180 becomes 180.
  float r = std::fmod(degrees, 360.0f);
  if (r < 0.0f) r += 360.0f;
  if (r > 180.0f) r -= 360.0f;
  // Snaps tiny remainders to exactly 0: 359.995 has become about -0.005 by here and ends as 0.
  if (std::min(std::abs(r), 360.0f - std::abs(r)) < 0.01f) r = 0.0f;
  return r;
}

std::string duplicate_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot does not count as the start of an extension: ".png" gives ".png copy", while
  // "a.tar.gz" gives "a.tar copy".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return stem + " copy";
}

void execute_view_command(AppState& state, const ViewCommand& command) {
  using namespace view_command;
  // The grid, rulers and units belong to the application, not to a window.
  if (std::holds_alternative<ToggleGrid>(command)) {
    state.show_grid = !state.show_grid;
    return;
  }
  if (std::holds_alternative<ToggleRulers>(command)) {
    state.show_rulers = !state.show_rulers;
    return;
  }
  if (const auto* units = std::get_if<SetUnits>(&command)) {
    state.units = units->unit;
    return;
  }
  // Everything below needs a window. While an opening tab is shown there is no active one, so
  // these commands do nothing, whereas the three settings above still change.
  DocumentWindow* window = state.active_window();
  if (!window) return;
  CanvasView& view = window->view;
  const kyr_doc::Document& document = window->document;
  // The generic handler at the end accepts the alternatives dealt with above. It also means that a
  // new command without a handler compiles and silently does nothing.
  std::visit(Overloaded{
                 [&](const ZoomIn&) { zoom_about_pointer(state, view, kyr_core::zoom_in_step(view.zoom)); },
                 [&](const ZoomOut&) { zoom_about_pointer(state, view, kyr_core::zoom_out_step(view.zoom)); },
                 [&](const ActualSize&) { zoom_about_pointer(state, view, 1.0f); },
                 [&](const SetZoomPercent& percent) {
                   // 250 percent becomes a zoom of 2.5; values outside the view's limits are
                   // clamped to them.
                   zoom_about_pointer(state, view,
                                      std::clamp(static_cast<float>(percent.percent) / 100.0f, min_view_zoom, max_view_zoom));
                 },
                 [&](const ZoomToWindow&) {
                   // Fits against the viewport of the last layout and drops any explicit centre,
                   // such as one left by ZoomToSelection.
                   view.zoom = fit_zoom(document.width, document.height, state.last_viewport_width,
                                        state.last_viewport_height);
                   view.centre_set = false;
                 },
                 [&](const ZoomToSelection&) {
                   const kyr_core::RectI r = document.selection_bounds();
                   const float cw = state.last_viewport_width, ch = state.last_viewport_height;
                   // Without a selection, or before the first layout has given a viewport size,
                   // the view stays as it was.
                   if (r.is_empty() || !(cw > 0.0f && ch > 0.0f)) return;
                   // Leaves 48 points free in each direction and takes the tighter fit. A 1048 ×
                   // 648 viewport and a 500 × 100 selection give min(2, 6) = 2. A viewport smaller
                   // than 48 points gives a negative value, which the clamp raises to the minimum
                   // zoom.
                   view.zoom = std::clamp(std::min((cw - 48.0f) / static_cast<float>(r.width),
                                                   (ch - 48.0f) / static_cast<float>(r.height)),
                                          min_view_zoom, max_view_zoom);
                   // The centre is in image coordinates: a selection at x 100 with width 50 is
                   // centred on 125.
                   view.centre_x = static_cast<float>(r.x) + static_cast<float>(r.width) / 2.0f;
                   view.centre_y = static_cast<float>(r.y) + static_cast<float>(r.height) / 2.0f;
                   view.centre_set = true;
                 },
                 [&](const RotateLeft&) { view.rotation = normalize_rotation(view.rotation - rotation_step); },
                 [&](const RotateRight&) { view.rotation = normalize_rotation(view.rotation + rotation_step); },
                 [&](const ResetRotation&) { view.rotation = 0.0f; },
                 [&](const ToggleMirror&) { view.mirror = !view.mirror; },
                 [](const auto&) {},
             },
             command);
}

void execute_window_command(AppShell& shell, Toolkit& toolkit, const WindowCommand& command) {
  using namespace window_command;
  AppState& state = shell.state;
  const std::size_t n = state.windows.size();
  const std::size_t tabs = state.tab_count();
  // Without tabs this is 0, which names nothing; the next and previous handlers test `tabs` first,
  // which also avoids a modulo by zero.
  const std::size_t shown = state.shown_tab().value_or(0);
  // Null for an opening file's tab, an index past the end or a window without a file. The pointer
  // refers into the window itself, so it must not be kept across a change to the windows.
  const auto file_path = [&](std::size_t index) -> const std::filesystem::path* {
    return index < n && state.windows[index].file_path ? &*state.windows[index].file_path : nullptr;
  };
  std::visit(Overloaded{
                 [&](const ToggleToolsPanel&) { state.tools_visible = !state.tools_visible; },
                 [&](const ToggleInspector&) {
                   state.inspector_visible = !state.inspector_visible;
                   state.inspector_auto_hidden = false;
                 },
                 [&](const ShowColors&) { show_inspector_section(state, InspectorSection::Colors); },
                 [&](const ShowLayers&) { show_inspector_section(state, InspectorSection::Layers); },
                 [&](const ShowHistory&) { show_inspector_section(state, InspectorSection::History); },
                 [&](const NextImage&) {
                   // Wraps at the end: with 3 tabs and tab 2 shown, (2 + 1) % 3 is 0.
                   if (tabs > 0) state.select_tab((shown + 1) % tabs);
                 },
                 [&](const PreviousImage&) {
                   // Adding `tabs` before subtracting keeps the unsigned value from wrapping below
                   // zero: from tab 0 of 3, (0 + 3 - 1) % 3 is 2.
                   if (tabs > 0) state.select_tab((shown + tabs - 1) % tabs);
                 },
                 // The opening files' tabs follow the windows'.
                 [&](const SelectDocument& select) { state.select_tab(select.index); },
                 [&](const CloseOthers& others) { close_others(shell, others.index); },
                 [&](const DuplicateImage& duplicate) { duplicate_image(state, duplicate.index); },
                 [&](const RevealImage& reveal) {
                   if (const std::filesystem::path* path = file_path(reveal.index))
                     toolkit.reveal_in_file_manager(*path);
                 },
                 [&](const CopyImagePath& copy) {
                   if (const std::filesystem::path* path = file_path(copy.index)) {
                     toolkit.set_clipboard_text(path->string());
                     state.notices.push_back("Copied the file's path");
                   }
                 },
                 [&](const Preferences&) { shell.sheet_request = PreferencesSheet{}; },
                 [&](const KeyboardShortcuts&) {
                   PreferencesSheet sheet;
                   sheet.tab = 3;
                   shell.sheet_request = std::move(sheet);
                 },
                 [&](const About&) { shell.sheet_request = AboutSheet{}; },
                 [&](const ToggleFullScreen&) { toolkit.toggle_full_screen(); },
             },
             command);
}

}  // namespace brelva
