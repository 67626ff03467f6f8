#include "app/files/open_job.hpp"

#include <fmt/format.h>

#include "app/core/jobs.hpp"
#include "app/core/paths.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/regular_file.hpp"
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
      std::optional<DiskStamp> stamp = disk_stamp(request.path);
      OpenMessage message{request.tab_id, request.path, open_reporting(read, request), stamp};
      if (!message.result && request.progress && request.progress->stopped())
        kyr_core::log_info("brelva::files",
                           fmt::format("stopped reading {}: its tab closed", kyr_io::display_path(request.path)));
      const bool delivered = sender.send(std::move(message));
      request_repaint(link);
      if (!delivered) return;
    }
  });
}

BrushFileRead read_brush_file(const std::filesystem::path& path) {
  const std::string file_name = display_name(path);
  const auto failed = [&](FailedAction action, std::string reason) {
    return std::unexpected(FileFailure{action, file_name, std::move(reason)});
  };
  auto bytes = kyr_core::read_regular_file(path, kyr_brush::brush_file_size_limit(file_name));
  if (!bytes) return failed(FailedAction::ReadBrush, bytes.error().message(kyr_io::display_path(path)));
  auto imported = kyr_brush::import_brush_file(file_name, *bytes);
  if (!imported) return failed(FailedAction::ImportBrush, imported.error().message());
  if (imported->presets.empty()) return failed(FailedAction::ImportBrush, "The file has no brushes.");
  return BrushFileBrushes{file_name, std::move(*imported)};
}

void brush_file_job(std::filesystem::path path, kyr_core::Sender<BrushFileRead> sender, std::shared_ptr<UiLink> link) {
  start_worker([path = std::move(path), sender = std::move(sender), link = std::move(link)] {
    BrushFileRead read;
    try {
      read = read_brush_file(path);
    } catch (...) {
      read = std::unexpected(
          FileFailure{FailedAction::ReadBrush, display_name(path), worker_failure_text(std::current_exception())});
    }
    sender.send(std::move(read));
    request_repaint(link);
  });
}

}  // namespace brelva
