#pragma once
// One editor per desktop session: a start that finds an editor already
// running hands it its files over the session bus (the freedesktop
// org.freedesktop.Application interface) and ends; the first start answers
// the later ones. Without a session bus, or when the running editor does not
// answer within a second, every start is an editor of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelva::platform {

// What the running editor does with the later starts; both are called on the
// bus's own thread.
struct ApplicationBusHandlers {
  // The URIs of the files to open, in the order given.
  std::function<void(std::vector<std::string> uris)> open;
  // A start without files: only asks the editor to come forward.
  std::function<void()> activate;
};

// Held while this editor answers on the bus; dropping it leaves the bus.
class ApplicationBus {
 public:
  virtual ~ApplicationBus() = default;
};

struct ApplicationBusStart {
  // The running editor took the files: this start ends here.
  bool handed_over = false;
  // This editor now answers the later starts; empty after a hand-over and
  // without a usable bus.
  std::unique_ptr<ApplicationBus> service;
};

// The bus object path of an application identifier: "/" and its elements
// joined by "/", each "-" as "_" ("brelva.builtin" → "/brelva/builtin").
std::string application_object_path(std::string_view app_id);

// The address of the session bus: DBUS_SESSION_BUS_ADDRESS when set (even
// when it leads nowhere), else the per-user socket $XDG_RUNTIME_DIR/bus when
// it exists; empty without either. A bus is never started for the editor.
std::string session_bus_address();

// Hands `uris` to the editor that holds `app_id` (a valid well-known bus name)
// on the bus at `address`, or, when none does, takes the name for this editor
// with `handlers` answering. The whole step (connecting, the name, the
// hand-over) takes at most `time_limit`; past it, or without an answer, the
// start is an editor of its own and a warning is logged.
ApplicationBusStart start_application_bus(const std::string& address, std::string_view app_id,
                                          std::span<const std::string> uris, ApplicationBusHandlers handlers,
                                          std::chrono::milliseconds time_limit = std::chrono::seconds(1));

}  // namespace brelva::platform
