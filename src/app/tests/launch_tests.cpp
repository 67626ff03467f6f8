/*
 * Checks what happens at launch: picking file names out of the program's arguments, finding the
 * bad parts of a log specification, and logging the startup phases. The first two are plain calls
 * compared with expected lists; the last listens through the process-wide log observer.
 */
#include "app/launch.hpp"

#include <gtest/gtest.h>

#include "kyr_core/log.hpp"

namespace brelva {
namespace {

// Relative names are taken from the launch folder: later uses (the save
// panel's folder) find them wherever the current folder then is.
TEST(LaunchFiles, DropsTheProgramProcessSerialNumbersAndOptionsAndKeepsPathsAbsolute) {
  const std::filesystem::path here = std::filesystem::current_path();
  // Near misses are included on purpose: a bare "-psn_" is dropped, while "-psn" without the
  // underscore and a lone "-" count as file names.
  const std::vector<std::string> arguments{"/app", "-psn_0_12345", "a.png", "--verbose", "-", "b1/b.brv", "-psn_",
                                           "-psn", "/abs/c.png"};
  EXPECT_EQ(launch_files(arguments),
            (std::vector<std::filesystem::path>{here / "a.png", here / "-", here / "b1/b.brv", here / "-psn",
                                                "/abs/c.png"}));
  EXPECT_TRUE(launch_files(std::vector<std::string>{"/app"}).empty());
  EXPECT_TRUE(launch_files({}).empty());
  // Unlike launch_files, this keeps "--verbose" and leaves relative names as they are.
  EXPECT_EQ(skip_psn_arguments(arguments, 2),
            (std::vector<std::string>{"a.png", "--verbose", "-", "b1/b.brv", "-psn", "/abs/c.png"}));
}

TEST(LogSpec, NamesThePartsThatAreNoLevel) {
  EXPECT_TRUE(invalid_log_spec_parts("info").empty());
  EXPECT_TRUE(invalid_log_spec_parts("warn,pen=debug,kyr_doc::blob=trace,").empty());
  EXPECT_TRUE(invalid_log_spec_parts(" debug , pen = trace").empty());
  // Bad parts come back whole and in order: "loud" is no level, "=info" names no target, and
  // "shout" is no level for x.
  EXPECT_EQ(invalid_log_spec_parts("loud,pen=debug,=info,x=shout"),
            (std::vector<std::string>{"loud", "=info", "x=shout"}));
}

TEST(StartupPhases, AreLoggedInOrderWithGrowingTimes) {
  std::vector<std::string> lines;
  kyr_core::set_log_observer([&](kyr_core::LogLevel level, std::string_view target, std::string_view message) {
    if (target == "brelva::startup" && level == kyr_core::LogLevel::Info) lines.emplace_back(message);
  });
  start_instant();
  log_startup_phase("logger up");
  log_startup_phase("args and platform hooks");
  // Removed before the first assertion that can leave the test, since the observer holds a
  // reference to lines.
  kyr_core::set_log_observer({});
  ASSERT_EQ(lines.size(), 2u);
  // Reading stops at the first non-digit, so "+12 ms" gives 12.
  const auto elapsed = [](const std::string& line) { return std::stoull(line.substr(line.find('+') + 1)); };
  EXPECT_TRUE(lines[0].starts_with("startup: logger up +"));
  EXPECT_TRUE(lines[1].starts_with("startup: args and platform hooks +"));
  EXPECT_TRUE(lines[1].ends_with(" ms"));
  // Equal times are allowed, as both phases can fall within the same millisecond.
  EXPECT_LE(elapsed(lines[0]), elapsed(lines[1]));
  EXPECT_EQ(start_instant(), start_instant());
}

}  // namespace
}  // namespace brelva
