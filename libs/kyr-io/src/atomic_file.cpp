#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kyr_core/log.hpp"
#include "kyr_core/try.hpp"

namespace kyr_io {

namespace {

constexpr std::string_view log_target = "kyr_io::save";

}  // namespace

// Named rather than file-local: AtomicFileWriter's state holds one.
namespace atomic_file_detail {

class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& path) : path_(path) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  // Creates the file afresh. unlink removes a leftover file or link itself
  // without following it; O_EXCL with O_NOFOLLOW then refuses anything that
  // appears at the path in between instead of writing through it.
  int create() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return errno;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return errno;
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
  bool created() const { return created_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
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

std::expected<void, IoError> write_file_atomically(std::span<const std::uint8_t> bytes,
                                                   const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   const AtomicWriteFaults& faults) {
  return write_file_atomically(FilePieces(&bytes, 1), target, temporary, faults);
}

std::expected<void, IoError> write_file_atomically(FilePieces pieces, const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   const AtomicWriteFaults& faults) {
  AtomicFileWriter file(target, temporary, faults);
  for (const auto piece : pieces) {
    if (auto written = file.write(piece); !written) return written;
  }
  return file.commit();
}

struct AtomicFileWriter::State {
  // Pieces below this size are gathered; larger ones go to the file as they are.
  static constexpr std::size_t kGather = std::size_t{1} << 20;

  std::filesystem::path target;
  TemporaryFile file;
  AtomicWriteFaults faults;
  bool opened = false;
  // Left uninitialised: only the gathered bytes are ever read.
  std::unique_ptr<std::uint8_t[]> gathered;
  std::size_t used = 0;

  State(std::filesystem::path target_path, const std::filesystem::path& temporary, const AtomicWriteFaults& f)
      : target(std::move(target_path)), file(temporary), faults(f) {}
  // Nothing was created: whatever lies at the temporary path is not ours.
  ~State() {
    if (!opened) file.keep();
  }

  std::expected<void, IoError> open() {
    if (opened) return {};
    opened = true;
    if (int e = faults.create ? faults.create : file.create()) {
      if (!file.created()) file.keep();  // never remove what this save did not create
      return std::unexpected(error_of(e));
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

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary,
                                   const AtomicWriteFaults& faults)
    : state_(std::make_unique<State>(std::move(target), temporary, faults)) {}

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
  if (int e = s.faults.sync ? s.faults.sync : s.file.sync()) return std::unexpected(error_of(e));
  if (int e = s.file.close()) return std::unexpected(error_of(e));
  if (s.faults.rename) return std::unexpected(error_of(s.faults.rename));
  if (::rename(s.file.path().c_str(), s.target.c_str()) != 0) return std::unexpected(error_of(errno));
  s.file.keep();
  sync_directory(s.target.parent_path());
  return {};
}

}  // namespace kyr_io
