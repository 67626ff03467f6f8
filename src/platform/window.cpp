// The one window: opened, placed where the last run left it, and what the
// application asks of it (raise, maximize, full screen, the clipboard).

#include "platform/glfw_toolkit.hpp"
#include "platform/native_window.hpp"
#include "platform/reveal.hpp"
#include "platform/text_field.hpp"
#include "platform/x_errors.hpp"

#include "app/core/window_placement.hpp"
#include "app/files/launch.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_core/log.hpp"
#include "kyr_core/utf8.hpp"

namespace brelva::platform::detail {

namespace {

std::string last_glfw_error;

void remember_glfw_error(int /*code*/, const char* description) { last_glfw_error = description ? description : ""; }

std::string failure(std::string_view what) {
  return last_glfw_error.empty() ? std::string(what) : std::string(what) + ": " + last_glfw_error;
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

}  // namespace

void GlfwToolkit::raise_window() {
  if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
  glfwFocusWindow(window_);
  glfwRequestWindowAttention(window_);
}

void GlfwToolkit::toggle_maximized() {
  if (glfwGetWindowAttrib(window_, GLFW_MAXIMIZED))
    glfwRestoreWindow(window_);
  else
    glfwMaximizeWindow(window_);
}

// Full screen on the monitor the window is on, at that monitor's mode; back
// to the frame it had before, maximized again when it was.
void GlfwToolkit::toggle_full_screen() {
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

void GlfwToolkit::move_window_by(float dx, float dy) {
  int x = 0, y = 0;
  glfwGetWindowPos(window_, &x, &y);
  glfwSetWindowPos(window_, x + static_cast<int>(dx), y + static_cast<int>(dy));
}

void GlfwToolkit::reveal_in_file_manager(const std::filesystem::path& path) {
  platform::reveal_in_file_manager(path);
}

void GlfwToolkit::start_paste(ImGuiContext* field_context) {
  if (paste_) return;
  paste_ = PendingPaste{read_clipboard_text_later(), field_context};
  request_repaint();
}

void GlfwToolkit::take_pasted_text() {
  if (!paste_) return;
  ImGuiContext* field = paste_->field_context;
  if (field && field != ImGui::GetCurrentContext()) return;
  // A field drops characters that come while Ctrl is down, taking them for a
  // shortcut: an answer quicker than the chord's release (the editor's own
  // text, answered at once) waits for it.
  if (field && ImGui::GetIO().KeyCtrl && !ImGui::GetIO().KeyAlt) {
    request_repaint();
    return;
  }
  std::optional<ClipboardText> answer = paste_->answer.try_recv();
  if (!answer) return;
  paste_.reset();
  if (answer->failure) {
    kyr_core::log_info("brelva::platform::clipboard", *answer->failure);
    notices_.push_back(std::move(*answer->failure));
    request_repaint();
    return;
  }
  if (!answer->text || answer->text->empty()) return;
  kyr_core::log_debug("brelva::platform::clipboard", fmt::format("pasted {} bytes", answer->text->size()));
  keys_arrived_ = true;
  if (!field) {
    keyboard_.push_back(text_input(InputEvent::Kind::Paste, std::move(*answer->text)));
    return;
  }
  // The field has moved on: the text is typed nowhere else.
  if (!ImGui::GetIO().WantTextInput) return;
  // As typed characters, so that the field keeps those beyond its own plane (emoji).
  const std::string_view text = *answer->text;
  for (std::size_t i = 0; i < text.size();) {
    const kyr_core::DecodedChar decoded = kyr_core::decode_utf8(text, i);
    i += decoded.length;
    if (!hold_back_character(decoded.cp)) add_typed_character(decoded.cp);
  }
}

void GlfwToolkit::forget_field_paste(ImGuiContext* context) {
  if (paste_ && paste_->field_context == context) paste_.reset();
}

void GlfwToolkit::set_clipboard_text(std::string_view text) {
  glfwSetClipboardString(window_, std::string(text).c_str());
}

std::expected<GLFWwindow*, std::string> open_window(const WindowOptions& options) {
  glfwSetErrorCallback(remember_glfw_error);
  if (!glfwInit()) return std::unexpected(failure("the event loop could not start"));
  keep_x_errors_non_fatal();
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
  return window;
}

void finish_window(GLFWwindow* window, const WindowOptions& options) {
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (const WindowIcon icon = options.icon ? options.icon() : WindowIcon{}; !icon.rgba.empty()) {
    GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height),
                    const_cast<unsigned char*>(icon.rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
  }
}

void place_window(GLFWwindow* window, const kyr_settings::WindowPlacement& stored, const WindowOptions& options) {
  // The title bar a window manager puts above the frame has to be on the monitor too.
  FrameMargins margins;
  glfwGetWindowFrameSize(window, &margins.left, &margins.top, &margins.right, &margins.bottom);
  const kyr_settings::WindowPlacement placement =
      placed_on_a_monitor(stored, monitor_areas(), {options.min_width, options.min_height}, margins);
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

}  // namespace brelva::platform::detail
