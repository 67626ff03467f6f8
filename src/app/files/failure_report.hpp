#pragma once
// Files that could not be opened or imported, told together: a launch, a
// drop, a chooser or a later start can hand over thousands of files at once,
// and one alert for each would hold the window for as long as it takes to
// answer them all.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brelva {

enum class FailedAction : std::uint8_t { OpenImage, ImportImage, ReadBrush, ImportBrush };

struct FileFailure {
  FailedAction action = FailedAction::OpenImage;
  // The file's name as the user knows it.
  std::string name;
  // Why, as a sentence of its own.
  std::string reason;
};

struct FailureAlert {
  std::string title;
  std::string text;
};

// The alert's title for one failure: "The image could not be opened.".
const char* failure_title(FailedAction action);

// How many failures an alert lists; the others are in the log only.
inline constexpr std::size_t failures_listed = 5;

// One failure: its action's alert ("The image could not be opened.") with the
// reason as the text. Several: how many failed ("3 images could not be
// opened.", "… files …" when the actions differ) and a line for each of the
// first `failures_listed` (the reason, after the file's name unless it names
// the file), then how many more the log holds. None given: an empty alert.
FailureAlert failure_alert(std::span<const FileFailure> failures);

// Failures waiting to be told. They are told together once the files handed
// over with them are done, or once none has come for `quiet`, and at the
// latest `longest` after the first of them came.
class FailureReports {
 public:
  // A flood of thousands, read at the low priority of the open job on a busy
  // machine, fails for seconds on end: it is still one arrival.
  static constexpr std::chrono::milliseconds quiet{250};
  static constexpr std::chrono::milliseconds longest{3000};

  void add(FileFailure failure, std::chrono::steady_clock::time_point now);
  bool empty() const { return waiting_.empty(); }
  // Whether to tell them now; `files_in_flight` when files handed over with
  // them are still being opened.
  bool due(bool files_in_flight, std::chrono::steady_clock::time_point now) const;
  // How long until they are due without more news; zero when nothing waits.
  std::chrono::steady_clock::duration time_until_due(std::chrono::steady_clock::time_point now) const;
  // The waiting failures, in arrival order; none wait after.
  std::vector<FileFailure> take() { return std::exchange(waiting_, {}); }

 private:
  std::vector<FileFailure> waiting_;
  std::chrono::steady_clock::time_point first_{}, last_{};
};

}  // namespace brelva
