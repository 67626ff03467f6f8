// The context beside the window's when the X server refuses it: the program
// goes on without it. Needs a display (ctest runs it under xvfb-run as
// brelva_gui_shared_context); skipped without one.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl_test_window.hpp"
#include "kyr_core/leak_suppressions.hpp"
#include "kyr_core/log.hpp"
#include "platform/shared_context.hpp"
// Last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

extern "C" Display* glfwGetX11Display();

namespace brelva::platform {
namespace {

constexpr int major_version = 0x2091, minor_version = 0x2092, profile_mask = 0x9126, core_profile = 0x1;

// Every error handed to the handler the program had before.
std::vector<unsigned char> earlier_handler_saw;
int earlier_handler(Display*, XErrorEvent* event) {
  earlier_handler_saw.push_back(event->error_code);
  return 0;
}

struct HiddenWindow {
  GLFWwindow* window = nullptr;
  HiddenWindow() {
    if (!glfwInit()) return;
    window = editor_gl_window(64, 64, "shared context test", false);
    if (window) glfwMakeContextCurrent(window);
  }
  ~HiddenWindow() {
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
};

// Made current on a thread of its own, as the program's makers do; whether it was.
bool made_on_a_thread(SharedContext& context) {
  bool made = false;
  std::thread([&] {
    made = context.make_current();
    if (made) context.release();
  }).join();
  return made;
}

TEST(SharedContext, ARefusedContextIsNoContextAndTheProgramGoesOn) {
  HiddenWindow hidden;
  if (!hidden.window) GTEST_SKIP() << "no display with OpenGL 3.3";
  kyr_core::keep_drivers_loaded("_dri.so");
  std::mutex logged_mutex;
  std::vector<std::string> warnings;
  kyr_core::set_log_observer([&](kyr_core::LogLevel level, std::string_view, std::string_view message) {
    const std::lock_guard lock(logged_mutex);
    if (level == kyr_core::LogLevel::Warn) warnings.emplace_back(message);
  });
  XErrorHandler before = XSetErrorHandler(earlier_handler);

  // A version no driver has, and an attribute no server knows: each raises
  // an X error that Xlib's default handler answers by ending the program.
  const std::vector<std::vector<int>> refused = {
      {major_version, 99, minor_version, 0, profile_mask, core_profile, 0},
      {0x7fff, 1, 0},
  };
  for (const std::vector<int>& attributes : refused) {
    std::unique_ptr<SharedContext> context = detail::shared_context_for_current(attributes);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(made_on_a_thread(*context)) << attributes[0];
  }
  // The errors were the context's own: the program's handler saw none, and is its handler again.
  EXPECT_TRUE(earlier_handler_saw.empty());
  EXPECT_EQ(XSetErrorHandler(before), &earlier_handler);
  // Said once, in a sentence.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("No OpenGL context could be made beside the window's")) << warnings[0];

  // The window's own context is unharmed, and a context the server grants is still made.
  EXPECT_EQ(glfwGetCurrentContext(), hidden.window);
  std::unique_ptr<SharedContext> granted = shared_context_for_current();
  ASSERT_NE(granted, nullptr);
  EXPECT_TRUE(made_on_a_thread(*granted));
  kyr_core::set_log_observer({});
}

}  // namespace
}  // namespace brelva::platform
