#pragma once
// The file dialogs and alerts every flow shares. They are modal: each call
// returns when the user has answered. The platform layer implements them over
// the desktop's own dialog program; tests pass their own answers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelva {

struct FileFilter {
  std::string name;
  // Without the dot: "png", "jpg".
  std::vector<std::string> extensions;
};

// A file dialog starts with no filters, no folder, no file name and no title;
// its caller adds what it needs.
struct FileDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> folder;
  std::string file_name;
  // Folders the user worked in lately, for a chooser that offers them as places.
  std::vector<std::filesystem::path> recent_folders;
};

enum class AlertLevel : std::uint8_t { Informational = 0, Warning = 1, Error = 2 };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen files, none when the user cancels.
  virtual std::vector<std::filesystem::path> open_files(const FileDialogRequest& request, bool multiple) = 0;
  virtual std::optional<std::filesystem::path> choose_folder(const FileDialogRequest& request) = 0;
  // The save location; the dialog has asked before replacing a file.
  virtual std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) = 0;
  // 0 for the first button, 1 for the second, 2 for the third or for any
  // other way the alert ends (closed without choosing counts as the third).
  // An empty third makes an alert of two buttons: closing it counts as the second.
  virtual std::size_t confirm(AlertLevel level, const std::string& title, const std::string& text,
                              const std::string& first, const std::string& second, const std::string& third) = 0;
  // An error alert with one OK button.
  virtual void show_error(const std::string& title, const std::string& text) = 0;
};

}  // namespace brelva
