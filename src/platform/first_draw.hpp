#pragma once
// The first frame's code compiled before the window exists. A renderer on
// the processor compiles a program's machine code at its first draw in each
// state, which on a first start (its shader cache empty) is a hundred
// milliseconds and more inside the first frame; opening the window is as long
// again, spent loading the driver and asking the X server, while a second
// core waits. So a thread of its own opens a context on a connection of its
// own, in the configuration the window will take, and draws there in the
// state of the first frame's text: the driver keeps the code in its shader
// cache, where the window's first draw then finds it. Once that is done, a
// later start of the same program over the same cache finds the code there
// and starts no such thread: its second screen of the driver, second
// connection and draw only took the processor from the window's start.

#include <thread>

namespace brelva::platform {

class FirstDrawCompile {
 public:
  // Starts the thread; without a display, a GLX or a thread it does nothing.
  FirstDrawCompile();
  ~FirstDrawCompile();
  FirstDrawCompile(const FirstDrawCompile&) = delete;
  FirstDrawCompile& operator=(const FirstDrawCompile&) = delete;

  // Until the thread is done: before the window's first draw, which would
  // otherwise compile the same code beside it.
  void wait();

  // For work beside the start that the first frame needs later than the
  // compile does (the fonts): until the thread has loaded the driver and
  // made its context, or given up, where the driver surely renders on the
  // processor; at once elsewhere, or where no compile was started. Loading
  // the driver is a hundred milliseconds of a processor on the first frame's
  // path; beside other work on two cores it took a third longer.
  static void wait_for_driver();

 private:
  std::thread thread_;
};

namespace detail {
// Whether a start of this very program compiled the first frame's code into
// the driver's shader cache that this start uses (the program's cache
// folder, and the driver's settings for its cache, as they were then).
bool first_draw_code_kept();
// Notes in the program's cache folder that the code was compiled.
void remember_first_draw_code_kept();
}  // namespace detail

}  // namespace brelva::platform
