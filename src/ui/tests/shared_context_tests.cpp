// The context beside the window's when the X server refuses it: the program
// goes on without it; and the window's input it reads in wakes the window's
// loop. Needs a display (ctest runs it in an X server of its own as
// brelva_gui_shared_context); skipped without one.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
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
extern "C" Window glfwGetX11Window(GLFWwindow* window);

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

// The window's loop sleeps until its connection to the X server has
// something to read or GLFW is woken. An event another program sent the
// window, read off that connection into Xlib's queue by the context's thread
// as it waits for the server's answers, leaves nothing to read: the loop must
// be woken all the same, or it sleeps on that input until the next event.
TEST(SharedContext, TheWindowsInputItReadsInWakesTheWindowsLoop) {
  HiddenWindow hidden;
  if (!hidden.window) GTEST_SKIP() << "no display with OpenGL 3.3";
  kyr_core::keep_drivers_loaded("_dri.so");
  std::unique_ptr<SharedContext> context = shared_context_for_current();
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(made_on_a_thread(*context));
  Display* display = glfwGetX11Display();
  glfwPollEvents();
  ASSERT_EQ(XEventsQueued(display, QueuedAlready), 0);

  Display* other = XOpenDisplay(DisplayString(display));
  ASSERT_NE(other, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = glfwGetX11Window(hidden.window);
  event.xclient.message_type = XInternAtom(other, "BRELVA_TEST_EVENT", False);
  event.xclient.format = 32;
  XSendEvent(other, event.xclient.window, False, NoEventMask, &event);
  XSync(other, False);
  XCloseDisplay(other);
  pollfd connection{ConnectionNumber(display), POLLIN, 0};
  ASSERT_EQ(poll(&connection, 1, 30000), 1) << "the event never came";
  ASSERT_TRUE(made_on_a_thread(*context));
  ASSERT_GT(XEventsQueued(display, QueuedAlready), 0) << "the context's thread read no event in";
  // The loop, asleep before the event came, has not seen it: taken here
  // without GLFW, which then finds none on the connection.
  while (XEventsQueued(display, QueuedAlready) > 0) XNextEvent(display, &event);
  // Woken, the wait ends at once; asleep, only after its minute.
  const auto start = std::chrono::steady_clock::now();
  glfwWaitEventsTimeout(60.0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace brelva::platform
