// The X side of the pen monitor. The X headers come last: their macros
// (ButtonPress, Always, …) would clash with the names above them.
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "kyr_core/log.hpp"
#include "platform/pen_monitor.hpp"

namespace brelva::platform {
namespace {
// Named before the X headers come in: after them `ButtonPress` is a macro for a number, and
// `Kind::ButtonPress` would no longer compile. The code below them uses these names instead.
constexpr auto kind_press = RecordedPenEvent::Kind::ButtonPress;
constexpr auto kind_release = RecordedPenEvent::Kind::ButtonRelease;
constexpr auto kind_motion = RecordedPenEvent::Kind::Motion;
constexpr auto kind_leave = RecordedPenEvent::Kind::ProximityOut;
constexpr const char* pen_log_target = "brelva::platform::pen";
}  // namespace
}  // namespace brelva::platform

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

namespace brelva::platform {

namespace {

std::string atom_name(Display* display, Atom atom) {
  // A valuator without a label has the atom None; asking the server for its name would raise an X
  // error.
  if (atom == None) return {};
  char* name = XGetAtomName(display, atom);
  std::string result = name ? name : "";
  XFree(name);
  return result;
}

// The XInput 1 type of each device ("STYLUS", "ERASER", …), by id.
std::map<int, std::string> device_types(Display* display) {
  std::map<int, std::string> types;
  int count = 0;
  // The XInput 2 device list carries no such type, so the older list is read too; both number the
  // devices alike, which lets the caller join them by id.
  XDeviceInfo* devices = XListInputDevices(display, &count);
  for (int i = 0; i < count; ++i) types[static_cast<int>(devices[i].id)] = atom_name(display, devices[i].type);
  if (devices) XFreeDeviceList(devices);
  return types;
}

std::vector<PenDevice> find_pen_devices(Display* display) {
  const std::map<int, std::string> types = device_types(display);
  std::vector<PenDevice> pens;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& info = devices[i];
    // Master pointers are left out: they take on the valuators of the device last used through
    // them and would pass for a second pen.
    if (info.use != XISlavePointer && info.use != XIFloatingSlave) continue;
    std::vector<ValuatorInfo> valuators;
    for (int c = 0; c < info.num_classes; ++c) {
      if (info.classes[c]->type != XIValuatorClass) continue;
      const auto* v = reinterpret_cast<const XIValuatorClassInfo*>(info.classes[c]);
      valuators.push_back({v->number, atom_name(display, v->label), v->min, v->max});
    }
    // A device the older list lacks is still examined, with an empty type.
    const auto type = types.find(info.deviceid);
    if (auto pen = pen_device(info.deviceid, info.name, type == types.end() ? "" : type->second, valuators))
      pens.push_back(std::move(*pen));
  }
  if (devices) XIFreeDeviceInfo(devices);
  return pens;
}

// Owns the second connection and the one thread that reads it. An event goes from `run` through
// `handle`, which turns it into a `RecordedPenEvent`, to `record`, which finds the pen and sends
// the sample. Once the thread runs, only it uses `pens_` and `state_`, so they need no lock.
class XPenMonitor final : public PenMonitor {
 public:
  XPenMonitor(Display* display, std::vector<PenDevice> pens, int opcode, EventSender sender)
      : display_(display), pens_(std::move(pens)), opcode_(opcode), sender_(std::move(sender)) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    // Started in the body, when every member is initialised, because `run` reads them at once.
    thread_ = std::thread([this] { run(); });
  }
  ~XPenMonitor() override {
    // The byte makes the pipe readable and so ends the thread's endless poll. The join must come
    // before the closing below, as the thread uses the pipe and the display until it returns.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (const int fd : wake_)
      if (fd >= 0) ::close(fd);
    XCloseDisplay(display_);
  }

 private:
  void run() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      // Xlib may already hold events it has read from the socket, and poll does not see those. The
      // queue is therefore emptied before each sleep, or they would wait for the next input.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  void handle(XEvent& event) {
    // Events of all newer extensions share the type GenericEvent; the opcode tells XInput's apart.
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) return;
    // From here on the event's data is held until `XFreeEventData` at the end, so a branch added
    // between must not return early.
    if (!XGetEventData(display_, &event.xcookie)) return;
    // Cast before the event type is known, but read only in the branch for presses, releases and
    // motion.
    const auto* device_event = static_cast<const XIDeviceEvent*>(event.xcookie.data);
    const int evtype = event.xcookie.evtype;
    if (evtype == XI_Leave) {
      const auto* leave = static_cast<const XILeaveEvent*>(event.xcookie.data);
      // The position stays at 0, 0 here, since the sample for leaving is placed at the last
      // position kept in `state_`.
      RecordedPenEvent recorded;
      recorded.kind = kind_leave;
      recorded.device = leave->sourceid;
      recorded.time = static_cast<std::uint32_t>(leave->time);
      record(recorded.device, recorded);
    } else if (evtype == XI_ButtonPress || evtype == XI_ButtonRelease || evtype == XI_Motion) {
      RecordedPenEvent recorded;
      recorded.kind = evtype == XI_ButtonPress ? kind_press : evtype == XI_ButtonRelease ? kind_release : kind_motion;
      recorded.device = device_event->sourceid;
      recorded.time = static_cast<std::uint32_t>(device_event->time);
      recorded.button = device_event->detail;
      const XIButtonState& buttons = device_event->buttons;
      // `mask_len` counts bytes, and the mask must not be read past it: button 3 is in byte 3 / 8
      // = 0, so one byte is enough, while with a length of 0 no button counts as held.
      const auto held = [&](int b) { return b / 8 < buttons.mask_len && XIMaskIsSet(buttons.mask, b); };
      recorded.button_held = held(1) || held(3);
      recorded.x = static_cast<float>(device_event->event_x);
      recorded.y = static_cast<float>(device_event->event_y);
      // The values are packed: there is one for each bit set in the mask, none for the gaps. With
      // bits 0, 1 and 3 set and the values 10, 20, 500, the result is 0→10, 1→20, 3→500, so the
      // pointer may advance only on a set bit.
      const double* values = device_event->valuators.values;
      for (int i = 0; i < device_event->valuators.mask_len * 8; ++i)
        if (XIMaskIsSet(device_event->valuators.mask, i)) recorded.valuators[i] = *values++;
      record(recorded.device, recorded);
    }
    XFreeEventData(display_, &event.xcookie);
  }

  void record(int device_id, const RecordedPenEvent& event) {
    const auto pen = std::find_if(pens_.begin(), pens_.end(), [&](const PenDevice& p) { return p.id == device_id; });
    if (pen == pens_.end()) return;
    const std::optional<PenSample> sample = pen_sample(*pen, event, state_);
    if (!sample) return;
    if (sample->phase == PenPhase::Press || sample->phase == PenPhase::Release)
      kyr_core::log_debug(pen_log_target, fmt::format("{} {}: pressure {:.3} at ({:.1}, {:.1})", pen->name,
                                                      sample->phase == PenPhase::Press ? "press" : "release",
                                                      sample->pressure, sample->x, sample->y));
    if (sample->phase == PenPhase::Press)
      kyr_core::log_debug(pen_log_target,
                          fmt::format("tablet fields at the press: {}", format_valuator_fields(event.valuators)));
    send_ui_event(sender_, PenSamplesEvent{{*sample}});
  }

  Display* display_;
  std::vector<PenDevice> pens_;
  int opcode_;
  EventSender sender_;
  PenMonitorState state_;
  // Read end, then write end; -1 where there is none.
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PenMonitor> start_pen_monitor(void* glfw_display, unsigned long window, EventSender sender) {
  if (!glfw_display || !window) {
    kyr_core::log_info(pen_log_target, "the window is not on X11: no pen data is available, the mouse is used");
    return nullptr;
  }
  // A connection of its own: XInput 2 selections are per client, so the
  // toolkit's connection keeps its core pointer events.
  Display* display = XOpenDisplay(DisplayString(static_cast<Display*>(glfw_display)));
  if (!display) {
    kyr_core::log_info(pen_log_target, "could not open a second X connection: no pen data is available");
    return nullptr;
  }
  // The version goes in as the one this client speaks and must be announced before the other
  // XInput 2 requests. Until the monitor is made, each failing path closes the display itself.
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    kyr_core::log_info(pen_log_target, "the X server has no XInput 2: no pen data is available");
    XCloseDisplay(display);
    return nullptr;
  }
  std::vector<PenDevice> pens = find_pen_devices(display);
  if (pens.empty()) {
    kyr_core::log_info(pen_log_target, "no pen or tablet is attached: the mouse is used");
    XCloseDisplay(display);
    return nullptr;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_ButtonPress);
  XISetMask(bits, XI_ButtonRelease);
  XISetMask(bits, XI_Motion);
  XISetMask(bits, XI_Leave);
  std::vector<XIEventMask> masks;
  for (const PenDevice& pen : pens) {
    // All entries point to the same `bits`, which therefore has to live until `XISelectEvents` has
    // returned.
    masks.push_back({pen.id, static_cast<int>(sizeof(bits)), bits});
    kyr_core::log_info(pen_log_target, fmt::format("listening to {}{}", pen.name, pen.eraser ? " (eraser)" : ""));
  }
  XISelectEvents(display, static_cast<Window>(window), masks.data(), static_cast<int>(masks.size()));
  // Selecting events waits for no answer, so the request could otherwise linger in Xlib's output
  // buffer.
  XFlush(display);
  return std::make_unique<XPenMonitor>(display, std::move(pens), opcode, std::move(sender));
}

}  // namespace brelva::platform
