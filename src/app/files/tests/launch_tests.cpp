/*
 * Checks how launch arguments and handed-over texts become paths and file URIs, and how log
 * settings and startup times are read and written. The launch tests pass whole argument lists,
 * program name included, and build the expected paths on the current folder. document_path is
 * stricter than launch_files: it refuses web addresses and relative names that the other keeps.
 * The startup test listens through the logger's observer, which has to be removed again before the
 * test ends.
 */
#include "app/files/launch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kyr_core/log.hpp"

namespace brelva {
namespace {

// Relative names are taken from the launch folder: later uses (the save
// panel's folder) find them wherever the current folder then is.
TEST(LaunchFiles, DropsTheProgramProcessSerialNumbersAndOptionsAndKeepsPathsAbsolute) {
  const std::filesystem::path here = std::filesystem::current_path();
  // "-psn_" is dropped even with nothing after the underscore, while "-psn" lacks the underscore
  // and stays as a file name. A lone "-" is kept as a name too, unlike "--verbose".
  const std::vector<std::string> arguments{"/app", "-psn_0_12345", "a.png", "--verbose", "-", "b1/b.brv", "-psn_",
                                           "-psn", "/abs/c.png"};
  EXPECT_EQ(launch_files(arguments),
            (std::vector<std::filesystem::path>{here / "a.png", here / "-", here / "b1/b.brv", here / "-psn",
                                                "/abs/c.png"}));
  // A list with only the program name and a list without even that both give no files, so skipping
  // the first entry must not rely on there being one.
  EXPECT_TRUE(launch_files(std::vector<std::string>{"/app"}).empty());
  EXPECT_TRUE(launch_files({}).empty());
  // With 2 the result begins at the entry of index 2, "a.png". Options such as "--verbose" survive
  // here, because this step removes only the process serial numbers.
  EXPECT_EQ(skip_psn_arguments(arguments, 2),
            (std::vector<std::string>{"a.png", "--verbose", "-", "b1/b.brv", "-psn", "/abs/c.png"}));
}

TEST(LaunchFiles, TakeFileUrisAsThePathsTheyNameAndKeepOtherUris) {
  // "file:e.png" names no whole path, so it stays as written instead of being joined to the
  // current folder as "d.png" is.
  const std::vector<std::string> arguments{"/app", "file:///tmp/a%20b.png", "https://example.com/c.png", "d.png",
                                           "file:e.png"};
  EXPECT_EQ(launch_files(arguments),
            (std::vector<std::filesystem::path>{"/tmp/a b.png", "https://example.com/c.png",
                                                std::filesystem::current_path() / "d.png", "file:e.png"}));
}

// The editor that takes a handed-over text opens a file on this computer named
// by its whole path; its own folder is no guide to where a relative name is.
TEST(DocumentPath, OpensLocalWholePathsAndRefusesTheRestSayingWhy) {
  const std::string remote = ": Brelva opens only files on this computer";
  const std::string relative = ": Brelva opens only files named by their whole path, and this one names no folder";
  // A folder, even one named like a picture, is said to be one.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("brelva launch {}.png", ::getpid());
  // The folder has to exist before the cases run, since only the disk can tell a folder named like
  // a picture from a picture. The files in the other cases are never created, so a whole path is
  // accepted without its file being there.
  std::filesystem::create_directories(folder);
  const std::string named_folder = "\u201c" + folder.string() + "\u201d is a folder, not an image file.";
  struct Case {
    std::string text;
    std::expected<std::filesystem::path, std::string> result;
  };
  // The host "localhost" counts as this computer and any other host in the table as remote.
  // "file:i.png" has the file scheme but no whole path, so it gets the relative message, not the
  // remote one.
  const Case cases[] = {
      {"file:///tmp/a%20b.png", "/tmp/a b.png"},
      {"file://localhost/tmp/c.png", "/tmp/c.png"},
      {"/tmp/d e.png", "/tmp/d e.png"},
      {"https://example.com/f.png", std::unexpected("https://example.com/f.png" + remote)},
      {"sftp://host/g.png", std::unexpected("sftp://host/g.png" + remote)},
      {"file://otherhost/h.png", std::unexpected("file://otherhost/h.png" + remote)},
      {"file:i.png", std::unexpected("file:i.png" + relative)},
      {"j.png", std::unexpected("j.png" + relative)},
      {"./k/l.png", std::unexpected("./k/l.png" + relative)},
      {folder.string(), std::unexpected(named_folder)},
      {file_uri_from_path(folder), std::unexpected(named_folder)},
  };
  for (const Case& c : cases) EXPECT_EQ(document_path(c.text), c.result) << c.text;
  std::filesystem::remove(folder);
}

TEST(FileUris, DecodeToLocalPathsOnly) {
  struct Case {
    std::string_view uri;
    std::optional<std::filesystem::path> path;
  };
  // The host is compared without regard to case, and one slash after "file:" is enough. Cut or
  // non-hexadecimal escapes give no path. Neither does %00, which would end the path early in C
  // file calls, nor a bare ? or #, which begin a query or a fragment in a URI.
  const Case cases[] = {
      {"file:///home/u/a.png", "/home/u/a.png"},
      {"file:///home/u/My%20Pictures/%C3%A9t%C3%A9.brv", "/home/u/My Pictures/été.brv"},
      {"FILE://LocalHost/x/y.ora", "/x/y.ora"},
      {"file:/x/y.ora", "/x/y.ora"},
      {"file:///a%2fb", "/a/b"},
      // Bytes that are not UTF-8 stay as they are: Linux paths are bytes.
      {"file:///%FF.png", std::filesystem::path("/\xFF.png")},
      {"file://otherhost/x.png", std::nullopt},
      {"file://", std::nullopt},
      {"file:relative.png", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a?b", std::nullopt},
      {"file:///a#b", std::nullopt},
      {"https://example.com/a.png", std::nullopt},
      {"/home/u/a.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(path_from_file_uri(c.uri), c.path) << c.uri;
}

TEST(FileUris, EscapeEveryByteThatIsNotPlainAndComeBack) {
  // The name holds a literal "%20", which has to become "%2520": with its percent sign left alone
  // it would come back as a space. Each é is two bytes in UTF-8, so it turns into two escapes,
  // %C3%A9.
  const std::filesystem::path path = "/tmp/My Pictures/été #1 %20?.png";
  const std::string uri = file_uri_from_path(path);
  EXPECT_EQ(uri, "file:///tmp/My%20Pictures/%C3%A9t%C3%A9%20%231%20%2520%3F.png");
  EXPECT_EQ(path_from_file_uri(uri), path);
  EXPECT_TRUE(starts_with_uri_scheme(uri));
  EXPECT_TRUE(starts_with_uri_scheme("sftp+x://host/a.png"));
  for (std::string_view text : {"/tmp/a.png", "a.png", "C:/a.png", "1http://x", "http:/x", "weird:name://x"})
    EXPECT_FALSE(starts_with_uri_scheme(text)) << text;
}

TEST(FileUris, HandedOverFromTheStartsOwnFolder) {
  const std::string here = file_uri_from_path(std::filesystem::current_path());
  const std::vector<std::filesystem::path> files =
      launch_files(std::vector<std::string>{"/app", "my pictures/a.png", "file:///tmp/b%20c.png", "https://x/d.png",
                                            "file:e.png"});
  // The relative name is already absolute when it reaches uris_to_hand_over, so its URI starts
  // with that of the current folder. The web address and "file:e.png" pass through unchanged.
  EXPECT_EQ(uris_to_hand_over(files), (std::vector<std::string>{here + "/my%20pictures/a.png", "file:///tmp/b%20c.png",
                                                                "https://x/d.png", "file:e.png"}));
}

TEST(LogSpec, NamesThePartsThatAreNoLevel) {
  EXPECT_TRUE(invalid_log_spec_parts("info").empty());
  // The trailing comma leaves an empty part, which is not reported as a mistake.
  EXPECT_TRUE(invalid_log_spec_parts("warn,pen=debug,kyr_doc::blob=trace,").empty());
  EXPECT_TRUE(invalid_log_spec_parts(" debug , pen = trace").empty());
  // Bad parts come back whole and in their order. "=info" has a valid level but no target before
  // the equals sign, so it is named as well.
  EXPECT_EQ(invalid_log_spec_parts("loud,pen=debug,=info,x=shout"),
            (std::vector<std::string>{"loud", "=info", "x=shout"}));
}

TEST(StartupPhases, AreLoggedInOrderWithGrowingTimes) {
  std::vector<std::string> lines;
  // The observer holds a reference to lines and sees whatever is logged, so it keeps only this
  // target's info messages.
  kyr_core::set_log_observer([&](kyr_core::LogLevel level, std::string_view target, std::string_view message) {
    if (target == "brelva::startup" && level == kyr_core::LogLevel::Info) lines.emplace_back(message);
  });
  start_instant();
  log_startup_phase("logger up");
  log_startup_phase("args and platform hooks");
  // Removed before the assertions: a failed ASSERT_EQ returns from the test at once, and an
  // observer left behind would write to a vector that is gone.
  kyr_core::set_log_observer({});
  ASSERT_EQ(lines.size(), 2u);
  // Reads the number after the first plus sign; stoull stops at the first character that is no
  // digit, so "+12 ms" gives 12.
  const auto elapsed = [](const std::string& line) { return std::stoull(line.substr(line.find('+') + 1)); };
  EXPECT_TRUE(lines[0].starts_with("startup: logger up +"));
  EXPECT_TRUE(lines[1].starts_with("startup: args and platform hooks +"));
  EXPECT_TRUE(lines[1].ends_with(" ms"));
  // Equal times are allowed, since both phases can fall within the same millisecond.
  EXPECT_LE(elapsed(lines[0]), elapsed(lines[1]));
  // The start is one fixed instant, not the time of the call.
  EXPECT_EQ(start_instant(), start_instant());
}

}  // namespace
}  // namespace brelva
