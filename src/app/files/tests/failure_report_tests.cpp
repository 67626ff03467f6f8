// Failures of files handed over together, told in one alert.

#include "app/files/failure_report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/files/launch.hpp"
#include "app/shell/tab_work.hpp"
#include "app/tests/fake_dialogs.hpp"
#include "app/tests/shell_frames.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(FailureAlert, OneIsToldAsBeforeSeveralAreCountedAndListed) {
  const FileFailure missing{FailedAction::OpenImage, "a.png", "/pictures/a.png: No such file or directory"};
  const FileFailure damaged{FailedAction::OpenImage, "b.png", "Format error decoding PNG:\nbad chunk"};
  const FileFailure brush{FailedAction::ImportBrush, "c.gbr", "The file has no brushes."};

  FailureAlert one = failure_alert(std::vector{damaged});
  EXPECT_EQ(one.title, "The image could not be opened.");
  EXPECT_EQ(one.text, damaged.reason);

  // The reason that names its file stands alone; the others follow the name, on one line each.
  FailureAlert two = failure_alert(std::vector{missing, damaged});
  EXPECT_EQ(two.title, "2 images could not be opened.");
  EXPECT_EQ(two.text, "/pictures/a.png: No such file or directory\nb.png: Format error decoding PNG: bad chunk");

  // What named no file to open has no name to lead its line.
  const FileFailure refused{FailedAction::OpenImage, {},
                            "https://example.org/a.png: Brelva opens only files on this computer"};
  EXPECT_EQ(failure_alert(std::vector{refused, damaged}).text,
            refused.reason + "\nb.png: Format error decoding PNG: bad chunk");

  EXPECT_EQ(failure_alert(std::vector{missing, brush}).title, "2 files could not be opened.");
  EXPECT_EQ(failure_alert(std::vector{brush, brush, brush}).title, "3 brush files could not be imported.");

  // Past the first few, a count of those in the log.
  const std::vector<FileFailure> many(1000, damaged);
  FailureAlert flood = failure_alert(many);
  EXPECT_EQ(flood.title, "1000 images could not be opened.");
  EXPECT_EQ(std::ranges::count(flood.text, '\n'), static_cast<std::ptrdiff_t>(failures_listed));
  EXPECT_TRUE(flood.text.ends_with("\u2026and 995 more, each named in the log.")) << flood.text;
}

TEST(FailureReports, WaitForEveryFileInFlightHoweverLong) {
  const FileFailure failure{FailedAction::OpenImage, "a.png", "gone"};
  FailureReports reports;
  EXPECT_FALSE(reports.due(false)) << "nothing to tell";
  reports.add(failure);
  EXPECT_TRUE(reports.due(false)) << "nothing else on its way: at once";
  reports.add(failure);
  EXPECT_FALSE(reports.due(true));
  EXPECT_EQ(reports.take().size(), 2u);
  EXPECT_TRUE(reports.empty());
}

struct FailureFlood : testing::ShellFrames {
  fs::path folder = fs::temp_directory_path() / ("brelva_failures_" + std::to_string(::getpid()));
  testing::FakeDialogs* dialogs = new testing::FakeDialogs;

  void SetUp() override {
    fs::create_directories(folder);
    shell.dialogs.reset(dialogs);
  }
  void TearDown() override { fs::remove_all(folder); }
};

// A thousand missing files handed over in one go, as a later start's Open
// does: asked about first, then one alert that counts them, once all are done.
TEST_F(FailureFlood, AThousandMissingFilesMakeOneAlert) {
  shell.frame_drawn();
  dialogs->answers = {0};
  for (int i = 0; i < 1000; ++i)
    send_ui_event(channel.sender, OpenFileEvent{*document_path(file_uri_from_path(folder / fmt::format("gone {}.png", i)))});
  frames_until([&] { return !dialogs->errors.empty(); });
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, "Open 1,000 images?");
  EXPECT_TRUE(shell.state.opening.empty()) << "told before every file was done";
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "1000 images could not be opened.");
  EXPECT_TRUE(dialogs->errors[0].text.starts_with((folder / "gone 0.png").string())) << dialogs->errors[0].text;
  EXPECT_TRUE(shell.state.windows.empty());
}

// Files refused slowly, one after another, each taking longer than the
// frames between them: still one alert, once the last has ended, and
// meanwhile the files still opening say how many failed.
TEST_F(FailureFlood, SlowRefusalsOfFilesHandedOverTogetherMakeOneAlert) {
  constexpr int count = 8;
  shell.open_reader = [](const fs::path& path, kyr_io::Progress*)
      -> std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> {
    std::this_thread::sleep_for(milliseconds(300));
    return std::unexpected(kyr_io::ImageFileError::io(path, kyr_io::IoError::other("too slow to be read")));
  };
  shell.frame_drawn();
  for (int i = 0; i < count; ++i)
    send_ui_event(channel.sender, OpenFileEvent{*document_path(file_uri_from_path(folder / fmt::format("slow {}.png", i)))});
  std::vector<std::string> progress;
  frames_until([&] {
    for (const TabWork& work : tab_work(shell, Clock::now()))
      if (progress.empty() || progress.back() != work.text) progress.push_back(work.text);
    return !dialogs->errors.empty();
  });
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "8 images could not be opened.");
  EXPECT_TRUE(shell.state.opening.empty());
  EXPECT_NE(std::ranges::find(progress, "Opening slow 1.png\u2026 (1 file could not be opened so far)"), progress.end());
  EXPECT_NE(std::ranges::find(progress, "Opening slow 7.png\u2026 (7 files could not be opened so far)"), progress.end());
}

// Dropped on the canvas as layers, the files that cannot be read are told
// together and the others still come in.
TEST_F(FailureFlood, DroppedFilesThatFailAreToldTogether) {
  shell.state.add_untitled_document(16, 16);
  shell.state.canvas.known = true;
  shell.state.canvas.rect = {0, 0, 800, 600};
  std::vector<fs::path> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(folder / fmt::format("broken {}.png", i));
    std::ofstream(paths.back()) << "not a picture";
  }
  paths.push_back(folder / "missing.png");
  toolkit.drops = {{paths, kyr_core::PointF{700, 300}}};
  frames_until([&] { return !dialogs->errors.empty(); });
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_EQ(dialogs->errors[0].title, "4 images could not be imported.");
  EXPECT_EQ(std::ranges::count(dialogs->errors[0].text, '\n'), 3);
}

}  // namespace
}  // namespace brelva
