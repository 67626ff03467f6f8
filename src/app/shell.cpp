/*
 * Carries the application through a frame: platform events are sorted into files to open, pen
 * samples and toolkit input, then queued commands run and file jobs are polled. Opening files
 * waits until a first frame has been drawn, which `frame_drawn` reports through `frame_laid_out`.
 */
#include "app/shell.hpp"

#include <fmt/format.h>

#include "app/command_queue.hpp"
#include "app/launch.hpp"
#include "app/open_flow.hpp"
#include "app/overloaded.hpp"

namespace brelva {

AppShell::AppShell(EventReceiver events, EventSender sender)
    : state(default_editor_state()), events(std::move(events)), event_sender(std::move(sender)) {}

void AppShell::on_raw_input(Toolkit& toolkit, std::vector<PenSample>& pen_samples) {
  for (PlatformEvent& event : events.drain()) {
    std::visit(Overloaded{
                   [&](OpenFileEvent& open) { pending_open.push_back(std::move(open.path)); },
                   [&](PenSamplesEvent& pen) {
                     // Appended to what the caller's vector already holds; it is not cleared here.
                     pen_samples.insert(pen_samples.end(), pen.samples.begin(), pen.samples.end());
                   },
                   [&](InputEventMessage& input) { toolkit.inject_input(input.event); },
               },
               event);
  }
}

void AppShell::per_frame_logic(Toolkit& toolkit) {
  events.link->text_editing.store(
      state.tool_kind.value == kyr_tools::ToolKind::Text && state.tool->is_busy(), std::memory_order_relaxed);

  for (const Command& command : take_queued_commands()) execute_command(*this, toolkit, command);

  poll_file_jobs(*this);

  bool batch_started = false;
  if (!pending_open.empty()) {
    if (frame_laid_out) {
      open_pending_files(*this);
      batch_started = true;
    } else {
      // Asks for another frame, so that the waiting files don't sit until the next input.
      toolkit.request_repaint();
    }
  }
  if (open_receiver && frame_laid_out)
    while (std::optional<OpenMessage> message = open_receiver->try_recv())
      finish_open(*this, message->path, std::move(message->result));
  // Logged the frame after the launch files went to their open job.
  if (!batch_started && launch_pending && pending_open.empty()) {
    // Cleared so the phase is logged once; `batch_started` holds it back in the frame that started
    // the opening.
    launch_pending = false;
    log_startup_phase("launch files opened");
  }
}

void AppShell::frame_drawn() {
  // Set before the early return, because `per_frame_logic` depends on it whether or not the phase
  // was logged.
  frame_laid_out = true;
  if (first_frame_logged) return;
  first_frame_logged = true;
  log_startup_phase("first frame drawn");
}

std::string AppShell::window_title() const {
  const DocumentWindow* window = state.active_window();
  return window ? fmt::format("{} \u2014 Brelva", window->name) : std::string("Brelva");
}

}  // namespace brelva
