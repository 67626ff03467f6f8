#pragma once
// The application shell over fake platform services, driven a frame at a
// time as the window drives it, and the waits for what its workers finish.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "app/command_queue.hpp"
#include "app/shell.hpp"
#include "fake_toolkit.hpp"

namespace brelva::testing {

// How long a test waits for a worker before it fails: far longer than any
// takes, even on a slow and busy machine.
inline constexpr std::chrono::seconds wait_limit{20};

// Runs `step` a millisecond apart until `done` holds; false when it still
// does not after `limit`.
template <typename Step, typename Done>
bool step_until(Step&& step, Done&& done, std::chrono::steady_clock::duration limit = wait_limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Frames of the logic alone until the background save has ended.
inline void wait_for_save(AppShell& shell, Toolkit& toolkit) {
  ASSERT_TRUE(step_until([&] { shell.per_frame_logic(toolkit); }, [&] { return !shell.save_job; }))
      << "the save never finished";
}

// A shell with its event channel and a fake toolkit, run in whole frames.
struct ShellFrames : ::testing::Test {
  EventChannel channel = make_event_channel();
  AppShell shell{std::move(channel.receiver), channel.sender};
  FakeToolkit toolkit;

  // The platform's input, the logic with the queued commands, the frame on screen.
  void frame() {
    shell.on_raw_input(toolkit);
    shell.per_frame_logic(toolkit);
    shell.frame_drawn();
  }
  // Frames until `done` holds; the test fails when it never does.
  template <typename Done>
  void frames_until(Done done) {
    ASSERT_TRUE(step_until([this] { frame(); }, done));
  }
  // The command queued and one frame, which runs it.
  void run(Command command) {
    queue_command(std::move(command));
    frame();
  }
};

}  // namespace brelva::testing
