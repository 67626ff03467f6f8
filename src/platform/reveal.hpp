#pragma once
// Showing a file in the desktop's file manager: the freedesktop FileManager1
// D-Bus interface selects it in its folder; without one, the folder opens.

#include <filesystem>
#include <string>
#include <vector>

namespace brelva::platform {

// "file://" and the absolute path with every byte outside the unreserved
// characters and "/" percent-encoded, so no quote or space reaches the
// D-Bus argument's text form.
std::string file_uri(const std::filesystem::path& path);
// The gdbus arguments that ask FileManager1 to show the file.
std::vector<std::string> show_items_arguments(const std::filesystem::path& path);
// The xdg-open arguments that open the file's folder.
std::vector<std::string> open_folder_arguments(const std::filesystem::path& path);

// Starts the file manager on a thread of its own and returns at once; a
// failure is logged as a warning.
void reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace brelva::platform
