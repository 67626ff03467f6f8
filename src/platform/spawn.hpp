#pragma once
// Other programs, started with an argument vector and never through a shell,
// so no text of ours can change what runs.

#include <expected>
#include <string>
#include <vector>

namespace brelva::platform {

struct ProgramResult {
  // The exit status, or 128 + the signal that ended the program.
  int status = 0;
  std::string output;
};

// Runs the program (found on PATH when the first argument has no slash) to
// its end, with its standard output read into the result and its standard
// error discarded. The error is the reason it could not be started.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& arguments);

// The full path of a program on PATH, or empty.
std::string find_program(const std::string& name);

}  // namespace brelva::platform
