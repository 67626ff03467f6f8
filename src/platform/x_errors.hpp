#pragma once
// X protocol errors never end the program. Xlib's own handler exits on any
// error, and one comes whenever another program's window goes away while the
// editor speaks to it: a client that asks for the clipboard and quits before
// the answer, a drag source that disappears mid-drop. The toolkit sets a
// handler of its own around its requests and then puts back Xlib's default
// (null), so ours is kept in force by standing in for null wherever it is
// asked for; a handler set for a while, the toolkit's included, still sees
// the errors of its own requests.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace brelva::platform {

// Puts the program's handler in place; from then on it logs the errors, alike
// ones at most once a second (RepeatLimit), and the program goes on. Called
// once the toolkit has started.
void keep_x_errors_non_fatal();

// How many X errors the handler has met since the program started, logged or not.
unsigned long x_errors_seen();

// Which of a run of alike lines reach the log: the first of each kind, then
// at most one a period, each carrying how many of its kind were held back
// since the last. A program that asks for the clipboard thousands of times
// and quits before each answer makes as many X errors of one kind. Safe to
// call from several threads.
class RepeatLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RepeatLimit(Clock::duration period = std::chrono::seconds(1)) : period_(period) {}
  // When a line of `kind` at `now` is to be logged, how many of its kind were
  // held back since the last one; none when this one is held back too.
  std::optional<std::uint64_t> admit(std::uint64_t kind, Clock::time_point now);
  // The line admitted for `kind` was written at `now`: the period runs from
  // there, so that however long the writing took (a first lookup of the
  // error's texts, a thread kept from the processor), the next line of its
  // kind comes a whole period after it in the log.
  void written(std::uint64_t kind, Clock::time_point now);

 private:
  struct Seen {
    Clock::time_point last_line;
    std::uint64_t held = 0;
  };
  Clock::duration period_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, Seen> kinds_;
};

}  // namespace brelva::platform
