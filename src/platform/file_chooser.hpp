#pragma once
// The file chooser drawn inside the window, for where no dialog program can
// be started: the folder's path, its places, its listing, and for saving a name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/dialogs.hpp"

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

// Runs the chooser in modal frames until it is answered. `extra_folders` are
// offered among the places beside the request's recent folders.
std::optional<ChooserAnswer> run_file_chooser(const FileDialogRequest& request, ChooserMode mode, std::size_t filter,
                                              const std::vector<std::filesystem::path>& extra_folders);

}  // namespace brelva::platform
