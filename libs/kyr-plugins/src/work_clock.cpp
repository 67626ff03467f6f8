#include "work_clock.hpp"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

namespace kyr_plugins {
namespace {

// How long a thread waiting for the device turn sleeps between looks at what
// would make it give up.
constexpr auto wait_slice = std::chrono::milliseconds(10);

// A thread's processor time in PluginWaits: in those that ended, and where
// the one under way began.
struct Waits {
  std::chrono::nanoseconds ended{0};
  std::optional<std::chrono::nanoseconds> since;
};

// The device turn under way: its holder, and the processor time of each
// thread of its device's driver when it began.
struct Turn {
  pid_t holder = 0;
  std::map<pid_t, std::chrono::nanoseconds> driver_at_start;
};

struct Registry {
  std::mutex lock;
  std::condition_variable idle;
  std::multiset<pid_t> runs;
  std::multiset<pid_t> compiles;
  std::map<pid_t, Waits> waits;
  // Held by the thread whose turn it is; `turn` and `turns_ended` are under `lock`.
  std::timed_mutex turn_lock;
  Turn turn;
  // The driver's processor time in the ended turns of each thread.
  std::map<pid_t, std::chrono::nanoseconds> turns_ended;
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

std::vector<pid_t> started_threads(const std::vector<pid_t>& before, const std::vector<pid_t>& after) {
  std::vector<pid_t> started;
  std::ranges::set_difference(after, before, std::back_inserter(started));
  return started;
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

// Forgets the thread's waits and turns when it ends, before another thread
// can get its id.
struct ForgetThread {
  ~ForgetThread() {
    std::lock_guard guard(registry().lock);
    registry().waits.erase(gettid());
    registry().turns_ended.erase(gettid());
  }
};

void forget_at_thread_end() { thread_local const ForgetThread forget; }

// Processor time of a thread of this process outside its waits; the registry's
// lock is held.
std::optional<std::chrono::nanoseconds> working_time(pid_t thread) {
  const auto t = thread_processor_time(thread);
  const auto waits = registry().waits.find(thread);
  if (!t || waits == registry().waits.end()) return t;
  // A wait under way holds the count where the wait began.
  return waits->second.since.value_or(*t) - waits->second.ended;
}

// What the device's driver threads have used since the turn under way began;
// the registry's lock is held. The device, held by the turn's holder, cannot
// close and end its threads meanwhile.
std::chrono::nanoseconds driver_time_in_turn() {
  std::chrono::nanoseconds sum{0};
  for (const auto& [id, start] : registry().turn.driver_at_start)
    if (const auto t = thread_processor_time(id)) sum += *t - start;
  return sum;
}

// The processor time charged to a thread: its own outside its waits, and the
// driver's in its turns; the registry's lock is held.
std::optional<std::chrono::nanoseconds> charged_time(pid_t thread) {
  auto t = working_time(thread);
  if (!t) return t;
  if (const auto ended = registry().turns_ended.find(thread); ended != registry().turns_ended.end())
    *t += ended->second;
  if (registry().turn.holder == thread) *t += driver_time_in_turn();
  return t;
}

}  // namespace

bool PluginDeviceTurn::try_take(const std::vector<pid_t>& driver_threads) {
  if (!registry().turn_lock.try_lock_for(wait_slice)) return false;
  forget_at_thread_end();
  std::lock_guard guard(registry().lock);
  Turn& turn = registry().turn;
  turn.holder = gettid();
  turn.driver_at_start.clear();
  for (pid_t id : driver_threads)
    if (const auto t = thread_processor_time(id)) turn.driver_at_start[id] = *t;
  return true;
}

PluginDeviceTurn::~PluginDeviceTurn() {
  if (!held_) return;
  {
    std::lock_guard guard(registry().lock);
    Turn& turn = registry().turn;
    registry().turns_ended[turn.holder] += driver_time_in_turn();
    turn = Turn{};
  }
  registry().turn_lock.unlock();
}

PluginWait::PluginWait() : id_(gettid()) {
  forget_at_thread_end();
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

PluginWorkClock::PluginWorkClock() : owner_(gettid()) {
  for (const auto& [id, t] : charged_times()) start_[id] = last_[id] = t;
}

void PluginWorkClock::add_thread(pid_t thread) {
  if (start_.contains(thread)) return;
  std::optional<std::chrono::nanoseconds> t;
  {
    std::lock_guard guard(registry().lock);
    t = charged_time(thread);
  }
  if (!t) return;
  start_[thread] = last_[thread] = *t;
  added_.push_back(thread);
}

std::vector<std::pair<pid_t, std::chrono::nanoseconds>> PluginWorkClock::charged_times() const {
  std::lock_guard guard(registry().lock);
  std::vector<std::pair<pid_t, std::chrono::nanoseconds>> times;
  for (pid_t id : added_)
    if (auto t = charged_time(id)) times.emplace_back(id, *t);
  if (auto t = charged_time(owner_)) times.emplace_back(owner_, *t);
  return times;
}

std::chrono::nanoseconds PluginWorkClock::elapsed() {
  for (const auto& [id, t] : charged_times()) last_[id] = std::max(last_[id], t);
  std::chrono::nanoseconds sum{0};
  for (const auto& [id, t] : last_) {
    const auto start = start_.find(id);
    sum += t - (start == start_.end() ? std::chrono::nanoseconds{0} : start->second);
  }
  return sum;
}

}  // namespace kyr_plugins
