#include "platform/x_errors.hpp"

#include <dlfcn.h>

#include <atomic>
#include <string>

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
std::atomic<unsigned long> logged{0};

// May run on whichever thread reads the error from the connection; it asks
// the server nothing (the error texts are Xlib's own tables).
int log_x_error(Display* display, XErrorEvent* event) {
  char text[256] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  char request[128] = "";
  const std::string code = std::to_string(event->request_code);
  XGetErrorDatabaseText(display, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
  logged.fetch_add(1, std::memory_order_relaxed);
  kyr_core::log_warn("brelva::platform::x11",
                     fmt::format("X error ignored: {} ({}) on resource 0x{:x}", text, request, event->resourceid));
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

unsigned long x_errors_logged() { return logged.load(std::memory_order_relaxed); }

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
