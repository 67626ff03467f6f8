#pragma once
// Messages from platform callbacks to the UI thread. Callbacks never touch the
// application's state: they post a `PlatformEvent` and wake the UI, which
// drains the channel at the start of every frame, before that frame's input.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_core/channel.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva {

enum class PenEnd : std::uint8_t { Absent = 0, Tip = 1, Eraser = 2 };
enum class PenPhase : std::uint8_t { Hover = 0, Press = 1, Drag = 2, Release = 3 };

// One pen, tablet or mouse sample.
struct PenSample {
  // Seconds of system uptime.
  double timestamp = 0.0;
  // Degrees; absent without tablet data.
  std::optional<std::pair<float, float>> tilt;
  // 0 to 1 inclusive.
  float pressure = 1.0f;
  // Barrel rotation in degrees, 0 ≤ r < 360.
  float rotation = 0.0f;
  PenEnd end = PenEnd::Absent;
  // Points in the window's content area, origin top left, y downwards.
  float x = 0.0f;
  float y = 0.0f;
  PenPhase phase = PenPhase::Hover;
};

enum class PointerButton : std::uint8_t { Primary, Secondary };

// One press, move or release of the pointer as the window reported it. The
// canvas hands each to the tool in order, however many arrive between two frames.
struct PointerEvent {
  enum class Kind : std::uint8_t { Press, Move, Release };
  Kind kind = Kind::Move;
  // The button of a press or release.
  PointerButton button = PointerButton::Primary;
  // Window points.
  kyr_core::PointF point;
  // Seconds of system uptime, the clock of the pen samples.
  double time = 0.0;
  friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

struct KeyModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

// One keyboard-side input event of a frame, as the window produced it or as
// a platform callback injects it.
struct InputEvent {
  // Text: characters typed, input-method commits included. Preedit: the input
  // method's composition. DeleteSurrounding: the input method removes
  // characters around the caret.
  enum class Kind : std::uint8_t { Key, Cut, Copy, Paste, Text, Preedit, DeleteSurrounding };
  Kind kind = Kind::Key;
  // Key events: the key's name ("Z", "Tab"), whether it went down and whether
  // the press is the key held down repeating.
  std::string key;
  bool pressed = true;
  bool repeat = false;
  KeyModifiers modifiers;
  // Paste, Text and Preedit: the text.
  std::string text;
  // Preedit: the cursor range inside the text in characters, when the input method reports one.
  std::optional<std::pair<std::size_t, std::size_t>> range;
  // DeleteSurrounding: characters before and after the caret.
  std::size_t before = 0;
  std::size_t after = 0;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

inline InputEvent key_input(std::string key, KeyModifiers modifiers, bool pressed = true) {
  InputEvent event;
  event.key = std::move(key);
  event.modifiers = modifiers;
  event.pressed = pressed;
  return event;
}

// An event of a kind other than Key, with its text.
inline InputEvent text_input(InputEvent::Kind kind, std::string text = {}) {
  InputEvent event;
  event.kind = kind;
  event.text = std::move(text);
  return event;
}

struct OpenFileEvent {
  OpenFileEvent(std::filesystem::path path, std::string refusal = {})
      : path(std::move(path)), refusal(std::move(refusal)) {}
  std::filesystem::path path;
  // Set when what was handed over names no file to open here: the sentence
  // that tells the user so, with no path.
  std::string refusal;
};
struct PenSamplesEvent {
  std::vector<PenSample> samples;
};
struct InputEventMessage {
  InputEvent event;
};
// Another start of the program asked this editor to come forward.
struct RaiseWindowEvent {};

using PlatformEvent = std::variant<OpenFileEvent, PenSamplesEvent, InputEventMessage, RaiseWindowEvent>;

// Asks the toolkit to run a frame soon; callable from any thread.
using RepaintFunction = void (*)();

// Shared by every sender and the receiving side.
struct UiLink {
  // Empty until the application object exists, then set once.
  void set_repaint(RepaintFunction repaint);
  // Null while the slot is empty.
  RepaintFunction repaint() const { return repaint_.load(std::memory_order_acquire); }

  // True exactly while the Text tool is busy editing; written by the frame
  // logic every frame.
  std::atomic<bool> text_editing{false};

 private:
  std::atomic<RepaintFunction> repaint_{nullptr};
};

// What a platform callback holds. Copying it copies both ends it refers to.
struct EventSender {
  kyr_core::Sender<PlatformEvent> sender;
  std::shared_ptr<UiLink> link;
};

// The application's end.
struct EventReceiver {
  kyr_core::Receiver<PlatformEvent> receiver;
  std::shared_ptr<UiLink> link;

  // Every event waiting now, in arrival order.
  std::vector<PlatformEvent> drain();
};

struct EventChannel {
  EventSender sender;
  EventReceiver receiver;
};

// One unbounded channel and one link whose repaint slot is empty.
EventChannel make_event_channel();

// Never blocks. Drops the event silently when the receiver is gone; asks for
// a repaint once the link's slot is set.
void send_ui_event(const EventSender& sender, PlatformEvent event);
// The same for events that belong together (the files of one hand-over): a
// frame takes them all or none of them yet.
void send_ui_events(const EventSender& sender, std::vector<PlatformEvent> events);

}  // namespace brelva
