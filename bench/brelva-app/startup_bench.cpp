// Start-up of the real program, read from its own phase log: the time to the
// first frame with no document and with a 4096 × 4096 PNG as launch argument.
// Needs a display; run it under xvfb-run.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kyr_io/save.hpp"

// POSIX leaves this declaration to the program. It is handed to the spawned process, which is how
// the variables set in run_once reach it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A photo-like picture: smooth gradients with some noise, so the PNG is not trivially small.
const fs::path& large_png() {
  // Written once per process, at the first call, and kept on disk under a fixed name; a later
  // process writes it again.
  static const fs::path path = [] {
    const fs::path target = fs::temp_directory_path() / "brelva_startup_bench_4096.png";
    constexpr std::uint32_t size = 4096;
    kyr_core::Surface pixels(size, size);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < size; ++y) {
      auto row = pixels.row_mut(y);
      for (std::uint32_t x = 0; x < size; ++x) {
        // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so every run gets the same
        // picture.
        noise = noise * 1664525u + 1013904223u;
        // The top four bits give 0 to 15. At the right edge x / 16 is 255, so a jitter of 15 makes
        // 270, which the cast wraps to 14.
        const auto jitter = static_cast<std::uint8_t>(noise >> 28);
        row[x] = {static_cast<std::uint8_t>(x / 16 + jitter), static_cast<std::uint8_t>(y / 16 + jitter),
                  static_cast<std::uint8_t>((x + y) / 32), 255};
      }
    }
    kyr_doc::Document document(size, size);
    document.layers[0].replace_pixels(std::move(pixels));
    if (!kyr_io::save_image_file(document, target, kyr_io::ImageFormat::Png,
                                 kyr_io::default_save_options(kyr_io::ImageFormat::Png)))
      std::abort();
    return target;
  }();
  return path;
}

// The two times come from different clocks: the first is the number the program logs itself, the
// second is measured here from just before the spawn and stays empty until the opening is logged.
struct Run {
  double first_frame_ms = 0;
  std::optional<double> opened_wall_ms;
};

// The milliseconds of "startup: {phase} +N ms" in the line, if it is that phase's line.
std::optional<double> phase_ms(const std::string& line, const std::string& phase) {
  const std::string key = "startup: " + phase + " +";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  // Parsing stops at the first character that is not part of the number, so "+182 ms" gives 182.
  // Text without a number there would throw.
  return std::stod(line.substr(at + key.size()));
}

// Starts the program with its stderr on a pipe, reads the log until the awaited lines have come,
// then ends the process and reaps it. Empty when the pipe or the spawn fails, or when the log ends
// before a first frame.
std::optional<Run> run_once(const std::vector<std::string>& arguments, bool wait_for_open) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv{const_cast<char*>(BRELVA_PROGRAM)};
  // Only pointers are stored, so the argument strings must outlive the spawn call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Set in this process, before the spawn, so that the child inherits them.
  setenv("SPDLOG_LEVEL", "info", 1);
  setenv("BRELVA_LOG_STYLE", "never", 1);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, BRELVA_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or reading would never meet the end of the log
  // after the child exits.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  FILE* log = fdopen(pipe_fds[0], "r");
  Run run;
  bool first_frame = false;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, log)) {
    const std::string line(buffer);
    if (auto ms = phase_ms(line, "first frame drawn")) {
      run.first_frame_ms = *ms;
      first_frame = true;
    }
    if (line.find("] opened ") != std::string::npos)
      run.opened_wall_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // The two lines may come in either order; without a document the first frame is enough.
    if (first_frame && (!wait_for_open || run.opened_wall_ms)) break;
  }
  // Also reached when the log has ended. The child is not yet reaped, so its pid cannot have been
  // reused, and waiting for it keeps one run from overlapping the next.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(log);
  if (!first_frame) return std::nullopt;
  return run;
}

void measure(benchmark::State& state, const std::vector<std::string>& arguments) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  double opened_total = 0;
  for (auto _ : state) {
    const std::optional<Run> run = run_once(arguments, !arguments.empty());
    if (!run) {
      state.SkipWithError("the program did not draw a frame");
      return;
    }
    // Manual time is given in seconds: a first frame at 250 ms is reported as 0.25.
    state.SetIterationTime(run->first_frame_ms / 1000.0);
    opened_total += run->opened_wall_ms.value_or(0);
  }
  // The counter receives the sum, and the flag divides it by the iterations.
  if (!arguments.empty())
    state.counters["opened_ms"] = benchmark::Counter(opened_total, benchmark::Counter::kAvgIterations);
}

void BM_startup_to_first_frame_empty(benchmark::State& state) { measure(state, {}); }
// The picture is made while the argument is evaluated, before any iteration starts.
void BM_startup_to_first_frame_4096_png(benchmark::State& state) { measure(state, {large_png().string()}); }

BENCHMARK(BM_startup_to_first_frame_empty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_startup_to_first_frame_4096_png)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
