#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

#include "kyr_core/log.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_io/unique_file.hpp"
#include "kyr_settings/store.hpp"

namespace kyr_settings {
namespace {

constexpr std::string_view kLogTarget = "brelva::settings";

SettingsError system_error(std::string_view what, const std::filesystem::path& path, int code) {
  return SettingsError{fmt::format("{} {}: {}", what, path.string(), std::strerror(code))};
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::string_view kTemporaryInfix = ".tmp-";

// ".<key>.tmp-" and the six letters and digits that make the name its own.
bool is_store_temporary(std::string_view name) {
  if (name.size() < 2 || name[0] != '.' || name[1] == '.') return false;
  // At least one character of key before the infix.
  const std::string_view rest = name.substr(1);
  return rest.size() > kTemporaryInfix.size() + 6 && kyr_io::ends_in_unique_tail(rest, kTemporaryInfix);
}

}  // namespace

// The store's thread and the texts waiting for it, oldest first.
struct KeyValueStore::Writer {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<std::pair<std::string, std::string>> waiting;
  // A write taken from `waiting` is under way.
  bool writing = false;
  bool stop = false;
  std::thread thread;
};

KeyValueStore::KeyValueStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

KeyValueStore::~KeyValueStore() {
  if (!writer_) return;
  {
    const std::lock_guard lock(writer_->mutex);
    writer_->stop = true;
  }
  writer_->wake.notify_one();
  writer_->thread.join();
}

void KeyValueStore::write_in_background() {
  if (writer_) return;
  writer_ = std::make_unique<Writer>();
  Writer& writer = *writer_;
  writer.thread = std::thread([this, &writer] {
    std::unique_lock lock(writer.mutex);
    for (;;) {
      writer.wake.wait(lock, [&] { return writer.stop || !writer.waiting.empty(); });
      // What was handed over is written before the store goes.
      if (writer.waiting.empty()) return;
      const auto [key, text] = std::move(writer.waiting.front());
      writer.waiting.pop_front();
      writer.writing = true;
      lock.unlock();
      if (auto written = set_now(key, text); !written)
        kyr_core::log_error(kLogTarget, fmt::format("{} not written: {}", key, written.error().message()));
      lock.lock();
      writer.writing = false;
      if (writer.waiting.empty()) writer.done.notify_all();
    }
  });
}

void KeyValueStore::flush() {
  if (!writer_) return;
  std::unique_lock lock(writer_->mutex);
  writer_->done.wait(lock, [&] { return writer_->waiting.empty() && !writer_->writing; });
}

void KeyValueStore::note_write_failure(SettingsError error) {
  const std::lock_guard lock(state_mutex_);
  if (!write_failure_) write_failure_ = std::move(error);
}

std::optional<SettingsError> KeyValueStore::take_write_failure() {
  const std::lock_guard lock(state_mutex_);
  return std::exchange(write_failure_, std::nullopt);
}

std::optional<std::filesystem::path> KeyValueStore::default_folder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "brelva";
  }
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    return std::filesystem::path(home) / ".config" / "brelva";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> cache_folder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "brelva";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".cache" / "brelva";
  return std::nullopt;
}

// Keys name files directly in the folder, so a key can never reach another folder.
std::expected<std::filesystem::path, SettingsError> KeyValueStore::path_of(std::string_view key) const {
  if (key.empty() || key.front() == '.' || key.find('/') != std::string_view::npos ||
      key.find('\0') != std::string_view::npos) {
    return std::unexpected(SettingsError{fmt::format("invalid key \"{}\"", key)});
  }
  return folder_ / std::string(key);
}

std::expected<std::optional<std::string>, SettingsError> KeyValueStore::get(std::string_view key) const {
  const auto path = path_of(key);
  if (!path) return std::unexpected(path.error());
  auto file = kyr_core::RegularFile::open(*path);
  if (!file) {
    if (file.error().kind == kyr_core::FileReadError::Kind::System && file.error().os_code == ENOENT)
      return std::optional<std::string>();
    return std::unexpected(SettingsError{file.error().message(path->string())});
  }
  auto text = file->read_all<std::string>(kMaxRecordBytes);
  if (!text) return std::unexpected(SettingsError{text.error().message(path->string())});
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, SettingsError> KeyValueStore::set(std::string_view key, std::string_view text) {
  if (!writer_) return set_now(key, text);
  if (const auto path = path_of(key); !path) return std::unexpected(path.error());
  {
    const std::lock_guard lock(writer_->mutex);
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
    const std::lock_guard lock(state_mutex_);
    const auto last = written_.find(key);
    same = last != written_.end() && last->second == text;
  }
  if (same) {
    std::error_code ec;
    if (const auto path = path_of(key); path && std::filesystem::file_size(*path, ec) == text.size() && !ec) return {};
  }
  auto written = write(key, text);
  const std::lock_guard lock(state_mutex_);
  if (written) {
    written_.insert_or_assign(std::string(key), std::string(text));
  } else {
    if (const auto last = written_.find(key); last != written_.end()) written_.erase(last);
    if (!write_failure_) write_failure_ = written.error();
  }
  return written;
}

std::expected<void, SettingsError> KeyValueStore::write(std::string_view key, std::string_view text) {
  const auto path = path_of(key);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return std::unexpected(SettingsError{fmt::format("cannot create {}: {}", folder_.string(), ec.message())});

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
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(system_error("cannot write", temporary, code));
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error("cannot write", temporary, code));
  }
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

std::size_t KeyValueStore::remove_stale_temporaries() {
  const std::size_t removed =
      kyr_io::remove_leftover_files(folder_, [](std::string_view name) { return is_store_temporary(name); });
  if (removed > 0) {
    kyr_core::log_info(kLogTarget, fmt::format("removed {} temporary files left by interrupted saves in {}", removed,
                                               folder_.string()));
  }
  return removed;
}

std::expected<std::filesystem::path, SettingsError> KeyValueStore::move_aside(std::string_view key) {
  const auto path = path_of(key);
  if (!path) return std::unexpected(path.error());
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string base = fmt::format("{}.unreadable-{}", path->string(), stamp);
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? base : fmt::format("{}-{}", base, n);
    // link() refuses an existing name, so no earlier copy is ever replaced.
    if (::link(path->c_str(), target.c_str()) == 0) {
      ::unlink(path->c_str());
      const std::lock_guard lock(state_mutex_);
      if (const auto last = written_.find(key); last != written_.end()) written_.erase(last);
      return std::filesystem::path(target);
    }
    if (errno != EEXIST) return std::unexpected(system_error("cannot move aside", *path, errno));
  }
  return std::unexpected(SettingsError{fmt::format("cannot move aside {}: too many earlier copies", path->string())});
}

namespace {

// Moves the text aside and tells the user: `told` is the notice's opening
// clause, `reason` goes to the log only.
void set_aside(KeyValueStore& store, std::string_view key, std::string_view what, std::string_view reason,
               std::string_view told, Notices& notices) {
  const auto moved = store.move_aside(key);
  if (!moved) {
    kyr_core::log_warn(kLogTarget, fmt::format("stored {} could not be used ({}) and not be kept: {}", what, reason,
                                               moved.error().message()));
    notices.push_back(fmt::format("{}.", told));
    return;
  }
  kyr_core::log_warn(kLogTarget, fmt::format("stored {} could not be used ({}); its text was kept as {}", what, reason,
                                             moved->string()));
  notices.push_back(fmt::format("{}; the old text was kept as {}.", told, moved->string()));
}

}  // namespace

void set_aside_unreadable(KeyValueStore& store, std::string_view key, std::string_view what, std::string_view reason,
                          Notices& notices) {
  set_aside(store, key, what, reason, fmt::format("Brelva could not read its stored {}", what), notices);
}

void set_aside_lost_fields(KeyValueStore& store, std::string_view key, std::string_view what, const ReadLosses& losses,
                           Notices& notices) {
  if (losses.empty()) return;
  auto list = [](const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) text += (text.empty() ? "" : ", ") + field;
    return text;
  };
  // A field named twice (a width and a height both brought into range) is told once.
  auto once = [](std::vector<std::string> fields) {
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
    done = fmt::format("it took the defaults for {}", list(defaulted));
    logged = fmt::format("defaults used for {}", list(defaulted));
  }
  if (!brought.empty()) {
    const std::string clamped = list(brought);
    done += fmt::format("{}it brought {} into {}", done.empty() ? "" : "; ", clamped,
                        brought.size() == 1 ? "its range" : "their ranges");
    logged += fmt::format("{}clamped {}", logged.empty() ? "" : "; ", clamped);
  }
  set_aside(store, key, what, logged,
            fmt::format("Brelva could not use all of its stored {} as written: {}", what, done), notices);
}

void log_unreadable(std::string_view key, const SettingsError& error) {
  kyr_core::log_debug(kLogTarget, fmt::format("{}: {}", key, error.message()));
}

std::optional<std::string> stored_text(KeyValueStore& store, std::string_view key, std::string_view what,
                                       Notices& notices) {
  auto text = store.get(key);
  if (!text) {
    set_aside_unreadable(store, key, what, text.error().message(), notices);
    return std::nullopt;
  }
  return std::move(*text);
}

bool save_entry(KeyValueStore& store, std::string_view key, std::expected<std::string, SettingsError> text) {
  if (text && text->size() > kMaxRecordBytes) {
    text = std::unexpected(SettingsError{fmt::format("its {} would be past the {} a stored record can hold",
                                                     kyr_core::byte_size_text(text->size()),
                                                     kyr_core::byte_size_text(kMaxRecordBytes))});
  }
  if (!text) {
    kyr_core::log_error(kLogTarget, fmt::format("{} not written: {}", key, text.error().message()));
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
