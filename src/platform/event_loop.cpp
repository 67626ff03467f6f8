#include "platform/event_loop.hpp"
#include "platform/frame_keys.hpp"
#include "platform/gui_renderer.hpp"
#include "platform/modal_frames.hpp"
#include "platform/native_window.hpp"
#include "platform/reveal.hpp"
#include "platform/shared_context.hpp"
#include "platform/text_field.hpp"

#include "app/files/launch.hpp"
#include "app/window_placement.hpp"

#include <GLFW/glfw3.h>
// clang-format off
#include <GL/glext.h>
// clang-format on
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kyr_core/leak_suppressions.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/utf8.hpp"

namespace brelva::platform {

namespace {

std::string last_glfw_error;

void remember_glfw_error(int /*code*/, const char* description) { last_glfw_error = description ? description : ""; }

std::string failure(std::string_view what) {
  return last_glfw_error.empty() ? std::string(what) : std::string(what) + ": " + last_glfw_error;
}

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

// The window's frame now: its place, size and whether it is maximized.
kyr_settings::WindowPlacement window_frame(GLFWwindow* window) {
  kyr_settings::WindowPlacement frame;
  glfwGetWindowPos(window, &frame.x, &frame.y);
  glfwGetWindowSize(window, &frame.width, &frame.height);
  frame.maximized = glfwGetWindowAttrib(window, GLFW_MAXIMIZED) == GLFW_TRUE;
  return frame;
}

// The monitor most of the frame lies on, the primary one when it lies on none.
GLFWmonitor* monitor_under(const kyr_settings::WindowPlacement& frame) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  if (!monitors || count == 0) return nullptr;
  std::vector<MonitorArea> areas;
  for (int i = 0; i < count; ++i) {
    MonitorArea area;
    glfwGetMonitorPos(monitors[i], &area.x, &area.y);
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) {
      area.width = mode->width;
      area.height = mode->height;
    }
    areas.push_back(area);
  }
  return monitors[monitor_of(frame, areas).value_or(0)];
}

void take_keyboard_releases(GLFWwindow* window);
void take_held_buttons(GLFWwindow* window);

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
  void raise_window() override {
    if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
    glfwFocusWindow(window_);
    glfwRequestWindowAttention(window_);
  }
  void toggle_maximized() override {
    if (glfwGetWindowAttrib(window_, GLFW_MAXIMIZED))
      glfwRestoreWindow(window_);
    else
      glfwMaximizeWindow(window_);
  }
  // Full screen on the monitor the window is on, at that monitor's mode; back
  // to the frame it had before, maximized again when it was.
  void toggle_full_screen() override {
    if (is_full_screen()) {
      const kyr_settings::WindowPlacement frame =
          before_full_screen_.value_or(kyr_settings::WindowPlacement{0, 0, 1280, 820, false});
      glfwSetWindowMonitor(window_, nullptr, frame.x, frame.y, frame.width, frame.height, GLFW_DONT_CARE);
      if (frame.maximized) glfwMaximizeWindow(window_);
      before_full_screen_.reset();
      return;
    }
    const kyr_settings::WindowPlacement frame = window_frame(window_);
    GLFWmonitor* monitor = monitor_under(frame);
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return;
    before_full_screen_ = frame;
    glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
  }
  bool is_full_screen() const override { return glfwGetWindowMonitor(window_) != nullptr; }
  const std::optional<kyr_settings::WindowPlacement>& before_full_screen() const { return before_full_screen_; }
  void move_window_by(float dx, float dy) override {
    int x = 0, y = 0;
    glfwGetWindowPos(window_, &x, &y);
    glfwSetWindowPos(window_, x + static_cast<int>(dx), y + static_cast<int>(dy));
  }
  void reveal_in_file_manager(const std::filesystem::path& path) override {
    platform::reveal_in_file_manager(path);
  }

  // The close button: GLFW's own flag would end the loop before the
  // application could refuse, so the request waits for the next frame instead.
  void close_button() {
    glfwSetWindowShouldClose(window_, GLFW_FALSE);
    close_queued_ = true;
  }
  // The close button pressed while a modal dialog ran: it ends the dialog
  // instead of asking to close the window.
  bool take_close_button() { return std::exchange(close_queued_, false); }
  void drop_key_presses() { keyboard_.clear(); }
  void dialog_closed() { dialog_closed_ = true; }
  bool take_dialog_closed() override { return std::exchange(dialog_closed_, false); }

  // Dear ImGui keeps only whether a key is down when a frame begins, so a
  // tap quicker than one frame would never be seen as a press there: after a
  // press, every release waits until a frame has seen the keys as that press
  // found them. The Ctrl of a quick Ctrl+A, let go together with the A, is
  // still down in the frame that sees the A.
  bool hold_back_release(int key, int scancode, int action, int mods) {
    if (action == GLFW_PRESS) pressed_this_frame_.push_back(key);
    if (action != GLFW_RELEASE || pressed_this_frame_.empty()) return false;
    held_releases_.push_back({key, scancode, mods});
    return true;
  }
  // After a frame: the releases held back reach Dear ImGui for the next one,
  // and a context that a dialog interrupted learns what its keyboard and
  // buttons let go of meanwhile.
  void release_held_keys(GLFWwindow* window) {
    pressed_this_frame_.clear();
    for (const HeldRelease& release : std::exchange(held_releases_, {}))
      ImGui_ImplGlfw_KeyCallback(window, release.key, release.scancode, GLFW_RELEASE, release.mods);
    if (input_behind_ && input_behind_ == ImGui::GetCurrentContext()) {
      input_behind_ = nullptr;
      take_keyboard_releases(window);
      take_held_buttons(window);
    }
  }
  // A dialog ran in the middle of the context's frame and took the keyboard
  // and the buttons meanwhile. Dear ImGui holds the modifiers it began a
  // frame with to the frame's end (a Ctrl kept down while Shift was let go
  // would fail its check), so the context catches up once its frame is over.
  void input_behind_in(ImGuiContext* context) { input_behind_ = context; }

  // Called before each frame: a queued close request becomes this frame's,
  // the frame's first press is noted.
  void begin_frame() {
    close_request_ = std::exchange(close_queued_, false);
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
  // After the frame: a close request nobody refused, or an explicit close.
  bool should_exit() const { return exit_ || close_request_; }
  void inject_input(const InputEvent& event) override {
    ImGuiIO& io = ImGui::GetIO();
    switch (event.kind) {
      case InputEvent::Kind::Paste: io.AddInputCharactersUTF8(event.text.c_str()); break;
      case InputEvent::Kind::Key: {
        const int key = glfw_key(event.key);
        if (key < 0 || key >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) break;
        // The stroke's modifiers hold only for the frame that sees its key: the
        // release, held back like a real quick tap's, puts back the keyboard's own.
        if (event.pressed) {
          pressed_this_frame_.push_back(key);
          io.KeysDown[key] = true;
          io.KeyCtrl = event.modifiers.ctrl;
          io.KeyShift = event.modifiers.shift;
          io.KeyAlt = event.modifiers.alt;
        } else if (!hold_back_release(key, 0, GLFW_RELEASE, 0)) {
          ImGui_ImplGlfw_KeyCallback(window_, key, 0, GLFW_RELEASE, 0);
        }
        break;
      }
      default: break;
    }
    keyboard_.push_back(event);
  }

  std::vector<InputEvent> take_keyboard_input() override { return std::exchange(keyboard_, {}); }
  bool keyboard_captured() const override {
    return ImGui::GetIO().WantTextInput || ImGui::GetTopMostPopupModal() != nullptr;
  }
  std::optional<std::string> clipboard_text() override {
    const char* text = glfwGetClipboardString(window_);
    if (!text) return std::nullopt;
    return std::string(text);
  }
  void set_clipboard_text(std::string_view text) override {
    glfwSetClipboardString(window_, std::string(text).c_str());
  }
  bool text_field_focused() const override { return ImGui::GetIO().WantTextInput; }
  std::vector<FileDrop> take_file_drops() override { return std::exchange(drops_, {}); }
  // GLFW moves its pointer with the drag over the window, so where the
  // pointer is now is where the files were let go.
  void files_dropped(int count, const char** paths) {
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
  void cursor_moved(double x, double y) {
    cursor_ = kyr_core::PointF{static_cast<float>(x), static_cast<float>(y)};
    pointer_events_.push_back({PointerEvent::Kind::Move, PointerButton::Primary, *cursor_, uptime_seconds()});
  }
  void button_changed(int button, int action) {
    if (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT) return;
    if (!cursor_) {
      double x = 0.0, y = 0.0;
      glfwGetCursorPos(window_, &x, &y);
      cursor_ = kyr_core::PointF{static_cast<float>(x), static_cast<float>(y)};
    }
    pointer_events_.push_back({action == GLFW_PRESS ? PointerEvent::Kind::Press : PointerEvent::Kind::Release,
                               button == GLFW_MOUSE_BUTTON_LEFT ? PointerButton::Primary : PointerButton::Secondary,
                               *cursor_, uptime_seconds()});
  }
  std::optional<std::vector<PointerEvent>> take_pointer_events() override {
    return std::exchange(pointer_events_, {});
  }
  void drop_pointer_events() { pointer_events_.clear(); }

  // A modal dialog's frames: Dear ImGui reads the pointer once a frame, so a
  // drag whose last moves and release come together would end where the
  // previous frame saw it (a scroll thumb thrown to the bottom of a long list
  // stopping part way), and a press followed by moves would be judged where
  // the pointer went. Each frame takes the queued events up to one press or
  // release, which waits for a frame of its own when moves came before it;
  // the rest wait for the next frame. Called after the backend's new frame.
  void feed_pointer_for_modal_frame() {
    if (pointer_events_.empty() && !modal_pointer_fed_) return;
    ImGuiIO& io = ImGui::GetIO();
    if (!modal_pointer_fed_) {
      modal_pointer_ = io.MousePos;
      modal_buttons_ = {io.MouseDown[ImGuiMouseButton_Left], io.MouseDown[ImGuiMouseButton_Right]};
      modal_pointer_fed_ = true;
    }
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
    io.MousePos = modal_pointer_;
    io.MouseDown[ImGuiMouseButton_Left] = modal_buttons_[0];
    io.MouseDown[ImGuiMouseButton_Right] = modal_buttons_[1];
    if (pointer_events_.empty()) modal_pointer_fed_ = false;
  }
  // Events a modal frame left for the next one.
  bool modal_pointer_pending() const { return !pointer_events_.empty(); }
  // Dear ImGui judges a press where the pointer is when the frame begins: a
  // press followed by moves in the same frame is judged where it was made
  // instead, so it goes to what lay under it then, a panel or the canvas.
  // A release that ends a drag is held back one frame, so the drag first
  // reaches the point where it was let go.
  void place_pointer_for_frame() {
    ImGuiIO& io = ImGui::GetIO();
    if (frame_press_) io.MousePos = ImVec2(frame_press_->x, frame_press_->y);
    // Only a button Dear ImGui saw held in the last frame: holding one it
    // never saw pressed would make a click of its own.
    const int button = held_release_ == PointerButton::Secondary ? ImGuiMouseButton_Right : ImGuiMouseButton_Left;
    if (held_release_ && io.MouseDownDuration[button] >= 0.0f) {
      io.MouseDown[button] = true;
      request_repaint();
    }
  }

  void key_event(int key, int action, int mods) {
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
  void char_event(unsigned int codepoint) {
    keys_arrived_ = true;
    std::string text;
    kyr_core::append_utf8(text, static_cast<char32_t>(codepoint));
    keyboard_.push_back(text_input(InputEvent::Kind::Text, std::move(text)));
  }

  // True once after a repaint request.
  bool take_repaint() { return std::exchange(repaint_, false); }
  // True once after keys or characters arrived.
  bool take_keys_arrived() { return std::exchange(keys_arrived_, false); }

 private:
  GLFWwindow* window_;
  bool repaint_ = false;
  bool keys_arrived_ = false;
  bool dialog_closed_ = false;
  double repaint_at_ = std::numeric_limits<double>::infinity();
  bool close_queued_ = false;
  bool close_request_ = false;
  bool exit_ = false;
  std::vector<InputEvent> keyboard_;
  // Keys pressed since the last frame began, and their releases that came
  // before the frame could see the press.
  std::vector<int> pressed_this_frame_;
  struct HeldRelease {
    int key, scancode, mods;
  };
  std::vector<HeldRelease> held_releases_;
  std::vector<FileDrop> drops_;
  std::optional<kyr_settings::WindowPlacement> before_full_screen_;
  std::vector<PointerEvent> pointer_events_;
  // Where the pointer events left the pointer; the frame's first press.
  std::optional<kyr_core::PointF> cursor_;
  std::optional<kyr_core::PointF> frame_press_;
  std::optional<PointerButton> held_release_;
  ImGuiContext* input_behind_ = nullptr;
  // What the modal frames fed Dear ImGui last, while events are queued.
  bool modal_pointer_fed_ = false;
  ImVec2 modal_pointer_;
  std::array<bool, 2> modal_buttons_{};
};

template <typename T>
void copy_vector(ImVector<T>& to, const ImVector<T>& from) {
  to.resize(from.Size);  // keeps the capacity it has
  if (from.Size > 0) std::memcpy(to.Data, from.Data, static_cast<std::size_t>(from.Size) * sizeof(T));
}

// The window's last frame as drawn, kept for the modal dialogs to draw under
// them dimmed: a dialog starts halfway through a frame, when Dear ImGui has
// already begun rebuilding its own draw lists. The copies keep their memory
// from frame to frame.
class LastFrame {
 public:
  void keep(const ImDrawData& data) {
    if (!data.Valid) return;
    const auto count = static_cast<std::size_t>(data.CmdListsCount);
    while (lists_.size() < count) lists_.push_back(std::make_unique<ImDrawList>(nullptr));
    pointers_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const ImDrawList& from = *data.CmdLists[i];
      ImDrawList& to = *lists_[i];
      copy_vector(to.CmdBuffer, from.CmdBuffer);
      copy_vector(to.IdxBuffer, from.IdxBuffer);
      copy_vector(to.VtxBuffer, from.VtxBuffer);
      pointers_.push_back(&to);
    }
    data_ = data;
    data_.CmdLists = pointers_.data();
  }
  bool empty() const { return pointers_.empty(); }
  bool same_as(const ImDrawData& data) const { return !empty() && data.Valid && same_draw_data(data_, data); }
  // The frame's textures are the window's and still live.
  void draw(GuiRenderer& renderer) {
    if (!empty()) renderer.render(data_);
  }

 private:
  std::vector<std::unique_ptr<ImDrawList>> lists_;
  std::vector<ImDrawList*> pointers_;
  ImDrawData data_;
};

LastFrame last_frame;
// A modal dialog drew frames of its own over the window's last one.
bool screen_overwritten = false;

// The window and toolkit of the running event loop, for modal dialogs.
GLFWwindow* running_window = nullptr;
GlfwToolkit* running_toolkit = nullptr;

// The window's renderer, made at the first draw from the program made
// beside the main thread (whose context goes once the first frame is out).
std::optional<GuiProgramMaker> program_maker;
std::optional<GuiRenderer> renderer;

// The font atlas on the GPU as its coverage alone (see upload_coverage).
GLuint font_coverage_texture = 0;

void name_font_texture(ImFontAtlas& atlas) {
  glGenTextures(1, &font_coverage_texture);
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_coverage_texture)));
}

void upload_font_coverage(ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  upload_coverage(font_coverage_texture, pixels, width, height);
}

// The window's renderer, made now if it is not yet, with the font atlas's
// coverage: named before the first frame is laid out, uploaded while the
// program may still be in the making.
std::expected<GuiRenderer*, std::string> window_renderer() {
  if (renderer) return &*renderer;
  upload_font_coverage(*ImGui::GetIO().Fonts);
  auto program = program_maker->take();
  if (!program) return std::unexpected(program.error());
  return &renderer.emplace(*program);
}

// The window shows the theme's colour before its first frame, not whatever
// lay under it. It is no frame of the interface: the X server paints it
// while the first frame's draw calls run, which ask nothing of the server and
// on a renderer on the processor spend tens of milliseconds generating code.
// The first image put then finds the window's memory already written, which
// on Xvfb took the server some 20 ms of page faults inside the first swap.
// Asked once the program is in hand: beside its compile, on two cores, the
// painting only slowed the compile down.
void paint_before_first_frame() {
  const ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  paint_window_now(running_native_window(), colour.x, colour.y, colour.z);
}

// What Dear ImGui asks of a renderer it draws through: ours draws each
// command from its own vertex offset, so lists may pass 65,536 vertices.
void declare_renderer() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "brelva_opengl3";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

void close_callback(GLFWwindow* window) { static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->close_button(); }

// Dear ImGui sees every key event first; the presses are kept for the frame
// logic as well, since ImGui's own key state misses a press and release that
// arrive between two frames.
void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  auto* toolkit = static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window));
  if (!toolkit->hold_back_release(key, scancode, action, mods))
    ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
  toolkit->key_event(key, action, mods);
}

void mouse_button_callback(GLFWwindow* window, int button, int action, int mods) {
  ImGui_ImplGlfw_MouseButtonCallback(window, button, action, mods);
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->button_changed(button, action);
}

void cursor_pos_callback(GLFWwindow* window, double x, double y) {
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->cursor_moved(x, y);
}

void char_callback(GLFWwindow* window, unsigned int codepoint) {
  // Not straight to Dear ImGui, whose fields would turn an emoji into U+FFFD.
  add_typed_character(codepoint);
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->char_event(codepoint);
}

void drop_callback(GLFWwindow* window, int count, const char** paths) {
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->files_dropped(count, paths);
}

// The monitors' usable areas, the primary one first.
std::vector<MonitorArea> monitor_areas() {
  std::vector<MonitorArea> areas;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; monitors && i < count; ++i) {
    MonitorArea area;
    glfwGetMonitorWorkarea(monitors[i], &area.x, &area.y, &area.width, &area.height);
    if (area.width > 0 && area.height > 0) areas.push_back(area);
  }
  return areas;
}

void place_window(GLFWwindow* window, const kyr_settings::WindowPlacement& stored) {
  const kyr_settings::WindowPlacement placement = placed_on_a_monitor(stored, monitor_areas());
  glfwSetWindowSize(window, placement.width, placement.height);
  glfwSetWindowPos(window, placement.x, placement.y);
  if (placement.maximized) glfwMaximizeWindow(window);
}

std::optional<kyr_settings::WindowPlacement> window_placement(
    GLFWwindow* window, const GlfwToolkit& toolkit, const std::optional<kyr_settings::WindowPlacement>& previous) {
  ObservedWindow observed;
  observed.frame = window_frame(window);
  observed.minimized = glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE;
  observed.full_screen = toolkit.is_full_screen();
  observed.before_full_screen = toolkit.before_full_screen();
  return placement_to_remember(observed, previous);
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

// Enter, Escape or Space (which presses the focused button) went down in
// this frame of the current context.
bool answer_key_pressed() {
  for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Escape, ImGuiKey_Space})
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) return true;
  return false;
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

GLFWwindow* running_glfw_window() { return running_window; }

bool same_draw_data(const ImDrawData& a, const ImDrawData& b) {
  const auto same_vec2 = [](ImVec2 p, ImVec2 q) { return p.x == q.x && p.y == q.y; };
  if (a.CmdListsCount != b.CmdListsCount || !same_vec2(a.DisplayPos, b.DisplayPos) ||
      !same_vec2(a.DisplaySize, b.DisplaySize) || !same_vec2(a.FramebufferScale, b.FramebufferScale))
    return false;
  const auto same_bytes = [](const auto& p, const auto& q) {
    return p.Size == q.Size && (p.Size == 0 || std::memcmp(p.Data, q.Data, static_cast<std::size_t>(p.size_in_bytes())) == 0);
  };
  for (int n = 0; n < a.CmdListsCount; ++n) {
    const ImDrawList& p = *a.CmdLists[n];
    const ImDrawList& q = *b.CmdLists[n];
    if (p.CmdBuffer.Size != q.CmdBuffer.Size || !same_bytes(p.VtxBuffer, q.VtxBuffer) ||
        !same_bytes(p.IdxBuffer, q.IdxBuffer))
      return false;
    for (int i = 0; i < p.CmdBuffer.Size; ++i) {
      const ImDrawCmd& c = p.CmdBuffer[i];
      const ImDrawCmd& d = q.CmdBuffer[i];
      if (c.ClipRect.x != d.ClipRect.x || c.ClipRect.y != d.ClipRect.y || c.ClipRect.z != d.ClipRect.z ||
          c.ClipRect.w != d.ClipRect.w || c.TextureId != d.TextureId || c.VtxOffset != d.VtxOffset ||
          c.IdxOffset != d.IdxOffset || c.ElemCount != d.ElemCount || c.UserCallback != d.UserCallback ||
          c.UserCallbackData != d.UserCallbackData)
        return false;
    }
  }
  return true;
}

bool settle_frame_unchanged(const SettleFrame& frame) {
  return frame.settling && frame.quiet && frame.same_draw_lists && frame.picture_key &&
         frame.picture_key == frame.shown_picture_key;
}

namespace {

// No button held, pressed or let go, no wheel and no item active: what
// this frame's input started has shown itself.
bool interface_quiet() {
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::GetCurrentContext()->ActiveId != 0 || io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f) return false;
  for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button)
    if (io.MouseDown[button] || io.MouseClicked[button] || io.MouseReleased[button]) return false;
  return true;
}

}  // namespace

// The dialog gets a Dear ImGui context of its own, so the frame that asked
// (which may be halfway through its windows) stays as it is; the toolkit's
// callbacks feed whichever context is current.
bool run_modal_frames(std::string_view shown, kyr_core::FunctionRef<bool()> draw) {
  if (!running_window) return false;
  const auto window_gui = window_renderer();
  if (!window_gui) return false;
  GuiRenderer& gui = **window_gui;
  ImGuiContext* outer = ImGui::GetCurrentContext();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const ImGuiStyle style = ImGui::GetStyle();
  ImGuiContext* modal = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(modal);
  ImGui::GetIO().IniFilename = nullptr;
  // Tab and the arrow keys move between the dialog's buttons, Space presses one.
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::GetStyle() = style;
  ImGui_ImplGlfw_InitForOpenGL(running_window, false);
  declare_renderer();

  // The keys of the window's frame that asked for the dialog, given back with it.
  const FrameKeys outer_keys = current_frame_keys();
  bool answered = false;
  bool answered_by_key = false;
  bool list_shown = false;
  // A first frame settles the layout before anything is shown: the dialog
  // stands at its size, its focus set, once the second is on screen.
  constexpr int shown_frame = 1;
  // Pointer events from before the dialog were the window's.
  running_toolkit->drop_pointer_events();
  for (int frame = 0; !answered; ++frame) {
    const double wait_start = glfwGetTime();
    glfwWaitEventsTimeout(frame < 2 || running_toolkit->modal_pointer_pending() ? 0.0 : 0.05);
    const double frame_start = glfwGetTime();
    if (running_toolkit->take_close_button()) break;
    ImGui_ImplGlfw_NewFrame();
    running_toolkit->feed_pointer_for_modal_frame();
    ImGui::NewFrame();
    // The window stays visible beneath the dialog, dimmed, so it is plain what the dialog is about.
    if (!last_frame.empty()) {
      const ImGuiViewport* viewport = ImGui::GetMainViewport();
      const ImVec2 end(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y);
      ImGui::GetBackgroundDrawList()->AddRectFilled(viewport->Pos, end, IM_COL32(0, 0, 0, 120));
    }
    begin_frame_keys();
    answered = draw();
    answered_by_key = answered && answer_key_pressed();
    // Window tests wait for these rather than for a fixed time.
    if (const bool list_now = list_drawn(); list_now != list_shown) {
      list_shown = list_now;
      kyr_core::log_debug("brelva::platform::dialogs",
                          fmt::format("{} in dialog: {}", list_now ? "list shown" : "list closed", shown));
    }
    ImGui::Render();
    running_toolkit->release_held_keys(running_window);
    int width = 0, height = 0;
    glfwGetFramebufferSize(running_window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.12f, 0.12f, 0.125f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    last_frame.draw(gui);
    gui.render(*ImGui::GetDrawData());
    glfwSwapBuffers(running_window);
    // The window's frames stand still while a dialog is up: its own frames,
    // on the same clock, tell that the program still draws. Worded apart from
    // the window's frame lines, which the frame-time benchmarks read.
    if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::frame"))
      kyr_core::log_trace("brelva::frame", fmt::format("dialog drawn, {:.3f} ms at {:.3f} idle {:.3f}",
                                                       (glfwGetTime() - frame_start) * 1000.0,
                                                       glfwGetTime() * 1000.0, (frame_start - wait_start) * 1000.0));
    if (frame == shown_frame && !answered)
      kyr_core::log_debug("brelva::platform::dialogs", fmt::format("dialog shown: {}", shown));
  }

  screen_overwritten = true;
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(modal);
  ImGui::SetCurrentContext(outer);
  restore_frame_keys(outer_keys);
  // Keys typed into the dialog are not shortcuts of the window, and what was
  // pressed or let go meanwhile reached only the dialog's context: a Ctrl
  // still down there would turn the next click on a slider into typing.
  running_toolkit->drop_key_presses();
  running_toolkit->drop_pointer_events();
  running_toolkit->input_behind_in(outer);
  // Answered with Enter or Escape, the dialog left no press aimed at it.
  if (!answered_by_key) running_toolkit->dialog_closed();
  // From here on keys and clicks reach the window again.
  kyr_core::log_debug("brelva::platform::dialogs", fmt::format("dialog closed: {}", shown));
  return answered;
}

std::expected<void, std::string> run_native(const WindowOptions& options, CreateApplication create_app) {
  glfwSetErrorCallback(remember_glfw_error);
  if (!glfwInit()) return std::unexpected(failure("the event loop could not start"));
  log_startup_step("toolkit started");

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  // Shown once it stands where the last run left it.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return std::unexpected(failure("the window or its OpenGL 3.3 context could not be created"));
  }
  log_startup_step("window created");
  glfwMakeContextCurrent(window);
  // The OpenGL driver is loaded by now; it keeps a few bytes the sanitizer build must be able to name.
  kyr_core::keep_drivers_loaded("_dri.so");
  // Made beside what the main thread does until the first frame is drawn.
  program_maker.emplace();
  log_startup_step("renderer started");
  glfwSwapInterval(1);
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (const WindowIcon icon = options.icon ? options.icon() : WindowIcon{}; !icon.rgba.empty()) {
    GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height),
                    const_cast<unsigned char*>(icon.rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
  }

  IMGUI_CHECKVERSION();
  // Built on a worker while the window opened; taken before the context
  // exists, since Dear ImGui counts every allocation into the current context
  // and the worker's would race the main thread's.
  ImFontAtlas* fonts = options.font_atlas ? options.font_atlas() : nullptr;
  log_startup_step("font atlas ready");
  ImGui::CreateContext(fonts);
  // No settings file of Dear ImGui's own: the panels keep no window settings, and the
  // sections' open flags and the inspector's width travel in the stored window record.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  declare_renderer();
  log_startup_step("GL context and GUI backends");

  GlfwToolkit toolkit(window);
  glfwSetWindowUserPointer(window, &toolkit);
  glfwSetKeyCallback(window, key_callback);
  glfwSetCharCallback(window, char_callback);
  glfwSetMouseButtonCallback(window, mouse_button_callback);
  glfwSetCursorPosCallback(window, cursor_pos_callback);
  glfwSetDropCallback(window, drop_callback);
  glfwSetWindowCloseCallback(window, close_callback);
  running_window = window;
  running_toolkit = &toolkit;
  std::string renderer_failure;
  {
    std::unique_ptr<Application> app = create_app();
    std::optional<kyr_settings::WindowPlacement> placement = app->stored_window_placement();
    if (placement) place_window(window, *placement);
    glfwShowWindow(window);
    log_startup_step("window shown");
    const auto save = [&] {
      if (auto now = window_placement(window, toolkit, placement)) {
        placement = now;
        app->remember_window_placement(*now);
      }
      app->save_state();
    };
    std::string title_sent = options.title;
    double last_save = glfwGetTime();
    // ImGui settles hover and animation state over a few frames after input.
    int settle_frames = 2;
    // The steps of the first two frames go to the start-up log.
    int frames_drawn = 0;
    const auto first_frame_step = [&](std::string_view step) {
      if (frames_drawn < 2) log_startup_step(fmt::format("frame {}: {}", frames_drawn + 1, step));
    };
    // What the picture on screen shows beyond its draw lists (kept in `last_frame`).
    std::optional<std::uint64_t> shown_picture_key;
    bool keys_settling = false;
    for (;;) {
      // Only a frame of the settling that follows a drawn frame may be left
      // undrawn: a frame woken by an event or a request always reaches the screen.
      bool settling = false;
      // The time spent asleep for want of input: the frame-time benchmark
      // leaves it out of the interval a user sees between two frames.
      double idle = 0.0;
      if (settle_frames > 0) {
        glfwPollEvents();
        --settle_frames;
        settling = frames_drawn > 0 && !keys_settling;
      } else {
        const double until = std::min(last_save + app->auto_save_interval_seconds() - glfwGetTime(),
                                      toolkit.until_repaint());
        const double wait_start = glfwGetTime();
        glfwWaitEventsTimeout(until > 0.0 ? until : 0.0);
        idle = glfwGetTime() - wait_start;
        settle_frames = 2;
        keys_settling = false;
      }
      // A key met while settling gets its own frames too: Tab moves the focus
      // a frame later, and a field made active in the frame that also brings
      // the next typed character drops that character. Those frames are all drawn.
      if (toolkit.take_keys_arrived()) {
        settle_frames = 2;
        keys_settling = true;
      }

      const double frame_start = glfwGetTime();
      toolkit.take_delayed_repaint();
      toolkit.begin_frame();
      first_frame_step("events taken");
      app->on_raw_input(toolkit);
      if (!ImGui::GetIO().Fonts->IsBuilt()) {
        ImGui::GetIO().Fonts->Build();
        first_frame_step("font atlas built");
      } else if (app->refresh_fonts()) {
        upload_font_coverage(*ImGui::GetIO().Fonts);
      }
      if (font_coverage_texture == 0) name_font_texture(*ImGui::GetIO().Fonts);
      first_frame_step("GL objects ready");
      ImGui_ImplGlfw_NewFrame();
      toolkit.place_pointer_for_frame();
      ImGui::NewFrame();
      app->per_frame_logic(toolkit);
      first_frame_step("frame logic");
      const double logic_done = glfwGetTime();
      app->per_frame_ui(toolkit);
      first_frame_step("frame layout");
      ImGui::Render();
      toolkit.release_held_keys(window);
      const double built = glfwGetTime();

      // A settling frame that would draw the picture already on screen is not
      // drawn, and the settling ends: nothing changed, so nothing moves on.
      const std::optional<std::uint64_t> picture_key = app->picture_key();
      if (std::exchange(screen_overwritten, false)) shown_picture_key.reset();
      if (settle_frame_unchanged(
              {settling, settling && interface_quiet(), settling && last_frame.same_as(*ImGui::GetDrawData()),
               picture_key, shown_picture_key})) {
        settle_frames = 0;
        app->frame_presented();
        if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::frame"))
          kyr_core::log_trace("brelva::frame",
                              fmt::format("unchanged frame not drawn, {:.3f} ms at {:.3f} idle {:.3f}",
                                          (glfwGetTime() - frame_start) * 1000.0, glfwGetTime() * 1000.0,
                                          idle * 1000.0));
      } else {
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        const std::array<float, 4> clear = app->clear_color();
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        const auto gui = window_renderer();
        if (!gui) {
          renderer_failure = gui.error();
          break;
        }
        first_frame_step("renderer ready");
        // After the frame's last request that waits for the X server's answer (the size above).
        if (frames_drawn == 0) paint_before_first_frame();
        (*gui)->render(*ImGui::GetDrawData());
        last_frame.keep(*ImGui::GetDrawData());
        shown_picture_key = picture_key;
        first_frame_step("drawn");
        const double drawn = glfwGetTime();
        glfwSwapBuffers(window);
        first_frame_step("swapped");
        const double swapped = glfwGetTime();
        // Once the first frame is out of the way the maker goes; its context
        // is kept for the next work beside the window's (the canvas's pages).
        if (program_maker) {
          keep_spare_shared_context(program_maker->give_up_context());
          program_maker.reset();
        }
        app->frame_presented();
        ++frames_drawn;
        // The frame's own work, from its input to the swap, and its parts: the
        // frame logic (commands, finished jobs), the interface built (of it the
        // inspector and the canvas with its tile uploads), the renderer's draw
        // calls and the swap (where a CPU renderer rasterizes); then when it
        // ended and how long the loop slept before it. The frame-time
        // benchmark reads these lines.
        if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::frame")) {
          const Application::UiParts parts = app->last_ui_parts();
          const auto ms = [](double seconds) { return seconds * 1000.0; };
          kyr_core::log_trace(
              "brelva::frame",
              fmt::format("frame {:.3f} ms, {} vertices; logic {:.3f} ui {:.3f} inspector {:.3f} canvas {:.3f} "
                          "draw {:.3f} swap {:.3f} at {:.3f} idle {:.3f}",
                          ms(glfwGetTime() - frame_start), ImGui::GetDrawData()->TotalVtxCount,
                          ms(logic_done - frame_start), ms(built - logic_done), ms(parts.inspector), ms(parts.canvas),
                          ms(drawn - built), ms(swapped - drawn), ms(swapped), ms(idle)));
        }
      }

      if (std::string title = app->window_title(); title != title_sent) {
        glfwSetWindowTitle(window, title.c_str());
        title_sent = std::move(title);
      }
      if (toolkit.should_exit()) break;
      if (toolkit.take_repaint()) settle_frames = std::max(settle_frames, 1);
      if (glfwGetTime() - last_save >= app->auto_save_interval_seconds()) {
        save();
        last_save = glfwGetTime();
      }
    }
    save();
    app->on_exit();
  }

  running_window = nullptr;
  running_toolkit = nullptr;
  last_frame = LastFrame();
  glDeleteTextures(1, &font_coverage_texture);
  font_coverage_texture = 0;
  renderer.reset();
  program_maker.reset();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  if (!renderer_failure.empty()) return std::unexpected(renderer_failure);
  return {};
}

}  // namespace brelva::platform
