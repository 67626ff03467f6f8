#include "app/files/thumbnails.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/canvas/canvas_tiles.hpp"
#include "app/core/file_stamp.hpp"
#include "app/core/jobs.hpp"
#include "app/core/paths.hpp"
#include "app/files/card_cache.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/regular_file.hpp"
#include "kyr_core/resample.hpp"
#include "kyr_core/utf8.hpp"
#include "kyr_io/open.hpp"

namespace brelva {

static_assert(kept_card_bound > max_recent_files, "every recent file keeps its card");

namespace {

std::pair<kyr_core::Sender<ThumbnailMessage>, kyr_core::Receiver<ThumbnailMessage>> thumbnail_channel() {
  return kyr_core::make_channel<ThumbnailMessage>();
}

// Stops the progress once the thread that made it has spent `budget` of
// processor time, looked at every few hundredths of a second from a thread
// of its own; the watch ends with it.
class ProcessorBudget {
 public:
  ProcessorBudget(kyr_io::Progress& progress, std::chrono::nanoseconds budget) {
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
    const auto used = [clock] {
      timespec now{};
      clock_gettime(clock, &now);
      return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto until = used() + budget;
    try {
      watch_ = std::thread([this, &progress, used, until] {
        std::unique_lock lock(mutex_);
        while (!done_) {
          if (used() >= until) {
            ran_out_ = true;
            progress.stop();
            return;
          }
          ended_.wait_for(lock, std::chrono::milliseconds(20));
        }
      });
    } catch (const std::system_error&) {
      // Without a thread to watch, the card takes what it takes.
    }
  }
  ~ProcessorBudget() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    if (watch_.joinable()) watch_.join();
  }
  ProcessorBudget(const ProcessorBudget&) = delete;
  ProcessorBudget& operator=(const ProcessorBudget&) = delete;
  bool ran_out() {
    const std::lock_guard lock(mutex_);
    return ran_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool ran_out_ = false;
  std::thread watch_;
};

}  // namespace

ThumbnailMessage make_card(const std::filesystem::path& path, kyr_io::Progress& progress) {
  // Never the whole document.
  auto preview = kyr_io::open_preview_picture(path, thumbnail_box_width, thumbnail_box_height, &progress);
  if (!preview) return {path, std::nullopt, 0, 0};
  kyr_core::Surface flat = std::move(preview->picture);
  // The card keeps the proportions of the image, not of a reduced picture's whole pixels.
  const auto [tw, th] = thumbnail_size(preview->width, preview->height);
  if (!flat.is_empty() && (tw != flat.width() || th != flat.height())) {
    flat = kyr_core::resize_surface(flat, tw, th, kyr_core::ResizeMethod::BestQuality);
  }
  // Kept on disk as a card: no colour of the file's transparent pixels goes with it.
  kyr_core::clear_hidden_color(flat);
  return {path, kyr_io::rgba8_to_pixels(std::as_const(flat).pixels()), flat.width(), flat.height()};
}

namespace {

// Pictures are made one after another, whichever job asks: two large ones
// decoded at once would hold both in memory.
std::mutex& picture_turn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

std::size_t PathComponentsHash::operator()(const std::filesystem::path& path) const {
  std::size_t hash = path.is_absolute() ? 1 : 0;
  for (const std::filesystem::path& part : path)
    if (!part.empty()) hash = hash * 1099511628211ull ^ std::hash<std::string>{}(part.native());
  return hash;
}

bool PathComponentsEqual::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
  return path_eq(a, b);
}

RecentThumbnails::RecentThumbnails() : RecentThumbnails(thumbnail_channel()) {}

RecentThumbnails::RecentThumbnails(
    std::pair<kyr_core::Sender<ThumbnailMessage>, kyr_core::Receiver<ThumbnailMessage>> channel)
    : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

void RecentThumbnails::refresh(std::span<const std::filesystem::path> recent, const std::shared_ptr<UiLink>& link) {
  std::erase_if(slots_, [&](const auto& entry) {
    return std::ranges::none_of(recent, [&](const std::filesystem::path& path) { return path_eq(path, entry.first); });
  });
  std::vector<std::filesystem::path> missing;
  for (const std::filesystem::path& path : recent)
    if (!slots_.contains(path)) {
      slots_.emplace(path, ThumbnailSlot{ThumbnailSlot::Pending{}});
      missing.push_back(path);
    }
  if (missing.empty()) return;
  ++jobs_started_;
  start_worker([missing = std::move(missing), sender = sender_, link, folder = card_folder_]() mutable {
    recent_thumbnails_job(std::move(missing), std::move(sender), std::move(link), std::move(folder));
  });
}

void RecentThumbnails::receive() {
  while (std::optional<ThumbnailMessage> message = receiver_.try_recv()) {
    const auto found = slots_.find(message->path);
    if (found == slots_.end()) continue;
    kyr_core::log_debug("brelva::files", fmt::format("recent file picture {}: {}", message->rgba ? "made" : "failed",
                                                     kyr_io::display_path(message->path)));
    if (message->rgba)
      found->second.state = ThumbnailSlot::Ready{std::move(*message->rgba), message->width, message->height, nullptr};
    else
      found->second.state = ThumbnailSlot::Failed{};
  }
}

void RecentThumbnails::forget(const std::filesystem::path& path) { slots_.erase(path); }

void RecentThumbnails::forget_cards(std::vector<std::filesystem::path> paths) {
  for (const std::filesystem::path& path : paths) slots_.erase(path);
  if (!card_folder_ || paths.empty()) return;
  start_worker([folder = *card_folder_, paths = std::move(paths)] {
    kyr_core::lower_this_thread_priority();
    const CardCache cards(folder, kept_card_bound);
    for (const std::filesystem::path& path : paths) {
      try {
        cards.forget(path);
      } catch (...) {
        // A card that cannot be removed now goes with the bound.
      }
    }
  });
}

void RecentThumbnails::forget_gone_cards() {
  if (!card_folder_ || std::exchange(gone_cards_looked_for_, true)) return;
  start_worker([folder = *card_folder_] {
    kyr_core::lower_this_thread_priority();
    try {
      if (const std::size_t removed = CardCache(folder, kept_card_bound).forget_gone(); removed > 0)
        kyr_core::log_info("brelva::files", fmt::format("removed {} kept cards of files that are gone", removed));
    } catch (...) {
      // Looked for again at the next start.
    }
  });
}

const ThumbnailSlot* RecentThumbnails::find(const std::filesystem::path& path) const {
  const auto found = slots_.find(path);
  return found == slots_.end() ? nullptr : &found->second;
}

const TileTexture* RecentThumbnails::texture(const std::filesystem::path& path, TileTextureMaker* maker) {
  const auto found = slots_.find(path);
  if (found == slots_.end()) return nullptr;
  auto* ready = std::get_if<ThumbnailSlot::Ready>(&found->second.state);
  if (!ready) return nullptr;
  if (!ready->texture && maker && ready->width > 0 && ready->height > 0) {
    ready->texture =
        maker->create(fmt::format("recent-thumb-{}", path.string()), ready->width, ready->height, ready->rgba);
    if (ready->texture) ready->rgba = {};
  }
  return ready->texture.get();
}

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  const double w = std::max(width, 1u);
  const double h = std::max(height, 1u);
  const double s = std::min({thumbnail_box_width / w, thumbnail_box_height / h, 1.0});
  return {static_cast<std::uint32_t>(std::max(std::round(s * w), 1.0)),
          static_cast<std::uint32_t>(std::max(std::round(s * h), 1.0))};
}

void recent_thumbnails_job(std::vector<std::filesystem::path> paths, kyr_core::Sender<ThumbnailMessage> sender,
                           std::shared_ptr<UiLink> link, std::optional<std::filesystem::path> card_folder,
                           const CardMaker& make, std::chrono::nanoseconds budget) {
  // An open, a save and the frames come first.
  kyr_core::lower_this_thread_priority();
  std::optional<CardCache> cards;
  if (card_folder) cards.emplace(std::move(*card_folder), kept_card_bound);
  const auto deliver = [&](ThumbnailMessage message) {
    const bool delivered = sender.send(std::move(message));
    request_repaint(link);
    return delivered;
  };
  // The kept cards first, a small read each: the screen fills before the
  // first file is decoded.
  std::vector<std::pair<std::filesystem::path, std::optional<FileStamp>>> to_make;
  for (const std::filesystem::path& path : paths) {
    std::optional<FileStamp> stamp = file_stamp(path);
    std::optional<KeptCard> kept;
    try {
      if (cards && stamp) kept = cards->find(path, *stamp);
      // The card of a file that is gone is never shown for another in its place.
      if (cards && !stamp) cards->forget(path);
    } catch (...) {
      // A cache that cannot be read is a card made again.
    }
    if (!kept) {
      to_make.emplace_back(path, stamp);
      continue;
    }
    if (kept->no_picture()) {
      if (!deliver({path, std::nullopt, 0, 0})) return;
      continue;
    }
    if (!deliver({path, std::move(kept->rgba), kept->width, kept->height})) return;
  }
  for (const auto& [path, stamp] : to_make) {
    ThumbnailMessage message;
    // Whether the file itself gave no picture (its reader refused it or ran
    // past the budget), rather than this start (memory ran short).
    bool file_failed = false;
    try {
      const std::lock_guard turn(picture_turn());
      kyr_core::log_debug("brelva::files", fmt::format("recent file picture being made: {}", kyr_io::display_path(path)));
      kyr_io::Progress progress;
      ProcessorBudget watch(progress, budget);
      message = make(path, progress);
      if (!message.rgba && watch.ran_out()) {
        kyr_core::log_info("brelva::files",
                           fmt::format("recent file picture given up after {} ms of processor time: {}",
                                       std::chrono::duration_cast<std::chrono::milliseconds>(budget).count(),
                                       kyr_io::display_path(path)));
        message = {path, std::nullopt, 0, 0};
      }
      file_failed = !message.rgba;
    } catch (...) {
      // A picture that cannot be made shows no picture, like an unreadable file.
      message = {path, std::nullopt, 0, 0};
    }
    try {
      // Kept only when the file read is the one stamped before and after:
      // a file written meanwhile is made again next time.
      if (cards && stamp && file_stamp(path) == stamp) {
        if (message.rgba)
          cards->keep(path, *stamp, KeptCard{*message.rgba, message.width, message.height});
        else if (file_failed)
          cards->keep_no_picture(path, *stamp);
      }
    } catch (...) {
      // Not kept: made again at the next start.
    }
    if (!deliver(std::move(message))) return;
  }
}

std::optional<FileTime> linked_file_mtime(const std::filesystem::path& folder, std::string_view name) {
  struct stat info {};
  if (::stat((folder / name).c_str(), &info) != 0) return std::nullopt;
  std::int64_t seconds = info.st_mtim.tv_sec;
  std::int64_t nanos = info.st_mtim.tv_nsec;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  if (nanos < 0 || nanos > 999'999'999) return std::nullopt;
  return FileTime{seconds, static_cast<std::uint32_t>(nanos)};
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& folder, std::string_view name) {
  // Four times the shader's own limit: a shader a little past that opens in
  // the plugin editor beside the diagnostic that says so.
  constexpr std::uint64_t max_bytes = std::uint64_t{1} << 20;
  const std::filesystem::path path = folder / name;
  auto text = kyr_core::read_regular_text(path, max_bytes);
  if (!text) return std::unexpected(text.error().message(path.string()));
  if (!kyr_core::is_valid_utf8(*text))
    return std::unexpected(fmt::format("{}: stream did not contain valid UTF-8", path.string()));
  return std::move(*text);
}

}  // namespace brelva
