/*
 * Words a worker's exception as a message and asks for a repaint through a link that may be null
 * or hold no repaint function.
 */
#include "app/jobs.hpp"

#include <fmt/format.h>

namespace brelva {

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
