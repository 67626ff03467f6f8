#pragma once
// A window of the tests that draw with OpenGL, asked for with the editor's
// own hints, so that what they check holds for the editor's context.

#include <GLFW/glfw3.h>

namespace brelva {

// After a successful glfwInit: the window, or null where the display offers
// no OpenGL 3.3 core context.
inline GLFWwindow* editor_gl_window(int width, int height, const char* title, bool visible) {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
  return glfwCreateWindow(width, height, title, nullptr, nullptr);
}

}  // namespace brelva
