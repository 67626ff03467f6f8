/*
 * Takes files from a path to an image window, a new layer or brush presets. Pending image paths
 * get opening tabs and go to a worker as one batch; each message that comes back replaces its tab
 * with a document or an error. Opening a path directly reads it on the calling thread and ends in
 * the same finishing step. Brush files skip the worker and are imported at once. Windows, opening
 * tabs, recent files and notices live in the application state, while the worker is handed
 * requests instead of that state.
 */
#include "app/open_flow.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "app/shell.hpp"
#include "app/tool_dispatch.hpp"
#include "kyr_brush/brush_files.hpp"
#include "kyr_brush/brush_import.hpp"
#include "kyr_core/log.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/stored.hpp"

namespace brelva {

namespace {

std::string lossy(const std::filesystem::path& path) { return kyr_io::display_path(path); }

// Windows that have no file yet are passed over. The pointer leads into state.windows, so use it
// before that list changes; index is written only when a window is found.
DocumentWindow* window_with_path(AppState& state, const std::filesystem::path& path, std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < state.windows.size(); ++i)
    if (state.windows[i].file_path && path_eq(*state.windows[i].file_path, path)) {
      if (index) *index = i;
      return &state.windows[i];
    }
  return nullptr;
}

bool activate_open_window(AppState& state, const std::filesystem::path& path) {
  std::size_t index = 0;
  if (!window_with_path(state, path, &index)) return false;
  state.select_tab(index);
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(kyr_io::IoError::from_errno(errno).message());
  // Stream buffer iterators keep white-space bytes, which formatted reading would skip. An empty
  // file gives an empty vector, not an error.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(kyr_io::IoError::from_errno(errno).message());
  return bytes;
}

// "Round.GBR" gives "gbr"; a name without a dot, or ending in one, gives an empty string.
std::string lower_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  // tolower is undefined for negative values, which a plain char may hold for bytes above 127,
  // hence the cast.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// The brush slot the current tool paints with.
kyr_brush::BrushPreset& slot_of_tool(AppState& state) {
  using kyr_tools::ToolKind;
  kyr_tools::BrushSlots& slots = state.env.brushes;
  switch (state.tool_kind.value) {
    case ToolKind::Eraser: return slots.erase;
    case ToolKind::CloneStamp: return slots.clone;
    case ToolKind::Recolor: return slots.recolor;
    case ToolKind::Smudge: return slots.smudge;
    // Every tool not named above shares the paint slot, so importing a brush under such a tool
    // changes the paint brush.
    default: return slots.paint;
  }
}

}  // namespace

// The log gets the text in either case; without dialogs the message waits in error_notices.
void show_error_dialog(AppShell& shell, const std::string& message, const std::string& detail) {
  kyr_core::log_error("brelva::files", fmt::format("{} {}", message, detail));
  if (shell.dialogs)
    shell.dialogs->show_error(message, detail);
  else
    shell.state.error_notices.push_back(fmt::format("{} {}", message, detail));
}

void open_path(AppShell& shell, const std::filesystem::path& path) {
  const std::string text = lossy(path);
  if (kyr_brush::is_brush_file(text)) {
    auto bytes = read_file(path);
    if (!bytes) {
      show_error_dialog(shell, "The brush could not be read.", bytes.error());
      return;
    }
    import_brushes(shell, display_name(path), *bytes);
    return;
  }
  // Tested before reading, so a picture that is already open costs no decoding.
  if (activate_open_window(shell.state, path)) return;
  finish_open(shell, path, kyr_io::open_image_file(path));
}

void finish_open(AppShell& shell, const std::filesystem::path& path,
                 std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> result) {
  AppState& state = shell.state;
  // A window may have taken this path while the file was being read. That window is shown and the
  // new result dropped, so the path does not end up in two windows.
  if (activate_open_window(state, path)) return;
  if (!result) {
    // A file that fails to open leaves the recent list. The comparison uses recent_file_path, the
    // same form under which its thumbnail is forgotten below.
    std::erase_if(state.recent_files,
                  [&](const std::filesystem::path& entry) { return path_eq(entry, recent_file_path(path)); });
    show_error_dialog(shell, "The image could not be opened.", result.error().message());
    return;
  }
  kyr_core::log_info("brelva::files", fmt::format("opened {}", lossy(path)));
  add_recent_file(state.recent_files, path);
  state.recent_thumbnails.forget(recent_file_path(path));
  state.add_opened_document(display_name(path), std::move(result->document), path);
  // Only the document was moved out of the result, so the warnings are still there to hand over.
  for (std::string& warning : result->warnings) state.notices.push_back(std::move(warning));
}

namespace {

// Image files get a tab while they open; brush files and open images do not.
bool opens_in_a_tab(AppState& state, const std::filesystem::path& path) {
  return !kyr_brush::is_brush_file(lossy(path)) && !window_with_path(state, path);
}

OpeningFile& add_opening_tab(AppState& state, const std::filesystem::path& path) {
  kyr_core::log_info("brelva::files", fmt::format("opening {}", lossy(path)));
  return state.begin_opening(path);
}

}  // namespace

// Leaves pending_open as it is: open_pending_files later finds these tabs by path and starts their
// reading. A path listed twice gets one tab, because the second round already finds the first.
void add_opening_tabs(AppShell& shell) {
  AppState& state = shell.state;
  for (const std::filesystem::path& path : shell.pending_open)
    if (opens_in_a_tab(state, path) && !state.opening_of(path)) add_opening_tab(state, path);
}

void open_pending_files(AppShell& shell) {
  AppState& state = shell.state;
  std::vector<OpenRequest> batch;
  // The list is emptied before the loop, so paths queued while it runs wait for the next call and
  // do not disturb the walk.
  for (std::filesystem::path& path : std::exchange(shell.pending_open, {})) {
    if (!opens_in_a_tab(state, path)) {
      open_path(shell, path);
      continue;
    }
    OpeningFile* file = state.opening_of(path);
    if (!file) file = &add_opening_tab(state, path);
    // Set for each image in turn, so of several files the last one's tab ends up showing.
    state.shown_opening = file->id;
    // Asked for again while it opens: its tab shows, one read is enough.
    if (std::exchange(file->started, true)) continue;
    // The progress and the dropped flag go along with the path: the worker passes over a file
    // whose flag is set before its turn, and reports its reading through the progress.
    batch.push_back(OpenRequest{file->id, std::move(path), file->progress, file->dropped});
  }
  if (!batch.empty()) open_job(std::move(batch), shell.open_channel.first, shell.events.link, shell.open_reader);
}

void finish_opening(AppShell& shell, OpenMessage message) {
  AppState& state = shell.state;
  // The tab was closed while its file was being read, so the result is thrown away, whether it
  // succeeded or not.
  if (std::ranges::find(state.opening, message.tab_id, &OpeningFile::id) == state.opening.end()) return;
  // This and the two values below are taken before drop_opening and finish_open, which may change
  // what is shown and active.
  const bool shown = state.shown_opening == message.tab_id;
  const std::optional<std::uint64_t> shown_before = state.shown_opening;
  const std::size_t active_before = state.active;
  state.drop_opening(message.tab_id);
  finish_open(shell, message.path, std::move(message.result));
  // The user was watching this tab, so whatever finish_open selected stays selected.
  if (shown) return;
  // The user looks at another tab: the new one waits beside it.
  if (active_before < state.windows.size()) state.active = active_before;
  state.shown_opening = shown_before;
}

void poll_file_jobs(AppShell& shell) {
  poll_save_job(shell);
  AppState& state = shell.state;
  // Read once the first frame is on screen: the start screen draws its cards
  // without pictures until they come either way, and the reading would only
  // take the processor from that frame.
  if (shell.frame_laid_out && state.windows.empty() && state.opening.empty() && shell.pending_open.empty())
    state.recent_thumbnails.refresh(state.recent_files, shell.events.link);
  // Runs on every call, also with windows open, so pictures asked for earlier are still taken in.
  state.recent_thumbnails.receive();
}

std::string layer_limit_notice(std::size_t files_not_added) {
  return fmt::format("{}: {} {} not added", kyr_doc::layer_limit_message, files_not_added,
                     files_not_added == 1 ? "file was" : "files were");
}

// Adds the flattened picture as one raster layer above the active layer; without an active window
// nothing happens.
void import_layer(AppState& state, std::string_view name, const kyr_doc::Document& document) {
  DocumentWindow* window = state.active_window();
  if (!window) return;
  kyr_doc::Document& target = window->document;
  if (!target.can_add_layers()) {
    state.notices.push_back(layer_limit_notice(1));
    return;
  }
  const kyr_core::Surface image = kyr_doc::flatten_document(document, {0, 0, document.width, document.height});
  // The layer has the canvas's size whatever the picture's: a 300×200 picture on a 200×400 canvas
  // keeps its first 200 columns and all its rows.
  kyr_core::Surface pixels(target.width, target.height);
  // Neither scaled nor centred: what lies outside the canvas is cut off.
  pixels.paste(image.copy_rect({0, 0, std::min(target.width, image.width()), std::min(target.height, image.height())}),
               0, 0);
  kyr_doc::Layer layer;
  layer.properties.name = fmt::format("{}: Layer 1", name);
  layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
  // With three layers and the top one active, 2 + 1 gives 3, which appends. The minimum keeps the
  // index within the list.
  const std::size_t index = std::min(window->active_layer + 1, target.layers.size());
  target.insert_layer(index, std::move(layer));
  // The entry holds the reverse step, removing the layer at this index, so it must name the very
  // place of the insertion.
  kyr_doc::history_push(window->history, "Import From File", kyr_doc::HistoryIcon::ImportFromFile,
                        kyr_doc::HistoryEntry::RemoveLayer{index});
  // The new layer becomes the active one, so the next file of the same drop lands above it and the
  // files stack in the order given.
  window->active_layer = index;
  window->mark_changed(ChangeScope::whole());
}

bool drop_adds_layers(const AppState& state, bool sheet_open, const std::optional<kyr_core::PointF>& point) {
  if (sheet_open || !point || !state.canvas.known || !state.active_window()) return false;
  // Only the right half of the canvas adds layers: with edges at 100 and 500 the point must lie
  // beyond 300, and 300 itself does not count.
  return point->x > (state.canvas.rect.left + state.canvas.rect.right) / 2.0f;
}

// Handles each file by itself: a failure shows its message and the rest still follow, while files
// refused for the layer limit are counted into one notice at the end.
void add_dropped_files_as_layers(AppShell& shell, const std::vector<std::filesystem::path>& paths) {
  // What the tool holds (a floating selection, a text being typed) lands on
  // the layer it was made for before new layers push it down.
  shell.state.pressed_button.reset();
  commit_active_tool(shell.state);
  std::size_t not_added = 0;
  for (const std::filesystem::path& path : paths) {
    if (kyr_brush::is_brush_file(lossy(path))) {
      open_path(shell, path);
      continue;
    }
    // Asked before the import, so a full document does not cost the decoding of a picture it
    // cannot take.
    if (const DocumentWindow* window = shell.state.active_window(); window && !window->document.can_add_layers()) {
      ++not_added;
      continue;
    }
    auto imported = kyr_io::import_image_file(path);
    if (!imported) {
      show_error_dialog(shell, "The image could not be imported.", imported.error().message());
      continue;
    }
    import_layer(shell.state, display_name(path), *imported);
    kyr_core::log_info("brelva::files", fmt::format("added {} as a layer", lossy(path)));
  }
  if (not_added > 0) shell.state.notices.push_back(layer_limit_notice(not_added));
}

// Drops trailing digits and then trailing spaces before numbering, so a taken "Ink 2" becomes "Ink
// 3" and not "Ink 2 2". The shortening comes first: "Ink 7" turns into plain "Ink" when that is
// free. A name of digits alone falls back to "Brush".
std::string unique_brush_name(std::span<const kyr_brush::BrushPreset> library,
                              std::span<const kyr_brush::BrushPreset> builtin, std::string_view wanted) {
  const auto taken = [&](std::string_view name) {
    const auto has = [&](const kyr_brush::BrushPreset& preset) { return preset.name == name; };
    return std::ranges::any_of(library, has) || std::ranges::any_of(builtin, has);
  };
  std::string base(wanted);
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  while (!base.empty() && std::isspace(static_cast<unsigned char>(base.back()))) base.pop_back();
  if (base.empty()) base = "Brush";
  if (!taken(base)) return base;
  // Counting starts at 2 because the bare name stands for the first; the lists are finite, so a
  // free number turns up.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}", base, n);
    if (!taken(candidate)) return candidate;
  }
}

void import_brushes(AppShell& shell, std::string_view file_name, std::span<const std::uint8_t> bytes) {
  AppState& state = shell.state;
  static constexpr std::array<std::string_view, 5> kinds{"json", "gbr", "gih", "vbr", "kpp"};
  // Judged by the name's extension alone, in lower case, before the bytes are looked at.
  if (std::ranges::find(kinds, lower_extension(file_name)) == kinds.end()) {
    show_error_dialog(shell, "The brush could not be imported.",
                      fmt::format("{} isn't a brush file Brelva reads", file_name));
    return;
  }
  auto imported = kyr_brush::import_brush_file(file_name, bytes);
  if (!imported) {
    show_error_dialog(shell, "The brush could not be imported.", imported.error().message());
    return;
  }
  // Past this point there is at least one preset, so first_name gets filled for the notice.
  if (imported->presets.empty()) {
    show_error_dialog(shell, "The brush could not be imported.", "The file has no brushes.");
    return;
  }
  std::string first_name;
  for (std::size_t i = 0; i < imported->presets.size(); ++i) {
    // In the ranges a stored preset is read back in, as the brush editor keeps them.
    kyr_brush::BrushPreset preset = imported->presets[i].sanitize();
    // Each preset joins the library before the next is named, so two called "Ink" in one file come
    // out as "Ink" and "Ink 2".
    preset.name = unique_brush_name(state.brush_library, state.builtin_brushes, preset.name);
    // The first preset also becomes the current tool's brush. It is copied here because the
    // library takes the original by move below.
    if (i == 0) {
      first_name = preset.name;
      slot_of_tool(state) = preset;
      state.env.pen_width = std::clamp(preset.size, 1.0f, 500.0f);
    }
    state.brush_library.push_back(std::move(preset));
  }
  const std::size_t count = imported->presets.size();
  std::string notice = count == 1 ? fmt::format("Imported brush \u201c{}\u201d", first_name)
                                  : fmt::format("Imported {} brushes", count);
  if (!imported->warnings.empty())
    notice = fmt::format("{} (without {})", notice, fmt::join(imported->warnings, ", "));
  state.notices.push_back(std::move(notice));
}

}  // namespace brelva
