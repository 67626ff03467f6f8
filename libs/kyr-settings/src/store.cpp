/*
 * Keeps each record as a file named by its key in one folder, and recovers when a record cannot be
 * read. set() writes at once or, after write_in_background(), queues the text for a thread; both
 * ways reach set_now(), which skips unchanged texts, and write(), which renames a finished
 * temporary file over the record. read_entry() hands the stored text to the caller's reader,
 * copies a whole reading beside the record, and otherwise moves the text aside, adds a notice and
 * tries the copy. state_mutex_ guards the remembered texts and the first write failure, the
 * Writer's own mutex its queue.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>
#include <vector>

#include "kyr_core/log.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_io/unique_file.hpp"
#include "kyr_settings/store.hpp"

namespace kyr_settings {
namespace {

constexpr std::string_view kLogTarget = "brelva::settings";

// Takes the error code as an argument, so that callers can save errno before a clean-up call such
// as close() or unlink() changes it.
SettingsError system_error(std::string_view what, const std::filesystem::path& path, int code) {
  return SettingsError{fmt::format("{} {}: {}", what, path.string(), std::strerror(code))};
}

// write() may accept just part of the text, so the loop drops what was taken and goes on with the
// rest. On false, errno still holds the cause, which callers read before any other system call.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal that arrived before any byte was written is no failure; the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Shared by the code that makes temporary files and the check that finds leftovers; a name built
// without it would not be cleaned up.
constexpr std::string_view kTemporaryInfix = ".tmp-";

// ".<key>.tmp-" and the six letters and digits that make the name its own.
bool is_store_temporary(std::string_view name) {
  // A second dot is refused because keys cannot begin with one, so no temporary file of this store
  // looks like that.
  if (name.size() < 2 || name[0] != '.' || name[1] == '.') return false;
  // At least one character of key before the infix.
  const std::string_view rest = name.substr(1);
  // With ".tools.tmp-a1B2c3", rest is "tools.tmp-a1B2c3", 16 characters against the 5 + 6 = 11 of
  // infix and tail, so a key of 5 remains.
  return rest.size() > kTemporaryInfix.size() + 6 && kyr_io::ends_in_unique_tail(rest, kTemporaryInfix);
}

}  // namespace

// The store's thread and the texts waiting for it, oldest first.
struct KeyValueStore::Writer {
  // Guards waiting, writing and stop. It is released during the disk write itself, so set() does
  // not wait for the disk.
  std::mutex mutex;
  // Signalled when a text is queued or the store is going away.
  std::condition_variable wake;
  // Signalled when a write ends and nothing more is queued; flush() waits on it.
  std::condition_variable done;
  // Pairs of key and text, with at most one entry per key, since set() replaces the text of a key
  // already queued.
  std::deque<std::pair<std::string, std::string>> waiting;
  // A write taken from `waiting` is under way.
  bool writing = false;
  // Asks the thread to end once the queue is empty, not at once.
  bool stop = false;
  std::thread thread;
};

KeyValueStore::KeyValueStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

// Blocks until the queued texts are written: the thread leaves its loop only with an empty queue.
// The join must come before the members go, as the thread uses both the store and its Writer.
KeyValueStore::~KeyValueStore() {
  if (!writer_) return;
  {
    const std::lock_guard lock(writer_->mutex);
    writer_->stop = true;
  }
  writer_->wake.notify_one();
  writer_->thread.join();
}

// From this call on, set() queues instead of writing. A second call does nothing, so there is one
// thread at most and writes of the same key cannot overtake each other on it.
void KeyValueStore::write_in_background() {
  if (writer_) return;
  writer_ = std::make_unique<Writer>();
  Writer& writer = *writer_;
  writer.thread = std::thread([this, &writer] {
    std::unique_lock lock(writer.mutex);
    for (;;) {
      // The condition is tested under the lock before sleeping, so a text queued or a stop set
      // before the thread gets here is not missed.
      writer.wake.wait(lock, [&] { return writer.stop || !writer.waiting.empty(); });
      // What was handed over is written before the store goes.
      if (writer.waiting.empty()) return;
      // The pair is moved out before pop_front() destroys the entry. From here the text is no
      // longer in the queue, and the writing flag is what tells flush() that it is still on its
      // way.
      const auto [key, text] = std::move(writer.waiting.front());
      writer.waiting.pop_front();
      writer.writing = true;
      lock.unlock();
      // The caller of set() has long returned, so the error goes to the log here, and set_now()
      // keeps it for take_write_failure().
      if (auto written = set_now(key, text); !written)
        kyr_core::log_error(kLogTarget, fmt::format("{} not written: {}", key, written.error().message()));
      lock.lock();
      writer.writing = false;
      if (writer.waiting.empty()) writer.done.notify_all();
    }
  });
}

// Returns at once without a writer, because set() has then already written. It waits for the queue
// to drain but does not report failures; those are fetched with take_write_failure().
void KeyValueStore::flush() {
  if (!writer_) return;
  std::unique_lock lock(writer_->mutex);
  // Both tests are needed: while the last text is being written the queue is already empty.
  writer_->done.wait(lock, [&] { return writer_->waiting.empty() && !writer_->writing; });
}

// Keeps the first failure and drops later ones until take_write_failure() clears it, so a run of
// failing saves gives one error to report.
void KeyValueStore::note_write_failure(SettingsError error) {
  const std::lock_guard lock(state_mutex_);
  if (!write_failure_) write_failure_ = std::move(error);
}

std::optional<SettingsError> KeyValueStore::take_write_failure() {
  const std::lock_guard lock(state_mutex_);
  // Hands the failure out once and empties the slot, so that the next failure can be noted.
  return std::exchange(write_failure_, std::nullopt);
}

// HOME comes first, if absolute, then the password database entry of the real user. A relative
// path is refused in both, as it would mean a different folder for each working directory.
std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() gives -1 when it knows no limit; 4096 bytes are then the starting size.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int code = 0;
  // ERANGE means the buffer was too small, so it doubles and the lookup runs again. From 4096
  // bytes, eight doublings reach 1 MiB, where growing stops and a further ERANGE ends as no home
  // found.
  while ((code = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20))
    buffer.resize(buffer.size() * 2);
  // An unknown user gives code 0 with found left null, so both have to be tested.
  if (code != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> KeyValueStore::default_folder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "brelva";
  }
  const std::optional<std::filesystem::path> home = home_folder();
  // Tests HOME again because home_folder() does not say which source it used; the log line
  // explains why the settings may lie somewhere unexpected.
  if (const char* variable = std::getenv("HOME"); !variable || variable[0] != '/') {
    kyr_core::log_info(kLogTarget, fmt::format("HOME is {}: the settings are kept under {}",
                                               variable ? fmt::format("\"{}\", not an absolute path", variable) : "unset",
                                               home ? home->string() : "no home the password database knows"));
  }
  if (!home) return std::nullopt;
  return *home / ".config" / "brelva";
}

std::optional<std::filesystem::path> cache_folder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "brelva";
  if (const std::optional<std::filesystem::path> home = home_folder()) return *home / ".cache" / "brelva";
  return std::nullopt;
}

// Tells whether a write could succeed, without creating the settings folder. An existing folder is
// tested by making and removing a real file; for a missing one, the permissions of its nearest
// existing ancestor are tested.
std::expected<void, SettingsError> KeyValueStore::check_writable() {
  const auto refused = [](int code) { return std::unexpected(SettingsError{kyr_core::system_error_text(code)}); };
  // A missing folder is made by the first write, not by this look: until
  // then, the nearest folder above it must take the folders to be made.
  std::filesystem::path at = folder_;
  struct stat info {};
  // Climbs one level at a time: if ~/.config/brelva and ~/.config are both missing, it stops at
  // the home folder. ENOTDIR means a file sits somewhere in the path; climbing on reaches that
  // file, and the directory test below refuses it. At the root there is nothing left to climb to.
  while (::stat(at.c_str(), &info) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || !at.has_relative_path()) return refused(errno);
    at = at.parent_path();
  }
  if (!S_ISDIR(info.st_mode)) return refused(ENOTDIR);
  if (at != folder_) {
    // Making a folder inside another takes both write and search permission on it.
    if (::access(at.c_str(), W_OK | X_OK) != 0) return refused(errno);
    return {};
  }
  // Named as a write's temporary file, so the clean-up at start takes it if
  // the program dies before it is removed.
  auto file = kyr_io::create_unique_file(folder_, fmt::format(".writable{}", kTemporaryInfix), 0600);
  if (!file) return refused(file.error());
  ::close(file->fd);
  ::unlink(file->path.c_str());
  ::close(file->lock_fd);
  return {};
}

// Keys name files directly in the folder, so a key can never reach another folder.
std::expected<std::filesystem::path, SettingsError> KeyValueStore::path_of(std::string_view key) const {
  // The leading dot is kept for temporary files, and refusing it also rules out "." and "..". A
  // NUL would end the name early in the system calls, so the file touched would not be the one the
  // key names.
  if (key.empty() || key.front() == '.' || key.find('/') != std::string_view::npos ||
      key.find('\0') != std::string_view::npos) {
    return std::unexpected(SettingsError{fmt::format("invalid key \"{}\"", key)});
  }
  return folder_ / std::string(key);
}

// Has three outcomes: the text, an empty optional when there is no record, and an error when
// something is there but cannot be read. Callers rely on the difference, since a missing record is
// normal on a first start and must not raise a notice.
std::expected<std::optional<std::string>, SettingsError> KeyValueStore::get(std::string_view key) const {
  const auto path = path_of(key);
  if (!path) return std::unexpected(path.error());
  // Why the text was not read, as the user is told it.
  const auto why = [](const kyr_core::FileReadError& error, std::uint64_t size) {
    switch (error.kind) {
      case kyr_core::FileReadError::Kind::TooLarge:
        return fmt::format("at {} it is larger than the {} a stored record may hold", kyr_core::byte_size_text(size),
                           kyr_core::byte_size_text(error.limit));
      case kyr_core::FileReadError::Kind::NotRegular:
        return std::string("it is not a regular file");
      case kyr_core::FileReadError::Kind::System:
        break;
    }
    return fmt::format("it cannot be read: {}", kyr_core::system_error_text(error.os_code));
  };
  auto file = kyr_core::RegularFile::open(*path);
  if (!file) {
    // ENOTDIR: a file where the folder belongs holds no record.
    if (file.error().kind == kyr_core::FileReadError::Kind::System &&
        (file.error().os_code == ENOENT || file.error().os_code == ENOTDIR))
      return std::optional<std::string>();
    return std::unexpected(SettingsError{why(file.error(), 0)});
  }
  // A record over kMaxRecordBytes is refused as a whole, not read in part.
  auto text = file->read_all<std::string>(kMaxRecordBytes);
  if (!text) return std::unexpected(SettingsError{why(text.error(), file->size())});
  return std::optional<std::string>(std::move(*text));
}

// With a writer, success means the text is queued, not that it is on disk. Without one, the result
// is that of the write itself.
std::expected<void, SettingsError> KeyValueStore::set(std::string_view key, std::string_view text) {
  if (!writer_) return set_now(key, text);
  // An invalid key is refused here, while the caller can still be told.
  if (const auto path = path_of(key); !path) return std::unexpected(path.error());
  {
    const std::lock_guard lock(writer_->mutex);
    // A newer text takes the place of one still waiting: after a=1, b=2, a=3 the queue holds a=3,
    // then b=2, and a=1 is never written. A text already being written has left the queue, so a
    // newer one for its key is queued anew.
    const auto waiting = std::ranges::find(writer_->waiting, key, [](const auto& entry) { return entry.first; });
    if (waiting != writer_->waiting.end())
      waiting->second = text;
    else
      writer_->waiting.emplace_back(std::string(key), std::string(text));
  }
  writer_->wake.notify_one();
  return {};
}

std::expected<void, SettingsError> KeyValueStore::set_now(std::string_view key, std::string_view text) {
  // The editor saves its records every half minute, changed or not, and each
  // write's flush waits for whatever else the disk is writing, such as an
  // image being saved: an unchanged record costs a look at its size instead.
  bool same = false;
  {
    // Held just for the comparison; the disk work below runs without it, so noting or taking a
    // failure does not wait for the disk.
    const std::lock_guard lock(state_mutex_);
    const auto last = written_.find(key);
    same = last != written_.end() && last->second == text;
  }
  if (same) {
    std::error_code ec;
    // The size check catches a record that was removed or changed in length since it was written.
    // If the size cannot be read, ec is set and the text is written again.
    if (const auto path = path_of(key); path && std::filesystem::file_size(*path, ec) == text.size() && !ec) return {};
  }
  auto written = write(key, text);
  const std::lock_guard lock(state_mutex_);
  if (written) {
    written_.insert_or_assign(std::string(key), std::string(text));
  } else {
    // After a failure the remembered text is forgotten, so the next save of the same text tries
    // the disk again instead of being skipped as unchanged.
    if (const auto last = written_.find(key); last != written_.end()) written_.erase(last);
    if (!write_failure_) write_failure_ = written.error();
  }
  return written;
}

// Replaces the record in one step: the text goes to a temporary file, is flushed, and is renamed
// over the old record. Until the rename the old record is untouched, so a failure or crash before
// it costs the new text, not the stored one.
std::expected<void, SettingsError> KeyValueStore::write(std::string_view key, std::string_view text) {
  const auto path = path_of(key);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Succeeds without an error when the folder is already there, so it can run before each write.
  std::filesystem::create_directories(folder_, ec);
  if (ec) return std::unexpected(SettingsError{fmt::format("cannot create {}: {}", folder_.string(), ec.message())});

  // The temporary file lies in the record's own folder because rename() cannot cross file systems.
  // Mode 0600 lets just the owner read it, and the record inherits that with the rename.
  auto file = kyr_io::create_unique_file(folder_, fmt::format(".{}{}", key, kTemporaryInfix), 0600);
  if (!file) return std::unexpected(system_error("cannot create a temporary file in", folder_, file.error()));
  const int fd = file->fd;
  const std::string temporary = file->path.string();
  // The file stays locked until it is renamed or removed, and the system
  // drops the lock if the program dies: the clean-up at start-up leaves a
  // locked file alone.
  struct Lock {
    int fd;
    ~Lock() {
      if (fd >= 0) ::close(fd);
    }
  } const lock{file->lock_fd};
  // A nonzero fault makes the write fail with that value as its error code, before any byte is
  // written.
  const int fault = write_fault_.load(std::memory_order_relaxed);
  // The flush must come before the rename; otherwise a crash could leave the record's name on a
  // file whose contents had not reached the disk.
  if (fault != 0 || !write_all(fd, text) || ::fsync(fd) != 0) {
    // Saved first, because close() and unlink() may change errno.
    const int code = fault != 0 ? fault : errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(system_error("cannot write", temporary, code));
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error("cannot write", temporary, code));
  }
  // Called when the temporary file is complete and closed but the old record is still in place.
  if (before_rename_) before_rename_(temporary);
  if (::rename(temporary.c_str(), path->c_str()) != 0) {
    const int code = errno;
    SettingsError error = system_error("cannot replace", *path, code);
    // The text is whole on disk: keep it where the user can find it.
    const std::string kept = path->string() + ".unsaved";
    if (::rename(temporary.c_str(), kept.c_str()) == 0) {
      error = SettingsError{fmt::format("{}; the new text was kept as {}", error.message(), kept)};
    } else {
      ::unlink(temporary.c_str());
    }
    return std::unexpected(std::move(error));
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Deletes the files in the folder whose names fit the store's temporary pattern, and returns how
// many went.
std::size_t KeyValueStore::remove_stale_temporaries() {
  const std::size_t removed =
      kyr_io::remove_leftover_files(folder_, [](std::string_view name) { return is_store_temporary(name); });
  if (removed > 0) {
    kyr_core::log_info(kLogTarget, fmt::format("removed {} temporary files left by interrupted saves in {}", removed,
                                               folder_.string()));
  }
  return removed;
}

namespace {

// Both endings are added after the key, so these files do not start with a dot and the clean-up of
// temporary files leaves them. A name with the last-good ending is itself a valid key, which is
// how last_good() reads it through get().
constexpr std::string_view kSetAsideInfix = ".unreadable-";
constexpr std::string_view kLastGoodSuffix = ".last-good";
constexpr std::size_t kStampLength = 15;  // YYYYmmdd-HHMMSS

// The members are in comparison order: stamp, number, path. The stamp has a fixed width with the
// largest unit first, so comparing it as text orders it by time, and the number is compared as an
// integer, which puts "-10" after "-2".
struct SetAsideName {
  std::string stamp;
  int number = 1;  // a later copy of the same second is "-2"…
  std::filesystem::path path;
  friend auto operator<=>(const SetAsideName&, const SetAsideName&) = default;
};

// The copies set aside for the record at `path`, oldest first; names of
// another making are left out.
std::vector<SetAsideName> set_aside_copies(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + std::string(kSetAsideInfix);
  std::vector<SetAsideName> copies;
  std::error_code ec;
  // If the folder cannot be opened, ec is set and the loop has no entries, so the result is an
  // empty list.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() < prefix.size() + kStampLength || !entry.is_regular_file(ec)) continue;
    SetAsideName copy{name.substr(prefix.size(), kStampLength), 1, entry.path()};
    // What follows the stamp must be nothing, which leaves number at 1, or a dash and digits up to
    // the end: "-2" gives 2, while "-2.bak" stops at the dot and is skipped.
    if (const std::string_view rest = std::string_view(name).substr(prefix.size() + kStampLength); !rest.empty()) {
      const char* end = rest.data() + rest.size();
      if (rest.front() != '-' || std::from_chars(rest.data() + 1, end, copy.number).ptr != end) continue;
    }
    copies.push_back(std::move(copy));
  }
  std::ranges::sort(copies);
  return copies;
}

}  // namespace

// Deletes the oldest copies until kMaxSetAsideCopies remain. A copy that cannot be removed is
// passed over without a log line.
void KeyValueStore::remove_old_set_aside(const std::filesystem::path& path) {
  const std::vector<SetAsideName> copies = set_aside_copies(path);
  // The limit is added to i rather than taken from the size, which is unsigned and would wrap with
  // fewer copies than the limit. If the limit were 3, five copies would lose numbers 0 and 1, and
  // two copies none.
  for (std::size_t i = 0; i + kMaxSetAsideCopies < copies.size(); ++i) {
    std::error_code ec;
    if (std::filesystem::remove(copies[i].path, ec))
      kyr_core::log_info(kLogTarget,
                         fmt::format("removed {}: {} newer copies are kept", copies[i].path.string(), kMaxSetAsideCopies));
  }
}

// Keeps a second copy of a text that read whole, for last_good() to fall back on. The text must be
// the one just read from the record, as the copy is given that record's times. True means that a
// matching copy exists, whether old or new.
bool KeyValueStore::keep_last_good(std::string_view key, std::string_view text) {
  const auto path = path_of(key);
  if (!path) return false;
  const std::string kept = path->string() + std::string(kLastGoodSuffix);
  // The copy takes the record's time: one that still has it and its length
  // is that record, and is not written again at each start.
  struct stat record {}, copy {};
  if (::stat(path->c_str(), &record) != 0) return false;
  if (::stat(kept.c_str(), &copy) == 0 && static_cast<std::uint64_t>(copy.st_size) == text.size() &&
      copy.st_mtim.tv_sec == record.st_mtim.tv_sec && copy.st_mtim.tv_nsec == record.st_mtim.tv_nsec)
    return true;
  // A copy, not a link: a record damaged where it lies would damage a link too.
  auto file = kyr_io::create_unique_file(folder_, fmt::format(".{}{}", key, kTemporaryInfix), 0600);
  if (!file) {
    kyr_core::log_debug(kLogTarget, fmt::format("{} not kept: {}", kept, kyr_core::system_error_text(file.error())));
    return false;
  }
  // futimens() expects the access time first, then the modification time. It runs after the text
  // is written, since writing would set the modification time anew.
  const timespec times[2] = {record.st_atim, record.st_mtim};
  const bool written = write_all(file->fd, text) && ::futimens(file->fd, times) == 0;
  // Keeps the cause of a failed write or time change before close() can overwrite it; the message
  // below uses errno instead when the text was written.
  const int code = errno;
  const bool closed = ::close(file->fd) == 0;
  const bool renamed = written && closed && ::rename(file->path.c_str(), kept.c_str()) == 0;
  if (!renamed) {
    kyr_core::log_debug(kLogTarget, fmt::format("{} not kept: {}", kept, kyr_core::system_error_text(written ? errno : code)));
    ::unlink(file->path.c_str());
  }
  ::close(file->lock_fd);
  return renamed;
}

// Goes through get(), so the copy has the same size limit as a record, and a missing copy is an
// empty optional, not an error.
std::expected<std::optional<std::string>, SettingsError> KeyValueStore::last_good(std::string_view key) const {
  return get(std::string(key) + std::string(kLastGoodSuffix));
}

// Renames the record to its name plus ".unreadable-" and the time, so that the next save cannot
// overwrite the old text. Afterwards there is no record under the key until one is written.
std::expected<KeyValueStore::SetAsideCopy, SettingsError> KeyValueStore::move_aside(std::string_view key) {
  const auto path = path_of(key);
  if (!path) return std::unexpected(path.error());
  // The stamp is in UTC, so the order of the copies does not jump when local clocks change for
  // summer time.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string base = fmt::format("{}{}{}", path->string(), kSetAsideInfix, stamp);
  // Past the copies of this second already there, so that a name an earlier
  // removal freed is not taken again out of order.
  int first = 1;
  // The list is sorted, so the last match has the highest number. If the unnumbered copy of this
  // second is gone but "-2" is there, the next is "-3", not the free first name, which would sort
  // as the oldest.
  for (const SetAsideName& copy : set_aside_copies(*path))
    if (copy.stamp == stamp) first = copy.number + 1;
  for (int n = first; n < first + 1000; ++n) {
    const std::string target = n == 1 ? base : fmt::format("{}-{}", base, n);
    // link() refuses an existing name, so no earlier copy is ever replaced.
    if (::link(path->c_str(), target.c_str()) == 0) {
      ::unlink(path->c_str());
      {
        const std::lock_guard lock(state_mutex_);
        // The remembered text no longer lies under this key, so set_now() must not treat a later
        // save of it as already done.
        if (const auto last = written_.find(key); last != written_.end()) written_.erase(last);
      }
      SetAsideCopy copy{target, false};
      struct stat info {};
      // An oversized record is cut to the limit, so damaged files set aside cannot take up
      // unlimited space. cut is true only if the cut succeeded, and it decides the wording of the
      // notice.
      if (::stat(target.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxRecordBytes)
        copy.cut = ::truncate(target.c_str(), static_cast<off_t>(kMaxRecordBytes)) == 0;
      remove_old_set_aside(*path);
      return copy;
    }
    // EEXIST leads to the next number, up to 1000 of them; any other error would meet each name
    // alike, so it ends the search.
    if (errno != EEXIST) return std::unexpected(system_error("cannot move aside", *path, errno));
  }
  return std::unexpected(SettingsError{fmt::format("cannot move aside {}: too many earlier copies", path->string())});
}

namespace {

// Moves the text aside and tells the user: `told` is the notice's opening
// clause, `detail` goes to the log only.
void set_aside(KeyValueStore& store, std::string_view key, std::string_view what, std::string_view detail,
               std::string_view told, Notices& notices) {
  // Adds exactly one notice whether or not the move succeeds; read_entry() counts on this to find
  // the notice again.
  const auto moved = store.move_aside(key);
  if (!moved) {
    kyr_core::log_warn(kLogTarget, fmt::format("stored {} could not be used ({}) and not be kept: {}", what, detail,
                                               moved.error().message()));
    // The text could not be kept, so the notice ends after its opening clause and promises no
    // copy.
    notices.push_back(fmt::format("{}.", told));
    return;
  }
  kyr_core::log_warn(kLogTarget, fmt::format("stored {} could not be used ({}); its text was kept as {}", what, detail,
                                             moved->path.string()));
  notices.push_back(moved->cut ? fmt::format("{}; its first {} were kept as {}.", told,
                                             kyr_core::byte_size_text(kMaxRecordBytes), moved->path.string())
                               : fmt::format("{}; the old text was kept as {}.", told, moved->path.string()));
}

// The names a field of a stored record has in the interface, where its
// name in the text does not read as words once its underscores are spaces.
constexpr std::pair<std::string_view, std::string_view> kFieldWords[] = {
    {"primary", "primary color"},
    {"secondary", "secondary color"},
    {"pen_width", "brush width"},
    {"font_family", "font"},
    {"tool", "chosen tool"},
    {"tools_visible", "tools panel"},
    {"inspector_visible", "inspector panel"},
    {"show_grid", "grid"},
    {"show_rulers", "rulers"},
    {"recent", "recent files"},
    {"new_size", "new image size"},
    {"options", "tool options"},
    {"popup", "brush popup"},
    {"shortcuts", "keyboard shortcuts"},
    {"shape_draw_type", "shape style"},
    {"dash", "dash style"},
    {"start_cap", "line start"},
    {"end_cap", "line end"},
    {"gradient_alpha_only", "gradient on transparency only"},
    {"picker_behavior", "color picker behavior"},
    {"stroke_smoothing", "stroke smoothing"},
    {"on_right_click", "opens on right click"},
    {"max_presets", "brushes shown"},
    {"show_recent", "recent brushes shown"},
    {"show_rotation", "rotation shown"},
    {"recent_sort", "recent sort order"},
    {"eraser_switches_tool", "pen eraser switches tool"},
    {"flags", "panel states"},
    {"popup_tag", "tag shown in the brush popup"},
};

// A field's path in its record ("options.stroke_smoothing") as the user reads it
// ("tool options › stroke smoothing").
std::string field_in_words(std::string_view path) {
  std::string words;
  // Takes one part between dots per round. For "options.stroke_smoothing" the first part ends at 7
  // and start becomes 8; the second ends at 24, the path's length, so start becomes 25 and the
  // loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('.', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    const auto* known = std::ranges::find(kFieldWords, part, &std::pair<std::string_view, std::string_view>::first);
    // A part missing from the table is shown under its own name with underscores as spaces, so a
    // new field needs an entry only where that does not read well.
    std::string said(known != std::end(kFieldWords) ? known->second : part);
    std::ranges::replace(said, '_', ' ');
    words += (words.empty() ? "" : " \u203a ") + said;
    start = end + 1;
  }
  return words;
}

}  // namespace

void set_aside_unreadable(KeyValueStore& store, std::string_view key, std::string_view what, std::string_view why,
                          std::string_view detail, Notices& notices) {
  set_aside(store, key, what, detail, fmt::format("Brelva could not read its stored {}: {}", what, why), notices);
}

// For a record that was read, but with some fields replaced by defaults or brought into range. The
// whole original text is moved aside, so the values that were not taken can still be found.
// Without losses nothing is moved or told.
void set_aside_lost_fields(KeyValueStore& store, std::string_view key, std::string_view what, const ReadLosses& losses,
                           Notices& notices) {
  if (losses.empty()) return;
  // Joins the names with commas, passing each through say: field_in_words for the user's notice,
  // as_written for the log.
  auto list = [](const std::vector<std::string>& fields, auto&& say) {
    std::string text;
    for (const std::string& field : fields) text += (text.empty() ? "" : ", ") + say(field);
    return text;
  };
  const auto as_written = [](const std::string& field) { return field; };
  // A field named twice (a width and a height both brought into range) is told once.
  auto once = [](std::vector<std::string> fields) {
    // Keeps the first appearance of each name, so the fields are told in the order the reader met
    // them.
    std::vector<std::string> kept;
    for (std::string& field : fields)
      if (std::ranges::find(kept, field) == kept.end()) kept.push_back(std::move(field));
    return kept;
  };
  const std::vector<std::string> defaulted = once(losses.fields);
  const std::vector<std::string> brought = once(losses.clamped);
  std::string done;
  std::string logged;
  if (!defaulted.empty()) {
    done = fmt::format("it took the defaults for {}", list(defaulted, field_in_words));
    logged = fmt::format("defaults used for {}", list(defaulted, as_written));
  }
  if (!brought.empty()) {
    done += fmt::format("{}it brought {} into {}", done.empty() ? "" : "; ", list(brought, field_in_words),
                        brought.size() == 1 ? "its range" : "their ranges");
    logged += fmt::format("{}clamped {}", logged.empty() ? "" : "; ", list(brought, as_written));
  }
  set_aside(store, key, what, logged,
            fmt::format("Brelva could not use all of its stored {} as written: {}", what, done), notices);
}

// Returns true if read accepted a text, either the record or the kept copy. read may run twice,
// the second time after a failure on the first text, so a failed reading must not leave half-taken
// values that spoil the next.
bool read_entry(KeyValueStore& store, std::string_view key, std::string_view what, Notices& notices,
                kyr_core::FunctionRef<EntryRead(std::string_view text)> read) {
  const auto text = store.get(key);
  if (text && !*text) return false;
  if (text) {
    const EntryRead done = read(**text);
    if (done) {
      // A reading can succeed with the value false; the entry then counts as read, but its text
      // does not replace the last good copy.
      if (*done) store.keep_last_good(key, **text);
      return true;
    }
    // The reader's words name places and types in the text: the log has them.
    set_aside_unreadable(store, key, what, "its text is damaged", done.error().message(), notices);
  } else {
    set_aside_unreadable(store, key, what, text.error().message(), text.error().message(), notices);
  }
  const auto kept = store.last_good(key);
  if (!kept || !*kept) return false;
  // The index of the notice just added. It is taken before read runs again, because the reader may
  // add notices of its own, and it is an index because a growing list may move its elements.
  const std::size_t told = notices.size() - 1;
  if (const EntryRead done = read(**kept); !done) {
    kyr_core::log_warn(kLogTarget, fmt::format("the copy of the stored {} kept when it last read whole does not read "
                                               "either: {}",
                                               what, done.error().message()));
    return false;
  }
  kyr_core::log_info(kLogTarget, fmt::format("stored {}: the copy kept when it last read whole is used", what));
  notices[told] += fmt::format(" Brelva went back to the copy it kept when its {} last read whole.", what);
  return true;
}

// Takes the text as an expected value, so a caller whose encoding failed passes the error on and
// it is logged and noted like a failed write. With a background writer, true means accepted for
// writing.
bool save_entry(KeyValueStore& store, std::string_view key, std::expected<std::string, SettingsError> text) {
  // get() refuses records over this limit, so a larger one is stopped here instead of replacing a
  // readable record with one that cannot be loaded. A text of exactly the limit passes.
  if (text && text->size() > kMaxRecordBytes) {
    text = std::unexpected(SettingsError{fmt::format("its {} would be past the {} a stored record can hold",
                                                     kyr_core::byte_size_text(text->size()),
                                                     kyr_core::byte_size_text(kMaxRecordBytes))});
  }
  if (!text) {
    kyr_core::log_error(kLogTarget, fmt::format("{} not written: {}", key, text.error().message()));
    // This text does not reach set_now(), which notes failed writes itself, so the failure has to
    // be noted here for take_write_failure().
    store.note_write_failure(SettingsError{fmt::format("{} not written: {}", key, text.error().message())});
    return false;
  }
  if (auto stored = store.set(key, *text); !stored) {
    kyr_core::log_error(kLogTarget, fmt::format("{} not written: {}", key, stored.error().message()));
    return false;
  }
  return true;
}

}  // namespace kyr_settings
