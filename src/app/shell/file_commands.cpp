// The File group: new images, the open panel and the recent list, closing,
// saving and quitting.

#include "app/core/overloaded.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/open_flow.hpp"
#include "app/shell/save_flow.hpp"
#include "app/shell/shell.hpp"

namespace brelva {

namespace {

// Gathers the extensions of the given formats, in their order, into one filter. Without formats
// the extension list stays empty, the same shape the panel's "All Files" entry has.
FileFilter filter_of(std::string name, std::span<const kyr_io::ImageFormat> formats) {
  FileFilter filter{std::move(name), {}};
  for (kyr_io::ImageFormat format : formats)
    for (std::string_view extension : kyr_io::format_extensions(format)) filter.extensions.emplace_back(extension);
  return filter;
}

}  // namespace

// Only leaves the sheet in `sheet_request`, replacing a request already there. The fields start
// from the size held in the shell; the clipboard's size travels beside it and changes neither
// width nor height.
void open_new_image_sheet(AppShell& shell, std::optional<std::pair<std::uint32_t, std::uint32_t>> clipboard_size) {
  NewImageSheet sheet;
  sheet.clipboard_size = clipboard_size;
  sheet.width = shell.new_image_width;
  sheet.height = shell.new_image_height;
  // Divides as double to keep the fraction, so 3 by 2 gives 1.5; a height of 0 counts as 1 rather
  // than dividing by zero.
  sheet.aspect = static_cast<double>(sheet.width) / std::max(sheet.height, 1u);
  shell.sheet_request = sheet;
}

namespace {

// The sheet offers the clipboard image's size, read first; its pixels are not kept.
void new_image(AppShell& shell) { read_clipboard_image_later(shell, ClipboardImageUse::NewImageSheet); }

// Reads no file itself: the chosen paths join the end of `pending_open`, behind those already
// waiting.
void open_panel(AppShell& shell) {
  if (!shell.dialogs) return;
  FileDialogRequest request;
  request.title = "Open Image";
  request.filters.push_back(filter_of("All Supported Images", kyr_io::format_listing_order));
  // Then one filter for each format, passed as a span of one over the loop's own copy, which is
  // read only during the call.
  for (kyr_io::ImageFormat format : kyr_io::format_listing_order)
    request.filters.push_back(filter_of(std::string(kyr_io::format_display_name(format)), {&format, 1}));
  // A picture is opened by its content: one without an extension must be choosable too.
  request.filters.push_back(FileFilter{"All Files", {}});
  request.recent_folders = recent_folders(shell.state.recent_files);
  for (std::filesystem::path& path : shell.dialogs->open_files(request, true))
    shell.pending_open.push_back(std::move(path));
}

}  // namespace

// Shares the listing order with the open panel, so a format added there appears in both.
FileFilter all_images_filter() { return filter_of("All Images", kyr_io::format_listing_order); }

// Runs one File command; each alternative of the command needs its handler here, or the visit does
// not compile.
void execute_file(AppShell& shell, Toolkit& toolkit, const FileCommand& command) {
  AppState& state = shell.state;
  using namespace file_command;
  std::visit(Overloaded{
                 [&](const New&) { new_image(shell); },
                 [&](const Open&) { open_panel(shell); },
                 [&](const OpenRecent& recent) {
                   // The index may be out of date if the list has shrunk: with three entries,
                   // index 3 is ignored. The path is copied, as the list keeps its entry.
                   if (recent.index < state.recent_files.size())
                     shell.pending_open.push_back(state.recent_files[recent.index]);
                 },
                 [&](const ClearRecent&) { state.clear_recent_files(); },
                 [&](const Close&) {
                   // An opening tab closes at once; its file is let go.
                   if (state.shown_opening)
                     close_opening(shell, *state.shown_opening);
                   else if (shell.save_job)
                     state.notices.emplace_back("Wait for the save to finish before closing");
                   else
                     close_active_document(shell);
                 },
                 [&](const Save&) { save_active_document(shell); },
                 [&](const SaveAs&) { begin_save(shell); },
                 [&](const Quit&) { toolkit.request_close(); },
                 [&](const StopOpening&) { stop_open_series(shell); },
             },
             command);
}

}  // namespace brelva
