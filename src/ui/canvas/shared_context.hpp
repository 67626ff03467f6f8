#pragma once
// An OpenGL context for another thread that shares its textures with the
// window's: the canvas makes its tile pages there, off the frames.

#include <memory>

namespace brelva::ui::canvas {

class SharedContext {
 public:
  virtual ~SharedContext() = default;
  // On the thread that is to use it: makes the context and makes it current
  // there, without a surface. False where the system cannot.
  virtual bool make_current() = 0;
};

// On the window's thread, with its context current; null where the window
// system offers no such context.
std::unique_ptr<SharedContext> shared_context_for_current();

}  // namespace brelva::ui::canvas
