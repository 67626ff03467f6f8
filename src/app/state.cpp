/*
 * Keeps the tabs, which are two vectors sharing one index range: windows first, then opening
 * files. `shown_opening` takes precedence over `active`, so active_window() gives null while an
 * opening tab is shown. Added documents are selected through select_tab, which clears that marker,
 * and drop_opening falls back to the window `active` still names.
 */
#include "app/state.hpp"

#include <utility>

#include <fmt/format.h>

#include <algorithm>

#include "kyr_brush/builtin_presets.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

namespace {

// Decides whether add_opened_document may replace the window. Redo is checked as well as undo,
// because work that was undone still leaves records there.
bool untouched_untitled(const DocumentWindow& window) {
  // A busy window's history is on its worker: it is not untouched.
  return !window.file_path && !window.saved_marker && !window.busy && window.history.undo().empty() &&
         window.history.redo().empty();
}

}  // namespace

AppState default_editor_state() {
  AppState state;
  state.tool = kyr_tools::create_tool(state.tool_kind);
  state.pressure_table = kyr_core::curve_lut(state.tablet.pressure_curve);
  state.builtin_brushes = kyr_brush::builtin_brush_presets();
  // Needs the built-in brushes, so it must follow the line that loads them.
  state.brush_tags = kyr_settings::default_brush_tags(state.builtin_brushes);
  return state;
}

DocumentWindow* AppState::active_window() {
  // `active` is 0 even without windows, hence the range check. The pointer is into `windows` and
  // does not survive adding or removing one.
  return !shown_opening && active < windows.size() ? &windows[active] : nullptr;
}
const DocumentWindow* AppState::active_window() const {
  return !shown_opening && active < windows.size() ? &windows[active] : nullptr;
}

const OpeningFile* AppState::shown_opening_file() const {
  if (!shown_opening) return nullptr;
  const auto found = std::ranges::find(opening, *shown_opening, &OpeningFile::id);
  return found == opening.end() ? nullptr : &*found;
}

std::optional<std::size_t> AppState::shown_tab() const {
  if (shown_opening) {
    const auto found = std::ranges::find(opening, *shown_opening, &OpeningFile::id);
    // With 3 windows, the second opening file is tab 3 + 1 = 4.
    if (found != opening.end()) return windows.size() + static_cast<std::size_t>(found - opening.begin());
  }
  if (active < windows.size()) return active;
  return std::nullopt;
}

void AppState::select_tab(std::size_t tab) {
  if (tab < windows.size()) {
    active = tab;
    shown_opening.reset();
  } else if (tab < tab_count()) {
    // `active` is left alone, so the window shown before can return when this tab closes.
    shown_opening = opening[tab - windows.size()].id;
  }
}

// The reference is into `opening`, so a later begin_opening or drop_opening can invalidate it.
OpeningFile& AppState::begin_opening(const std::filesystem::path& path) {
  OpeningFile& file = opening.emplace_back();
  file.id = next_window_id();
  file.name = display_name(path);
  file.path = path;
  shown_opening = file.id;
  return file;
}

void AppState::drop_opening(std::uint64_t id) {
  const auto found = std::ranges::find(opening, id, &OpeningFile::id);
  if (found == opening.end()) return;
  // The flag and the progress are shared pointers, so a job holding copies still sees both signals
  // after the entry is erased.
  found->dropped->store(true, std::memory_order_relaxed);
  // A read under way gives up, and what it holds goes with it.
  found->progress->stop();
  opening.erase(found);
  if (shown_opening != id) return;
  shown_opening.reset();
  if (windows.empty() && !opening.empty()) shown_opening = opening.back().id;
}

// The exchange empties the list and hands the old paths over, so the cards to forget are still
// known.
void AppState::clear_recent_files() { recent_thumbnails.forget_cards(std::exchange(recent_files, {})); }

DocumentWindow& AppState::add_untitled_document(std::uint32_t width, std::uint32_t height) {
  // The first window has n = 0 and no number; the next has n = 1 and becomes "Untitled 2".
  const std::uint32_t n = untitled_counter++;
  std::string name = n == 0 ? std::string("Untitled") : fmt::format("Untitled {}", n + 1);
  windows.emplace_back(std::move(name), kyr_doc::Document(width, height));
  select_tab(windows.size() - 1);
  return windows.back();
}

DocumentWindow& AppState::add_opened_document(std::string name, kyr_doc::Document document,
                                              std::optional<std::filesystem::path> path) {
  DocumentWindow window(std::move(name), std::move(document));
  // Tests `path` before the next line moves it away.
  window.base_title = path ? "Open Image" : "New Image";
  window.file_path = std::move(path);
  // Measures the window's own document, since the parameter has been moved from.
  window.view.zoom =
      fit_zoom(window.document.width, window.document.height, last_viewport_width, last_viewport_height);
  // An untouched untitled window is replaced only when it is the sole one; with two windows open
  // the image gets a new tab.
  if (windows.size() == 1 && untouched_untitled(windows.front())) {
    windows.front() = std::move(window);
    select_tab(0);
  } else {
    windows.push_back(std::move(window));
    select_tab(windows.size() - 1);
  }
  return windows[active];
}

}  // namespace brelva
