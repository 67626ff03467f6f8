#pragma once
// The X11 handles of the running window, for the layers that talk to the X
// server beside the toolkit. Null and 0 when no window runs or it is not on X11.

#include <span>

#include "platform/frame_damage.hpp"

struct GLFWwindow;

namespace brelva::platform {

struct NativeWindow {
  // An Xlib `Display*` and `Window`.
  void* x11_display = nullptr;
  unsigned long x11_window = 0;
};

NativeWindow running_native_window();

// Has the X server paint the window in one opaque colour (straight RGB, 0
// to 1) now, without waiting for the painting; the window keeps no
// background of its own after that. Nothing where the window is not on X11.
void paint_window_now(const NativeWindow& window, float red, float green, float blue);

// Whether the X clipboard is this program's own, as the text a field copied
// makes it: its text is then at hand, with no other program to ask. False
// where the window is not on X11. UI thread.
bool clipboard_is_own(const NativeWindow& window);
// The window that owns the X clipboard now, 0 for none or where the window
// is not on X11. UI thread.
unsigned long clipboard_owner(const NativeWindow& window);

// Whether the window's context can put a part of its back buffer on screen
// and keep the back buffer as it was (GLX_MESA_copy_sub_buffer): frames may
// then draw only what changed over the last one and present that part. Asked
// with the window's context current.
bool can_present_part(GLFWwindow* window);

// Puts the back buffer's parts (rows from the bottom, as OpenGL counts them)
// on screen, after the drawing before it, each cut to the window as the X
// server has it; the back buffer keeps its pixels. Only where can_present_part.
void present_window_parts(GLFWwindow* window, std::span<const PixelRect> parts);

// The event loop's window while it runs, else null.
GLFWwindow* running_glfw_window();

}  // namespace brelva::platform
