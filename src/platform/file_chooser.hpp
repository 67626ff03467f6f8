#pragma once
// The file chooser drawn inside the window, for where no dialog program can
// be started: the folder's path, its places, its listing, and for saving a name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/files/dialogs.hpp"

namespace brelva::platform {

enum class ChooserMode : std::uint8_t { Open, Folder, Save };

// What the user chose, or none when the chooser was cancelled. For saving,
// the name carries the chosen format's extension; whether to replace an
// existing file is asked by the caller.
struct ChooserAnswer {
  std::filesystem::path path;
  // The filter shown last, so that asking again starts with it.
  std::size_t filter = 0;
};

class FileChooser;

// One chooser, drawn a frame at a time in the current Dear ImGui frame.
class ChooserSession {
 public:
  ChooserSession(const FileDialogRequest& request, ChooserMode mode, std::size_t filter,
                 const std::vector<std::filesystem::path>& extra_folders);
  ~ChooserSession();
  // True once the chooser is answered or cancelled.
  bool frame();
  // While the folder shown is still being read.
  bool listing() const;
  const std::optional<ChooserAnswer>& answer() const;
  // The heading it shows: the request's title, else one for its mode.
  std::string title() const;

 private:
  std::unique_ptr<FileChooser> chooser_;
};

// Runs the chooser in modal frames until it is answered. `extra_folders` are
// offered among the places beside the request's recent folders.
std::optional<ChooserAnswer> run_file_chooser(const FileDialogRequest& request, ChooserMode mode, std::size_t filter,
                                              const std::vector<std::filesystem::path>& extra_folders);

}  // namespace brelva::platform
