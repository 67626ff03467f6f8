#include "platform/x_errors.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kyr_core/log.hpp"

// Last: Xlib's macros (None, Status, …) would clash with names above.
#include <X11/Xlib.h>

namespace brelva::platform {

namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

// Xlib's own function, past the one this file defines for the program.
SetErrorHandler xlib_set_error_handler() {
  static const auto real = reinterpret_cast<SetErrorHandler>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
  return real;
}

std::atomic<bool> kept{false};
// Xlib's default handler, the one that exits: asking for it means asking for ours.
std::atomic<XErrorHandler> xlib_default{nullptr};
std::atomic<unsigned long> seen{0};

// Never destroyed: a connection of another thread may still meet an error while the program ends.
RepeatLimit& repeats() {
  static RepeatLimit* const limit = new RepeatLimit;
  return *limit;
}

// May run on whichever thread reads the error from the connection; it asks
// the server nothing (the error texts are Xlib's own tables).
int log_x_error(Display* display, XErrorEvent* event) {
  seen.fetch_add(1, std::memory_order_relaxed);
  // Alike: the same error of the same request, whichever window it named.
  const std::uint64_t kind = (std::uint64_t{event->error_code} << 16) | (std::uint64_t{event->request_code} << 8) |
                             std::uint64_t{event->minor_code};
  const std::optional<std::uint64_t> held = repeats().admit(kind, RepeatLimit::Clock::now());
  if (!held) return 0;
  char text[256] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  char request[128] = "";
  const std::string code = std::to_string(event->request_code);
  XGetErrorDatabaseText(display, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
  const std::string also = *held == 0 ? std::string() : fmt::format("; {} more like it since the last were not logged", *held);
  kyr_core::log_warn("brelva::platform::x11", fmt::format("X error ignored: {} ({}) on resource 0x{:x}{}", text,
                                                          request, event->resourceid, also));
  repeats().written(kind, RepeatLimit::Clock::now());
  return 0;
}

}  // namespace

void keep_x_errors_non_fatal() {
  const SetErrorHandler real = xlib_set_error_handler();
  if (!real) return;
  // Null installs Xlib's default; the second call gives its address back.
  const XErrorHandler before = real(nullptr);
  xlib_default = real(before);
  kept = true;
  real(log_x_error);
}

unsigned long x_errors_seen() { return seen.load(std::memory_order_relaxed); }

std::optional<std::uint64_t> RepeatLimit::admit(std::uint64_t kind, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  const auto [at, first] = kinds_.try_emplace(kind, Seen{now, 0});
  if (first) return 0;
  Seen& seen_kind = at->second;
  if (now - seen_kind.last_line < period_) {
    ++seen_kind.held;
    return std::nullopt;
  }
  seen_kind.last_line = now;
  return std::exchange(seen_kind.held, 0);
}

void RepeatLimit::written(std::uint64_t kind, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  if (const auto at = kinds_.find(kind); at != kinds_.end()) at->second.last_line = std::max(at->second.last_line, now);
}

}  // namespace brelva::platform

// The program's XSetErrorHandler, which the toolkit's and the drivers' calls
// reach before Xlib's: asking for the default, null or Xlib's own handler by
// its address, puts the program's back instead. Every other handler passes
// through, and what was in force before is answered as Xlib answers it.
extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
  using namespace brelva::platform;
  const SetErrorHandler real = xlib_set_error_handler();
  if (!real) return nullptr;
  if (kept && (handler == nullptr || handler == xlib_default)) handler = log_x_error;
  return real(handler);
}
