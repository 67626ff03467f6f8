#pragma once
// For the tests of what runs below the interface: the calling thread's
// niceness, and background jobs lowered for a scope's life.

#include <sys/resource.h>
#include <unistd.h>

#include "kyr_core/parallel.hpp"

namespace brelva::testing {

inline int thread_niceness() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Background jobs take `steps` below the caller's niceness until it goes.
struct LoweredJobs {
  explicit LoweredJobs(int steps) { kyr_core::set_background_niceness(steps); }
  ~LoweredJobs() { kyr_core::set_background_niceness(0); }
  LoweredJobs(const LoweredJobs&) = delete;
  LoweredJobs& operator=(const LoweredJobs&) = delete;
};

}  // namespace brelva::testing
