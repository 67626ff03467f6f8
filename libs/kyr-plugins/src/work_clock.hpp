#pragma once
// The processor time that plugin work has used: the time on a processor of
// the threads that compile and run plugins (the GPU driver's own threads and
// the runtime's compile threads) and of the thread that runs them, outside its
// waits. A busy machine stretches the wall clock of the same work without
// bound, this only by what sharing a processor costs the work itself, which
// can be as much again.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kyr_plugins {

// Records the threads that a GPU device's opening started (the driver's),
// from the thread lists taken before and after it.
void add_plugin_driver_threads(const std::vector<pid_t>& before, const std::vector<pid_t>& after);

// The process's threads now, by id.
std::vector<pid_t> process_threads();

// The calling thread counted as plugin work while the object lives: a run,
// which wait_for_plugin_runs waits for, or a shader compile, which nothing can
// interrupt and which the end of the process therefore leaves running.
class PluginWorkThread {
 public:
  enum class Kind { Run, Compile };
  explicit PluginWorkThread(Kind kind);
  ~PluginWorkThread();
  PluginWorkThread(const PluginWorkThread&) = delete;
  PluginWorkThread& operator=(const PluginWorkThread&) = delete;

 private:
  pid_t id_;
  Kind kind_;
};

// The calling thread only waits for plugin work while the object lives (for
// a compile, a dispatch or a free run slot), waking every few milliseconds to
// look at its cancel flag and the budget. What those wake-ups use grows with
// the wall clock that a busy machine stretches, so no clock counts it.
class PluginWait {
 public:
  PluginWait();
  ~PluginWait();
  PluginWait(const PluginWait&) = delete;
  PluginWait& operator=(const PluginWait&) = delete;

 private:
  pid_t id_;
};

// Blocks until no PluginWorkThread of a run lives.
void wait_for_plugin_runs();
// Blocks until no PluginWorkThread lives.
void wait_for_plugin_work();
// Whether a shader compile's thread still runs.
bool plugin_compiles_running();

// The processor time a thread of this process has used; nothing once it ended.
std::optional<std::chrono::nanoseconds> thread_processor_time(pid_t thread);

// Processor time used by plugin work (or only by the driver's threads) and by
// the thread that made the clock, since the clock was made, less what any of
// them spent in a PluginWait. Threads that start later count from their start;
// a thread that ends keeps what it had used when last read.
class PluginWorkClock {
 public:
  enum class Counts { AllPluginWork, DriverThreads };
  explicit PluginWorkClock(Counts counts = Counts::AllPluginWork);
  // Counts thread too, from now on.
  void add_thread(pid_t thread);
  std::chrono::nanoseconds elapsed();

 private:
  // Each counted thread that still runs, with its processor time outside waits.
  std::vector<std::pair<pid_t, std::chrono::nanoseconds>> working_times() const;

  Counts counts_;
  pid_t owner_;
  std::vector<pid_t> added_;
  std::map<pid_t, std::chrono::nanoseconds> start_;
  std::map<pid_t, std::chrono::nanoseconds> last_;
};

}  // namespace kyr_plugins
