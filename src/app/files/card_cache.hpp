#pragma once
// The start screen's cards kept between starts, so that a start decodes a
// large picture only when its card was never made or the file changed since:
// even at an eighth of its scale, a JPEG's card costs a read of all its coded
// data, and a PNG's the whole decode.
//
// One file per recent file in a folder of the cache, named by a hash of the
// file's path, holding the path itself, the stamp of the file the card was
// made from (device, inode, size, modification time to the nanosecond) and
// the card's pixels, with a checksum. A card is given back only for a file
// of the same path and stamp; an entry that is damaged, truncated, of another
// kind or not a regular file counts as none and is replaced by the next card
// kept. A file no card could be made of keeps an entry without pixels, so
// that no start tries it again until the file changes. Entries are written through a temporary file renamed over them
// into a folder for the user alone, and the least recently used beyond a bound are removed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/file_stamp.hpp"

namespace brelva {

struct KeptCard {
  // R, G, B, A bytes with straight alpha.
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const KeptCard&, const KeptCard&) = default;
  // The card of a file that could not be shown: 0 × 0, no pixels.
  bool no_picture() const { return width == 0 && height == 0; }
};

// "{cache folder}/cards"; none when no cache folder is known.
std::optional<std::filesystem::path> default_card_folder();

class CardCache {
 public:
  // At most `bound` entries are kept in the folder, which is made at the
  // first card kept.
  explicit CardCache(std::filesystem::path folder, std::size_t bound);

  // The card kept for the file at `path` while it has `stamp`; a use, for
  // the bound's order. None when there is none for that path and stamp.
  std::optional<KeptCard> find(const std::filesystem::path& path, const FileStamp& stamp) const;
  // Keeps the card in place of any other for the path, then removes the
  // least recently used entries beyond the bound. False when it could not be
  // written; the cache is then as before but for the path's old entry.
  bool keep(const std::filesystem::path& path, const FileStamp& stamp, const KeptCard& card) const;
  // Keeps, in place of any other card for the path, that no card could be
  // made of the file while it has `stamp`: find then gives a card with no
  // picture. False when it could not be written.
  bool keep_no_picture(const std::filesystem::path& path, const FileStamp& stamp) const;
  // Removes the path's entry: its file is gone, or the user asked the
  // editor to forget the file.
  void forget(const std::filesystem::path& path) const;
  // Removes the entries whose file is gone (its path leads nowhere), which no
  // recent file would ever ask for again; returns how many.
  std::size_t forget_gone() const;

  // Where the path's entry is.
  std::filesystem::path entry_file(const std::filesystem::path& path) const;
  const std::filesystem::path& folder() const { return folder_; }
  std::size_t bound() const { return bound_; }

 private:
  std::filesystem::path folder_;
  std::size_t bound_;

  void prune(const std::filesystem::path& newest) const;
  bool write(const std::filesystem::path& path, const FileStamp& stamp, const KeptCard& card) const;
};

}  // namespace brelva
