#pragma once
// The stop request of the reading under way on this thread. The open puts its
// caller's Progress here for the length of the reading, so that the readers
// far below it (a codec behind the flat dispatch, a layer's picture inside an
// archive) give up between rows or pieces without every call in between
// carrying it. Work a reader spreads over the pool takes reading_stop() on its
// own thread first and hands it to its pieces.

#include <expected>
#include <string_view>

#include "kyr_io/error.hpp"
#include "kyr_io/progress.hpp"

namespace kyr_io {

class ReadingStopScope {
 public:
  // Null leaves the reading unstoppable; the scope before comes back at the end.
  explicit ReadingStopScope(Progress* progress);
  ~ReadingStopScope();
  ReadingStopScope(const ReadingStopScope&) = delete;
  ReadingStopScope& operator=(const ReadingStopScope&) = delete;

 private:
  Progress* before_;
};

// The progress whose stop this thread's reading obeys; null for none.
Progress* reading_stop();
inline bool reading_stopped() {
  const Progress* progress = reading_stop();
  return progress && progress->stopped();
}

// The detail of a codec error for a reading given up on request; no one reads
// it but the log, since whoever asked for the stop no longer waits for the picture.
inline constexpr std::string_view reading_stopped_detail = "its reading was stopped";
// A layered reader's error for the same.
inline std::unexpected<ImageFileError> stopped_reading(std::string_view what) {
  return std::unexpected(ImageFileError::damaged(what, reading_stopped_detail));
}

}  // namespace kyr_io
