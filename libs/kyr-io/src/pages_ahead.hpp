#pragma once
// The pages of a fresh decode target backed on a second thread while one
// thread decodes into it from the top: the kernel's zeroing of each page then
// runs beside the decoder instead of stopping it at every first touch.

#include <cstddef>
#include <memory>

namespace kyr_io {

class Progress;

class PagesAhead {
 public:
  // Starts backing [memory, memory + bytes) from its start, a step at a
  // time; nothing happens for a buffer small enough to come from malloc.
  // Once `progress` is asked to stop it backs no further page, without
  // waiting for the decoder to see the stop.
  PagesAhead(void* memory, std::size_t bytes, const Progress* progress = nullptr);
  // Stops after the step under way and waits for it.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kyr_io
