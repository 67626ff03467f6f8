#pragma once
// Pen and tablet input beside the toolkit's pointer events, which carry no
// pressure, tilt or rotation: a second X connection listens to the XInput 2
// events of the tablet devices on the editor's window and posts them as
// `PenSample`s on the platform event channel. The toolkit still sees the
// same pointer input as without a tablet.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/events.hpp"

namespace brelva::platform {

// A valuator of a device: its number in the device's events and its range.
struct PenAxis {
  int number = -1;
  double min = 0.0;
  double max = 0.0;
  bool present() const { return number >= 0 && max > min; }
};

enum PenAxisKind : std::size_t { Pressure = 0, TiltX = 1, TiltY = 2, Rotation = 3 };

struct PenDevice {
  int id = 0;
  std::string name;
  // The pen's eraser end, which the drivers list as a device of its own.
  bool eraser = false;
  std::array<PenAxis, 4> axes;
};

// A device with a pressure valuator is a pen; its valuators are found by
// their labels. None for every other device.
struct ValuatorInfo {
  int number = 0;
  std::string label;
  double min = 0.0;
  double max = 0.0;
};
std::optional<PenDevice> pen_device(int id, std::string_view name, std::string_view type,
                                    const std::vector<ValuatorInfo>& valuators);

// One XInput 2 event of a pen device, as recorded from the server.
struct RecordedPenEvent {
  enum class Kind : std::uint8_t { ButtonPress, ButtonRelease, Motion, ProximityOut };
  Kind kind = Kind::Motion;
  int device = 0;
  // Server milliseconds.
  std::uint32_t time = 0;
  // The button of a press or release.
  int button = 0;
  // Motion: the primary or secondary button is held.
  bool button_held = false;
  // Window points.
  float x = 0.0f;
  float y = 0.0f;
  // The raw valuator values the event carries, by number.
  std::map<int, double> valuators;
};

// What the monitor remembers between events.
struct PenMonitorState {
  bool has_last_position = false;
  float last_x = 0.0f;
  float last_y = 0.0f;
  // The last value of each valuator of each device: events carry only those that changed.
  std::map<int, std::array<std::optional<double>, 4>> last_values;
};

// The sample for an event, none for buttons other than the primary and
// secondary. Pressure is the valuator's share of its range, clamped to 0…1;
// tilt maps the range's ends to ±60 degrees, x to the right and y downwards
// as on the screen; rotation the range onto a turn, 0 ≤ r < 360. Leaving
// proximity gives one hover sample at the last position, without tablet data.
std::optional<PenSample> pen_sample(const PenDevice& device, const RecordedPenEvent& event, PenMonitorState& state);

// The raw valuators of an event for the debug log: "{number}={value} " each,
// in number order, values as short as reads back the same.
std::string format_valuator_fields(const std::map<int, double>& valuators);

// Degrees into 0 ≤ r < 360.
float normalize_pen_rotation(float degrees);

class PenMonitor {
 public:
  virtual ~PenMonitor() = default;
};

// Starts listening on the window of the display (Xlib `Display*` and
// `Window`, passed untyped to keep X headers out); none when the window is
// not on X11, the server lacks XInput 2 or no tablet is attached, which is
// logged once.
std::unique_ptr<PenMonitor> start_pen_monitor(void* display, unsigned long window, EventSender sender);

}  // namespace brelva::platform
