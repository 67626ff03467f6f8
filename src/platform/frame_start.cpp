// The start of a frame of the window's Dear ImGui context. The toolkit's
// backend asks the X server at each frame for the window's size (twice), its
// focus and where the pointer is: four round trips before the frame can
// begin, each queued behind whatever other clients ask of the server (a
// program reading the screen, the renderer's own presents). The window's
// events tell the same, so the frame that answers a pointer move starts at once.

#include "platform/glfw_toolkit.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cfloat>

namespace brelva::platform::detail {

void GlfwToolkit::start_window_state() {
  window_context_ = ImGui::GetCurrentContext();
  // Cursors a desktop theme lacks stay null, and the arrow stands in; GLFW
  // would report each one missing.
  const GLFWerrorfun reporter = glfwSetErrorCallback(nullptr);
  cursors_[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
  cursors_[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
  cursors_[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
  cursors_[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
  cursors_[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  glfwSetErrorCallback(reporter);
}

void GlfwToolkit::button_pressed(int button) {
  // The callbacks feed whichever context is current: a dialog's presses are its own.
  if (ImGui::GetCurrentContext() == window_context_ && button >= 0 && button < ImGuiMouseButton_COUNT)
    just_pressed_[static_cast<std::size_t>(button)] = true;
}

std::array<int, 2> GlfwToolkit::framebuffer_size() {
  if (!framebuffer_size_) {
    framebuffer_size_.emplace();
    glfwGetFramebufferSize(window_, &(*framebuffer_size_)[0], &(*framebuffer_size_)[1]);
  }
  return *framebuffer_size_;
}

void GlfwToolkit::new_gui_frame() {
  ImGuiIO& io = ImGui::GetIO();
  if (!window_size_) {
    window_size_.emplace();
    glfwGetWindowSize(window_, &(*window_size_)[0], &(*window_size_)[1]);
  }
  const auto [width, height] = *window_size_;
  const auto [pixels_wide, pixels_high] = framebuffer_size();
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  if (width > 0 && height > 0)
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(pixels_wide) / static_cast<float>(width),
                                        static_cast<float>(pixels_high) / static_cast<float>(height));

  const double now = glfwGetTime();
  io.DeltaTime = last_frame_time_ > 0.0 ? static_cast<float>(now - last_frame_time_) : 1.0f / 60.0f;
  last_frame_time_ = now;

  // A press and release between two frames still counts as a click.
  bool held = false;
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
    bool& pressed = just_pressed_[static_cast<std::size_t>(button)];
    io.MouseDown[button] = std::exchange(pressed, false) || glfwGetMouseButton(window_, button) == GLFW_PRESS;
    held = held || io.MouseDown[button];
  }
  // Outside the window the pointer hovers nothing; a drag that left it goes
  // on, the window still getting its moves while the button is held.
  if (pointer_inside_ || held) {
    const kyr_core::PointF point = cursor();
    io.MousePos = ImVec2(point.x, point.y);
  } else {
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  }

  // The cursor's shape as the last frame asked for it, sent to the X server
  // only when it changes.
  if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0 ||
      glfwGetInputMode(window_, GLFW_CURSOR) == GLFW_CURSOR_DISABLED) {
    cursor_shown_.reset();
    return;
  }
  const ImGuiMouseCursor shape = io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor();
  if (cursor_shown_ == shape) return;
  cursor_shown_ = shape;
  if (shape == ImGuiMouseCursor_None || shape < 0 || shape >= ImGuiMouseCursor_COUNT) {
    glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    return;
  }
  GLFWcursor* made = cursors_[static_cast<std::size_t>(shape)];
  glfwSetCursor(window_, made ? made : cursors_[ImGuiMouseCursor_Arrow]);
  glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

}  // namespace brelva::platform::detail
