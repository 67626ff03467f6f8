#include "platform/input_order.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace brelva::platform {

namespace {

// GLFW's actions.
constexpr int key_release = 0;
constexpr int key_press = 1;

std::size_t button_index(PointerButton button) { return button == PointerButton::Primary ? 0 : 1; }

}  // namespace

// Dear ImGui keeps only whether a key is down when a frame begins, so a
// tap quicker than one frame would never be seen as a press there: after a
// press, every release waits until a frame has seen the keys as that press
// found them. The Ctrl of a quick Ctrl+A, let go together with the A, is
// still down in the frame that sees the A. What comes after a release held
// back waits behind it, keys and typed characters alike: a character typed
// right after the chord would otherwise reach the frame that still sees
// Ctrl down, where a field takes it for part of a shortcut and drops it.
bool InputOrder::hold_key(int key, int scancode, int action, int mods) {
  if (!keys_waiting()) {
    if (action == key_press) pressed_this_frame_.push_back(key);
    if (action != key_release || pressed_this_frame_.empty()) return false;
  }
  held_.push_back({HeldInput::Kind::Key, key, scancode, action, mods, 0, {}});
  return true;
}

bool InputOrder::hold_character(unsigned int codepoint) {
  if (!keys_waiting()) return false;
  held_.push_back({HeldInput::Kind::Character, 0, 0, 0, 0, codepoint, {}});
  return true;
}

// A click behind typed characters that still wait would reach Dear ImGui
// first and take the keyboard from the field they were typed into, and they
// would reach no field. It waits behind them, and the moves after it wait
// behind it, so that a drag begun there starts where it was pressed.
bool InputOrder::hold_pointer(const PointerEvent& event) {
  const bool held = event.kind == PointerEvent::Kind::Move ? pointer_held() || click_given_back_ : waiting();
  if (!held) {
    const bool late = event.kind == PointerEvent::Kind::Release &&
                      (pressed_since_frame_[button_index(event.button)] || moved_since_frame_);
    give(event);
    moved_since_frame_ = moved_since_frame_ || event.kind == PointerEvent::Kind::Move;
    button_given_ = button_given_ || event.kind != PointerEvent::Kind::Move;
    release_seen_late_ = release_seen_late_ || late;
    return false;
  }
  held_.push_back({HeldInput::Kind::Pointer, 0, 0, 0, 0, 0, event});
  return true;
}

void InputOrder::give(const PointerEvent& event) {
  given_.point = event.point;
  if (event.kind == PointerEvent::Kind::Move) return;
  const std::size_t button = button_index(event.button);
  given_.down[button] = event.kind == PointerEvent::Kind::Press;
  if (event.kind == PointerEvent::Kind::Press) pressed_since_frame_[button] = true;
}

bool InputOrder::pointer_held() const {
  return std::ranges::any_of(held_, [](const HeldInput& held) { return held.kind == HeldInput::Kind::Pointer; });
}

// What was held back goes on in order and waits again behind the next
// release that comes too soon. A press or release of a button gets a frame
// of its own, as Dear ImGui judges it against the frame's one pointer place
// and button state: what came before it is seen a frame earlier (the drag's
// last moves reach the point where it was let go), and what came after it,
// a frame later (characters typed after a click on a field go to that field).
std::vector<HeldInput> InputOrder::take_for_next_frame() {
  pressed_this_frame_.clear();
  pressed_since_frame_ = {};
  pointer_given_back_ = false;
  click_given_back_ = false;
  moved_since_frame_ = false;
  // The keys typed after a release the coming frame does not see yet wait
  // for the frame that does.
  button_given_ = std::exchange(release_seen_late_, false);
  std::vector<HeldInput> taken;
  bool frame_full = false;
  for (const HeldInput& event : std::exchange(held_, {})) {
    if (frame_full) {
      held_.push_back(event);
      continue;
    }
    // hold_key and hold_character hold again what they turn back.
    bool waits = false;
    switch (event.kind) {
      case HeldInput::Kind::Key:
        waits = hold_key(event.key, event.scancode, event.action, event.mods);
        break;
      case HeldInput::Kind::Character:
        waits = hold_character(event.codepoint);
        break;
      case HeldInput::Kind::Pointer: {
        const bool button = event.pointer.kind != PointerEvent::Kind::Move;
        frame_full = button;
        waits = !held_.empty() || (button && !taken.empty());
        if (waits) {
          held_.push_back(event);
        } else {
          give(event.pointer);
          pointer_given_back_ = true;
          click_given_back_ = button;
        }
        break;
      }
    }
    if (!waits) taken.push_back(event);
  }
  return taken;
}

std::optional<GivenPointer> InputOrder::pointer_for_frame() const {
  if (!pointer_given_back_ && !pointer_held()) return std::nullopt;
  GivenPointer pointer = given_;
  for (std::size_t button = 0; button < pointer.down.size(); ++button)
    pointer.down[button] = pointer.down[button] || pressed_since_frame_[button];
  return pointer;
}

void InputOrder::clear() {
  held_.clear();
  pointer_given_back_ = false;
  click_given_back_ = false;
}

void InputOrder::set_aside_for_window() {
  std::ranges::copy_if(held_, std::back_inserter(set_aside_),
                       [](const HeldInput& held) { return held.kind != HeldInput::Kind::Pointer; });
  clear();
  // The frame that saw those presses was the dialog's last.
  pressed_this_frame_.clear();
}

void InputOrder::give_back_set_aside() {
  held_.insert(held_.begin(), set_aside_.begin(), set_aside_.end());
  set_aside_.clear();
}

void InputOrder::drop_pointer_events(const GivenPointer& now) {
  std::erase_if(held_, [](const HeldInput& held) { return held.kind == HeldInput::Kind::Pointer; });
  given_ = now;
  pressed_since_frame_ = {};
  pointer_given_back_ = false;
  click_given_back_ = false;
  button_given_ = false;
  moved_since_frame_ = false;
  release_seen_late_ = false;
}

}  // namespace brelva::platform
