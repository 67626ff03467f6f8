#pragma once
// Other programs, started with an argument vector and never through a shell,
// so no text of ours can change what runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelva::platform {

struct ProgramResult {
  // The exit status, or 128 + the signal that ended the program.
  int status = 0;
  std::string output;
};

struct ProgramOptions {
  // Fed to the program's standard input, which is then closed.
  std::span<const std::uint8_t> input;
  // Without capture the output goes nowhere, so a child left running in the
  // background holds no pipe of ours.
  bool capture_output = true;
  // The program is stopped when it runs longer or writes more; the run then fails.
  std::optional<std::chrono::milliseconds> timeout;
  std::size_t max_output = std::numeric_limits<std::size_t>::max();
  // The program is killed when this one ends, however it ends: a dialog
  // whose editor was killed while it showed would otherwise stay, with
  // buttons that can do nothing. (The system ties it to the calling thread,
  // which run_program keeps waiting until the program ends.)
  bool ends_with_this_program = false;
};

// The error of a run stopped at its timeout.
inline constexpr std::string_view program_timed_out = "it did not finish in time";

// Runs the program (found on PATH when the first argument has no slash) to
// its end, with its standard error discarded. The error says why it could
// not be started or was stopped.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& arguments,
                                                      const ProgramOptions& options = {});

// The full path of a program on PATH, or empty.
std::string find_program(const std::string& name);

}  // namespace brelva::platform
