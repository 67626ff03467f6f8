// The window's input callbacks: GLFW's events go to Dear ImGui and to the
// toolkit's queues of keys, pointer events and drops.

#include "platform/glfw_toolkit.hpp"
#include "platform/text_field.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

namespace brelva::platform::detail {

namespace {

void close_callback(GLFWwindow* window) { static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->close_button(); }

// Dear ImGui sees every key event first; the presses are kept for the frame
// logic as well, since ImGui's own key state misses a press and release that
// arrive between two frames.
// Dear ImGui's own paste chords in its fields: Ctrl+V, Shift+Insert.
bool field_paste_chord(int key, int mods) {
  const int held = mods & (GLFW_MOD_CONTROL | GLFW_MOD_SHIFT | GLFW_MOD_ALT | GLFW_MOD_SUPER);
  return (key == GLFW_KEY_V && held == GLFW_MOD_CONTROL) || (key == GLFW_KEY_INSERT && held == GLFW_MOD_SHIFT);
}

void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  auto* toolkit = static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window));
  // A paste into a field does not wait in the frame for the clipboard's
  // owner, which may answer late or never: the field gets its text later.
  if (action != GLFW_RELEASE && field_paste_chord(key, mods) && ImGui::GetIO().WantTextInput) {
    toolkit->request_field_paste();
    toolkit->key_event(key, action, mods);
    return;
  }
  if (toolkit->hold_back_key(key, scancode, action, mods)) return;
  ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
  toolkit->key_event(key, action, mods);
}

void mouse_button_callback(GLFWwindow* window, int button, int action, int mods) {
  auto* toolkit = static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window));
  if (!toolkit->button_changed(button, action)) return;
  ImGui_ImplGlfw_MouseButtonCallback(window, button, action, mods);
  if (action == GLFW_PRESS) toolkit->button_pressed(button);
}

void cursor_enter_callback(GLFWwindow* window, int entered) {
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->pointer_entered(entered == GLFW_TRUE);
  ImGui_ImplGlfw_CursorEnterCallback(window, entered);
}

void window_size_callback(GLFWwindow* window, int width, int height) {
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->window_resized(width, height);
}

void framebuffer_size_callback(GLFWwindow* window, int width, int height) {
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->framebuffer_resized(width, height);
}

void cursor_pos_callback(GLFWwindow* window, double x, double y) {
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->cursor_moved(x, y);
}

void char_callback(GLFWwindow* window, unsigned int codepoint) {
  auto* toolkit = static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window));
  if (toolkit->hold_back_character(codepoint)) return;
  // Not straight to Dear ImGui, whose fields would turn an emoji into U+FFFD.
  add_typed_character(codepoint);
  toolkit->char_event(codepoint);
}

void drop_callback(GLFWwindow* window, int count, const char** paths) {
  static_cast<GlfwToolkit*>(glfwGetWindowUserPointer(window))->files_dropped(count, paths);
}

}  // namespace

void install_input_callbacks(GLFWwindow* window, GlfwToolkit& toolkit) {
  glfwSetWindowUserPointer(window, &toolkit);
  toolkit.start_window_state();
  glfwSetKeyCallback(window, key_callback);
  glfwSetCharCallback(window, char_callback);
  glfwSetMouseButtonCallback(window, mouse_button_callback);
  glfwSetCursorEnterCallback(window, cursor_enter_callback);
  glfwSetWindowSizeCallback(window, window_size_callback);
  glfwSetFramebufferSizeCallback(window, framebuffer_size_callback);
  glfwSetCursorPosCallback(window, cursor_pos_callback);
  glfwSetDropCallback(window, drop_callback);
  glfwSetWindowCloseCallback(window, close_callback);
}

}  // namespace brelva::platform::detail
