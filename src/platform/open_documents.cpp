#include "platform/open_documents.hpp"

#include <vector>

#include "app/files/launch.hpp"

namespace brelva::platform {

void OpenDocumentsHandler::handle_open_documents(std::span<const std::string> items) const {
  // Together, so that the frame that takes the first takes them all: the
  // failures among them are then told in one message.
  std::vector<PlatformEvent> events;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    auto path = document_path(item);
    events.emplace_back(path ? OpenFileEvent(std::move(*path)) : OpenFileEvent({}, std::move(path.error())));
  }
  send_ui_events(sender_, std::move(events));
}

}  // namespace brelva::platform
