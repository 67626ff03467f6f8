// The least a program does to put a mark under the pointer: the editor's
// window hints, and at each motion event a white window with a black 6 × 6
// square where the pointer is, drawn and swapped at once. The floor beside
// which bench/brelva-ui/pen_latency.sh puts the editor's time from a pointer
// event to the paint under it. It runs until it is ended.

#include <GLFW/glfw3.h>

#include <cmath>

#include "editor_hints_window.hpp"

namespace {

void draw(GLFWwindow* window, double x, double y) {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(static_cast<int>(std::floor(x)) - 3, height - static_cast<int>(std::floor(y)) - 3, 6, 6);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(window);
}

}  // namespace

int main() {
  if (!glfwInit()) return 1;
  GLFWwindow* window = open_editor_hints_window();
  if (!window) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) { draw(w, x, y); });
  glfwShowWindow(window);
  draw(window, -10, -10);
  while (!glfwWindowShouldClose(window)) glfwWaitEvents();
  glfwTerminate();
  return 0;
}
