#pragma once
// Saving: where Save writes without asking, the save panel, the background
// save of the active image, the synchronous save before a window closes, the
// unsaved-changes prompt and closing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "app/events.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/format.hpp"

namespace brelva {

struct AppShell;
struct AppState;

// The one message of a save job: none on success, else the error's text.
struct SaveMessage {
  std::optional<std::string> error;
  // The worker stopped without finishing the save.
  bool incomplete = false;
};

// A running background save and what identifies the state it wrote.
struct SaveJob {
  kyr_core::Receiver<SaveMessage> receiver;
  std::filesystem::path path;
  kyr_io::ImageFormat format;
  kyr_io::SaveOptions options;
  std::uint64_t window_id = 0;
  // The newest undo record's sequence number when the save started.
  std::optional<std::uint64_t> saved_seq;
  std::uint64_t revision = 0;
};

struct SaveTarget {
  std::filesystem::path path;
  kyr_io::ImageFormat format;
  kyr_io::SaveOptions options;
};

// Where Save can write the active image without asking: its file's path
// when the extension names a writable format, with the options of the last
// save when they are of that format's kind, else the format's defaults.
std::optional<SaveTarget> quick_save_target(const AppState& state);

// The deep copy of a document that a background save writes while the
// original goes on changing.
kyr_doc::Document snapshot_document(const kyr_doc::Document& document);

// Starts a background save of a copy of the active image; none without an
// active window.
std::optional<SaveJob> start_document_save(AppState& state, std::shared_ptr<UiLink> link,
                                           std::filesystem::path path, kyr_io::ImageFormat format,
                                           kyr_io::SaveOptions options);

// Starts saving the active image where Save would, asking for a location
// when it has none, and keeps the job in `AppShell::save_job`. False when
// nothing was started (a save already runs, or the user cancelled).
// The frame logic reports the end: `poll_save_job`.
bool save_active_document(AppShell& shell);

// Takes the running save's result, if it arrived: records a success in the
// window it saved (found by id), or reports the failure as an error notice.
// Returns true when a save finished in this call.
bool poll_save_job(AppShell& shell);

// The save panel for the active image: preferred is a format index, or 255
// for the default. None when cancelled or without a window.
std::optional<std::pair<std::filesystem::path, kyr_io::ImageFormat>> ask_save_path(AppShell& shell,
                                                                                   std::uint8_t preferred);

// Saves the active image now, on the UI thread; the alert "The image could
// not be saved." on failure.
bool save_active_now(AppShell& shell, const std::filesystem::path& path, kyr_io::ImageFormat format,
                     const kyr_io::SaveOptions& options);

// Records a successful save; `unchanged` when the window still shows what was written.
void finish_save(AppState& state, std::uint64_t window_id, const std::filesystem::path& path,
                 kyr_io::ImageFormat format, const kyr_io::SaveOptions& options, bool unchanged);

// Saves the active image now where Save would, asking for a location when it
// has none; true only when the file was written and the window is clean.
bool save_active_for_close(AppShell& shell);

// Closes the active window, asking "Save changes to “{}”?" first when it has
// unsaved changes; false when it stays open.
bool close_active_document(AppShell& shell);

}  // namespace brelva
