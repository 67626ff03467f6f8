#pragma once
// What the in-window file chooser shows of a folder, and how it reads the
// names typed into it. No drawing here: the chooser only lays these out.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/files/dialogs.hpp"

namespace brelva::platform {

struct FolderEntry {
  std::string name;
  bool folder = false;

  bool operator==(const FolderEntry&) const = default;
};

struct ListingOptions {
  // Extensions without the dot, compared without regard to case; empty lets every file through.
  std::span<const std::string> extensions;
  bool show_hidden = false;
  // A folder chooser lists folders only.
  bool files = true;
};

// The folder's sub-folders, then its files that the extensions admit, each
// group sorted by name; or why the folder could not be read.
std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder,
                                                                 const ListingOptions& options);

// Whether the file name ends in "." and one of the extensions (any, when there are none).
bool name_matches(std::string_view name, std::span<const std::string> extensions);

// The path the text typed into the chooser's path field names: "~" is the
// home folder, a relative text is taken from `folder`.
std::filesystem::path typed_path(const std::filesystem::path& folder, std::string_view text,
                                 const std::filesystem::path& home);

// The save name once the chooser's format is `filters[chosen]`: an extension
// of another of the filters is replaced by the chosen one's first, a name
// without one of them gets it appended, and one of the chosen filter's stays.
std::string name_for_filter(std::string_view name, std::span<const FileFilter> filters, std::size_t chosen);
// The name a save is made under: one with the extension of any of the
// filters stays as typed, any other gets the chosen filter's first appended.
std::string name_to_save(std::string_view name, std::span<const FileFilter> filters, std::size_t chosen);

}  // namespace brelva::platform
