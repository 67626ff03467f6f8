/*
 * Keeps the count of live detached workers, which lets the program wait for them before it ends,
 * and supplies a job's failure text and repaint request. start_worker raises the count before it
 * makes the thread and lowers it once the body is destroyed, or at once if no thread could be
 * made.
 */
#include "app/core/jobs.hpp"

#include <fmt/format.h>

#include <atomic>

namespace brelva {

namespace {

// Constant-initialised and trivially destructible: workers may still count
// down while the program's other globals are being destroyed.
constinit std::atomic<int> live_workers{0};

}  // namespace

void worker_started() { live_workers.fetch_add(1, std::memory_order_relaxed); }

void worker_ended() { live_workers.fetch_sub(1, std::memory_order_release); }

bool wait_for_workers(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The acquire load pairs with the release in worker_ended: whoever reads 0 also sees what the
  // workers wrote before they ended.
  while (live_workers.load(std::memory_order_acquire) > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string worker_failure_text(std::exception_ptr error) {
  if (!error) return "the background task ended without a result";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("the background task stopped: {}", e.what());
  } catch (...) {
    return "the background task stopped: unknown error";
  }
}

void request_repaint(const std::shared_ptr<UiLink>& link) {
  if (!link) return;
  if (RepaintFunction repaint = link->repaint()) repaint();
}

}  // namespace brelva
