#include "work_clock.hpp"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace kyr_plugins {
namespace {

// A thread's processor time in PluginWaits: in those that ended, and where
// the one under way began.
struct Waits {
  std::chrono::nanoseconds ended{0};
  std::optional<std::chrono::nanoseconds> since;
};

struct Registry {
  std::mutex lock;
  std::condition_variable idle;
  std::set<pid_t> driver;
  std::multiset<pid_t> runs;
  std::multiset<pid_t> compiles;
  std::map<pid_t, Waits> waits;
};

Registry& registry() {
  // Never destroyed: compile threads may still leave it while the process ends.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::vector<pid_t> process_threads() {
  std::vector<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    pid_t id = 0;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (auto [ptr, ec] = std::from_chars(entry->d_name, end, id); ec == std::errc() && ptr == end) ids.push_back(id);
  }
  closedir(dir);
  std::ranges::sort(ids);
  return ids;
}

void add_plugin_driver_threads(const std::vector<pid_t>& before, const std::vector<pid_t>& after) {
  std::lock_guard guard(registry().lock);
  for (pid_t id : after)
    if (!std::ranges::binary_search(before, id)) registry().driver.insert(id);
}

namespace {

std::multiset<pid_t>& threads_of(PluginWorkThread::Kind kind) {
  return kind == PluginWorkThread::Kind::Run ? registry().runs : registry().compiles;
}

}  // namespace

PluginWorkThread::PluginWorkThread(Kind kind) : id_(gettid()), kind_(kind) {
  std::lock_guard guard(registry().lock);
  threads_of(kind_).insert(id_);
}

PluginWorkThread::~PluginWorkThread() {
  std::lock_guard guard(registry().lock);
  std::multiset<pid_t>& threads = threads_of(kind_);
  threads.erase(threads.find(id_));
  registry().idle.notify_all();
}

namespace {

// Forgets the thread's waits when it ends, before another thread can get its id.
struct ForgetWaits {
  ~ForgetWaits() {
    std::lock_guard guard(registry().lock);
    registry().waits.erase(gettid());
  }
};

// Processor time of a thread of this process outside its waits; the registry's
// lock is held.
std::optional<std::chrono::nanoseconds> working_time(pid_t thread) {
  const auto t = thread_processor_time(thread);
  const auto waits = registry().waits.find(thread);
  if (!t || waits == registry().waits.end()) return t;
  // A wait under way holds the count where the wait began.
  return waits->second.since.value_or(*t) - waits->second.ended;
}

}  // namespace

PluginWait::PluginWait() : id_(gettid()) {
  thread_local const ForgetWaits forget;
  const auto now = thread_processor_time(id_);
  std::lock_guard guard(registry().lock);
  registry().waits[id_].since = now;
}

PluginWait::~PluginWait() {
  const auto now = thread_processor_time(id_);
  std::lock_guard guard(registry().lock);
  Waits& waits = registry().waits[id_];
  if (waits.since && now) waits.ended += *now - *waits.since;
  waits.since.reset();
}

void wait_for_plugin_runs() {
  std::unique_lock lock(registry().lock);
  registry().idle.wait(lock, [] { return registry().runs.empty(); });
}

void wait_for_plugin_work() {
  std::unique_lock lock(registry().lock);
  registry().idle.wait(lock, [] { return registry().runs.empty() && registry().compiles.empty(); });
}

bool plugin_compiles_running() {
  std::lock_guard guard(registry().lock);
  return !registry().compiles.empty();
}

std::optional<std::chrono::nanoseconds> thread_processor_time(pid_t thread) {
  // The kernel's clock of one thread, as pthread_getcpuclockid makes it from
  // the thread's id; it answers only for threads of this process.
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | 6u);
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return std::nullopt;
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

PluginWorkClock::PluginWorkClock(Counts counts) : counts_(counts), owner_(gettid()) {
  for (const auto& [id, t] : working_times()) start_[id] = last_[id] = t;
}

void PluginWorkClock::add_thread(pid_t thread) {
  if (start_.contains(thread)) return;
  std::optional<std::chrono::nanoseconds> t;
  {
    std::lock_guard guard(registry().lock);
    t = working_time(thread);
  }
  if (!t) return;
  start_[thread] = last_[thread] = *t;
  added_.push_back(thread);
}

std::vector<std::pair<pid_t, std::chrono::nanoseconds>> PluginWorkClock::working_times() const {
  std::lock_guard guard(registry().lock);
  std::vector<pid_t> ids(registry().driver.begin(), registry().driver.end());
  if (counts_ == Counts::AllPluginWork) {
    ids.insert(ids.end(), registry().runs.begin(), registry().runs.end());
    ids.insert(ids.end(), registry().compiles.begin(), registry().compiles.end());
  }
  ids.insert(ids.end(), added_.begin(), added_.end());
  ids.push_back(owner_);
  std::vector<std::pair<pid_t, std::chrono::nanoseconds>> times;
  for (pid_t id : ids)
    if (auto t = working_time(id)) times.emplace_back(id, *t);
  return times;
}

std::chrono::nanoseconds PluginWorkClock::elapsed() {
  for (const auto& [id, t] : working_times()) last_[id] = std::max(last_[id], t);
  std::chrono::nanoseconds sum{0};
  for (const auto& [id, t] : last_) {
    const auto start = start_.find(id);
    sum += t - (start == start_.end() ? std::chrono::nanoseconds{0} : start->second);
  }
  return sum;
}

}  // namespace kyr_plugins
