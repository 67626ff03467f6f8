#pragma once
// How far a reader or writer has got. The worker that reads or writes the
// file raises it as it goes; the interface reads it at any time from another
// thread. The steps are whatever the format can count cheaply (bytes of the
// file read, layers done); a reader that cannot count leaves the total at 0.
// The interface may also ask the work to stop: every reader that can take
// long looks at that between its rows, scans, pieces or layers, and gives up
// with what it holds freed.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

namespace kyr_io {

class Progress {
 public:
  // The work to come is `total` steps; none done yet.
  void start(std::uint64_t total) {
    done_.store(0, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
  }
  void advance(std::uint64_t steps = 1) { done_.fetch_add(steps, std::memory_order_relaxed); }
  // At least `done` steps are done; a smaller value (a reader starting over) keeps what was shown.
  void reach(std::uint64_t done) {
    std::uint64_t seen = done_.load(std::memory_order_relaxed);
    while (seen < done && !done_.compare_exchange_weak(seen, done, std::memory_order_relaxed)) {
    }
  }
  // Done over total, at most 1; none while the total is unknown.
  std::optional<float> fraction() const {
    const std::uint64_t total = total_.load(std::memory_order_relaxed);
    if (total == 0) return std::nullopt;
    const std::uint64_t done = std::min(done_.load(std::memory_order_relaxed), total);
    return static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
  }
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace kyr_io
