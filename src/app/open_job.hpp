#pragma once
// Opening a batch of files on a worker thread of its own. The worker sends
// one message per file as each is done and stops once nobody receives.

#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/events.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_io/open.hpp"

namespace brelva {

struct OpenMessage {
  std::filesystem::path path;
  std::expected<kyr_io::LoadedImage, kyr_io::ImageFileError> result;
};

// Starts a detached worker that opens the paths in order and sends each
// file's message; after each it asks for a repaint through the link.
void open_job(std::vector<std::filesystem::path> paths, kyr_core::Sender<OpenMessage> sender,
              std::shared_ptr<UiLink> link);

}  // namespace brelva
