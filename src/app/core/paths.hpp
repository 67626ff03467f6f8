#pragma once
// Paths as the editor compares, names and remembers them: by components, by
// their last component, and in the recent files' absolute form.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace brelva {

inline constexpr std::size_t max_recent_files = 10;

// Equal by components: a doubled or trailing separator makes no difference.
bool path_eq(const std::filesystem::path& a, const std::filesystem::path& b);
// A text equal for two paths exactly when `path_eq` holds, to look paths up by.
std::string path_key(const std::filesystem::path& path);
// The path's last component, for window names and notices, as
// kyr_io::display_path shows it: tabs, titles, alerts and the log never break
// a line for a name.
std::string display_name(const std::filesystem::path& path);
// The form a path takes in the recent files: absolute and normalised.
std::filesystem::path recent_file_path(const std::filesystem::path& path);
// Moves or puts the path, in that form, at the front, keeping at most `max_recent_files`.
void add_recent_file(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);
// The folders of the recent files, most recent first, each once; for the file choosers.
std::vector<std::filesystem::path> recent_folders(const std::vector<std::filesystem::path>& recent_files);

}  // namespace brelva
