#include "app/core/held_starts.hpp"

#include <utility>

namespace brelva {

void HeldStarts::hold_until_presented(bool hold) {
  hold_ = hold;
  if (!hold) release_all();
}

void HeldStarts::start(std::move_only_function<void()> start) {
  if (hold_)
    waiting_.push_back(std::move(start));
  else
    start();
}

void HeldStarts::frame_presented() {
  // A start may ask for another: that one waits for a frame of its own.
  std::vector<std::move_only_function<void()>> due(
      std::make_move_iterator(waiting_.begin()),
      std::make_move_iterator(waiting_.begin() + static_cast<std::ptrdiff_t>(due_)));
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(due_));
  due_ = 0;
  for (std::move_only_function<void()>& start : due) start();
}

void HeldStarts::release_all() {
  while (!waiting_.empty()) {
    due_ = waiting_.size();
    frame_presented();
  }
}

}  // namespace brelva
