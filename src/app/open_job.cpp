#include "app/open_job.hpp"

#include "app/jobs.hpp"
#include "kyr_io/atomic_file.hpp"

namespace brelva {

namespace {

// A reader that throws reports like one that fails, so the file's message still comes.
std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> open_reporting(const std::filesystem::path& path) {
  try {
    return kyr_io::open_image_file(path);
  } catch (...) {
    return std::unexpected(
        kyr_io::ImageFileError::io(path, kyr_io::IoError::other(worker_failure_text(std::current_exception()))));
  }
}

}  // namespace

void open_job(std::vector<std::filesystem::path> paths, kyr_core::Sender<OpenMessage> sender,
              std::shared_ptr<UiLink> link) {
  start_worker([paths = std::move(paths), sender = std::move(sender), link = std::move(link)] {
    for (const std::filesystem::path& path : paths) {
      // What killed saves left in the folder goes when the editor next works there.
      kyr_io::remove_leftover_temporaries(path.parent_path());
      const bool delivered = sender.send(OpenMessage{path, open_reporting(path)});
      request_repaint(link);
      if (!delivered) return;
    }
  });
}

}  // namespace brelva
