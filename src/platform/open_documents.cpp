#include "platform/open_documents.hpp"

namespace brelva::platform {

void OpenDocumentsHandler::handle_open_documents(std::span<const std::filesystem::path> items) const {
  for (const std::filesystem::path& item : items)
    if (!item.empty()) send_ui_event(sender_, OpenFileEvent{item});
}

}  // namespace brelva::platform
