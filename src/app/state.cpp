#include "app/state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kyr_brush/builtin_presets.hpp"
#include "kyr_core/log.hpp"

namespace brelva {

namespace {

// The components of a path without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

bool untouched_untitled(const DocumentWindow& window) {
  // A busy window's history is on its worker: it is not untouched.
  return !window.file_path && !window.saved_marker && !window.busy && window.history.undo().empty() &&
         window.history.redo().empty();
}

}  // namespace

bool path_eq(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

std::string display_name(const std::filesystem::path& path) {
  const std::vector<std::filesystem::path> parts = components(path);
  return parts.empty() ? path.string() : parts.back().string();
}

std::filesystem::path recent_file_path(const std::filesystem::path& path) {
  // The list is used from whatever folder the next run starts in, so a path
  // given relative to this run's folder is kept absolute.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

std::vector<std::filesystem::path> recent_folders(const std::vector<std::filesystem::path>& recent_files) {
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::path& file : recent_files) {
    const std::filesystem::path folder = file.parent_path();
    if (folder.empty() || std::ranges::any_of(folders, [&](const auto& f) { return path_eq(f, folder); })) continue;
    folders.push_back(folder);
  }
  return folders;
}

void add_recent_file(std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  std::filesystem::path kept = recent_file_path(path);
  std::erase_if(list, [&](const std::filesystem::path& entry) { return path_eq(entry, kept); });
  list.insert(list.begin(), std::move(kept));
  if (list.size() > max_recent_files) list.resize(max_recent_files);
}

AppState default_editor_state() {
  AppState state;
  state.tool = kyr_tools::create_tool(state.tool_kind);
  state.pressure_table = kyr_core::curve_lut(state.tablet.pressure_curve);
  state.builtin_brushes = kyr_brush::builtin_brush_presets();
  state.brush_tags = kyr_settings::default_brush_tags(state.builtin_brushes);
  return state;
}

DocumentWindow* AppState::active_window() { return active < windows.size() ? &windows[active] : nullptr; }
const DocumentWindow* AppState::active_window() const {
  return active < windows.size() ? &windows[active] : nullptr;
}

DocumentWindow& AppState::add_untitled_document(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t n = untitled_counter++;
  std::string name = n == 0 ? std::string("Untitled") : fmt::format("Untitled {}", n + 1);
  windows.emplace_back(std::move(name), kyr_doc::Document(width, height));
  active = windows.size() - 1;
  return windows.back();
}

DocumentWindow& AppState::add_opened_document(std::string name, kyr_doc::Document document,
                                              std::optional<std::filesystem::path> path) {
  DocumentWindow window(std::move(name), std::move(document));
  window.base_title = path ? "Open Image" : "New Image";
  window.file_path = std::move(path);
  window.view.zoom =
      fit_zoom(window.document.width, window.document.height, last_viewport_width, last_viewport_height);
  if (windows.size() == 1 && untouched_untitled(windows.front())) {
    windows.front() = std::move(window);
    active = 0;
  } else {
    windows.push_back(std::move(window));
    active = windows.size() - 1;
  }
  return windows[active];
}

}  // namespace brelva
