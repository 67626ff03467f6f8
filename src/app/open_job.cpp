#include "app/open_job.hpp"

#include <fmt/format.h>

#include "app/jobs.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_io/atomic_file.hpp"

namespace brelva {

namespace {

// A reader that throws reports like one that fails, so the file's message still comes.
std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> open_reporting(const OpenReader& read,
                                                                           const OpenRequest& request) {
  try {
    return read(request.path, request.progress.get());
  } catch (...) {
    return std::unexpected(kyr_io::ImageFileError::io(
        request.path, kyr_io::IoError::other(worker_failure_text(std::current_exception()))));
  }
}

}  // namespace

std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> read_image_file(const std::filesystem::path& path,
                                                                           kyr_io::Progress* progress) {
  return kyr_io::open_image_file(path, progress);
}

void open_job(std::vector<OpenRequest> requests, kyr_core::Sender<OpenMessage> sender, std::shared_ptr<UiLink> link,
              OpenReader read) {
  start_worker([requests = std::move(requests), sender = std::move(sender), link = std::move(link),
                read = std::move(read)] {
    // A large picture's reading keeps every core busy (the inflating, the
    // rows' finishing and the backing of its pages run side by side): below
    // the interface, the frames that show its progress keep their pace, and
    // the reading takes what they leave.
    kyr_core::lower_this_thread_priority();
    for (const OpenRequest& request : requests) {
      if (request.dropped && request.dropped->load(std::memory_order_relaxed)) continue;
      // What killed saves left in the folder goes when the editor next works there.
      kyr_io::remove_leftover_temporaries(request.path.parent_path());
      kyr_core::log_info("brelva::files", fmt::format("reading {}", kyr_io::display_path(request.path)));
      OpenMessage message{request.tab_id, request.path, open_reporting(read, request)};
      if (!message.result && request.progress && request.progress->stopped())
        kyr_core::log_info("brelva::files",
                           fmt::format("stopped reading {}: its tab closed", kyr_io::display_path(request.path)));
      const bool delivered = sender.send(std::move(message));
      request_repaint(link);
      if (!delivered) return;
    }
  });
}

}  // namespace brelva
