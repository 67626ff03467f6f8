#pragma once
// Opening files into windows, importing an image as a layer and brush files
// into the library, and the alert every failed file operation shows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/files/failure_report.hpp"
#include "app/files/open_job.hpp"
#include "kyr_brush/preset.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/open.hpp"

namespace brelva {

struct AppShell;
struct AppState;
class Toolkit;

// Logs "{message} {detail}" at error under brelva::files and shows the modal
// error alert; without a dialog implementation the text becomes an error notice.
void show_error_dialog(AppShell& shell, const std::string& message, const std::string& detail);

// A file that could not be opened or imported: logged at once, like
// `show_error_dialog`, and told with the failures that arrive with it.
void report_file_failure(AppShell& shell, FileFailure failure);

// Once a frame, after the frame's files: the waiting failures, once no file
// is opening, waiting to open or being read as a brush, as one alert
// (`failure_alert`).
void tell_file_failures(AppShell& shell);

// Handles one path that is not read on the interface thread: text that names
// no file is reported, a brush file goes to a job of its own, which
// `poll_file_jobs` takes to `import_brushes`, and an open path activates its
// window. Image files go to an open job through `open_pending_files` instead;
// one handed here would be decoded on the interface thread.
void open_path(AppShell& shell, const std::filesystem::path& path);

// The outcome of opening one path: an already open path activates its
// window; a failure leaves the recent list and is reported ("The image could
// not be opened."); a success adds the window, which keeps `stamp` as what it
// read there.
void finish_open(AppShell& shell, const std::filesystem::path& path,
                 std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> result,
                 std::optional<DiskStamp> stamp = std::nullopt);

// The frame logic's share of `AppShell::pending_open`: brush files and paths
// already open are handled at once, a path already opening shows its tab, the
// rest get an opening tab each (the last one shown) and go to one open job.
// More images than `open_question_count` are asked about first (Open /
// Cancel) and, opened, join the series (`feed_open_series`).
void open_pending_files(AppShell& shell);

// Before the first layout, when nothing is opened yet: an opening tab for
// each waiting image file that has none and is not open, so the first frame
// shows what is coming. `open_pending_files` starts them later.
void add_opening_tabs(AppShell& shell);

// Once a frame: the next few files of the running series get their opening
// tabs and go to an open job once the last few are done; the series ends
// with its last file.
void feed_open_series(AppShell& shell);
// Stop: the series' files not yet reading are let go; those reading finish in their tabs.
void stop_open_series(AppShell& shell);

// Closes an opening tab (Close, Escape, its ×): a reading under way stops and
// lets go of what it read, a file not yet handed to an open job is not read.
void close_opening(AppShell& shell, std::uint64_t id);

// An open job's file arrived: its tab goes, and `finish_open` takes the
// result. The document shows when its tab was shown; otherwise the tab shown
// stays. A file whose tab was closed meanwhile is let go.
void finish_opening(AppShell& shell, OpenMessage message);

// Once per frame: the running save and effect render, the recent-file
// thumbnails (requested only while no image is open or opening and nothing
// waits to open), the brush files read and what the dropped files' layer
// jobs could not add.
void poll_file_jobs(AppShell& shell);

// The toast for files not added as layers because the document is full.
std::string layer_limit_notice(std::size_t files_not_added);

// Whether files dropped at the point (window points) become layers of the
// active image: with an image open and no sheet, when the point lies right of
// the middle of the canvas as last laid out. Otherwise they open as images.
bool drop_adds_layers(const AppState& state, bool sheet_open, const std::optional<kyr_core::PointF>& point);

// Reads the image files and adds each, in order, to the active image as a new
// layer "{name}: Layer 1" above the last (AppState::import_layer), cut to the
// canvas from the top left, each its own history step: one document job (`label` names it) on a worker,
// the window taking no edits until they are in. The active window must not be
// busy. A file that cannot be read is reported ("The image could not be
// imported.") and the others still come in. Images past the document's last
// free layer are not read; one toast counts them. The job's report reaches
// the shell through `layer_import_channel`, taken by `poll_file_jobs`.
void add_images_as_layers(AppShell& shell, std::vector<std::filesystem::path> images, std::string label);

// Adds each dropped file, in order, to the active image: a brush file goes to
// its own job to be imported into the library; the images go to
// `add_images_as_layers` through an AddDroppedImages command, which runs at
// once after the active tool committed its pending work, or, while the image
// is busy, waits with the commands for it and runs in its turn.
void add_dropped_files_as_layers(AppShell& shell, Toolkit& toolkit, const std::vector<std::filesystem::path>& paths);

// Adds the presets a brush file gave to the library; the notice or a
// reported failure tells the user how it went.
void import_brushes(AppShell& shell, BrushFileRead read);

// The Brushes section's import and export requests, run by the frame logic
// with the shell's dialogs: chosen brush files go to the path opener, an
// export writes the file or shows "The brush could not be exported.".
void run_brush_file_requests(AppShell& shell);

}  // namespace brelva
