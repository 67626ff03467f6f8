// Drops files on a window the way a file manager does, over the X drag and
// drop protocol (XDND): enter, one position, drop, then the file list handed
// over as text/uri-list when the window asks for it.
//
//   xdnd_drop [--quit-after position|drop] WINDOW X Y FILE...
//
// X and Y are in the window's own coordinates. The pointer is not moved: a
// real drag leaves it where the files are let go, so the caller puts it there.
// Exits 0 once the window says it has taken the files, 1 otherwise. With
// --quit-after it quits as a drag source that crashes does, right after
// sending that message, and exits 0.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Atoms {
  Atom aware, selection, enter, position, status, drop, finished, action_copy, uri_list;
};

void send_to(Display* display, Window target, Atom type, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// "file://" and the absolute path, its bytes outside the unreserved set escaped.
std::string file_uri(const char* name) {
  const std::string path = std::filesystem::absolute(name).lexically_normal().string();
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

// The next event within the seconds left, or false.
bool next_event(Display* display, XEvent& event, std::chrono::steady_clock::time_point deadline) {
  while (!XPending(display)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
  XNextEvent(display, &event);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string quit_after;
  if (argc > 2 && std::string(argv[1]) == "--quit-after") {
    quit_after = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 5 || (!quit_after.empty() && quit_after != "position" && quit_after != "drop")) {
    std::fprintf(stderr, "usage: %s [--quit-after position|drop] WINDOW X Y FILE...\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  std::string uris;
  for (int i = 4; i < argc; ++i) uris += file_uri(argv[i]) + "\r\n";

  const Atoms atoms{XInternAtom(display, "XdndAware", False),    XInternAtom(display, "XdndSelection", False),
                    XInternAtom(display, "XdndEnter", False),    XInternAtom(display, "XdndPosition", False),
                    XInternAtom(display, "XdndStatus", False),   XInternAtom(display, "XdndDrop", False),
                    XInternAtom(display, "XdndFinished", False), XInternAtom(display, "XdndActionCopy", False),
                    XInternAtom(display, "text/uri-list", False)};

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, target, atoms.aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (!data || count == 0) {
    std::fprintf(stderr, "the window takes no drops\n");
    return 1;
  }
  const long version = std::min<long>(static_cast<long>(*reinterpret_cast<Atom*>(data)), 5);
  XFree(data);

  const Window root = DefaultRootWindow(display);
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
  int root_x = 0, root_y = 0;
  Window child = None;
  XTranslateCoordinates(display, target, root, x, y, &root_x, &root_y, &child);

  const long src = static_cast<long>(source);
  send_to(display, target, atoms.enter, {src, version << 24, static_cast<long>(atoms.uri_list), 0, 0});
  send_to(display, target, atoms.position,
          {src, 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime, static_cast<long>(atoms.action_copy)});
  // Gone before the window's answer can reach the source.
  const auto quit_now = [&] {
    XCloseDisplay(display);
    return 0;
  };
  if (quit_after == "position") return quit_now();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool dropped = false;
  XEvent event;
  while (next_event(display, event, deadline)) {
    if (event.type == ClientMessage && event.xclient.message_type == atoms.status && !dropped) {
      if (!(event.xclient.data.l[1] & 1)) {
        std::fprintf(stderr, "the window refused the drop\n");
        return 1;
      }
      send_to(display, target, atoms.drop, {src, 0, CurrentTime, 0, 0});
      dropped = true;
      if (quit_after == "drop") return quit_now();
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = None;
      if (request.target == atoms.uri_list) {
        XChangeProperty(display, request.requestor, request.property, atoms.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
      XCloseDisplay(display);
      return 0;
    }
  }
  std::fprintf(stderr, dropped ? "the window never finished the drop\n" : "the window never answered the drag\n");
  return 1;
}
