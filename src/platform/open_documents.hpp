#pragma once
// Files handed to the program to open: each one travels to the UI thread as
// an `OpenFileEvent`, in order, and is opened there like any other file.
// There is no system open-documents event here; the launch arguments are
// delivered this way.

#include <filesystem>
#include <span>

#include "app/events.hpp"

namespace brelva::platform {

class OpenDocumentsHandler {
 public:
  explicit OpenDocumentsHandler(EventSender sender) : sender_(std::move(sender)) {}

  // Sends one event per item, in order; empty items are skipped.
  void handle_open_documents(std::span<const std::filesystem::path> items) const;

 private:
  EventSender sender_;
};

}  // namespace brelva::platform
