#pragma once
// The processor time that plugin work has used: the time on a processor of
// the threads that compile and run plugins (the GPU driver's own threads and
// the runtime's compile threads) and of the thread that waits for them. A
// busy machine stretches the wall clock of the same work, not this.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace kyr_plugins {

// Records the threads that a GPU device's opening started (the driver's),
// from the thread lists taken before and after it.
void add_plugin_driver_threads(const std::vector<pid_t>& before, const std::vector<pid_t>& after);

// The process's threads now, by id.
std::vector<pid_t> process_threads();

// The calling thread counted as plugin work while the object lives: a run or a
// shader compile, which wait_for_plugin_work waits for.
class PluginWorkThread {
 public:
  PluginWorkThread();
  ~PluginWorkThread();
  PluginWorkThread(const PluginWorkThread&) = delete;
  PluginWorkThread& operator=(const PluginWorkThread&) = delete;

 private:
  pid_t id_;
};

// Blocks until no PluginWorkThread lives.
void wait_for_plugin_work();

// The processor time a thread of this process has used; nothing once it ended.
std::optional<std::chrono::nanoseconds> thread_processor_time(pid_t thread);

// Processor time used by plugin work and by the thread that made the clock,
// since the clock was made. Threads that start later count from their start;
// a thread that ends keeps what it had used when last read.
class PluginWorkClock {
 public:
  PluginWorkClock();
  std::chrono::nanoseconds elapsed();

 private:
  std::vector<pid_t> threads() const;

  pid_t owner_;
  std::map<pid_t, std::chrono::nanoseconds> start_;
  std::map<pid_t, std::chrono::nanoseconds> last_;
};

}  // namespace kyr_plugins
