#include "platform/native_window.hpp"

// GLFW's X11 accessors, declared here: its native header pulls in the
// XRandR headers, which nothing else needs.
extern "C" {
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
unsigned long glfwGetGLXWindow(GLFWwindow* window);
}

#include <GLFW/glfw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

// Last: Xlib's macros (None, Status, …) would clash with names above.
#include <X11/Xlib.h>
// Xlib's own part of the display, which holds the connection's resource
// mask; its min and max macros go, for the standard ones.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace brelva::platform {

namespace {

// A channel's value in the bits of its mask.
unsigned long channel_bits(float value, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long most = mask >> shift;
  return (static_cast<unsigned long>(std::lround(std::clamp(value, 0.0f, 1.0f) * static_cast<float>(most))) << shift) &
         mask;
}

// glXCopySubBufferMESA, found once the window's context is current.
using CopySubBuffer = void (*)(Display*, unsigned long, int, int, int, int);
CopySubBuffer copy_sub_buffer = nullptr;

}  // namespace

bool can_present_part(GLFWwindow* window) {
  if (!window || !glfwGetX11Display() || glfwGetGLXWindow(window) == 0) return false;
  if (glfwExtensionSupported("GLX_MESA_copy_sub_buffer") != GLFW_TRUE) return false;
  copy_sub_buffer = reinterpret_cast<CopySubBuffer>(glfwGetProcAddress("glXCopySubBufferMESA"));
  return copy_sub_buffer != nullptr;
}

void present_window_parts(GLFWwindow* window, std::span<const PixelRect> parts) {
  if (!copy_sub_buffer || parts.empty()) return;
  // Within the window as the X server has it now: a part past its edges,
  // the window shrunk before the toolkit heard of it, is an X error that
  // ends the program.
  auto* display = static_cast<Display*>(glfwGetX11Display());
  ::Window root = 0;
  int at_x = 0, at_y = 0;
  unsigned int window_width = 0, window_height = 0, border = 0, depth = 0;
  if (XGetGeometry(display, glfwGetX11Window(window), &root, &at_x, &at_y, &window_width, &window_height, &border,
                   &depth) == 0)
    return;
  for (const PixelRect& part : parts) {
    const int right = std::min(part.x + part.width, static_cast<int>(window_width));
    const int top = std::min(part.y + part.height, static_cast<int>(window_height));
    const int x = std::max(part.x, 0), y = std::max(part.y, 0);
    if (right > x && top > y) copy_sub_buffer(display, glfwGetGLXWindow(window), x, y, right - x, top - y);
  }
}

NativeWindow running_native_window() {
  GLFWwindow* window = running_glfw_window();
  if (!window) return {};
  // GLFW reports a platform error, not a crash, when the window is not on X11.
  void* display = glfwGetX11Display();
  if (!display) return {};
  return {display, glfwGetX11Window(window)};
}

void paint_window_now(const NativeWindow& window, float red, float green, float blue) {
  auto* display = static_cast<Display*>(window.x11_display);
  if (!display || window.x11_window == 0) return;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window.x11_window, &attributes) == 0 || !attributes.visual ||
      attributes.visual->c_class != TrueColor)
    return;
  const Visual& visual = *attributes.visual;
  unsigned long pixel = channel_bits(red, visual.red_mask) | channel_bits(green, visual.green_mask) |
                        channel_bits(blue, visual.blue_mask);
  // A visual with alpha keeps it in the bits no colour uses: opaque.
  if (attributes.depth == 32) pixel |= ~(visual.red_mask | visual.green_mask | visual.blue_mask) & 0xFFFFFFFFul;
  XSetWindowBackground(display, window.x11_window, pixel);
  XClearWindow(display, window.x11_window);
  // GLFW's own choice again: exposures leave the window's pixels to its frames.
  XSetWindowBackgroundPixmap(display, window.x11_window, None);
  XFlush(display);
}

unsigned long clipboard_owner(const NativeWindow& window) {
  auto* display = static_cast<Display*>(window.x11_display);
  if (!display || window.x11_window == 0) return 0;
  return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
}

bool clipboard_is_own(const NativeWindow& window) {
  auto* display = static_cast<Display*>(window.x11_display);
  if (!display || window.x11_window == 0) return false;
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  if (owner == None) return false;
  // The toolkit owns the selection through a window of its own; every window
  // this connection made shares the resource base of the running one.
  const XID mask = display->resource_mask;
  return (owner & ~mask) == (window.x11_window & ~mask);
}

}  // namespace brelva::platform
