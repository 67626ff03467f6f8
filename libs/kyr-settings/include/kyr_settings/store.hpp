#pragma once
// The key/value store the persisted records live in: one file per key under
// $XDG_CONFIG_HOME/brelva/ (~/.config/brelva/ when unset or not absolute). A write goes to a
// temporary file in the same folder, is flushed and renamed over the old one,
// so a crash mid-write leaves the old value whole.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyr_core/function_ref.hpp"
#include "kyr_settings/notation.hpp"

namespace kyr_settings {

// The most bytes a stored record may hold. The largest the editor writes is the
// brush library with its tips' pixels, bounded when a brush is imported; reading
// a record of this size costs a few hundredths of a second, and a larger file is refused
// from its size alone, before it is read.
inline constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{24} << 20;

// The copies of a key's text set aside as unreadable that are kept: the
// oldest go first. A copy longer than kMaxRecordBytes keeps its first
// kMaxRecordBytes only, so a stray file of gigabytes does not stay for good.
inline constexpr std::size_t kMaxSetAsideCopies = 3;

// The user's home: $HOME when it is an absolute path, else the one the
// password database gives this user (a relative one would depend on the folder
// the program was started from); nothing when neither is known.
std::optional<std::filesystem::path> home_folder();

// The program's cache: $XDG_CACHE_HOME/brelva when that is an absolute path,
// else <home>/.cache/brelva; nothing when no home is known. What is kept there
// can be made again, and is read only when whole.
std::optional<std::filesystem::path> cache_folder();

class KeyValueStore {
 public:
  explicit KeyValueStore(std::filesystem::path folder);
  // Waits for the writes handed to the store's thread.
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // $XDG_CONFIG_HOME/brelva when that is an absolute path, else <home>/.config/brelva;
  // nothing when no home is known.
  static std::optional<std::filesystem::path> default_folder();

  const std::filesystem::path& folder() const { return folder_; }

  // Whether texts can be written in the folder: a file is made there and
  // removed; a missing folder is not made, and the nearest folder above it
  // must take new folders. The error says why not, in words about writing.
  std::expected<void, SettingsError> check_writable();

  // The text stored under the key, or nothing when the key is absent (also
  // when the folder cannot be there, a file standing in its place): what
  // is on disk, not a text still waiting for the store's thread. The error
  // says why the text was not read, in the user's words.
  std::expected<std::optional<std::string>, SettingsError> get(std::string_view key) const;
  // Replaces the text under the key; the old text stays whole until the rename.
  // Text this store wrote under the key last, still there at its length, is
  // not written again.
  // When the text is written but cannot take the key's place (something else
  // is in the way), it is kept aside as "<key>.unsaved", replacing the one an
  // earlier failed write kept, and the error says so.
  std::expected<void, SettingsError> set(std::string_view key, std::string_view text);
  // The first error of `set` since the last call, if any; clears it.
  std::optional<SettingsError> take_write_failure();
  // A record that could not even be handed to `set` (save_entry's refusals).
  void note_write_failure(SettingsError error);

  // From now on `set` hands the text to a thread of the store's own and
  // returns at once, so that the caller never waits for the disk: each
  // write's flush waits for whatever else the disk is writing, an image
  // being saved or another program's files, which cost the interface thread
  // frames of 100 ms. Only a key that cannot name a file fails at once; a
  // failed write is logged and shows in `take_write_failure` once it is
  // done. The writes keep their order, and a text still waiting gives way to
  // a newer one of its key.
  void write_in_background();
  // Returns once every write handed to the store's thread is done.
  void flush();
  // Moves the stored text of the key to "<key>.unreadable-<UTC date and time>" beside
  // it (with "-2", "-3"… when that name is taken; an existing file is never
  // replaced) and returns the new path. The copies beyond kMaxSetAsideCopies,
  // oldest first, are removed, and one past kMaxRecordBytes is cut to it.
  struct SetAsideCopy {
    std::filesystem::path path;
    bool cut = false;
  };
  std::expected<SetAsideCopy, SettingsError> move_aside(std::string_view key);

  // Keeps the key's stored `text`, which read whole, as "<key>.last-good" for
  // `last_good` to fall back on once the key's text no longer reads; false
  // when it could not be kept (a folder that cannot be written).
  bool keep_last_good(std::string_view key, std::string_view text);
  // The text kept by `keep_last_good`, or nothing.
  std::expected<std::optional<std::string>, SettingsError> last_good(std::string_view key) const;

  // Removes the temporary files that writes of this store left behind when
  // the program was killed mid-write: only names of the store's own pattern
  // (".<key>.tmp-XXXXXX"), only directly in its folder, only regular files,
  // and never one that a running write still holds (each write keeps a lock
  // on its temporary file). Returns how many were removed.
  std::size_t remove_stale_temporaries();

  // Runs between the flushed temporary file and its rename; tests use it to stop a write there.
  void set_before_rename_hook(std::function<void(const std::filesystem::path& temporary)> hook) {
    before_rename_ = std::move(hook);
  }
  // From now on each write fails with this errno value once its temporary
  // file is made, as a full disk fails it (0: none); tests stand it in for one.
  void set_write_fault(int code) { write_fault_.store(code, std::memory_order_relaxed); }

 private:
  std::expected<std::filesystem::path, SettingsError> path_of(std::string_view key) const;
  std::expected<void, SettingsError> write(std::string_view key, std::string_view text);
  // Removes the copies set aside for the record at `path` past the newest kMaxSetAsideCopies.
  void remove_old_set_aside(const std::filesystem::path& path);
  // `set` on the calling thread.
  std::expected<void, SettingsError> set_now(std::string_view key, std::string_view text);
  struct Writer;
  std::filesystem::path folder_;
  // Guards the two fields below, which the store's thread changes.
  std::mutex state_mutex_;
  std::optional<SettingsError> write_failure_;
  // The text each key was last given by this store.
  std::map<std::string, std::string, std::less<>> written_;
  std::function<void(const std::filesystem::path&)> before_rename_;
  std::atomic<int> write_fault_{0};
  // Its thread uses the fields above; the store's end waits for it.
  std::unique_ptr<Writer> writer_;
};

// What the user is told once about stored text that could not be used.
using Notices = std::vector<std::string>;

// The fields of a stored record that could not be used as they were, each
// named by its path in the record ("options.stroke_smoothing", "preset 2.size").
struct ReadLosses {
  // Fields whose value was no usable value at all: they took their defaults.
  std::vector<std::string> fields;
  // Why each of `fields` could not be used, in the same order.
  std::vector<std::string> reasons;
  // Fields whose number lay outside the range the editor keeps it in: they
  // took the nearer end of that range; and lists longer than they can hold,
  // cut to their first entries.
  std::vector<std::string> clamped;

  bool empty() const { return fields.empty() && clamped.empty(); }
};

// Stored text that could not be decoded whole is moved aside before anything
// is saved over it: the file is renamed beside the key, a warning naming it is
// logged and a notice for the user is added, saying why in `why`. `what`
// names the record for the user ("brush library"); `detail` goes to the log.
void set_aside_unreadable(KeyValueStore& store, std::string_view key, std::string_view what, std::string_view why,
                          std::string_view detail, Notices& notices);

// Stored text of which some fields could not be used as they were is set
// aside as text that could not be read is, so no save replaces it; the notice
// names the record, the fields that took their defaults and those brought into
// their ranges, in the user's words. Nothing happens when `losses` names no field.
void set_aside_lost_fields(KeyValueStore& store, std::string_view key, std::string_view what, const ReadLosses& losses,
                           Notices& notices);

// How a reader took a stored text: the error when it could not be used at
// all, else whether every field was used as written.
using EntryRead = std::expected<bool, SettingsError>;

// Reads the key's stored text with `read`; false when nothing was read (the
// key is absent, or neither its text nor a kept copy reads). A text the store
// cannot give or `read` cannot use is set aside with a notice saying why, and
// the copy kept when it last read whole is read in its place. A text read
// whole becomes that copy.
bool read_entry(KeyValueStore& store, std::string_view key, std::string_view what, Notices& notices,
                kyr_core::FunctionRef<EntryRead(std::string_view text)> read);

// Reads an entry with a reader that sets aside the fields it cannot use
// (text, ReadLosses& → std::expected<T, SettingsError>), as read_entry does:
// the record comes back with defaults or clamped numbers in their place, and
// the text is set aside with a notice naming them.
template <typename Read>
auto load_entry_setting_aside(KeyValueStore& store, std::string_view key, std::string_view what, Notices& notices,
                              Read&& read)
    -> std::optional<typename std::invoke_result_t<Read, std::string_view, ReadLosses&>::value_type> {
  std::optional<typename std::invoke_result_t<Read, std::string_view, ReadLosses&>::value_type> record;
  read_entry(store, key, what, notices, [&](std::string_view text) -> EntryRead {
    ReadLosses losses;
    auto read_record = read(text, losses);
    if (!read_record) return std::unexpected(std::move(read_record.error()));
    record = std::move(*read_record);
    if (losses.empty()) return true;
    set_aside_lost_fields(store, key, what, losses, notices);
    return false;
  });
  return record;
}

// Stores a written entry. A writer failure, a text past kMaxRecordBytes (which
// could not be read back) or a store failure is logged at error level, kept for
// `take_write_failure`, and the entry keeps its previous text; false then.
bool save_entry(KeyValueStore& store, std::string_view key, std::expected<std::string, SettingsError> text);

}  // namespace kyr_settings
