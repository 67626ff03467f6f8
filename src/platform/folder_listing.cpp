/*
 * Reads a folder into a sorted list of entries, and turns text typed as a path or a save name into
 * the one to use. The functions keep no state between calls, and only list_folder reads the disk.
 * Listing and naming both go through extension_of and in_list, so they agree on which extension a
 * name has and whether it matches.
 */
#include "platform/folder_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace brelva::platform {

namespace {

// Folds ASCII letters only: the bytes of other UTF-8 characters pass unchanged, so names differing
// in the case of an accented letter stay different.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_without_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return folded(x) == folded(y); });
}

// "photo.PNG" and "photo.png" sit together; bytes break the tie so the order is total.
bool listed_before(const FolderEntry& a, const FolderEntry& b) {
  if (a.folder != b.folder) return a.folder;
  const auto by_folded = [](char x, char y) { return folded(x) < folded(y); };
  // When neither name is less than the other once folded, they differ at most in case, and the
  // byte comparison decides: "photo.PNG" comes before "photo.png".
  if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), by_folded)) return true;
  if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(), by_folded)) return false;
  return a.name < b.name;
}

// The extension after the last dot of a name that has more than the dot; empty otherwise.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".png" has none, while "a.tar.gz" has
  // "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool in_list(std::string_view extension, std::span<const std::string> extensions) {
  return std::ranges::any_of(extensions, [&](const std::string& e) { return same_without_case(e, extension); });
}

}  // namespace

bool name_matches(std::string_view name, std::span<const std::string> extensions) {
  if (extensions.empty()) return true;
  const std::string_view extension = extension_of(name);
  return !extension.empty() && in_list(extension, extensions);
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder,
                                                                 const ListingOptions& options) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error)
    return std::unexpected(
        fmt::format("The folder \u201c{}\u201d could not be read: {}.", folder.string(), error.message()));
  std::vector<FolderEntry> entries;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (!options.show_hidden && name.starts_with('.')) continue;
    // A link counts as what it points to; one whose target is gone is a file.
    std::error_code kind_error;
    // An entry whose kind can't be read counts as a file; its own error code keeps that from
    // ending the listing.
    const bool is_folder = it->is_directory(kind_error);
    if (!is_folder && (!options.files || !name_matches(name, options.extensions))) continue;
    entries.push_back({std::move(name), is_folder});
  }
  // A failed increment leaves the iterator at the end, so the loop stops as it would after the
  // last entry; only the error tells the two apart.
  if (error)
    return std::unexpected(
        fmt::format("The folder \u201c{}\u201d could not be read to the end: {}.", folder.string(), error.message()));
  std::ranges::sort(entries, listed_before);
  return entries;
}

std::filesystem::path typed_path(const std::filesystem::path& folder, std::string_view text,
                                 const std::filesystem::path& home) {
  std::filesystem::path path;
  if (text == "~")
    path = home;
  else if (text.starts_with("~/"))
    path = home / std::filesystem::path(text.substr(2));
  else
    path = folder / std::filesystem::path(text);  // an absolute text replaces the folder
  // Works on the text alone: ".." removes the name before it even where that is a link.
  return path.lexically_normal();
}

std::string name_for_filter(std::string_view name, std::span<const FileFilter> filters, std::size_t chosen) {
  // Past this check wanted.front() exists.
  if (chosen >= filters.size() || filters[chosen].extensions.empty()) return std::string(name);
  const std::vector<std::string>& wanted = filters[chosen].extensions;
  const std::string_view extension = extension_of(name);
  if (!extension.empty() && in_list(extension, wanted)) return std::string(name);
  // Only an extension some filter knows is cut: with "png" chosen, "photo.jpg" becomes "photo.png"
  // if a filter lists "jpg", but "v1.2" becomes "v1.2.png".
  const bool of_another = !extension.empty() && std::ranges::any_of(filters, [&](const FileFilter& f) {
    return in_list(extension, f.extensions);
  });
  const std::string_view stem = of_another ? name.substr(0, name.size() - extension.size() - 1) : name;
  if (stem.empty()) return std::string(name);
  return fmt::format("{}.{}", stem, wanted.front());
}

std::string name_to_save(std::string_view name, std::span<const FileFilter> filters, std::size_t chosen) {
  const std::string_view extension = extension_of(name);
  if (!extension.empty() &&
      std::ranges::any_of(filters, [&](const FileFilter& f) { return in_list(extension, f.extensions); }))
    return std::string(name);
  // No filter knows the extension here, so name_for_filter can only append, never replace.
  return name_for_filter(name, filters, chosen);
}

}  // namespace brelva::platform
