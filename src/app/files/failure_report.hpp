#pragma once
// Files that could not be opened or imported, told together: a launch, a
// drop, a chooser or a later start can hand over thousands of files at once,
// and one alert for each would hold the window for as long as it takes to
// answer them all.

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

// Failures waiting to be told. They are told together once no file handed
// over with them is still being opened, however long each one takes: a
// file's refusal may take seconds on a busy machine, and a batch that comes
// apart into an alert for each file holds the window as long as a flood.
class FailureReports {
 public:
  void add(FileFailure failure) { waiting_.push_back(std::move(failure)); }
  bool empty() const { return waiting_.empty(); }
  std::size_t size() const { return waiting_.size(); }
  // Whether to tell them now; `files_in_flight` when files handed over with
  // them are still being opened.
  bool due(bool files_in_flight) const { return !waiting_.empty() && !files_in_flight; }
  // The waiting failures, in arrival order; none wait after.
  std::vector<FileFailure> take() { return std::exchange(waiting_, {}); }

 private:
  std::vector<FileFailure> waiting_;
};

}  // namespace brelva
