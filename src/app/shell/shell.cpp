#include "app/shell/shell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include "app/brushes/brush_library.hpp"
#include "app/commands/command_queue.hpp"
#include "app/core/jobs.hpp"
#include "app/core/overloaded.hpp"
#include "app/documents/document_jobs.hpp"
#include "app/files/launch.hpp"
#include "app/memory_report.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/effect_flow.hpp"
#include "app/shell/key_routing.hpp"
#include "app/shell/open_flow.hpp"
#include "app/shell/save_flow.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/utf8.hpp"

namespace brelva {

AppShell::AppShell(EventReceiver events, EventSender sender)
    : state(default_editor_state()), events(std::move(events)), event_sender(std::move(sender)) {
  quit_hooks.save_running = [](const AppShell& shell) { return shell.save_job.has_value(); };
  quit_hooks.save_active_window = save_active_for_close;
  state.plugins.link = this->events.link;  // plugin validation reports wake the window
  state.link = this->events.link;
}

void AppShell::on_raw_input(Toolkit& toolkit) {
  begin_pen_frame(state.pen);
  state.pointer_events = toolkit.take_pointer_events();
  hold_platform_events();
  for (PlatformEvent& event : std::exchange(held_events_, {})) {
    std::visit(Overloaded{
                   [&](OpenFileEvent& open) {
                     if (open.refusal.empty())
                       pending_open.push_back(std::move(open.path));
                     else
                       report_file_failure(*this, {FailedAction::OpenImage, {}, std::move(open.refusal)});
                   },
                   // Window points and interface points are the same: the interface is never zoomed.
                   [&](PenSamplesEvent& pen) {
                     for (PenSample& sample : pen.samples) take_pen_sample(state.pen, std::move(sample));
                   },
                   // After the toolkit's own input of the frame, as if typed last.
                   [&](InputEventMessage& input) { toolkit.inject_input(input.event); },
                   [&](RaiseWindowEvent&) { toolkit.raise_window(); },
               },
               event);
  }
}

bool AppShell::hold_platform_events() {
  std::vector<PlatformEvent> arrived = events.drain();
  const bool file_handed = std::ranges::any_of(
      arrived, [](const PlatformEvent& event) { return std::holds_alternative<OpenFileEvent>(event); });
  std::ranges::move(arrived, std::back_inserter(held_events_));
  return file_handed;
}

void AppShell::per_frame_logic(Toolkit& toolkit) {
  publish_text_input(toolkit);
  // A focused text field, a sheet or an open menu owns the keyboard.
  route_keyboard(*this, toolkit);
  if (toolkit.has_close_request() && !quit_confirmed) {
    // A sheet's edits shown on the canvas (a preview, a layer's new name)
    // are put back before the review asks what to keep.
    if (sheet && !sheet->gives_way_to_quit()) {
      toolkit.cancel_close();
      sheet_giving_way = true;
      toolkit.request_repaint();
    } else {
      run_quit_flow(*this, toolkit);
    }
  }
  // Finished saves, effects and thumbnails land before the commands that may depend on them.
  poll_file_jobs(*this);
  state.plugins.collect_results();
  state.plugins.poll_linked_folders();
  run_brush_file_requests(*this);
  run_queued_commands(toolkit);
  take_clipboard_copy(*this);
  take_clipboard_image(*this);
  resume_waiting_quit(*this, toolkit);
  if (toolkit.take_dialog_closed()) state.dialog_closed = true;
  for (std::string& notice : toolkit.take_notices()) state.notices.push_back(std::move(notice));
  notice_tool_settings();
  take_dropped_files(toolkit);
  open_waiting_files(toolkit);
  tell_file_failures(*this);
  take_path_drawing_check();
  update_title();
  // The canvas draws the tool's marks over the image shown from here on.
  follow_active_document(state);
  report_memory();
  // The layout comes next: jobs asked for until now go once its frame is out.
  state.job_starts.layout_begins();
}

// For long runs that follow the memory: the first frame's figures, then a
// line at most once a minute while frames run.
void AppShell::report_memory() {
  constexpr auto period = std::chrono::minutes(1);
  if (!kyr_core::log_enabled(kyr_core::LogLevel::Debug, "brelva::app")) return;
  const auto now = std::chrono::steady_clock::now();
  if (memory_report_due_ && now < *memory_report_due_) return;
  memory_report_due_ = now + period;
  kyr_core::log_debug("brelva::app", memory_report_line(gather_memory_figures(state.windows)));
}

// The menus read it from their own callbacks to decide whether Undo, Cut,
// Copy, Paste and Select All go to the text being typed or become commands.
void AppShell::publish_text_input(const Toolkit& toolkit) {
  const bool typing = toolkit.text_field_focused() ||
                      (state.tool_kind.value == kyr_tools::ToolKind::Text && state.tool->is_busy());
  events.link->text_editing.store(typing, std::memory_order_relaxed);
}

// Commands queued while these run wait for the next frame. While a sheet is
// open only the view and the panels can change, and Quit, to which the sheet
// gives way: everything else is dropped, not deferred, the rest of a batch
// whose command opened a sheet included.
void AppShell::run_queued_commands(Toolkit& toolkit) {
  collect_document_jobs(state.windows);
  run_waiting_commands(toolkit);
  for (const Command& command : take_queued_commands())
    if (!sheet_pending() || runs_under_sheet(command) || command.as<file_command::Quit>())
      execute_command(*this, toolkit, command);
}

// Those of the active window, once it is no longer busy; one that makes it
// busy again sends the rest back to wait, still in order.
void AppShell::run_waiting_commands(Toolkit& toolkit) {
  const DocumentWindow* window = state.active_window();
  std::erase_if(waiting_commands, [&](const auto& waiting) { return !window_with_id(state, waiting.first); });
  if (!window || window->busy || sheet_pending()) return;
  const std::uint64_t id = window->id;
  std::vector<Command> mine;
  std::erase_if(waiting_commands, [&](auto& waiting) {
    if (waiting.first != id) return false;
    mine.push_back(std::move(waiting.second));
    return true;
  });
  for (const Command& command : mine)
    if (!sheet_pending() || runs_under_sheet(command)) execute_command(*this, toolkit, command);
}

// The tool options bar and the popup edit the shared settings in place; the
// active tool hears of a change in the next frame.
void AppShell::notice_tool_settings() {
  if (settings_seen_ && *settings_seen_ == state.env) return;
  settings_seen_ = state.env;
  apply_tool_outcome(state, [](kyr_tools::Tool& tool, kyr_tools::ToolContext& context) {
    tool.options_changed(context);
  });
}

// A drop right of the canvas's middle adds layers to the image shown (once
// it is free, when busy); any other drop opens its files as images, as the
// files handed to the program do.
void AppShell::take_dropped_files(Toolkit& toolkit) {
  for (FileDrop& drop : toolkit.take_file_drops()) {
    std::erase_if(drop.paths, [](const std::filesystem::path& path) { return path.empty(); });
    if (drop.paths.empty()) continue;
    if (drop_adds_layers(state, sheet_pending() || state.sheet_open, drop.point))
      add_dropped_files_as_layers(*this, toolkit, drop.paths);
    else
      std::ranges::move(drop.paths, std::back_inserter(pending_open));
  }
}

void AppShell::open_waiting_files(Toolkit& toolkit) {
  bool batch_started = false;
  if (!pending_open.empty()) {
    if (frame_laid_out) {
      open_pending_files(*this);
      batch_started = true;
    } else {
      add_opening_tabs(*this);
      toolkit.request_repaint();
    }
  }
  if (frame_laid_out) {
    while (std::optional<OpenMessage> message = open_channel.second.try_recv()) finish_opening(*this, std::move(*message));
    feed_open_series(*this);
  }
  // Logged the frame after the launch files went to their open job.
  if (!batch_started && launch_pending && pending_open.empty()) {
    launch_pending = false;
    log_startup_phase("launch files opened");
  }
}

// Made again only when the name or the dirty flag changed. An opening tab
// shown names its file as the document will once it arrives, unedited.
void AppShell::update_title() {
  const DocumentWindow* window = state.active_window();
  std::optional<std::pair<std::string, bool>> source;
  if (window)
    source.emplace(window->name, window->is_dirty());
  else if (const OpeningFile* file = state.shown_opening_file())
    source.emplace(file->name, false);
  if (title_made_ && title_source_ == source) return;
  title_made_ = true;
  // A title bar shows far fewer characters than a name may hold.
  constexpr std::size_t title_characters = 256;
  if (!source)
    title_ = "Brelva";
  else if (source->second)
    title_ = fmt::format("{} \u2022 \u2014 Brelva", kyr_core::utf8_middle_cut(source->first, title_characters));
  else
    title_ = fmt::format("{} \u2014 Brelva", kyr_core::utf8_middle_cut(source->first, title_characters));
  title_source_ = std::move(source);
}

void AppShell::frame_drawn() {
  frame_laid_out = true;
  state.job_starts.frame_presented();
  // Those asked for while this frame was laid out wait for the next one,
  // which nothing else may ask for.
  if (state.job_starts.held() > 0) request_repaint(state.link);
  report_canvas_complete(state.canvas);
  // Window tests look at the Layers section's pictures after this line.
  if (state.thumbnails_shown != state.thumbnails_reported) {
    state.thumbnails_reported = state.thumbnails_shown;
    kyr_core::log_debug("brelva::ui::layers", "layer thumbnails complete");
  }
  // Window tests wait for this line to see an opening tab before its pixels.
  if (const OpeningFile* file = state.shown_opening_file(); file && state.opening_reported != file->id) {
    state.opening_reported = file->id;
    kyr_core::log_info("brelva::files", fmt::format("opening tab on screen: {}", file->name));
  }
  if (first_frame_logged) return;
  first_frame_logged = true;
  log_startup_phase("first frame drawn");
  install_restored_plugins();
  state.recent_thumbnails.forget_gone_cards();
  path_drawing_check = spawn_one_shot_job<std::string>(
      events.link,
      [probe = path_drawing_probe] {
        kyr_core::lower_this_thread_priority();
        return std::optional<std::string>(probe());
      },
      [](const std::string& failure) { return failure; });
}

void AppShell::take_path_drawing_check() {
  if (!path_drawing_check) return;
  std::optional<std::string> missing = path_drawing_check->try_recv();
  if (!missing) return;
  path_drawing_check.reset();
  if (missing->empty()) return;
  kyr_core::log_error("brelva::app", fmt::format("the path drawing library could not be loaded: {}", *missing));
  state.error_notices.push_back(
      fmt::format("Brelva could not load its drawing library ({}). Shapes, strokes, text and selections drawn from "
                  "paths stay empty until it is installed again.",
                  *missing));
}

}  // namespace brelva
