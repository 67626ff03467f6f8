#pragma once
// The X11 handles of the running window, for the layers that talk to the X
// server beside the toolkit. Null and 0 when no window runs or it is not on X11.

struct GLFWwindow;

namespace brelva::platform {

struct NativeWindow {
  // An Xlib `Display*` and `Window`.
  void* x11_display = nullptr;
  unsigned long x11_window = 0;
};

NativeWindow running_native_window();

// The event loop's window while it runs, else null.
GLFWwindow* running_glfw_window();

}  // namespace brelva::platform
