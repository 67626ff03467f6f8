/*
 * Keeps each card in a file of its own, so the folder on disk is the only state the methods share.
 * A store goes through write, which clears whatever blocks the entry's name, writes the encoded
 * bytes and then prunes the folder. A lookup computes the same name from the path, and decode
 * trusts nothing in the file until its checksum, path and stamp agree. The file's modification
 * time serves as its time of last use: find renews it and prune sorts by it.
 */
#include "app/files/card_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cctype>
#include <cstring>
#include <span>
#include <system_error>

#include "app/core/paths.hpp"
#include "app/files/thumbnails.hpp"
#include "kyr_content/content_hash.hpp"
#include "kyr_core/byte_record.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_settings/store.hpp"

namespace brelva {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 8> magic = {'B', 'R', 'V', 'C', 'A', 'R', 'D', '1'};
constexpr std::string_view entry_suffix = ".card";
// Longer paths are not kept: an entry's size stays bounded.
constexpr std::size_t longest_path = 16384;
// 8 + 4 + 32 + 8 = 52 bytes. The path sits between the first 12 and the other 40, and the
// checksum's 8 bytes are counted apart.
constexpr std::size_t header_size = magic.size() + 4 + 4 * 8 + 2 * 4;
constexpr std::size_t largest_entry = header_size + longest_path +
                                      std::size_t{thumbnail_box_width} * thumbnail_box_height * 4 + 8;

// The order of the fields here is the file format: decode and forget_gone read them back in the
// same order, so a change here needs the same change there. The checksum goes last because it
// covers all the bytes before it.
std::vector<std::uint8_t> encode(const std::string& key, const FileStamp& stamp, const KeptCard& card) {
  kyr_core::RecordWriter out;
  out.out.reserve(header_size + key.size() + card.rgba.size() + 8);
  out.append(magic.data(), magic.size());
  out.put_little_endian(static_cast<std::uint32_t>(key.size()));
  out.append(key.data(), key.size());
  // The signed time is stored as its unsigned bits and cast back in decode, so a time before the
  // epoch survives.
  for (const std::uint64_t part : {stamp.device, stamp.inode, stamp.size, static_cast<std::uint64_t>(stamp.modified)})
    out.put_little_endian(part);
  out.put_little_endian(card.width);
  out.put_little_endian(card.height);
  out.append(card.rgba.data(), card.rgba.size());
  out.put_little_endian(kyr_content::fnv1a(out.out));
  // A member of a local is not moved by a plain return; without the move the whole buffer would be
  // copied.
  return std::move(out.out);
}

// The card when the entry is whole, of this kind, and for this path and stamp.
std::optional<KeptCard> decode(std::span<const std::uint8_t> bytes, const std::string& key, const FileStamp& stamp) {
  // The last 8 bytes are the checksum. Anything shorter has none, and the two subspans below would
  // reach outside the data.
  if (bytes.size() < 8) return std::nullopt;
  const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 8);
  kyr_core::RecordReader in(body);
  kyr_core::RecordReader tail(bytes.last(8));
  std::uint64_t checksum = 0;
  tail.get_little_endian(checksum);
  if (checksum != kyr_content::fnv1a(body)) return std::nullopt;

  std::span<const std::uint8_t> start, path;
  std::uint32_t path_size = 0;
  // The stored path is compared in full because the file name is only a hash: two paths with the
  // same hash share one entry, and the wrong one must not be shown.
  if (!in.take(magic.size(), start) || !std::ranges::equal(start, magic) || !in.get_little_endian(path_size) ||
      !in.take(path_size, path) || !std::ranges::equal(path, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())))
    return std::nullopt;
  FileStamp kept;
  std::uint64_t modified = 0;
  if (!in.get_little_endian(kept.device) || !in.get_little_endian(kept.inode) || !in.get_little_endian(kept.size) ||
      !in.get_little_endian(modified))
    return std::nullopt;
  kept.modified = static_cast<std::int64_t>(modified);
  if (kept != stamp) return std::nullopt;
  KeptCard card;
  if (!in.get_little_endian(card.width) || !in.get_little_endian(card.height)) return std::nullopt;
  // 0 × 0 is accepted only with nothing after it. With bytes left over it falls through to the
  // next test, which refuses a zero side.
  if (card.no_picture() && in.left() == 0) return card;
  // The sides are checked against the box before the pixels are taken, and the byte count must
  // match exactly: a 10 × 5 card needs 200 bytes left.
  if (card.width == 0 || card.height == 0 || card.width > thumbnail_box_width || card.height > thumbnail_box_height ||
      in.left() != std::size_t{card.width} * card.height * 4)
    return std::nullopt;
  std::span<const std::uint8_t> pixels;
  in.take(in.left(), pixels);
  card.rgba.assign(pixels.begin(), pixels.end());
  return card;
}

// The path a key of `path_key` was made from: "/" for an absolute path, then
// each component after a NUL byte.
fs::path path_of_key(std::string_view key) {
  // For "/", NUL, "home", NUL, "a.png" the result is "/home/a.png": no separator is added after
  // the root, one is added before each later component. A key of another form gives an empty path,
  // which forget_gone skips.
  std::string path;
  if (key.starts_with('/')) {
    path = "/";
    key.remove_prefix(1);
  }
  if (!key.starts_with('\0')) return {};
  key.remove_prefix(1);
  for (std::size_t next = 0; next != std::string_view::npos;) {
    next = key.find('\0');
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(key.substr(0, next));
    if (next != std::string_view::npos) key.remove_prefix(next + 1);
  }
  return path;
}

// Sixteen hexadecimal digits and ".card", 21 characters in all, as entry_file makes them. Both
// sweeps of the folder test this first, so files with other names are left alone.
bool is_entry_name(std::string_view name) {
  return name.size() == 16 + entry_suffix.size() && name.ends_with(entry_suffix) &&
         std::all_of(name.begin(), name.begin() + 16, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Whatever is at the entry's name that no read takes: a folder, a pipe, a
// link (a write through it would replace the file it leads to).
void clear_foreign(const fs::path& entry) {
  // The status is taken without following a link, and remove deletes the link itself, not its
  // target. A folder that is not empty stays, and its error is dropped.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(entry, error);
  if (!error && status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
    fs::remove(entry, error);
}

}  // namespace

std::optional<fs::path> default_card_folder() {
  std::optional<fs::path> cache = kyr_settings::cache_folder();
  if (!cache) return std::nullopt;
  return *cache / "cards";
}

CardCache::CardCache(fs::path folder, std::size_t bound) : folder_(std::move(folder)), bound_(bound) {}

// The hash is padded to 16 digits so that small values still pass is_entry_name. The path is
// hashed in its key form, the same form that is stored in the entry.
fs::path CardCache::entry_file(const fs::path& path) const {
  kyr_content::Fnv1a hash;
  hash.bytes(std::string_view(path_key(path)));
  return folder_ / fmt::format("{:016x}{}", hash.value(), entry_suffix);
}

std::optional<KeptCard> CardCache::find(const fs::path& path, const FileStamp& stamp) const {
  const fs::path entry = entry_file(path);
  std::error_code error;
  // A link at the entry's name counts as no entry, even when it leads to a regular file.
  if (fs::symlink_status(entry, error).type() != fs::file_type::regular) return std::nullopt;
  const auto opened = kyr_core::RegularFile::open(entry);
  if (!opened) return std::nullopt;
  const auto bytes = opened->read_all<std::vector<std::uint8_t>>(largest_entry);
  if (!bytes) return std::nullopt;
  std::optional<KeptCard> card = decode(*bytes, path_key(path), stamp);
  // Its time orders the entries for the bound: the one used longest ago goes first.
  if (card) ::futimens(opened->fd(), nullptr);
  return card;
}

// A 0 × 0 card is refused here, so an entry without pixels comes only from keep_no_picture. The
// product is taken in size_t, where the sides are already known to fit the box.
bool CardCache::keep(const fs::path& path, const FileStamp& stamp, const KeptCard& card) const {
  if (card.width == 0 || card.height == 0 || card.width > thumbnail_box_width || card.height > thumbnail_box_height ||
      card.rgba.size() != std::size_t{card.width} * card.height * 4)
    return false;
  return write(path, stamp, card);
}

bool CardCache::keep_no_picture(const fs::path& path, const FileStamp& stamp) const {
  return write(path, stamp, KeptCard{});
}

bool CardCache::write(const fs::path& path, const FileStamp& stamp, const KeptCard& card) const {
  const std::string key = path_key(path);
  // Tested before the disk is touched. A longer key could make an entry larger than largest_entry,
  // the size passed to every read.
  if (key.size() > longest_path) return false;
  std::error_code error;
  // mkdir makes one level only, so the parents come first. They get the default permissions; the
  // 0700 is for the card folder itself.
  fs::create_directories(folder_.parent_path(), error);
  if (error) return false;
  // The cards show the user's pictures and hold their paths: for the user
  // alone, as the desktop's own thumbnails are.
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const fs::path entry = entry_file(path);
  // Must come before the write, which needs the name free or held by a regular file. The prune
  // afterwards runs even if the write failed, and is told which entry to rank first.
  clear_foreign(entry);
  const bool written = kyr_io::write_file_atomically(encode(key, stamp, card), entry).has_value();
  prune(entry);
  return written;
}

// An entry that does not exist is no error, so this can be called for a path that never had a
// card.
void CardCache::forget(const fs::path& path) const {
  std::error_code error;
  fs::remove(entry_file(path), error);
}

// Checks only the leading bytes and the path, not the checksum or the stamp, since the question is
// just which file the entry belongs to. An entry whose start cannot be read is left where it is.
std::size_t CardCache::forget_gone() const {
  std::size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const fs::path entry = it->path();
    if (!is_entry_name(entry.filename().native())) continue;
    std::error_code status_error;
    if (fs::symlink_status(entry, status_error).type() != fs::file_type::regular) continue;
    const auto opened = kyr_core::RegularFile::open(entry);
    if (!opened) continue;
    // The path is all that is read: the first bytes of the entry.
    const auto head = opened->read_all<std::vector<std::uint8_t>>(largest_entry);
    if (!head) continue;
    kyr_core::RecordReader in(*head);
    std::span<const std::uint8_t> start, path;
    std::uint32_t path_size = 0;
    if (!in.take(magic.size(), start) || !std::ranges::equal(start, magic) || !in.get_little_endian(path_size) ||
        !in.take(path_size, path))
      continue;
    const fs::path named = path_of_key(std::string_view(reinterpret_cast<const char*>(path.data()), path.size()));
    // lstat does not follow a link, so a dangling link at the path still counts as a file that is
    // there. errno is read straight after the call, before anything else can change it.
    struct stat info {};
    // Only a file that is surely gone: one in a folder that cannot be looked into keeps its card.
    if (named.empty() || ::lstat(named.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) continue;
    if (fs::remove(entry, status_error)) ++removed;
  }
  return removed;
}

void CardCache::prune(const fs::path& newest) const {
  struct Entry {
    fs::path path;
    fs::file_time_type used;
  };
  std::vector<Entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    if (!is_entry_name(it->path().filename().native())) continue;
    std::error_code time_error;
    // An entry whose time cannot be read ranks as the oldest and so is removed first.
    const fs::file_time_type used = fs::last_write_time(it->path(), time_error);
    // The entry just written stays, whatever a coarse clock gave the others.
    entries.push_back({it->path(), it->path() == newest ? fs::file_time_type::max()
                                   : time_error         ? fs::file_time_type::min()
                                                        : used});
  }
  if (entries.size() <= bound_) return;
  // Newest first, so everything from index bound_ on is surplus: with a bound of 2 and times 5, 9
  // and 7, the order is 9, 7, 5 and the 5 goes. With a bound of 0 even the entry just written is
  // removed.
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return a.used > b.used; });
  for (std::size_t i = bound_; i < entries.size(); ++i) {
    clear_foreign(entries[i].path);
    fs::remove(entries[i].path, error);
  }
}

}  // namespace brelva
