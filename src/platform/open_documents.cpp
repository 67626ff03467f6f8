#include "platform/open_documents.hpp"

#include "app/files/launch.hpp"

namespace brelva::platform {

void OpenDocumentsHandler::handle_open_documents(std::span<const std::string> items) const {
  for (const std::string& item : items) {
    if (item.empty()) continue;
    auto path = document_path(item);
    send_ui_event(sender_, path ? OpenFileEvent(std::move(*path)) : OpenFileEvent({}, std::move(path.error())));
  }
}

}  // namespace brelva::platform
