#pragma once
// Saving: where Save writes without asking, the save panel, the background
// save of the active image, the synchronous save before a window closes, the
// unsaved-changes prompt and closing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <tuple>
#include <variant>

#include "app/core/events.hpp"
#include "app/core/file_stamp.hpp"
#include "app/sheets/sheets.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_io/format.hpp"
#include "kyr_io/progress.hpp"

namespace brelva {

struct AppShell;
struct AppState;
struct DocumentWindow;

// The one message of a save job: none on success, else the error's text.
struct SaveMessage {
  std::optional<std::string> error;
  // The worker stopped without finishing the save.
  bool incomplete = false;
  // The file written, as it stood right after the save.
  std::optional<DiskStamp> stamp;
};

// A running background save and what identifies the state it wrote.
struct SaveJob {
  kyr_core::Receiver<SaveMessage> receiver;
  // Raised by the writer; the tab and the status bar show it.
  std::shared_ptr<kyr_io::Progress> progress;
  std::chrono::steady_clock::time_point started;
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

// The window's newest undo record, id and revision, and how a save of it to
// `target` treats a link at that name: one there when the window read or
// last wrote its own file is followed, as then; any other at its own file is
// replaced, so that a link planted since cannot steer the save elsewhere.
SaveOrigin save_origin(const DocumentWindow& window, const std::filesystem::path& target);
// Starts a background save of the shared copy; the job carries the origin.
SaveJob spawn_save_job(const SaveOrigin& origin, std::shared_ptr<UiLink> link, std::filesystem::path path,
                       kyr_io::ImageFormat format, kyr_io::SaveOptions options,
                       std::shared_ptr<const kyr_doc::Document> document);

// Whether Save As asks through the save sheet: the format has options, a
// flat format gets several layers, or the format loses something.
bool save_needs_sheet(const kyr_doc::Document& document, kyr_io::ImageFormat format);
// Whether the image saved in the format would not open here again as it is:
// a flat format gets several layers, masks or editable text and shapes.
// Such a save never writes over a file unasked: Save opens the save sheet and
// the unsaved-changes prompt's Save asks for a location first.
bool save_loses_content(const kyr_doc::Document& document, kyr_io::ImageFormat format);

// What an estimate worker answers: the whole encoded file's byte length, or
// the encoding error's text.
struct EstimateBytes {
  std::uint64_t bytes = 0;
  friend bool operator==(const EstimateBytes&, const EstimateBytes&) = default;
};
struct EstimateFailed {
  std::string text;
  friend bool operator==(const EstimateFailed&, const EstimateFailed&) = default;
};
using SizeEstimate = std::variant<EstimateBytes, EstimateFailed>;
// Encodes the whole document with the options, on the calling thread.
SizeEstimate size_estimate(const kyr_doc::Document& document, kyr_io::ImageFormat format,
                           const kyr_io::SaveOptions& options);

// The save sheet's file size. One worker at most runs at a time: options that
// change while it runs wait for it, and only the newest of them is encoded
// next, so quick changes (a dragged slider) never pile up workers that each
// encode the whole image. An answer for other options stays stored and shows
// again as soon as the options return to it.
class SizeEstimator {
 public:
  using Encode = std::function<SizeEstimate(const kyr_doc::Document&, kyr_io::ImageFormat, const kyr_io::SaveOptions&)>;
  // `encode` runs on the workers; `size_estimate` unless a test holds it back.
  explicit SizeEstimator(Encode encode = size_estimate) : encode_(std::move(encode)) {}
  // Once a frame: takes the running worker's answer, then starts one for
  // `options` when neither the stored answer nor the running worker is for them.
  void update(const std::shared_ptr<const kyr_doc::Document>& document, kyr_io::ImageFormat format,
              const kyr_io::SaveOptions& options, const std::shared_ptr<UiLink>& link);
  // The stored answer when it was computed with these options.
  const SizeEstimate* shown(const kyr_io::SaveOptions& options) const;
  bool running() const { return job_.has_value(); }
  // Workers started so far.
  std::size_t started() const { return started_; }

 private:
  struct Job {
    kyr_core::Receiver<SizeEstimate> receiver;
    kyr_io::SaveOptions options;
  };
  Encode encode_;
  std::optional<Job> job_;
  std::optional<std::pair<SizeEstimate, kyr_io::SaveOptions>> estimate_;
  std::size_t started_ = 0;
};

// "Save as {}" with the format's name.
std::string save_heading(kyr_io::ImageFormat format);
// "File size: calculating…", "Can't encode: {}" or "File size: {}".
std::string file_size_line(const SizeEstimate* estimate);
// A flat format and two or more layers.
bool save_layers_warning(const kyr_doc::Document& document, kyr_io::ImageFormat format);
// What the losses mean for the user; empty without losses.
std::string save_loss_note(std::span<const kyr_io::SaveLoss> losses);

// Save: starts saving the active image to its own file and keeps the job in
// `AppShell::save_job`; opens the save sheet instead when that save would
// lose content, and runs Save As when the image has no writable file. Does
// nothing while a save runs. The frame logic reports the end: `poll_save_job`.
void save_active_document(AppShell& shell);

// Takes the running save's result, if it arrived: records a success in the
// window it saved (found by id), or reports the failure as an error notice.
// Returns true when a save finished in this call.
bool poll_save_job(AppShell& shell);

// The save panel for the active image: preferred is a format index, or 255
// for the default. None when cancelled or without a window.
std::optional<std::pair<std::filesystem::path, kyr_io::ImageFormat>> ask_save_path(AppShell& shell,
                                                                                   std::uint8_t preferred);

// The question asked before a save over the image's own file that changed on
// disk: its title and its text.
struct ChangedFileQuestion {
  std::string title;
  std::string text;
};
ChangedFileQuestion changed_file_question(const std::filesystem::path& path, const DiskDifference& difference);

// What a save does after `confirm_save_target`.
enum class SaveGo : std::uint8_t { Write, Cancel, SaveAs };

// Asked before a save of the active image writes at the path, in this order:
// a folder where no file can be made (a read-only file system, a folder
// without write permission) is said to be so, with Save As offered, since no
// Replace could succeed there; the active image's own file that is no longer
// what it last read or wrote there (another program or editor saved it, a
// move put another file there, the name is now a link, leads onto another
// file system or to no regular file) asks "Save As…", "Replace" or "Cancel",
// saying where the name now leads; a read-only file asks whether to replace
// it. Without dialogs to ask with, whatever would be asked cancels.
SaveGo confirm_save_target(AppShell& shell, const std::filesystem::path& path);

// Saves the active image now, on the UI thread, without asking; the alert
// "The image could not be saved." on failure.
bool save_active_now(AppShell& shell, const std::filesystem::path& path, kyr_io::ImageFormat format,
                     const kyr_io::SaveOptions& options);

// Records a successful save; `unchanged` when the window still shows what was
// written, `stamp` the file as written.
void finish_save(AppState& state, std::uint64_t window_id, const std::filesystem::path& path,
                 kyr_io::ImageFormat format, const kyr_io::SaveOptions& options, bool unchanged,
                 std::optional<DiskStamp> stamp);

// Saves the active image now to its own file, asking for a location when it
// has none, when that save would lose content or when the user chooses Save
// As at `confirm_save_target`; true only when the file was written and the
// window is clean.
bool save_active_for_close(AppShell& shell);

// Closes the active window, asking "Save changes to “{}”?" first when it has
// unsaved changes; false when it stays open.
bool close_active_document(AppShell& shell);

}  // namespace brelva
