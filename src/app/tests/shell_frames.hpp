#pragma once
// The application shell over fake platform services, driven a frame at a
// time as the window drives it, and the waits for what its workers finish.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <variant>

#include "app/canvas/canvas_tiles.hpp"
#include "app/canvas/layer_thumbnails.hpp"
#include "app/commands/command_queue.hpp"
#include "app/files/thumbnails.hpp"
#include "app/shell/shell.hpp"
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

// The canvas's fill, run as the frames run it, until every one of `cells`
// shows the document as it is; false when one still does not after the limit.
inline bool fill_tiles(DocumentWindow& window, std::span<const TileCell> cells, kyr_core::PointF focus,
                       TileTextureMaker& maker) {
  return step_until([] {}, [&] {
    return run_tile_fill(window.tiles, cells, focus, window.document, nullptr, maker).complete;
  });
}

// Refreshes the window's layer thumbnails until a refresh finds no build
// running; that refresh's outcome, none when the build never ended.
inline std::optional<ThumbnailRefresh> layer_thumbnails_after_build(DocumentWindow& window, double now,
                                                                   float pixels_per_point, TileTextureMaker* maker) {
  ThumbnailRefresh outcome = ThumbnailRefresh::Building;
  const bool ended = step_until([] {}, [&] {
    outcome = refresh_layer_thumbnails(window, now, pixels_per_point, maker, nullptr).outcome;
    return outcome != ThumbnailRefresh::Building;
  });
  return ended ? std::optional(outcome) : std::nullopt;
}

// One refresh of the layer thumbnails and, when it started a build or found
// one running, the refreshes until that build has landed; the first
// refresh's outcome. The test fails when the build never ends.
inline ThumbnailRefresh build_layer_thumbnails(DocumentWindow& window, double now, float pixels_per_point,
                                               TileTextureMaker* maker) {
  const ThumbnailRefresh first = refresh_layer_thumbnails(window, now, pixels_per_point, maker, nullptr).outcome;
  if (first == ThumbnailRefresh::Started || first == ThumbnailRefresh::Building) {
    EXPECT_TRUE(layer_thumbnails_after_build(window, now, pixels_per_point, maker))
        << "the thumbnail build never finished";
  }
  return first;
}

// Takes in the recent files' pictures until none of `files` waits for its
// own; false when one still does after the limit.
inline bool recent_thumbnails_settled(RecentThumbnails& cache, std::span<const std::filesystem::path> files) {
  return step_until([&] { cache.receive(); }, [&] {
    return std::ranges::none_of(files, [&](const std::filesystem::path& path) {
      return std::holds_alternative<ThumbnailSlot::Pending>(cache.find(path)->state);
    });
  });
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
  // The command queued and one frame, which runs it, and the frames until
  // the clipboard's image it asked for (a paste) has come.
  void run(Command command) {
    queue_command(std::move(command));
    frame();
    if (shell.clipboard_image_read) frames_until([this] { return !shell.clipboard_image_read; });
  }
};

}  // namespace brelva::testing
