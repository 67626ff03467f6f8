#include "app/open_job.hpp"

#include <thread>

namespace brelva {

kyr_core::Receiver<OpenMessage> open_job(std::vector<std::filesystem::path> paths, std::shared_ptr<UiLink> link) {
  auto [sender, receiver] = kyr_core::make_channel<OpenMessage>();
  std::thread([paths = std::move(paths), sender = std::move(sender), link = std::move(link)] {
    for (const std::filesystem::path& path : paths) {
      if (!sender.send(OpenMessage{path, kyr_io::open_image_file(path)})) return;
      if (RepaintFunction repaint = link->repaint()) repaint();
    }
  }).detach();
  return std::move(receiver);
}

}  // namespace brelva
