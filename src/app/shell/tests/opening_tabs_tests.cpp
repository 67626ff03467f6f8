// Files opening in tabs of their own, and the work the tabs and the status bar
// show: through the frame logic, with a reader the test holds back.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/commands/command_queue.hpp"
#include "app/core/jobs.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/open_flow.hpp"
#include "app/shell/save_flow.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/tab_work.hpp"
#include "app/tests/fake_services.hpp"
#include "app/tests/lowered_jobs.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_io/save.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A reader that reports one step of four, then waits for the test before
// each next step; a path named "broken…" fails once released.
class HeldReader {
 public:
  OpenReader reader() {
    return [this](const fs::path& path, kyr_io::Progress* progress) -> std::expected<kyr_io::LoadedImage,
                                                                                    kyr_io::ImageFileError> {
      progress->start(4);
      for (int step = 0; step < 4; ++step) {
        progress->advance();
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return steps_ > 0; });
        --steps_;
        --waiting_;
      }
      if (path.filename().string().starts_with("broken"))
        return std::unexpected(kyr_io::ImageFileError::io(path, kyr_io::IoError::other("the test broke it")));
      return kyr_io::LoadedImage{kyr_doc::Document(8, 6), {}};
    };
  }
  // Blocks until the reader waits for its next step.
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }
  void release(int steps) {
    std::lock_guard lock(mutex_);
    steps_ += steps;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int steps_ = 0;
  int waiting_ = 0;
};

struct OpeningTabsTest : testing::ShellFrames {
  testing::FakeDialogs* dialogs = new testing::FakeDialogs;
  HeldReader held;
  AppState& state = shell.state;

  void SetUp() override {
    shell.dialogs.reset(dialogs);
    shell.open_reader = held.reader();
  }
  // Whatever a test left held goes on, so that no worker outlives the test.
  void TearDown() override {
    held.release(1000);
    EXPECT_TRUE(wait_for_workers(std::chrono::seconds(20)));
  }

  std::vector<TabWork> work() { return tab_work(shell, Clock::now()); }
};

TEST_F(OpeningTabsTest, TheTabComesAtOnceShowsTheReadersProgressAndTakesTheDocument) {
  state.add_untitled_document(16, 16).saved_marker = 0;  // a window with content of its own stays
  shell.frame_drawn();
  shell.pending_open.push_back("/pictures/a long name.png");
  frame();
  // Before the reader has answered: the tab, shown, with no window active under it.
  ASSERT_EQ(state.opening.size(), 1u);
  EXPECT_EQ(state.opening[0].name, "a long name.png");
  EXPECT_EQ(state.tab_count(), 2u);
  EXPECT_EQ(state.shown_tab(), 1u);
  EXPECT_EQ(state.active_window(), nullptr);
  EXPECT_EQ(state.shown_opening_file(), &state.opening[0]);

  held.wait_until_held();
  std::vector<TabWork> shown = work();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].tab, 1u);
  EXPECT_EQ(shown[0].text, "Opening a long name.png\u2026");
  EXPECT_EQ(shown[0].fraction, 0.25f);
  ASSERT_NE(shown_tab_work(shown, state), nullptr);
  held.release(1);
  frames_until([&] { return work().at(0).fraction == 0.5f; });

  held.release(3);
  frames_until([&] { return state.opening.empty(); });
  ASSERT_EQ(state.windows.size(), 2u);
  EXPECT_EQ(state.shown_tab(), 1u);
  ASSERT_NE(state.active_window(), nullptr);
  EXPECT_EQ(state.active_window()->name, "a long name.png");
  EXPECT_EQ(state.active_window()->document.width, 8u);
  EXPECT_TRUE(work().empty());
}

// Launch files: the first frame, before any layout, already has their tabs.
TEST_F(OpeningTabsTest, LaunchFilesHaveTheirTabsBeforeTheFirstLayout) {
  shell.pending_open = {"/pictures/one.png", "/pictures/two.png"};
  frame();  // frame_drawn marks the layout only after this frame's logic
  ASSERT_EQ(state.opening.size(), 2u);
  EXPECT_FALSE(state.opening[0].started);
  EXPECT_EQ(state.shown_tab(), 1u);
  frame();
  EXPECT_TRUE(state.opening[0].started && state.opening[1].started);
  EXPECT_EQ(state.opening.size(), 2u) << "no second tab for a file that already has one";
  held.release(8);
  frames_until([&] { return state.windows.size() == 2; });
  EXPECT_EQ(state.windows[0].name, "one.png");
  EXPECT_EQ(state.windows[1].name, "two.png");
}

// A launch file's tab closed before its reading started: the file is never read.
TEST_F(OpeningTabsTest, ALaunchFileClosedBeforeItsReadingIsNeverRead) {
  shell.pending_open = {"/pictures/one.png", "/pictures/two.png"};
  frame();
  toolkit.keyboard.push_back(key_input("Escape", {}));
  frame();
  ASSERT_EQ(state.opening.size(), 1u);
  EXPECT_EQ(state.opening[0].name, "one.png");
  EXPECT_TRUE(state.opening[0].started);
  frames_until([&] { return state.opening.size() == 1 && shell.pending_open.empty(); });
  held.release(4);
  frames_until([&] { return state.opening.empty(); });
  ASSERT_EQ(state.windows.size(), 1u);
  EXPECT_EQ(state.windows[0].name, "one.png");
}

// The user looks at another tab while a file opens: that tab stays shown.
TEST_F(OpeningTabsTest, ADocumentArrivingBehindAnotherTabDoesNotTakeTheView) {
  state.add_untitled_document(16, 16).saved_marker = 0;
  shell.frame_drawn();
  shell.pending_open.push_back("/pictures/b.png");
  frame();
  run(window_command::SelectDocument{0});
  EXPECT_EQ(state.shown_tab(), 0u);
  run(window_command::NextImage{});
  EXPECT_EQ(state.shown_tab(), 1u) << "the opening tab takes part in the tab order";
  run(window_command::SelectDocument{0});
  held.release(4);
  frames_until([&] { return state.windows.size() == 2; });
  EXPECT_EQ(state.shown_tab(), 0u);
  EXPECT_EQ(state.active_window()->name, "Untitled");
}

// The window's title names the file opening in the tab shown, at the longest
// name a folder entry holds, as it will name its document once it arrives.
TEST_F(OpeningTabsTest, TheTitleNamesTheFileOpeningInTheTabShown) {
  const std::string name = std::string(251, 'n') + ".png";
  const std::string opening_title = name + " \u2014 Brelva";
  state.add_untitled_document(16, 16).saved_marker = 0;
  shell.frame_drawn();
  shell.pending_open.push_back("/pictures/" + name);
  frame();
  EXPECT_EQ(shell.window_title(), opening_title);
  run(window_command::SelectDocument{0});
  EXPECT_EQ(shell.window_title(), "Untitled \u2022 \u2014 Brelva");
  run(window_command::NextImage{});
  EXPECT_EQ(shell.window_title(), opening_title);
  held.release(4);
  frames_until([&] { return state.windows.size() == 2; });
  EXPECT_EQ(shell.window_title(), opening_title);
  // An opening tab closed: the window shown again names itself.
  shell.pending_open.push_back("/pictures/second.png");
  frame();
  EXPECT_EQ(shell.window_title(), "second.png \u2014 Brelva");
  run(window_command::SelectDocument{2});
  run(file_command::Close{});
  EXPECT_EQ(shell.window_title(), opening_title);
}

TEST_F(OpeningTabsTest, AFailedOpenRemovesItsTabAndShowsTheError) {
  state.add_untitled_document(16, 16).saved_marker = 0;
  shell.frame_drawn();
  shell.pending_open.push_back("/pictures/broken.png");
  frame();
  held.release(4);
  frames_until([&] { return state.opening.empty(); });
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "The image could not be opened.");
  EXPECT_EQ(state.windows.size(), 1u);
  EXPECT_EQ(state.shown_tab(), 0u) << "the window shown before comes back";
  EXPECT_NE(state.active_window(), nullptr);
}

// A failure while another file of its batch still opens waits for it, the
// opening going on with the failure counted in its work, and is told once
// that file has arrived.
TEST_F(OpeningTabsTest, AFailureWaitsForTheFileStillOpening) {
  shell.frame_drawn();
  shell.pending_open = {"/pictures/broken.png", "/pictures/slow.png"};
  frame();
  held.release(4);
  frames_until([&] { return state.opening.size() == 1; });
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_TRUE(dialogs->errors.empty()) << "told before the other file arrived";
  const std::vector<TabWork> work = tab_work(shell, std::chrono::steady_clock::now());
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].text, "Opening slow.png\u2026 (1 file could not be opened so far)");
  held.release(4);
  frames_until([&] { return !dialogs->errors.empty(); });
  EXPECT_EQ(dialogs->errors[0].title, "The image could not be opened.");
  EXPECT_TRUE(state.opening.empty());
  EXPECT_EQ(state.windows.size(), 1u);
}

// Closing an opening tab: the file being read is let go when it arrives, one
// still waiting in the batch is never read, and nothing else changes.
TEST_F(OpeningTabsTest, ClosingOpeningTabsDropsTheirFilesSafely) {
  shell.frame_drawn();
  shell.pending_open = {"/pictures/reading.png", "/pictures/waiting.png", "/pictures/kept.png"};
  frame();
  ASSERT_EQ(state.opening.size(), 3u);
  held.wait_until_held();
  run(window_command::SelectDocument{1});
  run(file_command::Close{});
  run(window_command::SelectDocument{0});
  run(file_command::Close{});
  ASSERT_EQ(state.opening.size(), 1u);
  EXPECT_EQ(state.opening[0].name, "kept.png");
  EXPECT_EQ(state.shown_tab(), 0u) << "with no window, the last opening tab shows";
  // Four steps for the file being read, four for the one kept; the dropped one takes none.
  held.release(8);
  frames_until([&] { return state.opening.empty(); });
  ASSERT_EQ(state.windows.size(), 1u);
  EXPECT_EQ(state.windows[0].name, "kept.png");
  EXPECT_TRUE(dialogs->errors.empty());
}

// Escape and Ctrl+W end the opening of the file whose tab is shown, as its
// tab's × does: the reading is asked to stop, and the other tab then shows.
TEST_F(OpeningTabsTest, EscapeAndCloseEndTheOpeningShown) {
  shell.frame_drawn();
  shell.pending_open = {"/pictures/first.png", "/pictures/second.png"};
  frame();
  ASSERT_EQ(state.opening.size(), 2u);
  held.wait_until_held();
  const std::shared_ptr<kyr_io::Progress> first = state.opening[0].progress, second = state.opening[1].progress;
  EXPECT_TRUE(command_enabled(command_state(state, std::nullopt), file_command::Close{}));
  EXPECT_FALSE(command_enabled(command_state(state, std::nullopt), file_command::Save{}));

  toolkit.keyboard.push_back(key_input("Escape", {}));
  frame();
  ASSERT_EQ(state.opening.size(), 1u);
  EXPECT_EQ(state.opening[0].name, "first.png");
  EXPECT_TRUE(second->stopped());
  EXPECT_FALSE(first->stopped());
  EXPECT_EQ(state.shown_tab(), 0u);

  toolkit.keyboard.push_back(key_input("W", {.ctrl = true}));
  frame();
  EXPECT_TRUE(state.opening.empty());
  EXPECT_TRUE(first->stopped());
  EXPECT_FALSE(command_enabled(command_state(state, std::nullopt), file_command::Close{}));
  held.release(8);
  EXPECT_TRUE(wait_for_workers(testing::wait_limit));
  frame();
  EXPECT_TRUE(state.windows.empty()) << "a file whose tab closed never becomes a window";
  EXPECT_TRUE(dialogs->errors.empty());
}

// Where background jobs run lowered, so does the reading of a file: a large
// picture's keeps every core busy, and the frames showing its progress come first.
TEST_F(OpeningTabsTest, AFileIsReadBelowTheInterfacesPriority) {
  const int interface = testing::thread_niceness();
  const testing::LoweredJobs lowered(4);
  std::atomic<int> reading{interface};
  shell.open_reader = [&](const fs::path&, kyr_io::Progress*) -> std::expected<kyr_io::LoadedImage,
                                                                                kyr_io::ImageFileError> {
    reading = testing::thread_niceness();
    return kyr_io::LoadedImage{kyr_doc::Document(8, 6), {}};
  };
  shell.frame_drawn();
  shell.pending_open.push_back("/pictures/large.png");
  frames_until([&] { return state.windows.size() == 1; });
  EXPECT_EQ(reading, std::min(interface + 4, 19));
  EXPECT_EQ(testing::thread_niceness(), interface) << "the interface thread keeps its own";
}

// A long save shows on its window's tab once it has run a moment.
TEST_F(OpeningTabsTest, ARunningSaveIsWorkOnItsWindowsTab) {
  state.add_untitled_document(16, 16);
  state.add_untitled_document(16, 16);
  const fs::path path = fs::temp_directory_path() / ("brelva_tab_work_" + std::to_string(::getpid()) + ".brv");
  shell.save_job = start_document_save(state, shell.events.link, path, kyr_io::ImageFormat::Native,
                                       kyr_io::default_save_options(kyr_io::ImageFormat::Native));
  ASSERT_TRUE(shell.save_job);
  EXPECT_TRUE(tab_work(shell, shell.save_job->started).empty()) << "a quick save finishes unseen";
  const std::vector<TabWork> later = tab_work(shell, shell.save_job->started + save_quiet_time);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].tab, 1u);
  EXPECT_EQ(later[0].text, "Saving " + path.filename().string() + "\u2026");
  EXPECT_NE(shown_tab_work(later, state), nullptr);
  run(window_command::SelectDocument{0});
  EXPECT_EQ(shown_tab_work(later, state), nullptr) << "the status bar shows the work of the tab shown only";
  frames_until([&] { return !shell.save_job; });
  fs::remove(path);
}

}  // namespace
}  // namespace brelva

namespace brelva {
namespace {

// More files dropped at once than a person means to open: asked first, and
// Cancel opens none. Opened, they come a few at a time under one count, the
// first one's tab shown and the others opening beside it; Stop lets the
// rest go while those reading finish.
TEST_F(OpeningTabsTest, ManyFilesDroppedAreAskedAboutAndOpenAsASeriesThatStops) {
  shell.frame_drawn();
  const auto drop = [&](std::size_t count, const char* prefix = "f") {
    std::vector<fs::path> paths;
    for (std::size_t i = 1; i <= count; ++i)
      paths.push_back(fs::path("/pictures") / fmt::format("{}{}.png", prefix, i));
    toolkit.drops.push_back(FileDrop{std::move(paths), std::nullopt});
    frame();
  };
  // As many as a person means: no question.
  drop(open_question_count);
  EXPECT_TRUE(dialogs->asked.empty());
  EXPECT_EQ(state.opening.size(), open_question_count);
  EXPECT_FALSE(series_work(shell));
  held.release(4 * static_cast<int>(open_question_count));
  frames_until([&] { return state.opening.empty(); });
  const std::size_t base = state.windows.size();
  ASSERT_EQ(base, open_question_count);

  dialogs->answers = {1};
  drop(10000, "g");
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, "Open 10,000 images?");
  EXPECT_EQ(dialogs->asked[0].buttons[0], "Open");
  EXPECT_EQ(dialogs->asked[0].buttons[1], "Cancel");
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_TRUE(state.opening.empty());
  EXPECT_EQ(state.windows.size(), base);
  EXPECT_FALSE(shell.open_series);

  dialogs->answers = {0};
  drop(10000, "g");
  ASSERT_EQ(dialogs->asked.size(), 2u);
  // A few tabs at a time, the first one shown.
  ASSERT_EQ(state.opening.size(), open_series_chunk);
  EXPECT_EQ(state.shown_opening_file(), &state.opening[0]);
  EXPECT_EQ(state.opening[0].name, "g1.png");
  std::optional<TabWork> series = series_work(shell);
  ASSERT_TRUE(series);
  EXPECT_EQ(series->text, "Opening images: 0 of 10,000");
  held.release(4 * static_cast<int>(open_series_chunk));
  frames_until([&] { return state.windows.size() == base + open_series_chunk; });
  frame();
  EXPECT_EQ(state.opening.size(), open_series_chunk);
  // The first file's image is the one shown; the next ones open beside it.
  ASSERT_NE(state.active_window(), nullptr);
  EXPECT_EQ(state.active_window()->name, "g1.png");
  EXPECT_EQ(series_work(shell)->text, "Opening images: 4 of 10,000");
  EXPECT_EQ(series_work(shell)->fraction, 4.0f / 10000.0f);

  // Stop: the four reading finish, none after them.
  run(file_command::StopOpening{});
  EXPECT_FALSE(series_work(shell));
  held.release(4 * static_cast<int>(open_series_chunk));
  frames_until([&] { return state.opening.empty(); });
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(state.windows.size(), base + 2 * open_series_chunk);
  EXPECT_TRUE(state.opening.empty());
  EXPECT_EQ(state.active_window()->name, "g1.png");
}

}  // namespace
}  // namespace brelva
