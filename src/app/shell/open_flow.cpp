#include "app/shell/open_flow.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/brushes/brush_library.hpp"
#include "app/commands/command_queue.hpp"
#include "app/core/jobs.hpp"
#include "app/documents/document_jobs.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/shell.hpp"
#include "kyr_brush/brush_files.hpp"
#include "kyr_brush/brush_import.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/utf8.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/stored.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_settings/brushes.hpp"
#include "kyr_settings/path_text.hpp"

namespace brelva {

namespace {

std::string lossy(const std::filesystem::path& path) { return kyr_io::display_path(path); }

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

// The brush slot the current tool paints with.
kyr_brush::BrushPreset& slot_of_tool(AppState& state) {
  using kyr_tools::ToolKind;
  kyr_tools::BrushSlots& slots = state.env.brushes;
  switch (state.tool_kind.value) {
    case ToolKind::Eraser: return slots.erase;
    case ToolKind::CloneStamp: return slots.clone;
    case ToolKind::Recolor: return slots.recolor;
    case ToolKind::Smudge: return slots.smudge;
    default: return slots.paint;
  }
}

}  // namespace

namespace {

void show_alert(AppShell& shell, const std::string& message, const std::string& detail) {
  if (shell.dialogs)
    shell.dialogs->show_error(message, detail);
  else
    shell.state.error_notices.push_back(fmt::format("{} {}", message, detail));
}

}  // namespace

void show_error_dialog(AppShell& shell, const std::string& message, const std::string& detail) {
  kyr_core::log_error("brelva::files", fmt::format("{} {}", message, detail));
  show_alert(shell, message, detail);
}

void report_file_failure(AppShell& shell, FileFailure failure) {
  kyr_core::log_error("brelva::files", fmt::format("{} {}", failure_title(failure.action), failure.reason));
  shell.file_failures.add(std::move(failure));
}

void tell_file_failures(AppShell& shell) {
  FailureReports& reports = shell.file_failures;
  const bool in_flight = !shell.pending_open.empty() || !shell.state.opening.empty() || shell.brush_files_reading > 0 ||
                         shell.open_series.has_value();
  // The files still in flight ask for the frames that bring their ends.
  if (!reports.due(in_flight)) return;
  const std::vector<FileFailure> failures = reports.take();
  const FailureAlert alert = failure_alert(failures);
  if (failures.size() > 1)
    kyr_core::log_info("brelva::files", fmt::format("failures told together: {}", failures.size()));
  show_alert(shell, alert.title, alert.text);
}

void open_path(AppShell& shell, const std::filesystem::path& path) {
  // Handed over from outside (an argument, another program, a drop): text past
  // the path limit is no file, and only a short part of it is worth showing.
  if (!kyr_settings::usable_path_text(path.native())) {
    std::string shown = kyr_core::utf8_middle_cut(lossy(path), 120);
    std::string reason = fmt::format("\u201c{}\u201d ({} bytes) names no file: a path here holds 1 to {} bytes.", shown,
                                     path.native().size(), PATH_MAX - 1);
    report_file_failure(shell, {FailedAction::OpenImage, std::move(shown), std::move(reason)});
    return;
  }
  if (kyr_brush::is_brush_file(lossy(path))) {
    // Read off the interface thread: a large brush, or a file that is not
    // one, must not hold the window up.
    ++shell.brush_files_reading;
    brush_file_job(path, shell.brush_channel.first, shell.events.link);
    return;
  }
  if (activate_open_window(shell.state, path)) return;
  std::optional<DiskStamp> stamp = disk_stamp(path);
  finish_open(shell, path, kyr_io::open_image_file(path), stamp);
}

void finish_open(AppShell& shell, const std::filesystem::path& path,
                 std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> result, std::optional<DiskStamp> stamp) {
  AppState& state = shell.state;
  if (activate_open_window(state, path)) return;
  if (!result) {
    std::erase_if(state.recent_files,
                  [&](const std::filesystem::path& entry) { return path_eq(entry, recent_file_path(path)); });
    report_file_failure(shell, {FailedAction::OpenImage, display_name(path), result.error().message()});
    return;
  }
  kyr_core::log_info("brelva::files", fmt::format("opened {}", lossy(path)));
  add_recent_file(state.recent_files, path);
  state.recent_thumbnails.forget(recent_file_path(path));
  state.add_opened_document(display_name(path), std::move(result->document), path).disk_stamp = stamp;
  for (std::string& warning : result->warnings) state.notices.push_back(std::move(warning));
}

namespace {

// Image files get a tab while they open; brush files, open images and text
// that is no path (refused by open_path) do not.
bool opens_in_a_tab(AppState& state, const std::filesystem::path& path) {
  return kyr_settings::usable_path_text(path.native()) && !kyr_brush::is_brush_file(lossy(path)) &&
         !window_with_path(state, path);
}

OpeningFile& add_opening_tab(AppState& state, const std::filesystem::path& path) {
  kyr_core::log_info("brelva::files", fmt::format("opening {}", lossy(path)));
  return state.begin_opening(path);
}

}  // namespace

namespace {

// The opening tabs by path, for a batch of thousands of files: looking each
// one up among the others would cost the square of their number.
class OpeningIndex {
 public:
  explicit OpeningIndex(const AppState& state) {
    for (std::size_t i = 0; i < state.opening.size(); ++i) tabs_.emplace(path_key(state.opening[i].path), i);
  }
  OpeningFile* find(AppState& state, const std::filesystem::path& path) const {
    const auto found = tabs_.find(path_key(path));
    return found == tabs_.end() ? nullptr : &state.opening[found->second];
  }
  OpeningFile& add(AppState& state, const std::filesystem::path& path) {
    OpeningFile& file = add_opening_tab(state, path);
    tabs_.emplace(path_key(path), state.opening.size() - 1);
    return file;
  }

 private:
  std::unordered_map<std::string, std::size_t> tabs_;
};

}  // namespace

namespace {

// "10,000": a count as the question names it.
std::string grouped(std::size_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The image files of the paths that would get a tab each, as many times as listed.
std::size_t tab_images(AppState& state, std::span<const std::filesystem::path> paths) {
  return static_cast<std::size_t>(
      std::ranges::count_if(paths, [&](const std::filesystem::path& path) { return opens_in_a_tab(state, path); }));
}

// Asks before opening more images than a person means to; true to open them.
bool ask_to_open_many(AppShell& shell, std::size_t count) {
  if (!shell.dialogs) return true;
  const std::size_t answer = shell.dialogs->confirm(
      AlertLevel::Warning, fmt::format("Open {} images?", grouped(count)),
      "Each opens in a tab of its own, a few at a time. The status bar counts them, and Stop there leaves the rest "
      "unopened.",
      "Open", "Cancel", "");
  return answer == 0;
}

}  // namespace

void add_opening_tabs(AppShell& shell) {
  AppState& state = shell.state;
  // So many that the user is asked first: no tabs before the answer.
  if (tab_images(state, shell.pending_open) > open_question_count) return;
  OpeningIndex index(state);
  for (const std::filesystem::path& path : shell.pending_open)
    if (opens_in_a_tab(state, path) && !index.find(state, path)) index.add(state, path);
}

void open_pending_files(AppShell& shell) {
  AppState& state = shell.state;
  std::vector<std::filesystem::path> pending = std::exchange(shell.pending_open, {});
  // More image files than a person means to open at once: asked first, then
  // opened as a series, a few at a time, the first one shown.
  if (const std::size_t images = tab_images(state, pending); images > open_question_count) {
    const bool open = ask_to_open_many(shell, images);
    kyr_core::log_info("brelva::files",
                       fmt::format("asked to open {} images: {}", images, open ? "opening" : "cancelled"));
    // Tabs made for them before the first layout (a drop with fewer files does) go either way.
    if (open) {
      if (!shell.open_series) shell.open_series.emplace();
      OpenSeries& series = *shell.open_series;
      std::unordered_set<std::string> seen;
      for (const std::filesystem::path& path : series.waiting) seen.insert(path_key(path));
      for (std::filesystem::path& path : pending) {
        if (!opens_in_a_tab(state, path) || !seen.insert(path_key(path)).second) continue;
        series.waiting.push_back(std::move(path));
        ++series.total;
      }
    }
    std::erase_if(pending,
                  [&](const std::filesystem::path& path) { return path.empty() || opens_in_a_tab(state, path); });
  }
  OpeningIndex index(state);
  std::vector<OpenRequest> batch;
  for (std::filesystem::path& path : pending) {
    if (!opens_in_a_tab(state, path)) {
      open_path(shell, path);
      continue;
    }
    OpeningFile* file = index.find(state, path);
    if (!file) file = &index.add(state, path);
    state.shown_opening = file->id;
    // Asked for again while it opens: its tab shows, one read is enough.
    if (std::exchange(file->started, true)) continue;
    batch.push_back(OpenRequest{file->id, std::move(path), file->progress, file->dropped});
  }
  if (!batch.empty()) open_job(std::move(batch), shell.open_channel.first, shell.events.link, shell.open_reader);
}

void feed_open_series(AppShell& shell) {
  if (!shell.open_series) return;
  AppState& state = shell.state;
  OpenSeries& series = *shell.open_series;
  // Tabs opened or closed since are done with.
  std::erase_if(series.reading, [&](std::uint64_t id) {
    return std::ranges::find(state.opening, id, &OpeningFile::id) == state.opening.end();
  });
  if (series.reading.empty() && series.waiting.empty()) {
    kyr_core::log_info("brelva::files", fmt::format("series opened: {} files", series.total));
    shell.open_series.reset();
    return;
  }
  if (!series.reading.empty()) return;
  std::vector<OpenRequest> batch;
  OpeningIndex index(state);
  while (batch.size() < open_series_chunk && !series.waiting.empty()) {
    std::filesystem::path path = std::move(series.waiting.front());
    series.waiting.pop_front();
    // Opened meanwhile another way: its window is there already.
    if (!opens_in_a_tab(state, path) || index.find(state, path)) {
      --series.total;
      continue;
    }
    const std::optional<std::uint64_t> shown = state.shown_opening;
    const std::size_t active = state.active;
    OpeningFile& file = index.add(state, path);
    // The first file of the series is shown, and its image once it opens; the
    // later ones open beside whatever the user looks at.
    if (std::exchange(series.first_placed, true)) {
      state.shown_opening = shown;
      state.active = active;
    }
    file.started = true;
    series.reading.push_back(file.id);
    batch.push_back(OpenRequest{file.id, std::move(path), file.progress, file.dropped});
  }
  if (!batch.empty()) open_job(std::move(batch), shell.open_channel.first, shell.events.link, shell.open_reader);
  request_repaint(shell.events.link);
}

void stop_open_series(AppShell& shell) {
  if (!shell.open_series) return;
  const OpenSeries& series = *shell.open_series;
  // The few reading now finish in their tabs, as any opening file does.
  kyr_core::log_info("brelva::files", fmt::format("series stopped: {} files not opened", series.waiting.size()));
  shell.open_series.reset();
}

void close_opening(AppShell& shell, std::uint64_t id) {
  AppState& state = shell.state;
  const auto found = std::ranges::find(state.opening, id, &OpeningFile::id);
  if (found == state.opening.end()) return;
  kyr_core::log_info("brelva::files", fmt::format("closed the opening tab of {}", lossy(found->path)));
  // A launch file's tab shows before its reading starts: closed by then, the file is not read at all.
  if (!found->started)
    std::erase_if(shell.pending_open, [&](const std::filesystem::path& path) { return path_eq(path, found->path); });
  state.drop_opening(id);
}

void finish_opening(AppShell& shell, OpenMessage message) {
  AppState& state = shell.state;
  if (std::ranges::find(state.opening, message.tab_id, &OpeningFile::id) == state.opening.end()) return;
  const bool shown = state.shown_opening == message.tab_id;
  const std::optional<std::uint64_t> shown_before = state.shown_opening;
  const std::size_t active_before = state.active;
  state.drop_opening(message.tab_id);
  finish_open(shell, message.path, std::move(message.result), message.stamp);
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
  state.recent_thumbnails.receive();
  while (std::optional<BrushFileRead> read = shell.brush_channel.second.try_recv()) {
    --shell.brush_files_reading;
    import_brushes(shell, std::move(*read));
  }
  while (std::optional<LayerImportReport> report = shell.layer_import_channel.second.try_recv()) {
    for (FileFailure& failure : report->failures) report_file_failure(shell, std::move(failure));
    if (report->not_added > 0) state.notices.push_back(layer_limit_notice(report->not_added));
  }
}

std::string layer_limit_notice(std::size_t files_not_added) {
  return fmt::format("{}: {} {} not added", kyr_doc::layer_limit_message, files_not_added,
                     files_not_added == 1 ? "file was" : "files were");
}

std::size_t AppState::import_layer(kyr_doc::Document& target, kyr_doc::History& history, std::size_t below,
                                  std::string_view name, const kyr_doc::Document& picture) {
  // A picture of one layer the canvas's size becomes the new layer as read, without a copy.
  kyr_core::Surface pixels = kyr_doc::flatten_whole(picture);
  if (pixels.width() != target.width || pixels.height() != target.height) {
    const kyr_core::Surface image = std::move(pixels);
    pixels = kyr_core::Surface(target.width, target.height);
    // Neither scaled nor centred: what lies outside the canvas is cut off.
    pixels.paste(image, 0, 0);
  }
  kyr_doc::Layer layer;
  layer.properties.name = fmt::format("{}: Layer 1", name);
  layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
  const std::size_t index = std::min(below + 1, target.layers.size());
  target.insert_layer(index, std::move(layer));
  kyr_doc::history_push(history, "Import From File", kyr_doc::HistoryIcon::ImportFromFile,
                        kyr_doc::HistoryEntry::RemoveLayer{index});
  return index;
}

bool drop_adds_layers(const AppState& state, bool sheet_open, const std::optional<kyr_core::PointF>& point) {
  if (sheet_open || !point || !state.canvas.known || !state.active_window()) return false;
  return point->x > (state.canvas.rect.left + state.canvas.rect.right) / 2.0f;
}

void add_images_as_layers(AppShell& shell, std::vector<std::filesystem::path> images, std::string label) {
  DocumentWindow* window = shell.state.active_window();
  if (images.empty() || !window) return;
  // Always on a worker: how large a picture is, is known only once it is read.
  run_document_job(
      *window, shell.state.job_starts, shell.state.link, std::move(label), std::numeric_limits<std::uint64_t>::max(),
      [images = std::move(images), below = window->active_layer, sender = shell.layer_import_channel.first,
       machine = shell.state.machine_memory](kyr_doc::Document& document, kyr_doc::History& history,
                                             kyr_io::Progress& progress) -> DocumentFinish {
        progress.start(images.size());
        LayerImportReport report;
        std::optional<std::size_t> top;
        std::vector<std::string> added;
        for (std::size_t i = 0; i < images.size(); ++i) {
          progress.reach(i);
          const std::filesystem::path& path = images[i];
          // Images past the document's last free layer are not read.
          if (!document.can_add_layers()) {
            ++report.not_added;
            continue;
          }
          // The document after the addition must fit what one document may
          // use: with the new layer, and with the file's own layers while it is
          // read and flattened.
          if (std::optional<std::string> refused =
                  kyr_io::added_layers_refusal(document, 1, document.width, document.height, machine)) {
            report.failures.push_back({FailedAction::ImportImage, display_name(path),
                                       fmt::format("The image can't take another layer: {}", *refused)});
            continue;
          }
          const kyr_io::MemoryRoom room{.machine = machine,
                                        .held = kyr_io::document_memory_need(document) +
                                                kyr_io::document_memory_need(document.width, document.height, 1, 0)};
          std::expected<kyr_doc::Document, kyr_io::ImageFileError> imported;
          try {
            // As an open does: what killed saves left in the folder goes.
            kyr_io::remove_leftover_temporaries(path.parent_path());
            imported = kyr_io::import_image_file(path, room);
          } catch (...) {
            // A reader that throws fails this file alone; the others still come in.
            imported = std::unexpected(kyr_io::ImageFileError::io(
                path, kyr_io::IoError::other(worker_failure_text(std::current_exception()))));
          }
          if (!imported) {
            report.failures.push_back({FailedAction::ImportImage, display_name(path), imported.error().message()});
            continue;
          }
          top = AppState::import_layer(document, history, top.value_or(below), display_name(path), *imported);
          added.push_back(lossy(path));
        }
        if (!report.failures.empty() || report.not_added > 0) sender.send(std::move(report));
        if (!top) return nullptr;
        return [layer = *top, added = std::move(added)](DocumentWindow& done) {
          done.active_layer = layer;
          done.mark_changed(ChangeScope::whole());
          for (const std::string& path : added)
            kyr_core::log_info("brelva::files", fmt::format("added {} as a layer", path));
        };
      });
}

void add_dropped_files_as_layers(AppShell& shell, Toolkit& toolkit, const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> images;
  for (const std::filesystem::path& path : paths) {
    if (kyr_brush::is_brush_file(lossy(path)))
      open_path(shell, path);
    else
      images.push_back(path);
  }
  if (!images.empty()) execute_command(shell, toolkit, layer_command::AddDroppedImages{std::move(images)});
}

void import_brushes(AppShell& shell, BrushFileRead read) {
  AppState& state = shell.state;
  if (!read) {
    report_file_failure(shell, std::move(read.error()));
    return;
  }
  kyr_brush::ImportedBrushes& imported = read->imported;
  // The library is stored whole and read at every start: what would make it
  // slow to read is refused here, before anything of the file is taken.
  if (std::optional<std::string> refusal = kyr_settings::brush_library_refusal(state.brush_library, imported.presets)) {
    report_file_failure(shell, FileFailure{FailedAction::ImportBrush, std::move(read->file_name), std::move(*refusal)});
    return;
  }
  std::string first_name;
  for (std::size_t i = 0; i < imported.presets.size(); ++i) {
    // In the ranges a stored preset is read back in, as the brush editor keeps them.
    kyr_brush::BrushPreset preset = imported.presets[i].sanitize();
    preset.name = unique_brush_name(state.brush_library, state.builtin_brushes, preset.name);
    if (i == 0) {
      first_name = preset.name;
      slot_of_tool(state) = preset;
      state.env.pen_width = std::clamp(preset.size, 1.0f, 500.0f);
    }
    state.brush_library.push_back(std::move(preset));
  }
  const std::size_t count = imported.presets.size();
  std::string notice = count == 1 ? fmt::format("Imported brush \u201c{}\u201d", first_name)
                                  : fmt::format("Imported {} brushes", count);
  if (!imported.warnings.empty())
    notice = fmt::format("{} (without {})", notice, fmt::join(imported.warnings, ", "));
  state.notices.push_back(std::move(notice));
}

void run_brush_file_requests(AppShell& shell) {
  AppState& state = shell.state;
  state.brush_previews.set_link(shell.events.link);
  state.brush_previews.receive();
  BrushFileRequests& requests = state.brush_files;
  if (std::exchange(requests.import, false) && shell.dialogs) {
    std::vector<std::filesystem::path> paths =
        shell.dialogs->open_files(brush_import_dialog(requests.import_folder), true);
    if (!paths.empty()) requests.import_folder = paths.front().parent_path();
    for (std::filesystem::path& path : paths) shell.pending_open.push_back(std::move(path));
  }
  if (std::optional<kyr_brush::BrushPreset> preset = std::exchange(requests.export_preset, std::nullopt); preset && shell.dialogs) {
    const std::optional<std::filesystem::path> target = shell.dialogs->save_file(brush_export_dialog(preset->name));
    if (!target) return;
    if (auto written = write_brush_preset_file(*preset, *target); !written)
      show_error_dialog(shell, "The brush could not be exported.", written.error());
    else
      kyr_core::log_info("brelva::files", fmt::format("exported the brush {}", kyr_io::display_path(*target)));
  }
}

}  // namespace brelva
