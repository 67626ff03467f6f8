// What other programs on the desktop do with the clipboard, for the window
// tests and the random-input run:
//
//   clipboard_client ask-and-quit [COUNT]  asks for the clipboard's text COUNT times (1), each time
//                                          quitting before any answer can arrive
//   clipboard_client mute-owner            owns the clipboard and never answers, until ended; prints
//                                          "owning" once it does
//   clipboard_client own-and-drop          owns the clipboard and quits at once
//
// Exits 0, or 1 without an X display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

Window small_window(Display* display) {
  return XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
}

// The request reaches the server before the connection closes, and with it
// the window the answer was to be written to.
void ask_and_quit() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  const Window window = small_window(display);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
                    XInternAtom(display, "CLIPBOARD_CLIENT", False), window, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  if (std::strcmp(mode, "ask-and-quit") == 0) {
    XCloseDisplay(display);
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    for (int i = 0; i < count; ++i) ask_and_quit();
    return 0;
  }
  const Window window = small_window(display);
  XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
  XSync(display, False);
  if (std::strcmp(mode, "own-and-drop") == 0) {
    XCloseDisplay(display);
    return 0;
  }
  if (std::strcmp(mode, "mute-owner") != 0) {
    std::fprintf(stderr, "usage: %s ask-and-quit [COUNT] | mute-owner | own-and-drop\n", argv[0]);
    return 2;
  }
  std::printf("owning\n");
  std::fflush(stdout);
  // Every request is read and left unanswered.
  for (XEvent event;;) XNextEvent(display, &event);
}
