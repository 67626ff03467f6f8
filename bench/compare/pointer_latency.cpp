// Times, in an X server, each pointer move to the first change of the screen
// under a probe point: the pointer is warped (the moves of a held button, as
// a hand makes them) along a row, and the root window's pixels are read until
// the probe's colour changes. Between moves it waits long enough for the
// program under test to fall idle, so each move meets it asleep, as a pen's
// does at the start of a stroke and whenever the hand pauses.
//
//   pointer_latency X Y STEP MOVES [newest|previous]
//
// moves from (X, Y) by STEP pixels to the right MOVES times. The probe is the
// point the move reaches (newest) or the one before it (previous: the paint a
// program that draws a stroke one point behind brings with the move). Prints
// each time in milliseconds, then "p50 P90 … timeouts N" on the last line.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

unsigned long pixel_at(Display* display, Window root, int x, int y) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// The channels' summed difference: a mark, not a shade the compositor rounds.
int difference(unsigned long a, unsigned long b) {
  int sum = 0;
  for (int shift = 0; shift < 24; shift += 8)
    sum += std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff));
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pointer_latency X Y STEP MOVES [newest|previous]\n");
    return 2;
  }
  const int x0 = std::atoi(argv[1]), y = std::atoi(argv[2]), step = std::atoi(argv[3]), moves = std::atoi(argv[4]);
  const bool previous = argc > 5 && std::strcmp(argv[5], "previous") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> idle_ms(40, 70);
  std::vector<double> times;
  int timeouts = 0;
  for (int k = 1; k <= moves; ++k) {
    const int x = x0 + k * step;
    const int probe_x = previous ? x - step : x;
    if (previous && k == 1) {
      XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms(random)));
      continue;
    }
    const unsigned long before = pixel_at(display, root, probe_x, y);
    const Clock::time_point sent = Clock::now();
    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    XFlush(display);
    bool seen = false;
    while (Clock::now() - sent < std::chrono::milliseconds(300)) {
      if (difference(pixel_at(display, root, probe_x, y), before) > 120) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (seen) {
      times.push_back(ms);
      std::printf("%.2f\n", ms);
    } else {
      ++timeouts;
      std::printf("timeout\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms(random)));
  }
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times.empty() ? 0.0 : times[std::min(times.size() - 1, static_cast<std::size_t>(q * (times.size() - 1) + 0.5))];
  };
  std::printf("p50 %.2f p90 %.2f n %zu timeouts %d\n", at(0.5), at(0.9), times.size(), timeouts);
  XCloseDisplay(display);
  return 0;
}
