// The toolkit's queues of keys, characters, pointer events and drops, filled
// by the input callbacks and taken once a frame, and how a frame's keys and
// buttons reach Dear ImGui around a modal dialog's frames.

#include "platform/glfw_toolkit.hpp"
#include "platform/text_field.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kyr_core/log.hpp"
#include "kyr_core/utf8.hpp"

namespace brelva::platform::detail {

namespace {

// Seconds of system uptime, the clock the pen samples' server times run on.
double uptime_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// GLFW's codes of the letter and digit keys are their ASCII characters.
bool is_chord_character(int key) { return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'); }

struct NamedKey {
  int code;
  std::string_view name;
};
constexpr std::array<NamedKey, 26> named_keys = {{
    {GLFW_KEY_DOWN, "Down"},          {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_RIGHT, "Right"},        {GLFW_KEY_UP, "Up"},
    {GLFW_KEY_ESCAPE, "Escape"},      {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"}, {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_SPACE, "Space"},        {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},      {GLFW_KEY_HOME, "Home"},
    {GLFW_KEY_END, "End"},            {GLFW_KEY_PAGE_UP, "PageUp"},
    {GLFW_KEY_PAGE_DOWN, "PageDown"}, {GLFW_KEY_COMMA, "Comma"},
    {GLFW_KEY_BACKSLASH, "Backslash"}, {GLFW_KEY_SLASH, "Slash"},
    {GLFW_KEY_LEFT_BRACKET, "OpenBracket"}, {GLFW_KEY_RIGHT_BRACKET, "CloseBracket"},
    {GLFW_KEY_GRAVE_ACCENT, "Backtick"}, {GLFW_KEY_MINUS, "Minus"},
    {GLFW_KEY_EQUAL, "Equals"},       {GLFW_KEY_APOSTROPHE, "Quote"},
    {GLFW_KEY_PERIOD, "Period"},      {GLFW_KEY_SEMICOLON, "Semicolon"},
}};

// The GLFW key code of a key name, or -1.
int glfw_key(std::string_view name) {
  if (name.size() == 1 && is_chord_character(name[0])) return name[0];
  for (const NamedKey& key : named_keys)
    if (key.name == name) return key.code;
  if (name.size() >= 2 && name[0] == 'F') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 25) return GLFW_KEY_F1 + n - 1;
  }
  return -1;
}

// The name of a GLFW key, or empty.
std::string key_name(int key) {
  if (is_chord_character(key)) return std::string(1, static_cast<char>(key));
  for (const NamedKey& named : named_keys)
    if (named.code == key) return std::string(named.name);
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) return "F" + std::to_string(key - GLFW_KEY_F1 + 1);
  return {};
}

// Lets go in Dear ImGui of the keys the window's keyboard has let go. A key
// pressed meanwhile stays up here: the press that answered a dialog must not
// press the window's default button too.
void take_keyboard_releases(GLFWwindow* window) {
  ImGuiIO& io = ImGui::GetIO();
  for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST && key < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)); ++key)
    io.KeysDown[key] = io.KeysDown[key] && glfwGetKey(window, key) == GLFW_PRESS;
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

// A button the dialog's context saw pressed and that is still down: the
// window's context takes it as held since before its next frame, so the press
// (the second click of the double-click that chose a file, say) is no click
// on whatever lies under the pointer there, and its release ends nothing.
void take_held_buttons(GLFWwindow* window) {
  ImGuiIO& io = ImGui::GetIO();
  for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button) {
    if (glfwGetMouseButton(window, button) != GLFW_PRESS || io.MouseDown[button]) continue;
    io.MouseDown[button] = true;
    io.MouseDownDuration[button] = 0.0f;
  }
}

}  // namespace

// After a frame: what was held back reaches Dear ImGui and the frame logic
// for the next one, in order (see input_order.cpp); a context that a dialog
// interrupted learns what its keyboard and buttons let go of meanwhile, and
// then gets the keys typed after the dialog's answer that were still held
// back. A click given back reaches Dear ImGui through the pointer the frame
// is given (place_pointer_for_frame, or a modal frame's own pointer events).
void GlfwToolkit::release_held_keys(GLFWwindow* window) {
  // Caught up first: the keys typed after the answer go on from the keyboard as the dialog left it.
  if (input_behind_ && input_behind_ == ImGui::GetCurrentContext()) {
    input_behind_ = nullptr;
    take_keyboard_releases(window);
    take_held_buttons(window);
    input_order_.give_back_set_aside();
  }
  const std::vector<HeldInput> given = input_order_.take_for_next_frame();
  for (const HeldInput& held : given) {
    switch (held.kind) {
      case HeldInput::Kind::Key:
        ImGui_ImplGlfw_KeyCallback(window, held.key, held.scancode, held.action, held.mods);
        key_event(held.key, held.action, held.mods);
        break;
      case HeldInput::Kind::Character:
        add_typed_character(held.codepoint);
        char_event(held.codepoint);
        break;
      case HeldInput::Kind::Pointer: pointer_events_.push_back(held.pointer); break;
    }
  }
  if (!given.empty() || !input_order_.empty()) request_repaint();
}

bool GlfwToolkit::chord_typed(const KeyChord& chord) const {
  return std::ranges::any_of(keyboard_, [&](const InputEvent& event) {
    return event.kind == InputEvent::Kind::Key && event.pressed && event.modifiers == chord.modifiers &&
           event.key == chord.key;
  });
}

void GlfwToolkit::end_dialog_keys() {
  keyboard_.clear();
  input_order_.set_aside_for_window();
}

// Called before each frame: a queued close request becomes this frame's,
// a pasted text that came goes where it was asked for, the frame's first press is noted.
void GlfwToolkit::begin_frame() {
  close_request_ = std::exchange(close_queued_, false);
  take_pasted_text();
  const auto press = std::ranges::find(pointer_events_, PointerEvent::Kind::Press, &PointerEvent::kind);
  frame_press_ = press == pointer_events_.end() ? std::nullopt : std::optional(press->point);
  held_release_.reset();
  if (frame_press_) return;
  // A drag's last moves and its release in one frame: Dear ImGui would see
  // the button already up at the end point and drop the drag's last stretch
  // (a scroll thumb let go a few rows short).
  const auto release = std::ranges::find(pointer_events_, PointerEvent::Kind::Release, &PointerEvent::kind);
  if (release != pointer_events_.end() &&
      std::ranges::find(pointer_events_.begin(), release, PointerEvent::Kind::Move, &PointerEvent::kind) != release)
    held_release_ = release->button;
}

void GlfwToolkit::inject_input(const InputEvent& event) {
  ImGuiIO& io = ImGui::GetIO();
  switch (event.kind) {
    case InputEvent::Kind::Paste: io.AddInputCharactersUTF8(event.text.c_str()); break;
    case InputEvent::Kind::Key: {
      const int key = glfw_key(event.key);
      if (key < 0 || key >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) break;
      // The stroke's modifiers hold only for the frame that sees its key: the
      // release, held back like a real quick tap's, puts back the keyboard's own.
      if (event.pressed) {
        input_order_.key_pressed(key);
        io.KeysDown[key] = true;
        io.KeyCtrl = event.modifiers.ctrl;
        io.KeyShift = event.modifiers.shift;
        io.KeyAlt = event.modifiers.alt;
      } else if (!hold_back_key(key, 0, GLFW_RELEASE, 0)) {
        ImGui_ImplGlfw_KeyCallback(window_, key, 0, GLFW_RELEASE, 0);
      }
      break;
    }
    default: break;
  }
  keyboard_.push_back(event);
}

bool GlfwToolkit::keyboard_captured() const {
  return ImGui::GetIO().WantTextInput || ImGui::GetTopMostPopupModal() != nullptr;
}

// GLFW moves its pointer with the drag over the window, so where the
// pointer is now is where the files were let go.
void GlfwToolkit::files_dropped(int count, const char** paths) {
  FileDrop drop;
  for (int i = 0; i < count; ++i)
    if (paths[i] && *paths[i]) drop.paths.emplace_back(paths[i]);
  double x = 0.0, y = 0.0;
  glfwGetCursorPos(window_, &x, &y);
  drop.point = kyr_core::PointF{static_cast<float>(x), static_cast<float>(y)};
  kyr_core::log_debug("brelva::platform", fmt::format("{} files dropped at {:.0f}, {:.0f}", drop.paths.size(), x, y));
  drops_.push_back(std::move(drop));
  request_repaint();
}

// Every pointer event, at the point the pointer had reached when it came:
// the position Dear ImGui reads once a frame and its click flag would fold
// a quick stroke into one dab.
void GlfwToolkit::cursor_moved(double x, double y) {
  cursor_ = kyr_core::PointF{static_cast<float>(x), static_cast<float>(y)};
  const PointerEvent event{PointerEvent::Kind::Move, PointerButton::Primary, *cursor_, uptime_seconds()};
  if (!input_order_.hold_pointer(event)) pointer_events_.push_back(event);
}

std::optional<double> GlfwToolkit::oldest_pointer_event_wait() const {
  if (pointer_events_.empty()) return std::nullopt;
  return uptime_seconds() - pointer_events_.front().time;
}

bool GlfwToolkit::button_changed(int button, int action) {
  if (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT) return true;
  const PointerEvent event{action == GLFW_PRESS ? PointerEvent::Kind::Press : PointerEvent::Kind::Release,
                           button == GLFW_MOUSE_BUTTON_LEFT ? PointerButton::Primary : PointerButton::Secondary,
                           cursor(), uptime_seconds()};
  if (input_order_.hold_pointer(event)) return false;
  pointer_events_.push_back(event);
  return true;
}

// Before the first move GLFW's own position stands in.
kyr_core::PointF GlfwToolkit::cursor() {
  if (!cursor_) {
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window_, &x, &y);
    cursor_ = kyr_core::PointF{static_cast<float>(x), static_cast<float>(y)};
  }
  return *cursor_;
}

void GlfwToolkit::drop_pointer_events() {
  pointer_events_.clear();
  const kyr_core::PointF point = cursor();
  modal_pointer_ = ImVec2(point.x, point.y);
  modal_buttons_ = {glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS,
                    glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS};
  input_order_.drop_pointer_events({point, modal_buttons_});
}

// A modal dialog's frames: Dear ImGui reads the pointer once a frame, so a
// drag whose last moves and release come together would end where the
// previous frame saw it (a scroll thumb thrown to the bottom of a long list
// stopping part way), and a press followed by moves would be judged where
// the pointer went. Each frame takes the queued events up to one press or
// release, which waits for a frame of its own when moves came before it;
// the rest wait for the next frame. Dear ImGui is given the pointer as the
// events taken so far leave it, in every frame: GLFW's own button state and
// position are those after every event that arrived, so a frame that
// began a new run of events from them saw the button of a burst drag
// already up before its moves. Called after the backend's new frame.
void GlfwToolkit::feed_pointer_for_modal_frame() {
  bool moved = false;
  std::size_t taken = 0;
  for (const PointerEvent& event : pointer_events_) {
    if (event.kind != PointerEvent::Kind::Move) {
      if (moved) break;
      modal_pointer_ = ImVec2(event.point.x, event.point.y);
      modal_buttons_[event.button == PointerButton::Primary ? 0 : 1] = event.kind == PointerEvent::Kind::Press;
      ++taken;
      break;
    }
    modal_pointer_ = ImVec2(event.point.x, event.point.y);
    moved = true;
    ++taken;
  }
  pointer_events_.erase(pointer_events_.begin(), pointer_events_.begin() + static_cast<std::ptrdiff_t>(taken));
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = modal_pointer_;
  io.MouseDown[ImGuiMouseButton_Left] = modal_buttons_[0];
  io.MouseDown[ImGuiMouseButton_Right] = modal_buttons_[1];
}

// Dear ImGui judges a press where the pointer is when the frame begins: a
// press followed by moves in the same frame is judged where it was made
// instead, so it goes to what lay under it then, a panel or the canvas.
// A release that ends a drag is held back one frame, so the drag first
// reaches the point where it was let go. While a click waits behind typed
// input, or has just been given back, the frame sees the pointer as the
// events given so far leave it, not as GLFW has it by now: the click is
// judged where it was made, and not before its turn.
void GlfwToolkit::place_pointer_for_frame() {
  ImGuiIO& io = ImGui::GetIO();
  if (frame_press_) io.MousePos = ImVec2(frame_press_->x, frame_press_->y);
  // Only a button Dear ImGui saw held in the last frame: holding one it
  // never saw pressed would make a click of its own.
  const int button = held_release_ == PointerButton::Secondary ? ImGuiMouseButton_Right : ImGuiMouseButton_Left;
  if (held_release_ && io.MouseDownDuration[button] >= 0.0f) {
    io.MouseDown[button] = true;
    request_repaint();
  }
  if (const std::optional<GivenPointer> given = input_order_.pointer_for_frame()) {
    io.MousePos = ImVec2(given->point.x, given->point.y);
    io.MouseDown[ImGuiMouseButton_Left] = given->down[0];
    io.MouseDown[ImGuiMouseButton_Right] = given->down[1];
  }
}

void GlfwToolkit::key_event(int key, int action, int mods) {
  keys_arrived_ = true;
  if (action == GLFW_RELEASE) return;
  std::string name = key_name(key);
  if (name.empty()) return;
  InputEvent event = key_input(std::move(name), {(mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0,
                                                 (mods & GLFW_MOD_ALT) != 0});
  event.repeat = action == GLFW_REPEAT;
  keyboard_.push_back(std::move(event));
}

// Characters typed, input-method commits included, as UTF-8.
void GlfwToolkit::char_event(unsigned int codepoint) {
  keys_arrived_ = true;
  std::string text;
  kyr_core::append_utf8(text, static_cast<char32_t>(codepoint));
  keyboard_.push_back(text_input(InputEvent::Kind::Text, std::move(text)));
}

}  // namespace brelva::platform::detail
