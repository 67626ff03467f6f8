/*
 * Answers other programs' requests for a PNG on the X clipboard from one detached thread that
 * waits on its X connection and on a pipe. Calls from other threads become tasks in a queue, and
 * the caller blocks until its task has run; only the ownership check reads an atomic instead. A
 * claim comes before its offer: in between, PNG requests are parked, and the offer answers them or
 * a lost selection refuses them. A PNG above the piece size becomes a transfer, which moves on
 * each time the requestor deletes the property.
 */
#include "platform/image_selection.hpp"

// Before Xlib, whose macros (Always, None…) would rename what it declares.
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace brelva::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Larger answers go in pieces of this size (the incremental transfer), far
// below any server's request limit.
constexpr std::size_t piece_bytes = 256u << 10;
// A requestor that takes no further piece in this time has gone: its transfer is let go.
constexpr auto transfer_patience = std::chrono::seconds(10);

// One incremental transfer, found again by requestor and property together. It shares the PNG, so
// a later claim that resets `png_` leaves the bytes still being sent alive.
struct Transfer {
  Window requestor = 0;
  Atom property = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> png;
  std::size_t sent = 0;
  // When the transfer was announced or last moved on; the patience counts from here, so a slow
  // requestor that keeps taking pieces is kept.
  Clock::time_point last;
};

class SelectionHolder {
 public:
  // None where no X display can be opened.
  static SelectionHolder* instance() {
    // Initialised once, and callers that arrive meanwhile wait for it. A null result stays too: a
    // display that failed to open is not tried again.
    static SelectionHolder* holder = [] {
      Display* display = XOpenDisplay(nullptr);
      if (!display) return static_cast<SelectionHolder*>(nullptr);
      // Kept for the program's life: its thread serves the clipboard until the end.
      return new SelectionHolder(display);
    }();
    return holder;
  }

  bool claim() {
    return run_on_thread<bool>([this] {
      XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
      XSync(display_, False);
      // Setting the owner brings no reply, so the server is asked who owns the selection now.
      owned_ = XGetSelectionOwner(display_, clipboard_) == window_;
      // Without this, requests after the new claim would be answered with the previous picture
      // instead of being held.
      png_.reset();
      held_owned_.store(owned_, std::memory_order_release);
      return owned_;
    });
  }

  void offer(std::shared_ptr<const std::vector<std::uint8_t>> png) {
    run_on_thread<bool>([this, png = std::move(png)]() mutable {
      // Another program may have taken the clipboard since the claim; the PNG is then dropped.
      if (!owned_) return false;
      png_ = std::move(png);
      for (const XSelectionRequestEvent& request : std::exchange(held_, {})) answer(request);
      XFlush(display_);
      return true;
    });
  }

  // Does not wait for the holder's thread, so a loss shows only once that thread has handled the
  // SelectionClear.
  bool held() const { return held_owned_.load(std::memory_order_acquire); }

 private:
  explicit SelectionHolder(Display* display) : display_(display) {
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    png_type_ = XInternAtom(display_, "image/png", False);
    incr_ = XInternAtom(display_, "INCR", False);
    // Never mapped: it exists to own the selection and receive its events.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    std::thread([this] { serve(); }).detach();
  }

  // Runs `work` on the holder's thread, which alone speaks on its connection, and waits for its result.
  template <typename Result, typename Work>
  Result run_on_thread(Work work) {
    // Not to be called from the holder's own thread, which would then wait for itself.
    std::mutex done_mutex;
    std::condition_variable done_signal;
    std::optional<Result> result;
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back([&, work = std::move(work)]() mutable {
        Result value = work();
        std::lock_guard done_lock(done_mutex);
        result = value;
        // Signalled under the lock, so that the waiter cannot return and destroy the condition
        // variable while it is still in use here.
        done_signal.notify_all();
      });
    }
    const char byte = 1;
    if (::write(wake_[1], &byte, 1) != 1) return work();
    std::unique_lock lock(done_mutex);
    done_signal.wait(lock, [&] { return result.has_value(); });
    return *result;
  }

  void serve() {
    const int x_fd = ConnectionNumber(display_);
    for (;;) {
      // Events Xlib has already read into its own queue no longer make the socket readable, so
      // they must be drained before the poll or they would lie there unseen.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      pollfd waits[2] = {{x_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Once a second at most, for the transfers whose requestor went quiet.
      ::poll(waits, wake_[0] >= 0 ? 2 : 1, transfers_.empty() ? -1 : 1000);
      // The bytes only wake the thread and are not counted against tasks: any left over make the
      // next poll return at once.
      if (waits[1].revents & POLLIN) {
        char drained[64];
        [[maybe_unused]] const ssize_t read_bytes = ::read(wake_[0], drained, sizeof drained);
      }
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        // Taken out as a whole, so the tasks run without the lock and other threads can queue more
        // meanwhile.
        tasks.swap(tasks_);
      }
      for (std::function<void()>& task : tasks) task();
      const auto now = Clock::now();
      std::erase_if(transfers_, [&](const Transfer& transfer) {
        if (now - transfer.last < transfer_patience) return false;
        XSelectInput(display_, transfer.requestor, NoEventMask);
        kyr_core::log_info("brelva::platform::clipboard", "a clipboard transfer was let go: its requestor went quiet");
        return true;
      });
      XFlush(display_);
    }
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        // Only a PNG request waits for the PNG. A TARGETS request is answered at once, so a
        // requestor learns of image/png before the picture exists.
        if (!owned_ || event.xselectionrequest.selection != clipboard_)
          refuse(event.xselectionrequest);
        else if (event.xselectionrequest.target == png_type_ && !png_)
          // The PNG is being made: the answer waits for it.
          held_.push_back(event.xselectionrequest);
        else
          answer(event.xselectionrequest);
        break;
      case SelectionClear:
        // Another program copied: those still waiting get no picture, the transfers under way finish.
        owned_ = false;
        held_owned_.store(false, std::memory_order_release);
        for (const XSelectionRequestEvent& request : std::exchange(held_, {})) refuse(request);
        break;
      case PropertyNotify:
        // Writing a piece raises a PropertyNotify as well, with another state; only the deletion
        // asks for more.
        if (event.xproperty.state == PropertyDelete) next_piece(event.xproperty.window, event.xproperty.atom);
        break;
      default:
        break;
    }
    XFlush(display_);
  }

  // Tells the requestor where its answer lies, so the property must be written first; None as the
  // property means a refusal.
  void notify(const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = property;
    reply.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void refuse(const XSelectionRequestEvent& request) { notify(request, None); }

  void answer(const XSelectionRequestEvent& request) {
    // Obsolete requestors name no property: the target stands in for it.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets_) {
      // Xlib takes format 32 data as an array of longs, whatever their width, which is what Atom
      // is; the size below is a long for the same reason.
      const Atom offered[] = {targets_, png_type_};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      notify(request, property);
      return;
    }
    if (request.target != png_type_ || !png_) {
      refuse(request);
      return;
    }
    if (png_->size() <= piece_bytes) {
      XChangeProperty(display_, request.requestor, property, png_type_, 8, PropModeReplace, png_->data(),
                      static_cast<int>(png_->size()));
      notify(request, property);
      return;
    }
    // In pieces: the requestor deletes the property for each next one.
    XSelectInput(display_, request.requestor, PropertyChangeMask);
    const long size = static_cast<long>(png_->size());
    XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back({request.requestor, property, png_, 0, Clock::now()});
    notify(request, property);
  }

  // A PNG of 600000 bytes goes out as 262144, 262144 and 75712 bytes, then an empty piece that
  // tells the requestor it has everything.
  void next_piece(Window requestor, Atom property) {
    const auto found = std::ranges::find_if(transfers_, [&](const Transfer& transfer) {
      return transfer.requestor == requestor && transfer.property == property;
    });
    // Deletions of the window's other properties arrive here too.
    if (found == transfers_.end()) return;
    const std::size_t left = found->png->size() - found->sent;
    const std::size_t piece = std::min(left, piece_bytes);
    // The last piece is an empty one.
    XChangeProperty(display_, requestor, property, png_type_, 8, PropModeReplace, found->png->data() + found->sent,
                    static_cast<int>(piece));
    found->sent += piece;
    found->last = Clock::now();
    if (piece == 0) {
      XSelectInput(display_, requestor, NoEventMask);
      transfers_.erase(found);
    }
  }

  Display* display_;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, png_type_ = 0, incr_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  // The holder's thread's own.
  bool owned_ = false;
  // Null from a claim until its offer, which is what sends PNG requests to `held_`.
  std::shared_ptr<const std::vector<std::uint8_t>> png_;
  std::vector<XSelectionRequestEvent> held_;
  std::vector<Transfer> transfers_;
  // A copy of `owned_` that other threads may read.
  std::atomic<bool> held_owned_{false};
};

}  // namespace

void prepare_clipboard_holder() {
  // Below the interface's priority: the first frame is being made meanwhile.
  std::thread([] {
    // A claim that comes before this is done waits in `instance` for the same holder rather than
    // making a second one.
    kyr_core::lower_this_thread_priority();
    SelectionHolder::instance();
  }).detach();
}

bool claim_clipboard_for_image() {
  SelectionHolder* holder = SelectionHolder::instance();
  // Blocks until the server has confirmed the owner.
  return holder && holder->claim();
}

void offer_claimed_image(std::shared_ptr<const std::vector<std::uint8_t>> png) {
  // With no X display the PNG is simply let go.
  if (SelectionHolder* holder = SelectionHolder::instance()) holder->offer(std::move(png));
}

bool claimed_clipboard_held() {
  SelectionHolder* holder = SelectionHolder::instance();
  return holder && holder->held();
}

}  // namespace brelva::platform
