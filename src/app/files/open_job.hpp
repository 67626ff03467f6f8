#pragma once
// Opening a batch of files on a worker thread of its own. The worker sends
// one message per file as each is done and stops once nobody receives.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/events.hpp"
#include "app/core/file_stamp.hpp"
#include "app/files/failure_report.hpp"
#include "kyr_brush/brush_import.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_io/open.hpp"

namespace brelva {

// One file of a batch: the opening tab it goes to, the progress its reader
// raises and the flag that tells the worker the tab has closed.
struct OpenRequest {
  std::uint64_t tab_id = 0;
  std::filesystem::path path;
  std::shared_ptr<kyr_io::Progress> progress;
  std::shared_ptr<const std::atomic<bool>> dropped;
};

struct OpenMessage {
  std::uint64_t tab_id = 0;
  std::filesystem::path path;
  std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> result;
  // The file as it stood before the reading: a change made while it was read
  // then shows at the next save too.
  std::optional<DiskStamp> stamp;
};

// More image files than this handed over at once (dropped, handed to the
// program, chosen) are more than a person means to open: the user is asked
// first, and they open as a series.
inline constexpr std::size_t open_question_count = 50;
// How many files of a series read at a time, each in its opening tab.
inline constexpr std::size_t open_series_chunk = 4;

// A long series of files opening a few at a time, in order: one progress
// counts them, and the rest can be stopped.
struct OpenSeries {
  std::deque<std::filesystem::path> waiting;
  std::size_t total = 0;
  // The opening tabs of the series that are reading.
  std::vector<std::uint64_t> reading;
  // The series' first file has its tab shown; the later ones open beside it.
  bool first_placed = false;

  std::size_t done() const { return total - waiting.size() - reading.size(); }
};

// Reads one file on the open job's thread, raising the progress as it goes.
using OpenReader = std::function<std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError>(
    const std::filesystem::path&, kyr_io::Progress*)>;
// `kyr_io::open_image_file`.
std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> read_image_file(const std::filesystem::path& path,
                                                                           kyr_io::Progress* progress);

// Starts a detached worker that opens the files in order with `read` and
// sends each file's message; after each it asks for a repaint through the
// link. A file whose tab closed before the worker came to it is skipped
// without a message. Before each file, what killed saves left in its folder
// goes (`kyr_io::remove_leftover_temporaries`, the rule every save follows too).
void open_job(std::vector<OpenRequest> requests, kyr_core::Sender<OpenMessage> sender, std::shared_ptr<UiLink> link,
              OpenReader read = read_image_file);

// A brush file's presets with the file's name as the user knows it, or why it gave none.
struct BrushFileBrushes {
  std::string file_name;
  kyr_brush::ImportedBrushes imported;
};
using BrushFileRead = std::expected<BrushFileBrushes, FileFailure>;

// What the job adding dropped files as layers could not add: the files it
// could not read, and how many it left unread because the document was full.
struct LayerImportReport {
  std::vector<FileFailure> failures;
  std::size_t not_added = 0;
};

// Reads a brush file (see kyr_brush::is_brush_file), at most as much as its
// kind can use, and imports its presets; a file without any is a failure.
BrushFileRead read_brush_file(const std::filesystem::path& path);

// Starts a detached worker that reads the brush file and sends what it gave,
// then asks for a repaint through the link.
void brush_file_job(std::filesystem::path path, kyr_core::Sender<BrushFileRead> sender, std::shared_ptr<UiLink> link);

}  // namespace brelva
