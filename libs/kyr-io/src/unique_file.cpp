#include "kyr_io/unique_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

namespace kyr_io {

namespace {

constexpr std::size_t kUniqueLength = 6;
constexpr std::string_view kLettersAndDigits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// As many names as mkostemp tries before it gives up.
constexpr int kAttempts = 62 * 62 * 62;

bool is_letter_or_digit(char c) { return kLettersAndDigits.find(c) != std::string_view::npos; }

std::string unique_tail() {
  unsigned char bytes[kUniqueLength];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the system's randomness the names need only differ, not be unguessable:
    // the exclusive create refuses a name that is taken.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (static_cast<std::uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string tail(kUniqueLength, 'a');
  for (std::size_t i = 0; i < kUniqueLength; ++i) tail[i] = kLettersAndDigits[bytes[i] % kLettersAndDigits.size()];
  return tail;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::expected<UniqueFile, int> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                                  mode_t mode) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path path = dir / (std::string(prefix) + unique_tail());
    // O_EXCL refuses any name that is taken, a link included, so nothing is written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    // A clean-up may have taken the file between its creation and the lock:
    // it is only ours while the name still leads to it.
    bool taken = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      taken = errno == EWOULDBLOCK;  // a file system without locks takes none either
    } else {
      struct stat opened {
      }, named{};
      taken = ::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || !same_file(opened, named);
    }
    if (taken) {
      ::close(fd);
      continue;
    }
    const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0) {
      const int code = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return std::unexpected(code);
    }
    return UniqueFile{std::move(path), fd, lock_fd};
  }
  return std::unexpected(EEXIST);
}

bool is_unique_name(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kUniqueLength && name.starts_with(prefix) &&
         std::ranges::all_of(name.substr(prefix.size()), is_letter_or_digit);
}

bool ends_in_unique_tail(std::string_view name, std::string_view infix) {
  if (name.size() < infix.size() + kUniqueLength) return false;
  return is_unique_name(name.substr(name.size() - infix.size() - kUniqueLength), infix);
}

std::size_t remove_leftover_files(const std::filesystem::path& folder,
                                  kyr_core::FunctionRef<bool(std::string_view name)> is_leftover) {
  return remove_leftover_files(
      folder, [&](std::string_view name) { return is_leftover(name) ? Leftover::Locked : Leftover::No; });
}

std::size_t remove_leftover_files(const std::filesystem::path& folder,
                                  kyr_core::FunctionRef<Leftover(std::string_view name)> kind) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  const int dir_fd = ::dirfd(listing);
  const uid_t me = ::geteuid();
  const auto old_enough = [](const struct stat& file) {
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(file.st_mtim.tv_sec)));
    return std::chrono::system_clock::now() - written >= kUnlockedLeftoverAge;
  };
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    const Leftover leftover = kind(name);
    if (leftover == Leftover::No) continue;
    struct stat listed {};
    if (::fstatat(dir_fd, entry->d_name, &listed, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(listed.st_mode) || listed.st_uid != me) continue;
    const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Locked, the file is no live write's; it is removed only while the name
    // still leads to the file that was locked.
    struct stat opened {
    }, named{};
    bool stale = false;
    if (::fstat(fd, &opened) == 0 && same_file(opened, listed)) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        stale = true;
      } else {
        // Held by a live write; or a file system that keeps no locks, where
        // only its age says that no write touches it any more.
        stale = errno != EWOULDBLOCK && (leftover == Leftover::Now || old_enough(opened));
      }
    }
    if (stale && ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened) &&
        ::unlinkat(dir_fd, entry->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(listing);
  return removed;
}

}  // namespace kyr_io
