#pragma once
// The toolkit the event loop hands the application over its one GLFW
// window, and what the loop asks of the window and of its input callbacks.
// Private to the platform: nothing outside it includes this. The toolkit's
// members live beside their concern: the window's requests in window.cpp,
// the key, pointer and drop queues in input_queues.cpp.

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/shortcuts.hpp"
#include "app/toolkit.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_settings/window_memory.hpp"
#include "platform/clipboard.hpp"
#include "platform/event_loop.hpp"
#include "platform/input_order.hpp"

namespace brelva::platform::detail {

class GlfwToolkit final : public Toolkit {
 public:
  explicit GlfwToolkit(GLFWwindow* window) : window_(window) {}

  void request_repaint() override {
    repaint_ = true;
    glfwPostEmptyEvent();
  }
  void request_close() override {
    close_queued_ = true;
    request_repaint();
  }
  void request_repaint_after(double seconds) override {
    if (seconds <= 0.0) return request_repaint();
    repaint_at_ = std::min(repaint_at_, glfwGetTime() + seconds);
  }
  // Seconds until a requested delayed frame; infinity without one.
  double until_repaint() const { return repaint_at_ - glfwGetTime(); }
  void take_delayed_repaint() {
    if (until_repaint() <= 0.0) repaint_at_ = std::numeric_limits<double>::infinity();
  }
  bool has_close_request() const override { return close_request_; }
  void cancel_close() override { close_request_ = false; }
  void close_window() override { exit_ = true; }
  void minimize_window() override { glfwIconifyWindow(window_); }
  void raise_window() override;
  void toggle_maximized() override;
  void toggle_full_screen() override;
  bool is_full_screen() const override { return glfwGetWindowMonitor(window_) != nullptr; }
  const std::optional<kyr_settings::WindowPlacement>& before_full_screen() const { return before_full_screen_; }
  void move_window_by(float dx, float dy) override;
  void reveal_in_file_manager(const std::filesystem::path& path) override;

  // The close button: GLFW's own flag would end the loop before the
  // application could refuse, so the request waits for the next frame instead.
  void close_button() {
    glfwSetWindowShouldClose(window_, GLFW_FALSE);
    close_queued_ = true;
  }
  // The close button pressed while a modal dialog ran: it ends the dialog
  // instead of asking to close the window.
  bool take_close_button() { return std::exchange(close_queued_, false); }
  // A modal dialog has ended. The keys typed into it go no further: they are
  // not shortcuts of the window. Those typed after its answer, still held
  // back, never reached it: they are the window's, its frame logic's too,
  // in order from the window's next frame on (release_held_keys).
  void end_dialog_keys();
  void dialog_closed() { dialog_closed_ = true; }
  // A press of `chord` is among the keys not yet taken.
  bool chord_typed(const KeyChord& chord) const;
  bool take_dialog_closed() override { return std::exchange(dialog_closed_, false); }

  // Whether the key event or typed character waits for a later frame
  // instead of reaching Dear ImGui and the frame logic now (see
  // input_order.cpp): the frame logic reads the keys in the frame Dear ImGui
  // sees them, after what came before them, a click on a sheet's button or
  // the key that answers it, has shown its effect.
  bool hold_back_key(int key, int scancode, int action, int mods) {
    keys_arrived_ = true;
    return input_order_.hold_key(key, scancode, action, mods);
  }
  bool hold_back_character(unsigned int codepoint) {
    keys_arrived_ = true;
    return input_order_.hold_character(codepoint);
  }
  void release_held_keys(GLFWwindow* window);
  // A dialog ran in the middle of the context's frame and took the keyboard
  // and the buttons meanwhile. Dear ImGui holds the modifiers it began a
  // frame with to the frame's end (a Ctrl kept down while Shift was let go
  // would fail its check), so the context catches up once its frame is over.
  void input_behind_in(ImGuiContext* context) { input_behind_ = context; }

  void begin_frame();
  // After the frame: a close request nobody refused, or an explicit close.
  bool should_exit() const { return exit_ || close_request_; }
  void inject_input(const InputEvent& event) override;

  std::vector<InputEvent> take_keyboard_input() override { return std::exchange(keyboard_, {}); }
  bool keyboard_captured() const override;
  void request_clipboard_text() override { start_paste(nullptr); }
  void set_clipboard_text(std::string_view text) override;
  // A paste into the field that has the keyboard in the current Dear ImGui
  // context: the text is typed into it when it comes, if the field still has
  // the keyboard then.
  void request_field_paste() { start_paste(ImGui::GetCurrentContext()); }
  // Before a frame of the current context: the clipboard's text, once it has
  // come, reaches what asked for it, and a read that failed becomes a notice.
  void take_pasted_text();
  // The context goes (a modal dialog closed): a paste into its field is dropped.
  void forget_field_paste(ImGuiContext* context);
  std::vector<std::string> take_notices() override { return std::exchange(notices_, {}); }
  bool text_field_focused() const override { return ImGui::GetIO().WantTextInput; }
  std::vector<FileDrop> take_file_drops() override { return std::exchange(drops_, {}); }
  void files_dropped(int count, const char** paths);

  void cursor_moved(double x, double y);
  // Whether the press or release reaches Dear ImGui now; else it waits behind
  // the keys and characters held back before it.
  bool button_changed(int button, int action);
  std::optional<std::vector<PointerEvent>> take_pointer_events() override {
    return std::exchange(pointer_events_, {});
  }
  // The queued events go unread, and the pointer a modal dialog's frames feed
  // Dear ImGui starts where they left it.
  void drop_pointer_events();

  void feed_pointer_for_modal_frame();
  // Pointer events wait for the next frame to take them (a modal frame leaves
  // some for the next one); with keys, any input.
  bool pointer_pending() const { return !pointer_events_.empty(); }
  // How long, in seconds, the oldest pointer event still waiting for a frame
  // has waited; none when none waits.
  std::optional<double> oldest_pointer_event_wait() const;
  bool input_pending() const { return pointer_pending() || keys_arrived_; }
  // Keys, characters or clicks held back for a later frame.
  bool key_input_held() const { return !input_order_.empty(); }
  void place_pointer_for_frame();

  // The window as its own events leave it (frame_start.cpp): each frame
  // reads its size and the pointer from these instead of asking the X
  // server, whose answers a frame that answers a move would wait for.
  void start_window_state();
  void pointer_entered(bool entered) { pointer_inside_ = entered; }
  void window_resized(int width, int height) { window_size_ = {width, height}; }
  void framebuffer_resized(int width, int height) { framebuffer_size_ = {width, height}; }
  // A press Dear ImGui's window context was given.
  void button_pressed(int button);
  std::array<int, 2> framebuffer_size();
  // A modal dialog's frames set the cursor through a context of their own.
  void cursor_set_elsewhere() { cursor_shown_.reset(); }
  // What the toolkit's backend does at the start of a frame of the window's
  // context, from the state above: its size, time step, buttons, pointer and cursor.
  void new_gui_frame();

  void key_event(int key, int action, int mods);
  void char_event(unsigned int codepoint);

  // True once after a repaint request.
  bool take_repaint() { return std::exchange(repaint_, false); }
  // True once after keys or characters arrived.
  bool take_keys_arrived() { return std::exchange(keys_arrived_, false); }

 private:
  // Where the pointer events left the pointer.
  kyr_core::PointF cursor();
  // One read at a time: the presses that come while it runs ask for the same text.
  void start_paste(ImGuiContext* field_context);

  struct PendingPaste {
    kyr_core::Receiver<ClipboardText> answer;
    // The context whose field asked; null: the application, as a Paste event.
    ImGuiContext* field_context = nullptr;
  };
  std::optional<PendingPaste> paste_;
  std::vector<std::string> notices_;

  GLFWwindow* window_;
  bool repaint_ = false;
  bool keys_arrived_ = false;
  bool dialog_closed_ = false;
  double repaint_at_ = std::numeric_limits<double>::infinity();
  bool close_queued_ = false;
  bool close_request_ = false;
  bool exit_ = false;
  std::vector<InputEvent> keyboard_;
  InputOrder input_order_;
  std::vector<FileDrop> drops_;
  std::optional<kyr_settings::WindowPlacement> before_full_screen_;
  std::vector<PointerEvent> pointer_events_;
  // Where the pointer events left the pointer; the frame's first press.
  std::optional<kyr_core::PointF> cursor_;
  std::optional<kyr_core::PointF> frame_press_;
  std::optional<PointerButton> held_release_;
  ImGuiContext* input_behind_ = nullptr;
  // The window's state from its events (see pointer_entered); each size read once before its first event.
  bool pointer_inside_ = false;
  std::optional<std::array<int, 2>> window_size_;
  std::optional<std::array<int, 2>> framebuffer_size_;
  // The window's Dear ImGui context, and the presses it was given since its last frame.
  ImGuiContext* window_context_ = nullptr;
  std::array<bool, ImGuiMouseButton_COUNT> just_pressed_{};
  double last_frame_time_ = 0.0;
  // The standard cursors Dear ImGui's shapes map to, and the shape last set
  // (none: unknown, as after the canvas set its own).
  std::array<GLFWcursor*, ImGuiMouseCursor_COUNT> cursors_{};
  std::optional<ImGuiMouseCursor> cursor_shown_;
  // Where the pointer events a modal dialog's frames took left the pointer and its two buttons.
  ImVec2 modal_pointer_;
  std::array<bool, 2> modal_buttons_{};
};

// The window (window.cpp).

// Starts GLFW and creates the window, hidden, with its OpenGL context
// current. The error names what could not be created.
std::expected<GLFWwindow*, std::string> open_window(const WindowOptions& options);
// The window's smallest size and its icon.
void finish_window(GLFWwindow* window, const WindowOptions& options);
// Where the last run left it, on a monitor and no smaller than the options ask.
void place_window(GLFWwindow* window, const kyr_settings::WindowPlacement& stored, const WindowOptions& options);
std::optional<kyr_settings::WindowPlacement> window_placement(
    GLFWwindow* window, const GlfwToolkit& toolkit, const std::optional<kyr_settings::WindowPlacement>& previous);
void paint_before_first_frame();

// Its input callbacks (input_callbacks.cpp): GLFW's events reach Dear ImGui and the toolkit's queues.
void install_input_callbacks(GLFWwindow* window, GlfwToolkit& toolkit);

}  // namespace brelva::platform::detail
