#include "platform/native_window.hpp"

// GLFW's X11 accessors, declared here: its native header pulls in the
// XRandR headers, which nothing else needs.
extern "C" {
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}

namespace brelva::platform {

NativeWindow running_native_window() {
  GLFWwindow* window = running_glfw_window();
  if (!window) return {};
  // GLFW reports a platform error, not a crash, when the window is not on X11.
  void* display = glfwGetX11Display();
  if (!display) return {};
  return {display, glfwGetX11Window(window)};
}

}  // namespace brelva::platform
