/*
 * Steps a shell through frames with fake services and checks its startup, its opening of files and
 * its handling of platform events. Events go into the channel, on_raw_input takes them out,
 * per_frame_logic acts on what they left, and frame_drawn tells the shell that a frame is on
 * screen. The startup tests call these by hand to look at the moment before the first drawn frame,
 * then use frames_until to wait for background jobs. The tests of the recent list at the end need
 * no shell.
 */
#include "app/shell/shell.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "app/files/launch.hpp"
#include "app/tests/fake_services.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_core/log.hpp"
#include "kyr_io/save.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;

struct ShellTest : testing::ShellFrames {
  fs::path folder = fs::temp_directory_path() / ("brelva_shell_" + std::to_string(::getpid()));
  std::vector<std::string> startup_lines;

  void SetUp() override {
    fs::create_directories(folder);
    // The observer keeps `this`, so TearDown has to take it out before the fixture is destroyed.
    // Messages arrive as views and are copied into strings, because the tests read them later.
    kyr_core::set_log_observer([this](kyr_core::LogLevel, std::string_view target, std::string_view message) {
      if (target == "brelva::startup") startup_lines.emplace_back(message);
    });
  }
  void TearDown() override {
    kyr_core::set_log_observer({});
    fs::remove_all(folder);
  }

  // A failed write is recorded as a test failure, but the path is still returned and the test goes
  // on.
  fs::path write_png(const std::string& name, std::uint32_t width, std::uint32_t height) {
    const fs::path path = folder / name;
    EXPECT_TRUE(kyr_io::save_image_file(kyr_doc::Document(width, height), path, kyr_io::ImageFormat::Png,
                                        kyr_io::default_save_options(kyr_io::ImageFormat::Png)));
    return path;
  }

  // Compares only the start of a line, so whatever follows the prefix, such as a time, doesn't
  // matter.
  std::size_t count_lines(std::string_view prefix) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        startup_lines, [&](const std::string& line) { return line.starts_with(prefix); }));
  }
};

TEST_F(ShellTest, LaunchFilesOpenAfterTheFirstLayoutInOrder) {
  const fs::path a = write_png("a.png", 40, 30);
  const fs::path b = write_png("b.png", 20, 10);
  send_ui_event(channel.sender, OpenFileEvent{a});
  send_ui_event(channel.sender, OpenFileEvent{b});
  shell.launch_pending = true;

  shell.on_raw_input(toolkit);
  shell.per_frame_logic(toolkit);  // before any layout: nothing opens, another frame is asked for
  // The events have become pending paths, but opening them waits for a layout.
  EXPECT_EQ(shell.pending_open.size(), 2u);
  EXPECT_GT(toolkit.repaints, 0);
  EXPECT_EQ(count_lines("startup: launch files opened"), 0u);
  shell.frame_drawn();
  EXPECT_EQ(count_lines("startup: first frame drawn"), 1u);

  // The line comes the frame after the open job starts; a job quick enough
  // to end within that frame's own logic leaves it one frame behind the documents.
  frames_until([&] { return shell.state.windows.size() >= 2 && count_lines("startup: launch files opened") > 0; });
  ASSERT_EQ(shell.state.windows.size(), 2u);
  EXPECT_EQ(shell.state.windows[0].name, "a.png");
  EXPECT_EQ(shell.state.windows[1].name, "b.png");
  EXPECT_EQ(shell.state.windows[1].base_title, "Open Image");
  EXPECT_EQ(shell.state.windows[1].file_path, b);
  EXPECT_FALSE(shell.state.windows[1].is_dirty());
  EXPECT_EQ(shell.state.active, 1u);
  // The newest comes first: b was opened after a, so it leads the list, and it is also the active
  // window.
  EXPECT_EQ(shell.state.recent_files, (std::vector<fs::path>{b, a}));
  EXPECT_EQ(shell.window_title(), "b.png \u2014 Brelva");
  EXPECT_EQ(count_lines("startup: launch files opened"), 1u);
  // Many frames may have been drawn by now, and the line must still have been logged just once.
  EXPECT_EQ(count_lines("startup: first frame drawn"), 1u);
}

// The library paths are drawn with is loaded after the first frame, not
// before it; when it cannot be, the user is told once instead of finding
// shapes and selections silently empty.
TEST_F(ShellTest, ADrawingLibraryThatCannotBeLoadedIsToldOnceAfterTheFirstFrame) {
  const std::string reason = "libcairo.so.2: cannot open shared object file";
  // Atomic because the probe may run on another thread while the test polls the flag.
  std::atomic<bool> probed = false;
  shell.path_drawing_probe = [&probed, reason] {
    probed = true;
    return reason;
  };
  shell.on_raw_input(toolkit);
  shell.per_frame_logic(toolkit);
  // The frame's logic has run but nothing has been drawn, so the check must not have started.
  EXPECT_FALSE(shell.path_drawing_check);
  // Both halves are needed: the check is also empty before it starts, and `probed` turns true
  // before the shell has collected the result.
  frames_until([&] { return probed && !shell.path_drawing_check; });
  // One more frame gives a repeated notice the chance to appear, so the count of one below means
  // something.
  frame();
  ASSERT_EQ(shell.state.error_notices.size(), 1u);
  EXPECT_NE(shell.state.error_notices[0].find(reason), std::string::npos) << shell.state.error_notices[0];
}

// The start screen's pictures are read once the first frame is on screen,
// not beside it.
TEST_F(ShellTest, RecentPicturesAreReadAfterTheFirstFrame) {
  shell.state.recent_files = {write_png("recent.png", 8, 8)};
  shell.on_raw_input(toolkit);
  shell.per_frame_logic(toolkit);
  // The file is in the recent list already, yet no job may start before frame_drawn.
  EXPECT_EQ(shell.state.recent_thumbnails.jobs_started(), 0u);
  shell.frame_drawn();
  frame();
  EXPECT_EQ(shell.state.recent_thumbnails.jobs_started(), 1u);
  frames_until([&] {
    // The slot may not exist yet, hence the null check. Any state but Pending ends the wait, so a
    // failed read shows up in the assertion below instead of as endless waiting.
    const ThumbnailSlot* slot = shell.state.recent_thumbnails.find(shell.state.recent_files[0]);
    return slot && !std::holds_alternative<ThumbnailSlot::Pending>(slot->state);
  });
  const ThumbnailSlot* slot = shell.state.recent_thumbnails.find(shell.state.recent_files[0]);
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(std::holds_alternative<ThumbnailSlot::Ready>(slot->state));
}

TEST_F(ShellTest, AnUnreadableFileIsReportedAndLeavesTheRecentList) {
  const fs::path missing = folder / "missing.png";
  shell.state.recent_files = {missing, folder / "other.png"};
  auto* dialogs = new testing::FakeDialogs;
  shell.dialogs.reset(dialogs);
  // Goes straight into the pending list, past the event channel.
  shell.pending_open.push_back(missing);
  frames_until([&] { return !dialogs->errors.empty(); });
  EXPECT_TRUE(shell.state.windows.empty());
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "The image could not be opened.");
  EXPECT_NE(dialogs->errors[0].text.find("missing.png"), std::string::npos) << dialogs->errors[0].text;
  // Only the path that failed to open is dropped. The test never creates other.png either, but
  // nobody tried to open it.
  EXPECT_EQ(shell.state.recent_files, (std::vector<fs::path>{folder / "other.png"}));
}

TEST_F(ShellTest, AnOpenedImageReplacesOnlyAnUntouchedUntitledOne) {
  shell.state.add_untitled_document(8, 8);
  shell.state.last_viewport_width = 548;
  shell.state.last_viewport_height = 1000;
  shell.state.add_opened_document("big.png", kyr_doc::Document(1000, 100), folder / "big.png");
  ASSERT_EQ(shell.state.windows.size(), 1u);
  EXPECT_EQ(shell.state.windows[0].name, "big.png");
  // The image is 1000 wide and the viewport 548. A zoom of 0.5 gives 500, which leaves 48 for
  // margins; the height of 100 doesn't limit anything.
  EXPECT_FLOAT_EQ(shell.state.windows[0].view.zoom, 0.5f);

  DocumentWindow& untitled = shell.state.add_untitled_document(8, 8);
  // Selecting all goes through the history, and that is enough for the image to count as touched.
  untitled.document.select_all(untitled.history);
  // Takes out big.png, so the touched image is the only one the next document could replace.
  shell.state.windows.erase(shell.state.windows.begin());
  shell.state.add_opened_document("pasted", kyr_doc::Document(4, 4), std::nullopt);
  EXPECT_EQ(shell.state.windows.size(), 2u);
  // An opened document without a file path is titled as a new image, unlike the files opened at
  // launch.
  EXPECT_EQ(shell.state.windows[1].base_title, "New Image");
}

TEST_F(ShellTest, PlatformEventsAreHandledInArrivalOrder) {
  PenSample sample;
  sample.x = 3;
  send_ui_event(channel.sender, PenSamplesEvent{{sample}});
  InputEvent key;
  key.key = "Z";
  send_ui_event(channel.sender, InputEventMessage{key});
  send_ui_event(channel.sender, OpenFileEvent{"x.png"});
  // One call takes all three events, each to its own place: samples to the pen state, the key to
  // the toolkit, the path to the pending list. No frame logic runs, so the path stays there.
  shell.on_raw_input(toolkit);
  ASSERT_EQ(shell.state.pen.pen_samples.size(), 1u);
  EXPECT_FLOAT_EQ(shell.state.pen.pen_samples[0].x, 3.0f);
  ASSERT_EQ(toolkit.injected.size(), 1u);
  EXPECT_EQ(toolkit.injected[0].key, "Z");
  EXPECT_EQ(shell.pending_open, (std::vector<fs::path>{"x.png"}));
}

TEST(RecentFiles, KeepTenWithoutDuplicatesByComponents) {
  std::vector<fs::path> list;
  // Eleven paths go in, 0 to 10. The newest is put in front and the oldest, /img/0.png, falls off
  // the end.
  for (int i = 0; i < 11; ++i) add_recent_file(list, "/img/" + std::to_string(i) + ".png");
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), "/img/10.png");
  EXPECT_EQ(list.back(), "/img/1.png");
  // The doubled slash makes no difference between components, so the existing entry moves to the
  // front and the length stays 10.
  add_recent_file(list, "/img//8.png");
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), "/img/8.png");
  // The trailing slash would make the standard path comparison see another, empty component.
  // path_eq ignores it, and display_name below does too.
  EXPECT_EQ(std::ranges::count_if(list, [](const fs::path& p) { return path_eq(p, "/img/8.png/"); }), 1);
  EXPECT_FALSE(path_eq("img/8.png", "/img/8.png"));
  EXPECT_EQ(display_name("/img/8.png/"), "8.png");
}

TEST(RecentFiles, ArePathsThatHoldFromAnyFolder) {
  std::vector<fs::path> list;
  add_recent_file(list, "shots/../x.png");
  ASSERT_EQ(list.size(), 1u);
  // A relative path is joined to the current folder and its `..` is resolved, so the entry still
  // holds after the folder changes. Adding the full path next finds the same entry.
  EXPECT_EQ(list.front(), fs::current_path() / "x.png");
  add_recent_file(list, fs::current_path() / "x.png");
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace brelva
