#pragma once

// The window the start-up floors open: the editor's hints (an OpenGL 3.3
// core, forward-compatible context, hidden until shown, the same X11 class
// and size), so they differ from the editor only in what they draw.

#include <GLFW/glfw3.h>

// Made after glfwInit; null, the toolkit ended, when it cannot be.
inline GLFWwindow* open_editor_hints_window() {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "brelva.builtin");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "brelva.builtin");
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(1280, 820, "Brelva", nullptr, nullptr);
  if (!window) glfwTerminate();
  return window;
}
