#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "kyr_core/log.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/unique_file.hpp"

namespace kyr_io {

namespace {

constexpr std::string_view log_target = "kyr_io::save";
constexpr std::string_view temporary_infix = ".brelva-tmp-";
// As the kernel follows them before it gives up with ELOOP.
constexpr int max_link_hops = 40;

// ".<name>.brelva-tmp-" with the name cut so that the whole temporary name
// stays within a file name's limit: a long name must not stop every save.
std::string temporary_prefix(std::string_view target_name) {
  constexpr std::size_t unique_length = 6;
  constexpr std::size_t longest = NAME_MAX - 1 - temporary_infix.size() - unique_length;
  return fmt::format(".{}{}", target_name.substr(0, longest), temporary_infix);
}

// A temporary file of any target, of the kind that is locked while written.
// The fixed name of earlier versions is no proof of a file of ours that no
// write still makes: it goes only with a save of its own target.
bool is_locked_temporary(std::string_view name) {
  return name.starts_with('.') && ends_in_unique_tail(name, temporary_infix);
}

std::string errno_text(int code) { return IoError::from_errno(code).message(); }

// The file a save of the target replaces: the target itself, or the file its
// symbolic links lead to (which need not exist yet).
std::expected<std::filesystem::path, int> file_named_by(const std::filesystem::path& target) {
  std::filesystem::path current = target;
  for (int hops = 0; hops <= max_link_hops; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) >= link.size()) return std::unexpected(ENAMETOOLONG);
    link.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(link);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

// The nearest of the folder and those above it that is there, when it is no
// folder (a file, a named pipe): the reason a file cannot be made in the folder,
// which the system's "Not a directory" or "Permission denied" does not say.
std::optional<std::filesystem::path> not_a_folder_on_the_way(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    if (struct stat st{}; ::stat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::nullopt;
      return at;
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

IoError not_a_folder(const std::filesystem::path& path) {
  return IoError::other(fmt::format("{} is not a folder", display_path(path)));
}

// The name a write of the target renames its file over.
std::expected<std::filesystem::path, int> name_replaced(const std::filesystem::path& target, LinkAtName at_link) {
  if (at_link == LinkAtName::Replace) return target;
  return file_named_by(target);
}

}  // namespace

std::optional<UnwritableFolder> folder_refusing_write(const std::filesystem::path& target, LinkAtName at_link) {
  auto named = name_replaced(target, at_link);
  std::filesystem::path folder = named ? named->parent_path() : target.parent_path();
  if (folder.empty()) folder = ".";
  if (const auto blocking = not_a_folder_on_the_way(folder)) return UnwritableFolder{folder, not_a_folder(*blocking)};
  // A link that cannot be followed fails the write on its own terms.
  if (!named) return std::nullopt;
  // access() answers for the real user, which is the editor's, and reports a
  // read-only file system even to root.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  return UnwritableFolder{std::move(folder), IoError::from_errno(errno)};
}

// Named rather than file-local: AtomicFileWriter's state holds one.
namespace atomic_file_detail {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    // Removed before the lock goes, so no clean-up sees it unlocked.
    if (created_ && !kept_) ::unlink(file_.path.c_str());
    if (file_.lock_fd >= 0) ::close(file_.lock_fd);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int create(const std::filesystem::path& folder, std::string_view prefix, mode_t mode) {
    auto file = create_unique_file(folder, prefix, mode);
    if (!file) return file.error();
    file_ = std::move(*file);
    fd_ = file_.fd;
    created_ = true;
    return 0;
  }

  int write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
      const ssize_t n = ::write(fd_, bytes.data(), chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return -1;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // The replaced file's owner and group where the system permits (the group
  // alone where only that is allowed), then its permission bits, which a
  // change of owner may have cleared.
  int take_owner_and_mode_of(const struct stat& replaced) {
    if (replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid()) {
      if (::fchown(fd_, replaced.st_uid, replaced.st_gid) != 0) ::fchown(fd_, static_cast<uid_t>(-1), replaced.st_gid);
    }
    return ::fchmod(fd_, replaced.st_mode & 07777) == 0 ? 0 : errno;
  }

  int sync() {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

  // After a successful rename the path names the target: nothing to remove.
  void keep() { kept_ = true; }
  const std::filesystem::path& path() const { return file_.path; }

 private:
  UniqueFile file_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace atomic_file_detail

namespace {

using atomic_file_detail::TemporaryFile;

IoError error_of(int code) {
  if (code == -1) return IoError::other("failed to write whole buffer");
  return IoError::from_errno(code);
}

void sync_directory(const std::filesystem::path& directory) {
  const std::filesystem::path dir = directory.empty() ? std::filesystem::path(".") : directory;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename is done; a file system that cannot sync a directory only
  // makes the new name less durable, which is not worth failing the save.
  if (::fsync(fd) != 0 && errno != EINVAL) kyr_core::log_warn(log_target, "could not sync the folder after a save");
  ::close(fd);
}

}  // namespace

bool is_temporary_of(std::string_view name, std::string_view target_name) {
  if (is_unique_name(name, temporary_prefix(target_name))) return true;
  return name.size() == target_name.size() + 11 && name.starts_with(target_name) && name.ends_with(".brelva-tmp");
}

std::size_t remove_leftover_temporaries(const std::filesystem::path& folder, std::string_view saved_name) {
  return remove_leftover_files(folder, [&](std::string_view entry) {
    if (is_locked_temporary(entry)) return Leftover::Locked;
    if (!saved_name.empty() && is_temporary_of(entry, saved_name)) return Leftover::Now;
    return Leftover::No;
  });
}

std::expected<void, IoError> write_file_atomically(std::span<const std::uint8_t> bytes,
                                                   const std::filesystem::path& target,
                                                   const AtomicWriteFaults& faults, LinkAtName at_link) {
  return write_file_atomically(FilePieces(&bytes, 1), target, faults, at_link);
}

std::expected<void, IoError> write_file_atomically(FilePieces pieces, const std::filesystem::path& target,
                                                   const AtomicWriteFaults& faults, LinkAtName at_link) {
  AtomicFileWriter file(target, faults, at_link);
  for (const auto piece : pieces) {
    if (auto written = file.write(piece); !written) return written;
  }
  return file.commit();
}

struct AtomicFileWriter::State {
  // Pieces below this size are gathered; larger ones go to the file as they are.
  static constexpr std::size_t kGather = std::size_t{1} << 20;

  std::filesystem::path target;
  // The file the rename replaces: the target, or the file its links lead to.
  std::filesystem::path replaced;
  // That file as it was when the write began, when it was there.
  std::optional<struct stat> before;
  TemporaryFile file;
  AtomicWriteFaults faults;
  LinkAtName at_link;
  bool opened = false;
  std::optional<IoError> failure;
  // Left uninitialised: only the gathered bytes are ever read.
  std::unique_ptr<std::uint8_t[]> gathered;
  std::size_t used = 0;

  State(std::filesystem::path target_path, const AtomicWriteFaults& f, LinkAtName link)
      : target(std::move(target_path)), faults(f), at_link(link) {}

  // The error of something in the way at the replaced file, which the
  // message names when it is not the target itself.
  IoError in_the_way(int code) const {
    if (replaced == target) return error_of(code);
    return IoError::other(fmt::format("{}: {}", display_path(replaced), errno_text(code)));
  }

  std::expected<void, IoError> open() {
    if (!opened) {
      opened = true;
      if (auto started = start(); !started) failure = std::move(started.error());
    }
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::expected<void, IoError> start() {
    if (faults.create) return std::unexpected(error_of(faults.create));
    auto named = name_replaced(target, at_link);
    if (!named) {
      if (named.error() == ENOTDIR)
        if (const auto blocking = not_a_folder_on_the_way(target.parent_path()))
          return std::unexpected(not_a_folder(*blocking));
      return std::unexpected(error_of(named.error()));
    }
    replaced = std::move(*named);
    if (!replaced.has_filename()) return std::unexpected(in_the_way(EISDIR));
    if (struct stat st{}; ::lstat(replaced.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::unexpected(in_the_way(EISDIR));
      // Only a link being replaced is still one here: what it led to lends
      // the new file nothing, neither its permissions nor its owner.
      if (!S_ISLNK(st.st_mode)) before = st;
    }
    const std::filesystem::path folder = replaced.parent_path();
    const std::string name = replaced.filename().string();
    // Cleared first, so that a leftover's space is free for this write: the
    // target's own, and those of other pictures in the folder.
    remove_leftover_temporaries(folder, name);
    // A new file takes the mode the umask gives; a replaced one's bits are
    // set at commit, and until then the unfinished file is private.
    if (int e = file.create(folder, temporary_prefix(name), before ? 0600 : 0666)) {
      const std::filesystem::path shown = folder.empty() ? "." : folder;
      const auto blocking = e == ENOTDIR ? not_a_folder_on_the_way(shown) : std::nullopt;
      return std::unexpected(IoError::other(fmt::format("cannot create a file in {}: {}", display_path(shown),
                                                        blocking ? not_a_folder(*blocking).message() : errno_text(e))));
    }
    if (faults.write) return std::unexpected(error_of(faults.write));
    return {};
  }

  std::expected<void, IoError> flush() {
    if (used == 0) return {};
    const std::size_t n = used;
    used = 0;
    if (int e = file.write_all({gathered.get(), n})) return std::unexpected(error_of(e));
    return {};
  }
};

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, const AtomicWriteFaults& faults, LinkAtName at_link)
    : state_(std::make_unique<State>(std::move(target), faults, at_link)) {}

AtomicFileWriter::~AtomicFileWriter() = default;

std::expected<void, IoError> AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  KYR_TRY(s.open());
  if (bytes.empty()) return {};
  const bool direct = bytes.size() >= State::kGather / 2;
  // What was gathered goes first, whichever way these bytes go.
  if (direct || s.used + bytes.size() > State::kGather) KYR_TRY(s.flush());
  if (direct) {
    if (int e = s.file.write_all(bytes)) return std::unexpected(error_of(e));
    return {};
  }
  if (!s.gathered) s.gathered.reset(new std::uint8_t[State::kGather]);
  std::memcpy(s.gathered.get() + s.used, bytes.data(), bytes.size());
  s.used += bytes.size();
  return {};
}

std::expected<void, IoError> AtomicFileWriter::commit() {
  State& s = *state_;
  KYR_TRY(s.open());
  KYR_TRY(s.flush());
  if (s.before) {
    if (int e = s.file.take_owner_and_mode_of(*s.before)) return std::unexpected(error_of(e));
  }
  if (int e = s.faults.sync ? s.faults.sync : s.file.sync()) return std::unexpected(error_of(e));
  if (int e = s.file.close()) return std::unexpected(error_of(e));
  if (s.faults.rename) return std::unexpected(error_of(s.faults.rename));
  if (::rename(s.file.path().c_str(), s.replaced.c_str()) != 0) return std::unexpected(s.in_the_way(errno));
  s.file.keep();
  sync_directory(s.replaced.parent_path());
  if (s.before && s.before->st_nlink > 1) {
    kyr_core::log_info(log_target, fmt::format("{} had {} names: the others keep the file from before the save",
                                               display_path(s.replaced), s.before->st_nlink));
  }
  return {};
}

}  // namespace kyr_io
