#pragma once
// Starts of whole-image work that wait for the window to show the frame
// after them. The frame in which a sheet goes draws the whole window again,
// its dimmed backdrop gone; a renderer that draws on the processor
// rasterizes it on the same cores as the job's loops, and the two together
// stretch that frame several times over. Held, the job begins once the frame
// laid out after the start was asked for is on screen: a start asked for by
// a frame's logic (a key's undo) goes once that frame is out, one asked for
// while the frame was laid out (a sheet's OK) goes after the next frame.
// Only a window that presents frames holds starts; elsewhere (tests driving
// the logic alone, a program without a window) a start goes at once.

#include <cstddef>
#include <functional>
#include <vector>

namespace brelva {

class HeldStarts {
 public:
  // Set by the window's frame loop; off, `start` runs what it is given at once.
  void hold_until_presented(bool hold);
  // Runs `start` now, or once the frame laid out after this call is presented.
  void start(std::move_only_function<void()> start);
  // The frame's layout begins: what was asked for before it goes once this
  // frame is presented.
  void layout_begins() { due_ = waiting_.size(); }
  // The frame laid out last is on screen (or was found to show nothing new):
  // the starts due go, in the order they were asked for.
  void frame_presented();
  // Every start still held goes now.
  void release_all();
  std::size_t held() const { return waiting_.size(); }

 private:
  bool hold_ = false;
  std::vector<std::move_only_function<void()>> waiting_;
  // The first `due_` of `waiting_` go at the next present.
  std::size_t due_ = 0;
};

}  // namespace brelva
