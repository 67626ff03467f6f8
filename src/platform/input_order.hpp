#pragma once
// The order of the user's keys, typed characters and clicks across frames.
// Dear ImGui (1.86) keeps no queue of input events: it reads whether a key or
// button is down, and where the pointer is, once when a frame begins. Input
// that a frame cannot yet see as it came waits here and reaches the next
// frames in the order it was made. Headless: GLFW's key and action codes are
// plain numbers here, and the toolkit hands what a frame takes to Dear ImGui.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/events.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva::platform {

// One event held back for a later frame.
struct HeldInput {
  enum class Kind : std::uint8_t { Key, Character, Pointer };
  Kind kind = Kind::Key;
  // Key: GLFW's key code, scancode, action and modifiers.
  int key = 0, scancode = 0, action = 0, mods = 0;
  unsigned int codepoint = 0;
  PointerEvent pointer;
  friend bool operator==(const HeldInput&, const HeldInput&) = default;
};

// The pointer as the events Dear ImGui has been given leave it: where it
// was, and whether the primary and the secondary button are down.
struct GivenPointer {
  kyr_core::PointF point;
  std::array<bool, 2> down{};
  friend bool operator==(const GivenPointer&, const GivenPointer&) = default;
};

class InputOrder {
 public:
  // Whether a key event (GLFW's action: 0 release, 1 press, 2 repeat) waits
  // for a later frame instead of reaching Dear ImGui and the frame logic now.
  bool hold_key(int key, int scancode, int action, int mods);
  bool hold_character(unsigned int codepoint);
  // Whether a pointer event waits: a press or release that comes while other
  // input waits, and every move behind one held or behind a click given back
  // for the coming frame. One that passes now is noted as given.
  bool hold_pointer(const PointerEvent& event);
  // A key made to look pressed in the coming frame by other means.
  void key_pressed(int key) { pressed_this_frame_.push_back(key); }

  // After a frame: what reaches Dear ImGui for the next one, in order. The
  // rest waits again.
  std::vector<HeldInput> take_for_next_frame();

  // While a click waits or has just been given back, the pointer the coming
  // frame sees: where the events given so far leave it, not where the
  // pointer is by now. Otherwise none.
  std::optional<GivenPointer> pointer_for_frame() const;

  // Nothing waits, and the coming frame needs no pointer of its own.
  bool empty() const { return held_.empty() && !pointer_given_back_; }
  void clear();
  // A dialog has answered. The keys and characters still waiting came after
  // what answered it: they are the window's, not that dialog's, nor another's
  // that runs before the window's frames go on. They wait apart; the held
  // pointer events go unread.
  void set_aside_for_window();
  // The window's frames go on: what was set aside waits first, in order.
  void give_back_set_aside();
  // The held pointer events go unread; the buttons and the pointer are
  // taken as they stand now.
  void drop_pointer_events(const GivenPointer& now);

 private:
  bool pointer_held() const;
  // Input that comes now waits behind what is held, and behind a click given
  // back for the coming frame: that frame judges the click at its place, and
  // what came after it reaches the frame after.
  bool waiting() const { return !held_.empty() || click_given_back_; }
  // Keys and characters wait behind a click given to the coming frame too:
  // the frame logic reads them before the interface acts on the click, so a
  // shortcut typed right after the click that closes a sheet would reach the
  // sheet, which drops it, and a character typed after a click on a field
  // would reach no field.
  bool keys_waiting() const { return waiting() || button_given_; }
  void give(const PointerEvent& event);

  // Keys pressed since the last frame began.
  std::vector<int> pressed_this_frame_;
  std::vector<HeldInput> held_;
  std::vector<HeldInput> set_aside_;
  GivenPointer given_;
  // A button given as pressed since the last frame began: the frame sees it
  // down even when its release was given too.
  std::array<bool, 2> pressed_since_frame_{};
  // The coming frame's share held a pointer event; a press or release.
  bool pointer_given_back_ = false;
  bool click_given_back_ = false;
  // A press or release passed to the coming frame as it came.
  bool button_given_ = false;
  // A move passed to the coming frame as it came; a release passed after its
  // own press or after a move, which Dear ImGui sees only in the frame after
  // the coming one (a click between two frames still counts, a drag reaches
  // its end first).
  bool moved_since_frame_ = false;
  bool release_seen_late_ = false;
};

}  // namespace brelva::platform
