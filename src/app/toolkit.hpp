#pragma once
// What the application asks of the GUI toolkit. The platform layer
// implements it over the real window; tests pass their own.

#include "app/events.hpp"

namespace brelva {

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Run another frame soon.
  virtual void request_repaint() = 0;
  // Close the window: the event loop ends after this frame.
  virtual void request_close() = 0;
  // Adds an input event to this frame's input, as if the keyboard had produced it.
  virtual void inject_input(const InputEvent& event) = 0;
};

}  // namespace brelva
