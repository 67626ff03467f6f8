#pragma once
// An OpenGL context for another thread that shares its objects with the
// window's: work a renderer on the processor spends long on (compiling the
// interface's program, making the canvas's tile pages) is done there, off
// the frames.

#include <memory>
#include <span>

namespace brelva::platform {

class SharedContext {
 public:
  // Destroys the context, which must be current on no thread by then.
  virtual ~SharedContext() = default;
  // On the thread that is to use it: makes the context the first time, and
  // makes it current there, without a surface. False where the system cannot
  // or refuses; the refusal is logged and the program goes on. Once released,
  // another thread may make it current in turn.
  virtual bool make_current() = 0;
  // On that thread: the context is current there no more.
  virtual void release() = 0;
};

// On the window's thread, with its context current; null where the window
// system offers no such context.
std::unique_ptr<SharedContext> shared_context_for_current();

namespace detail {
// As above, but the context is asked for with these attributes (pairs
// ending in 0) rather than the window's own, so that a test can ask for a
// context the server refuses.
std::unique_ptr<SharedContext> shared_context_for_current(std::span<const int> context_attributes);
}  // namespace detail

// A context its first user let go of, current on no thread, kept for the
// next: a renderer on the processor spends tens of milliseconds making one
// and some destroying it. On the window's thread.
void keep_spare_shared_context(std::unique_ptr<SharedContext> context);
// On the window's thread, with its context current: the spare context if
// one is kept, else a new one (`shared_context_for_current`).
std::unique_ptr<SharedContext> take_shared_context();

}  // namespace brelva::platform
