/*
 * Brings the active window's image to a file, on a worker for Save and Save As and at once on the
 * calling thread when a document closes. A target path and format are found first, then
 * `confirm_save_target` checks what is on disk, and then either a job starts or a sheet is
 * requested that states options and losses. The job lives in `shell.save_job`, and no new save
 * begins here on a worker while it is set; `poll_save_job` has to be called repeatedly to take its
 * answer. Both the worker's and the direct save end in `finish_save`, which updates the window,
 * recent files and notices.
 */
#include "app/shell/save_flow.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/core/jobs.hpp"
#include "app/sheets/resize_summary.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/open_flow.hpp"
#include "app/shell/shell.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_io/save.hpp"

namespace brelva {

namespace {

// A `state_seq` of 0 becomes no value, so "no history entry" has one form wherever this is stored
// or compared: in `saved_marker`, in `SaveOrigin` and in `poll_save_job`. A history at 7 gives 7.
std::optional<std::uint64_t> newest_seq(const DocumentWindow& window) {
  const std::uint64_t state = window.history.state_seq();
  if (state == 0) return std::nullopt;
  return state;
}

bool is_flat_format(kyr_io::ImageFormat format) { return !kyr_io::format_keeps_layers(format); }

// A flat format keeps a multi-layer image only as its composite, so such a
// save leaves the image unsaved.
bool save_marks_clean(kyr_io::ImageFormat format, const kyr_doc::Document& document) {
  // Only the number of layers counts for a flat format: one layer marks the window clean, three
  // leave it dirty although the file was written.
  return kyr_io::format_keeps_layers(format) || document.layers.size() == 1;
}

FileFilter format_filter(kyr_io::ImageFormat format) {
  FileFilter filter{std::string(kyr_io::format_display_name(format)), {}};
  for (std::string_view extension : kyr_io::format_extensions(format)) filter.extensions.emplace_back(extension);
  return filter;
}

// An unknown extension and a format that cannot be written give the same empty answer.
// `quick_save_target` then has no target, and `ask_save_path` appends an extension of its own.
std::optional<kyr_io::ImageFormat> writable_format_of(const std::filesystem::path& path) {
  const std::optional<kyr_io::ImageFormat> format = kyr_io::image_format_from_path(path);
  if (!format || !kyr_io::format_is_writable(*format)) return std::nullopt;
  return format;
}

// The name up to its last dot; a name whose only dot leads, or without a dot, whole.
std::string name_stem(const std::string& name) {
  // "a.tar.gz" gives "a.tar" and "photo." gives "photo", while ".hidden" stays whole, as cutting
  // at its dot would leave an empty name.
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void log_failed_save(const std::filesystem::path& path, std::string_view reason) {
  kyr_core::log_warn("brelva::files", fmt::format("could not save {}: {}", kyr_io::display_path(path), reason));
}

// The sheet for the active window's image, over a copy taken now.
void open_save_sheet(AppShell& shell, const DocumentWindow& window, std::filesystem::path path,
                     kyr_io::ImageFormat format, kyr_io::SaveOptions options) {
  // Worked out before `path` is moved into the sheet on the next line, and together with the
  // snapshot, so that its sequence and revision describe the very pixels the sheet will save.
  SaveOrigin origin = save_origin(window, path);
  shell.sheet_request = SaveSheet{std::move(path),
                                  format,
                                  std::move(options),
                                  std::make_shared<const kyr_doc::Document>(snapshot_document(window.document)),
                                  origin,
                                  shell.events.link};
}

}  // namespace

// Where a plain Save may write without asking for a path. It is empty without a window, without a
// file, or when the file's format can be read but not written; `save_active_document` and
// `save_active_for_close` then ask for one.
std::optional<SaveTarget> quick_save_target(const AppState& state) {
  const DocumentWindow* window = state.active_window();
  if (!window || !window->file_path) return std::nullopt;
  const std::optional<kyr_io::ImageFormat> format = writable_format_of(*window->file_path);
  if (!format) return std::nullopt;
  kyr_io::SaveOptions options = kyr_io::default_save_options(*format);
  // Options remembered from the last save are reused only if their kind is the one this format
  // takes; otherwise the format's defaults stand.
  if (window->save_format && window->save_format->second.kind() == kyr_io::save_options_kind(*format))
    options = window->save_format->second;
  return SaveTarget{*window->file_path, *format, std::move(options)};
}

// Surfaces share their pixels with their copies until one side writes, so
// this takes no pixel copy: an edit made while the worker saves gives the
// edited surface pixels of its own.
kyr_doc::Document snapshot_document(const kyr_doc::Document& document) { return document; }

SaveOrigin save_origin(const DocumentWindow& window, const std::filesystem::path& target) {
  // All three conditions must hold before a link found at the target is replaced: the target is
  // the window's own file, its state on disk is known, and it was no link then. A link there now
  // must have appeared since, so writing through it would change a file the user never opened. In
  // every other case, such as Save As to another path, the link is followed.
  const bool own_file_read_not_through_a_link = window.file_path && path_eq(*window.file_path, target) &&
                                                window.disk_stamp && !window.disk_stamp->link;
  return {newest_seq(window), window.id, window.revision,
          own_file_read_not_through_a_link ? kyr_io::LinkAtName::Replace : kyr_io::LinkAtName::Follow};
}

// Starts the worker and returns the record the interface thread keeps of it. The worker's function
// copies `path` and `options`, because the originals are moved into the returned `SaveJob` below;
// the document is shared and const, so neither side can change it through this pointer.
SaveJob spawn_save_job(const SaveOrigin& origin, std::shared_ptr<UiLink> link, std::filesystem::path path,
                       kyr_io::ImageFormat format, kyr_io::SaveOptions options,
                       std::shared_ptr<const kyr_doc::Document> document) {
  // Shared by the worker, which reports into it, and the `SaveJob`, through which the interface
  // can read it; it lasts as long as either holds it.
  auto progress = std::make_shared<kyr_io::Progress>();
  auto receiver = spawn_one_shot_job<SaveMessage>(
      std::move(link),
      [document, path, format, options, progress, at_link = origin.at_link]() -> std::optional<SaveMessage> {
        // A long encode then gives way to threads of normal priority.
        kyr_core::lower_this_thread_priority();
        auto saved = kyr_io::save_image_file(*document, path, format, options, progress.get(), at_link);
        if (!saved) return SaveMessage{saved.error().message(), false, std::nullopt};
        // The stamp is taken on the worker right after the write. Taken later, when the message is
        // polled, it could already describe another program's change, which `confirm_save_target`
        // would then not notice.
        return SaveMessage{std::nullopt, false, disk_stamp(path)};
      },
      [](const std::string& text) {
        // The flag set here makes `poll_save_job` show a fixed sentence to the user; this text
        // goes to the log only.
        return SaveMessage{text, true, std::nullopt};
      });
  return SaveJob{std::move(receiver), std::move(progress), std::chrono::steady_clock::now(),
                 std::move(path),     format,              std::move(options),
                 origin.window_id,    origin.last_entry,   origin.revision};
}

std::optional<SaveJob> start_document_save(AppState& state, std::shared_ptr<UiLink> link, std::filesystem::path path,
                                           kyr_io::ImageFormat format, kyr_io::SaveOptions options) {
  const DocumentWindow* window = state.active_window();
  if (!window) return std::nullopt;
  // The worker writes its own copy: edits made while it runs are not in the file.
  auto document = std::make_shared<const kyr_doc::Document>(snapshot_document(window->document));
  // Must come before the call below, whose arguments move `path` away.
  const SaveOrigin origin = save_origin(*window, path);
  return spawn_save_job(origin, std::move(link), std::move(path), format, std::move(options),
                        std::move(document));
}

// Decides for Save As whether the file is written at once or a sheet comes first. Having options
// to choose is reason enough, and so is any listed loss, even in a format that keeps layers.
bool save_needs_sheet(const kyr_doc::Document& document, kyr_io::ImageFormat format) {
  return kyr_io::save_options_kind(format) != 0 || save_layers_warning(document, format) ||
         !kyr_io::save_losses(document, format).empty();
}

// Narrower than `save_needs_sheet`: options alone do not count, and listed losses count only for a
// flat format. An image with a single layer can still lose content here, through the second
// condition.
bool save_loses_content(const kyr_doc::Document& document, kyr_io::ImageFormat format) {
  // What OpenRaster lists stays editable here; only other programs see pixels.
  return save_layers_warning(document, format) ||
         (is_flat_format(format) && !kyr_io::save_losses(document, format).empty());
}

// Save As: asks for a path, checks it, then starts the worker or opens the sheet. It repeats the
// path dialog for as long as the check answers `SaveAs`.
void begin_save(AppShell& shell) {
  if (shell.save_job) {
    shell.state.notices.emplace_back("A save is already in progress");
    return;
  }
  std::optional<std::pair<std::filesystem::path, kyr_io::ImageFormat>> chosen;
  // Save As at the question asks for another place.
  for (SaveGo go = SaveGo::SaveAs; go != SaveGo::Write;) {
    chosen = ask_save_path(shell, kyr_io::no_format_index);
    // Leaving the path dialog keeps a sheet that is already open; the other ways out of the loop
    // close it.
    if (!chosen) return;
    // Looked up again after the dialog has returned, and the pointer used further down is taken
    // only after the loop, so none is carried across a dialog.
    if (!shell.state.active_window()) {
      shell.sheet.reset();
      return;
    }
    go = confirm_save_target(shell, chosen->first);
    if (go == SaveGo::Cancel) {
      shell.sheet.reset();
      return;
    }
  }
  const DocumentWindow* window = shell.state.active_window();
  const auto [path, format] = std::move(*chosen);
  kyr_io::SaveOptions options = kyr_io::default_save_options(format);
  if (window->save_format && window->save_format->second.kind() == kyr_io::save_options_kind(format))
    options = window->save_format->second;
  if (!save_needs_sheet(window->document, format)) {
    shell.save_job = start_document_save(shell.state, shell.events.link, path, format, std::move(options));
    shell.sheet.reset();
    return;
  }
  open_save_sheet(shell, *window, path, format, std::move(options));
}

// Encodes the whole image in memory only to count its bytes, so the cost grows with the image. A
// failure comes back as a value too, whose text `file_size_line` shows.
SizeEstimate size_estimate(const kyr_doc::Document& document, kyr_io::ImageFormat format,
                           const kyr_io::SaveOptions& options) {
  auto bytes = kyr_io::encode_image(document, format, options);
  if (!bytes) return EstimateFailed{bytes.error().message()};
  return EstimateBytes{bytes->size()};
}

// Meant to be called again and again with the current options: each call takes a finished answer
// and starts a worker if one is needed, with at most one running. If the options go from A to B to
// C while A is being encoded, B is skipped: A's answer arrives, does not match C, and C is
// started.
void SizeEstimator::update(const std::shared_ptr<const kyr_doc::Document>& document, kyr_io::ImageFormat format,
                           const kyr_io::SaveOptions& options, const std::shared_ptr<UiLink>& link) {
  if (job_) {
    if (std::optional<SizeEstimate> answer = job_->receiver.try_recv()) {
      // Stored with the options the job was started with, not the current ones, so an outdated
      // size is never taken for the present one.
      estimate_.emplace(std::move(*answer), std::move(job_->options));
      job_.reset();
    }
  }
  // Only the options are compared, not the document or the format, so an estimator has to serve a
  // single image and format. A failed estimate counts as an answer as well and is not tried again
  // for the same options.
  if (estimate_ && estimate_->second == options) return;
  // A running worker finishes first; whatever the options are then is encoded next.
  if (job_) return;
  auto receiver = spawn_one_shot_job<SizeEstimate>(
      link,
      [encode = encode_, document, format, options]() -> std::optional<SizeEstimate> {
        // Works on the function's own copies, the shared document included, so the worker touches
        // nothing of the estimator.
        return encode(*document, format, options);
      },
      [](const std::string& text) { return SizeEstimate{EstimateFailed{text}}; });
  job_.emplace(Job{std::move(receiver), options});
  ++started_;
}

// An estimate made for other options counts as none; `file_size_line` turns the null into
// "calculating…".
const SizeEstimate* SizeEstimator::shown(const kyr_io::SaveOptions& options) const {
  return estimate_ && estimate_->second == options ? &estimate_->first : nullptr;
}

std::string save_heading(kyr_io::ImageFormat format) {
  return fmt::format("Save as {}", kyr_io::format_display_name(format));
}

std::string file_size_line(const SizeEstimate* estimate) {
  if (!estimate) return "File size: calculating\u2026";
  if (const auto* failed = std::get_if<EstimateFailed>(estimate)) return fmt::format("Can't encode: {}", failed->text);
  return fmt::format("File size: {}", byte_size_text(std::get<EstimateBytes>(*estimate).bytes));
}

bool save_layers_warning(const kyr_doc::Document& document, kyr_io::ImageFormat format) {
  return is_flat_format(format) && document.layers.size() >= 2;
}

// Two text layers and one mask give "2 text layers and 1 mask will be flattened…"; a count of zero
// adds nothing to the sentence.
std::string save_loss_note(std::span<const kyr_io::SaveLoss> losses) {
  if (losses.empty()) return {};
  std::size_t sources = 0, masks = 0;
  for (const kyr_io::SaveLoss& loss : losses) {
    // Losses that are not about a layer are passed over. If the list holds nothing else, both
    // counts stay 0 and the sentence about other programs is chosen, which is why the empty list
    // has to return first.
    if (loss.part != kyr_io::SavePart::Layer) continue;
    // A plain raster layer is only listed for the mask it carries.
    ++(loss.kind == kyr_io::LayerKind::Raster ? masks : sources);
  }
  if (sources == 0 && masks == 0)
    return "Text layers and masks open as pixels in Krita and GIMP. They stay editable when reopened in Brelva.";
  std::vector<std::string> items;
  const auto item = [&](std::size_t count, std::string_view noun) {
    if (count == 1)
      items.push_back(fmt::format("1 {}", noun));
    else if (count > 1)
      items.push_back(fmt::format("{} {}s", count, noun));
  };
  item(sources, "text layer");
  item(masks, "mask");
  return fmt::format("{} will be flattened into pixels and won't be editable when reopened.",
                     fmt::join(items, " and "));
}

// Save: writes to the image's own file where it can and otherwise becomes Save As. While a save is
// running it does nothing and says nothing, unlike `begin_save`, which shows a notice.
void save_active_document(AppShell& shell) {
  const DocumentWindow* window = shell.state.active_window();
  if (shell.save_job || !window) return;
  std::optional<SaveTarget> target = quick_save_target(shell.state);
  if (!target) return begin_save(shell);
  // Asked before the sheet, as Save As asks: the sheet's OK writes at once.
  switch (confirm_save_target(shell, target->path)) {
    case SaveGo::Write: break;
    case SaveGo::Cancel: return;
    case SaveGo::SaveAs: return begin_save(shell);
  }
  // Writing over the image's own file must not drop layers, masks or sources
  // unseen: the sheet states what goes, and Cancel keeps the file as it is.
  if (save_loses_content(window->document, target->format))
    return open_save_sheet(shell, *window, std::move(target->path), target->format, std::move(target->options));
  shell.save_job = start_document_save(shell.state, shell.events.link, std::move(target->path), target->format,
                                       std::move(target->options));
}

// True when a job ended in this call, whether it succeeded or failed; false while none is set or
// it still runs.
bool poll_save_job(AppShell& shell) {
  if (!shell.save_job) return false;
  std::optional<SaveMessage> message = shell.save_job->receiver.try_recv();
  if (!message) return false;
  // The job is taken out and the slot emptied first, so that either way out leaves room for the
  // next save.
  SaveJob job = std::move(*shell.save_job);
  shell.save_job.reset();
  if (message->incomplete || message->error) {
    log_failed_save(job.path, message->error.value_or("the save did not complete"));
    // A failed save leaves the window's path, stamp and saved marker alone, so it stays as dirty
    // as it was.
    shell.state.image_error_notices.push_back(
        {job.window_id, message->incomplete ? "The image save did not complete."
                                            : fmt::format("The image could not be saved: {}", *message->error)});
    return true;
  }
  // Stays false if the window was closed meanwhile. Otherwise both the history sequence and the
  // revision must still be those of the snapshot: a save begun at sequence 7 does not mark the
  // window clean if it is at 8 by now.
  bool unchanged = false;
  for (const DocumentWindow& window : shell.state.windows)
    if (window.id == job.window_id) unchanged = newest_seq(window) == job.saved_seq && window.revision == job.revision;
  finish_save(shell.state, job.window_id, job.path, job.format, job.options, unchanged, message->stamp);
  return true;
}

// Asks for a path and returns it with the format to write. Empty means the user cancelled, or
// there is no window or no dialogs.
std::optional<std::pair<std::filesystem::path, kyr_io::ImageFormat>> ask_save_path(AppShell& shell,
                                                                                   std::uint8_t preferred) {
  const DocumentWindow* window = shell.state.active_window();
  if (!window || !shell.dialogs) return std::nullopt;
  // The file's own name, not the tab's: that shows control characters escaped.
  const std::string stem = name_stem(window->file_path && window->file_path->has_filename()
                                         ? window->file_path->filename().string()
                                         : window->name);
  kyr_io::ImageFormat chosen_default =
      window->document.layers.size() < 2 ? kyr_io::ImageFormat::Png : kyr_io::ImageFormat::Native;
  if (window->file_path)
    if (const auto format = writable_format_of(*window->file_path)) chosen_default = *format;
  // A valid `preferred` index comes first, then the format of the image's own file, then PNG for
  // fewer than two layers or the native format for more.
  const kyr_io::ImageFormat suggested = kyr_io::format_from_index(preferred).value_or(chosen_default);
  const std::string_view extension = kyr_io::format_extensions(suggested).front();

  FileDialogRequest request;
  request.title = "Save Image";
  request.file_name = fmt::format("{}.{}", stem, extension);
  request.filters.push_back(format_filter(suggested));
  // The suggested format was added first, so it is left out here rather than listed twice.
  for (kyr_io::ImageFormat format : kyr_io::writable_formats)
    if (format != suggested) request.filters.push_back(format_filter(format));
  if (window->file_path && !window->file_path->parent_path().empty()) request.folder = window->file_path->parent_path();
  request.recent_folders = recent_folders(shell.state.recent_files);

  std::optional<std::filesystem::path> path = shell.dialogs->save_file(request);
  if (!path) return std::nullopt;
  // The extension of the name the user settled on decides the format, whatever was suggested.
  if (const auto format = writable_format_of(*path)) return std::pair{*path, *format};
  // Appended rather than replacing what follows the last dot: with PNG suggested, "cat.v2" becomes
  // "cat.v2.png" and not "cat.png".
  path->concat(fmt::format(".{}", extension));
  return std::pair{*path, suggested};
}

namespace {

bool confirm_replacing_read_only(AppShell& shell, const std::filesystem::path& path, kyr_io::LinkAtName at_link) {
  // A save renames its new file over the old one, which the folder permits
  // whatever the file's own permissions say: the user is asked instead. A
  // link the save replaces lends it nothing of what it leads to.
  std::error_code error;
  // For a link that will be replaced, `symlink_status` describes the link itself. That is no
  // regular file, so the next check lets the save go on without a question.
  const std::filesystem::file_status status = at_link == kyr_io::LinkAtName::Replace
                                                  ? std::filesystem::symlink_status(path, error)
                                                  : std::filesystem::status(path, error);
  // A new name or something that cannot be examined has no protection to ask about; a real
  // obstacle shows up as an error of the write itself.
  if (error || !std::filesystem::is_regular_file(status)) return true;
  constexpr auto writable =
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write;
  // Two tests, as each misses a case. Mode 0444 has no write bit at all, yet `access` still allows
  // root to write; mode 0644 on another user's file has a write bit, but `access` refuses this
  // process.
  const bool read_only = (status.permissions() & writable) == std::filesystem::perms::none ||
                         ::access(path.c_str(), W_OK) != 0;
  if (!read_only) return true;
  if (!shell.dialogs) return false;
  return shell.dialogs->confirm(
             AlertLevel::Warning,
             fmt::format("\u201c{}\u201d is read-only. Do you want to replace it?", display_name(path)),
             "The file is protected from changes. Replacing it writes the image there and keeps it read-only.",
             "Replace", "Cancel", "") == 0;
}

}  // namespace

// Builds the title and text for a file that is not as Brelva left it. The texts speak of "Replace"
// and "Save As", so they have to stay in step with the buttons in `confirm_save_target`.
ChangedFileQuestion changed_file_question(const std::filesystem::path& path, const DiskDifference& difference) {
  const std::string name = display_name(path);
  const std::string leads_to = kyr_io::display_path(difference.leads_to);
  switch (difference.change) {
    case DiskChange::NowALink:
      return {fmt::format("\u201c{}\u201d is now a link to another file.", name),
              fmt::format("It leads to {}, which is not the file Brelva last opened or saved. Replace puts the image "
                          "at \u201c{}\u201d in place of the link and leaves {} as it is; Save As saves it elsewhere.",
                          leads_to, name, leads_to)};
    case DiskChange::OtherFileSystem:
      return {fmt::format("\u201c{}\u201d now leads to another file system.", name),
              fmt::format("It leads to {}, which is not the file Brelva last opened or saved. Replacing it loses "
                          "what is there; Save As keeps both.",
                          leads_to)};
    case DiskChange::NotAFile:
      return {fmt::format("\u201c{}\u201d is no longer a file.", name),
              fmt::format("{} is {} now. Replace puts the image file in its place; Save As saves it elsewhere.",
                          leads_to, difference.kind)};
    // Named rather than covered by a `default`, so that a compiler can warn when a new kind of
    // change has no text. Both use the general wording below; the caller does not ask when the
    // change is `None`.
    case DiskChange::Rewritten:
    case DiskChange::None:
      break;
  }
  return {fmt::format("\u201c{}\u201d was changed by another program.", name),
          "The file is no longer the one Brelva last opened or saved. Replacing it loses what was saved there "
          "since; Save As keeps both."};
}

// Checks a target in order: whether its folder can be written, whether the file changed since it
// was read or saved, and whether it is read-only. `SaveAs` sends the caller back to choose another
// path. Without dialogs, any check that would have asked answers `Cancel`, so nothing is
// overwritten unasked.
SaveGo confirm_save_target(AppShell& shell, const std::filesystem::path& path) {
  const DocumentWindow* window = shell.state.active_window();
  // The same rule the write itself will use, so the checks look at what the save is going to
  // touch: the link or the file it leads to.
  const kyr_io::LinkAtName at_link = window ? save_origin(*window, path).at_link : kyr_io::LinkAtName::Follow;
  if (const std::optional<kyr_io::UnwritableFolder> refusal = kyr_io::folder_refusing_write(path, at_link)) {
    const std::string reason = refusal->error.message();
    kyr_core::log_info("brelva::files", fmt::format("cannot save {}: its folder cannot be written: {}",
                                                    kyr_io::display_path(path), reason));
    if (!shell.dialogs) return SaveGo::Cancel;
    const std::size_t answer = shell.dialogs->confirm(
        AlertLevel::Warning, fmt::format("\u201c{}\u201d cannot be saved in its folder.", display_name(path)),
        fmt::format("The folder {} cannot be written: {}. Save the image somewhere else with Save As.",
                    kyr_io::display_path(refusal->folder), reason),
        "Save As\u2026", "Cancel", "");
    return answer == 0 ? SaveGo::SaveAs : SaveGo::Cancel;
  }
  // Only the window's own file has a stamp to compare with. Another path chosen in Save As gets an
  // empty difference and skips the question.
  const DiskDifference difference = window && window->file_path && path_eq(*window->file_path, path)
                                        ? disk_change(window->disk_stamp, path)
                                        : DiskDifference{};
  if (difference.change != DiskChange::None) {
    kyr_core::log_info("brelva::files", fmt::format("changed on disk since read or saved: {} (now leads to {})",
                                                    kyr_io::display_path(path),
                                                    kyr_io::display_path(difference.leads_to)));
    if (!shell.dialogs) return SaveGo::Cancel;
    const ChangedFileQuestion question = changed_file_question(path, difference);
    const std::size_t answer = shell.dialogs->confirm(AlertLevel::Warning, question.title, question.text,
                                                      // Return presses the first: a reflex must not lose their change.
                                                      "Save As\u2026", "Replace", "Cancel");
    if (answer == 0) return SaveGo::SaveAs;
    // Button 1 is "Replace"; any other answer left at this point cancels.
    if (answer != 1) return SaveGo::Cancel;
  }
  // Reached after "Replace" as well, so a file that was changed and is read-only leads to two
  // questions in a row.
  return confirm_replacing_read_only(shell, path, at_link) ? SaveGo::Write : SaveGo::Cancel;
}

// Saves on the calling thread and returns only when the file is written or has failed. No snapshot
// is needed, as the document is not edited in between, and for the same reason `finish_save` is
// told that it is unchanged.
bool save_active_now(AppShell& shell, const std::filesystem::path& path, kyr_io::ImageFormat format,
                     const kyr_io::SaveOptions& options) {
  const DocumentWindow* window = shell.state.active_window();
  if (!window) return false;
  auto saved = kyr_io::save_image_file(window->document, path, format, options, nullptr,
                                       save_origin(*window, path).at_link);
  if (!saved) {
    log_failed_save(path, saved.error().message());
    show_error_dialog(shell, "The image could not be saved.", saved.error().message());
    return false;
  }
  finish_save(shell.state, window->id, path, format, options, true, disk_stamp(path));
  return true;
}

// The common end of a successful save. If the window has been closed since, the loop changes
// nothing, but the file is still entered in the recent files and announced.
void finish_save(AppState& state, std::uint64_t window_id, const std::filesystem::path& path,
                 kyr_io::ImageFormat format, const kyr_io::SaveOptions& options, bool unchanged,
                 std::optional<DiskStamp> stamp) {
  for (DocumentWindow& window : state.windows) {
    if (window.id != window_id) continue;
    window.name = display_name(path);
    window.file_path = path;
    window.disk_stamp = stamp;
    window.save_format = std::pair{format, options};
    // The path and stamp above are taken over in any case, but the saved marker moves only if the
    // file holds the present state in full. Three layers saved as PNG give the window the new name
    // and leave it dirty.
    if (unchanged && save_marks_clean(format, window.document)) window.saved_marker = newest_seq(window);
  }
  state.saved_windows.push_back(window_id);
  add_recent_file(state.recent_files, path);
  // A thumbnail kept for this path shows the former content.
  state.recent_thumbnails.forget(path);
  state.notices.push_back(fmt::format("Saved {}", display_name(path)));
}

// Saves before a close and answers whether the window is clean afterwards. It goes round until a
// target passes `confirm_save_target` or the user cancels.
bool save_active_for_close(AppShell& shell) {
  AppState& state = shell.state;
  const DocumentWindow* window = state.active_window();
  if (!window) return false;
  std::optional<SaveTarget> target = quick_save_target(state);
  // Where the file's format (PNG for an image without a file) would lose
  // content, the panel asks with the native format offered instead.
  const bool loses = save_loses_content(window->document, target ? target->format : kyr_io::ImageFormat::Png);
  // `loses` keeps its value for all rounds, so the panel offers the native format again after a
  // "Save As" answer too.
  if (!target || loses) target.reset();
  for (;;) {
    if (!target) {
      const auto chosen = ask_save_path(
          shell, loses ? static_cast<std::uint8_t>(kyr_io::ImageFormat::Native) : kyr_io::no_format_index);
      if (!chosen) return false;
      target = SaveTarget{chosen->first, chosen->second, kyr_io::default_save_options(chosen->second)};
    }
    const SaveGo go = confirm_save_target(shell, target->path);
    if (go == SaveGo::Cancel) return false;
    if (go == SaveGo::Write) break;
    // "Save As" was chosen: without a target, the next round opens the panel.
    target.reset();
  }
  if (!save_active_now(shell, target->path, target->format, target->options)) return false;
  // Looked up again after the dialogs and the save. A written file is not enough: if the user
  // still picked PNG for three layers, the window is dirty and the answer is false, so the layers
  // are not closed away.
  window = state.active_window();
  return window && !window->is_dirty();
}

// Closes the active tab after the unsaved-changes question. False means it stays open; having no
// window counts as closed.
bool close_active_document(AppShell& shell) {
  AppState& state = shell.state;
  if (!state.active_window()) return true;
  if (!confirm_save_changes(shell)) return false;
  // Read only after the question has been answered, so it is the index of the tab that is active
  // then.
  const std::size_t old = state.active;
  state.windows.erase(state.windows.begin() + static_cast<std::ptrdiff_t>(old));
  // The tab that moves into the gap becomes active, or the new last one: closing index 2 of three
  // leaves two tabs and gives min(2, 1) = 1. The empty case comes first because `size() - 1` would
  // wrap around.
  state.active = state.windows.empty() ? 0 : std::min(old, state.windows.size() - 1);
  return true;
}

}  // namespace brelva
