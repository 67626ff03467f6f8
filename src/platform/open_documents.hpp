#pragma once
// Files handed to the program to open, as file URIs or paths: each one
// travels to the UI thread as an `OpenFileEvent`, in order, and is opened
// there like any other file, or refused there when it names no file here.
// There is no system open-documents event here; the launch arguments are
// delivered this way.

#include <span>
#include <string>

#include "app/core/events.hpp"

namespace brelva::platform {

class OpenDocumentsHandler {
 public:
  explicit OpenDocumentsHandler(EventSender sender) : sender_(std::move(sender)) {}

  // Sends one event per item, in order; empty items are skipped.
  void handle_open_documents(std::span<const std::string> items) const;

 private:
  EventSender sender_;
};

}  // namespace brelva::platform
