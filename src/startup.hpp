#pragma once
// The program's main routine: logging, launch files, the platform event
// channel and hooks, the window icon, then the event loop.

#include <expected>
#include <span>
#include <string>

namespace brelva {

struct RunEnd {
  // Success once the window has closed; otherwise why the event loop, the
  // window or its OpenGL context could not be made.
  std::expected<void, std::string> outcome;
  // Background work still ran when the quit stopped waiting for it: a
  // plugin's GPU work, a picture being decoded, a file being read.
  bool work_left_running = false;
};

RunEnd run_startup(std::span<const std::string> arguments);

// Ends the process now with `status`, its output written out. No destructor
// or exit handler runs: each of those could wait for the work left running,
// and a driver's would tear its compiler down under a compile still going.
[[noreturn]] void leave_process(int status);

}  // namespace brelva
