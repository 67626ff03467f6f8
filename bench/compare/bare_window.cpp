// The floor under the editor's first frame: a bare GLFW window with the
// editor's window hints (an OpenGL 3.3 core, forward-compatible context,
// hidden until placed, the same X11 class) that clears and swaps, and
// nothing else. It logs its steps in the editor's start-up log format, so
// bench/brelva-ui/startup_phases.sh times it as one more program:
//
//   bench/brelva-ui/startup_phases.sh build/bench/bare_window build/src/brelva
//
// It keeps its window open, redrawn on every event, until it is ended.

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>

#include "editor_hints_window.hpp"

namespace {

const auto started = std::chrono::steady_clock::now();

double elapsed_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void step(const char* name) { std::fprintf(stderr, "startup step: %s +%.1f ms\n", name, elapsed_ms()); }

}  // namespace

int main() {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  if (!glfwInit()) return 1;
  step("toolkit started");
  GLFWwindow* window = open_editor_hints_window();
  if (!window) return 1;
  step("window created");
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  step("GL context current");
  glfwShowWindow(window);
  step("window shown");
  for (int frame = 1;; ++frame) {
    if (frame > 1) glfwWaitEvents();
    if (glfwWindowShouldClose(window)) break;
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.12f, 0.12f, 0.125f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (frame <= 2) std::fprintf(stderr, "startup step: frame %d: drawn +%.1f ms\n", frame, elapsed_ms());
    glfwSwapBuffers(window);
    if (frame <= 2) std::fprintf(stderr, "startup step: frame %d: swapped +%.1f ms\n", frame, elapsed_ms());
    if (frame == 1) {
      std::fprintf(stderr, "startup: first frame drawn +%.0f ms\n", elapsed_ms());
      // A second frame, as the editor draws one to settle, then only on events.
      glfwPostEmptyEvent();
    }
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
