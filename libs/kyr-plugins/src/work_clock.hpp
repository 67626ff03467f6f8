#pragma once
// The processor time that plugin work has used: the time on a processor of
// the threads that compile and run plugins outside their waits, and the time
// of the GPU driver's own threads while one of them had its turn on the
// device. A busy machine stretches the wall clock of the same work without
// bound, this only by what sharing a processor costs the work itself, which
// can be as much again.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kyr_plugins {

// The threads in `after` that are not in `before`, both sorted: those that a
// GPU device's opening started (the driver's).
std::vector<pid_t> started_threads(const std::vector<pid_t>& before, const std::vector<pid_t>& after);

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

// The calling thread's turn on the plugin GPU while the object lives: the
// driver's threads work for one thread at a time, so that what the threads
// of the device in use do in a turn is charged to its holder alone and never
// to work beside it (another plugin's validation, a render). A holder takes
// the turn for each dispatch and its wait, and gives it back before it waits
// for anything else.
class PluginDeviceTurn {
 public:
  // Waits for the turn, as a PluginWait, looking at `give_up` every few
  // milliseconds; nothing when it said so first. driver_threads: those of
  // the device the turn's work runs on.
  template <typename GiveUp>
  static std::optional<PluginDeviceTurn> take(const std::vector<pid_t>& driver_threads, GiveUp give_up) {
    const PluginWait waiting;
    while (!try_take(driver_threads))
      if (give_up()) return std::nullopt;
    return PluginDeviceTurn();
  }
  ~PluginDeviceTurn();
  PluginDeviceTurn(PluginDeviceTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  PluginDeviceTurn& operator=(PluginDeviceTurn&&) = delete;

 private:
  PluginDeviceTurn() = default;
  // Takes the turn if it comes within a few milliseconds.
  static bool try_take(const std::vector<pid_t>& driver_threads);

  bool held_ = true;
};

// Blocks until no PluginWorkThread of a run lives.
void wait_for_plugin_runs();
// Blocks until no PluginWorkThread lives.
void wait_for_plugin_work();
// Whether a shader compile's thread still runs.
bool plugin_compiles_running();

// The processor time a thread of this process has used; nothing once it ended.
std::optional<std::chrono::nanoseconds> thread_processor_time(pid_t thread);

// The processor time charged to the thread that made the clock, and to the
// threads added to it, since the clock was made (or they were added): each
// one's own outside its PluginWaits, and the driver's threads' in its device
// turns. Work of other threads, driver threads outside these turns included,
// is not counted, so the same work costs the same beside other plugin work as
// alone. A thread that ends keeps what it had used when last read.
class PluginWorkClock {
 public:
  PluginWorkClock();
  // Counts thread too, from now on.
  void add_thread(pid_t thread);
  std::chrono::nanoseconds elapsed();

 private:
  // Each counted thread that still runs, with the processor time charged to it.
  std::vector<std::pair<pid_t, std::chrono::nanoseconds>> charged_times() const;

  pid_t owner_;
  std::vector<pid_t> added_;
  std::map<pid_t, std::chrono::nanoseconds> start_;
  std::map<pid_t, std::chrono::nanoseconds> last_;
};

}  // namespace kyr_plugins
