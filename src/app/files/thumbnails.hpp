#pragma once
// The pictures of the recent files on the start screen: a cache from path to
// thumbnail, filled by one background job per batch of paths, and the two
// file helpers the plugin store uses for the folders it links.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/core/events.hpp"
#include "app/documents/document_window.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_io/progress.hpp"

namespace brelva {

class TileTextureMaker;

struct ThumbnailMessage {
  std::filesystem::path path;
  // R, G, B, A bytes with straight alpha; none when the file could not be opened.
  std::optional<std::vector<std::uint8_t>> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ThumbnailSlot {
  struct Pending {};
  struct Ready {
    // Straight alpha; emptied once the texture holds them.
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Made by the interface on first use; freed with the slot.
    std::unique_ptr<TileTexture> texture;
  };
  struct Failed {};
  std::variant<Pending, Ready, Failed> state;
};

// Hashes a path over its components, so that a doubled or trailing separator
// gives the same key.
struct PathComponentsHash {
  std::size_t operator()(const std::filesystem::path& path) const;
};
struct PathComponentsEqual {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

class RecentThumbnails {
 public:
  RecentThumbnails();

  // Drops entries of paths no longer in the list and starts one job for the
  // recent files without an entry.
  void refresh(std::span<const std::filesystem::path> recent, const std::shared_ptr<UiLink>& link);
  // Applies every waiting message; messages for forgotten paths are dropped.
  void receive();
  // Cards are kept in the folder between starts, and one kept for a file as
  // it is now is used instead of decoding the file; none keeps nothing.
  void keep_cards_in(std::optional<std::filesystem::path> folder) { card_folder_ = std::move(folder); }
  // After an open or a save: the next refresh makes the picture again.
  void forget(const std::filesystem::path& path);
  // The user asked the editor to forget these files (Clear Menu): their kept
  // cards, each with the file's picture and whole path, are removed on a worker.
  void forget_cards(std::vector<std::filesystem::path> paths);
  // Once a run: the kept cards whose file is gone are removed on a worker.
  void forget_gone_cards();
  const ThumbnailSlot* find(const std::filesystem::path& path) const;
  // The ready picture of the path as a texture, uploaded through the maker the
  // first time it is asked for; null while pending, after a failure, or
  // before a maker could upload it.
  const TileTexture* texture(const std::filesystem::path& path, TileTextureMaker* maker);
  std::size_t jobs_started() const { return jobs_started_; }

 private:
  std::unordered_map<std::filesystem::path, ThumbnailSlot, PathComponentsHash, PathComponentsEqual> slots_;
  kyr_core::Sender<ThumbnailMessage> sender_;
  kyr_core::Receiver<ThumbnailMessage> receiver_;
  std::size_t jobs_started_ = 0;
  std::optional<std::filesystem::path> card_folder_;
  bool gone_cards_looked_for_ = false;

  explicit RecentThumbnails(
      std::pair<kyr_core::Sender<ThumbnailMessage>, kyr_core::Receiver<ThumbnailMessage>> channel);
};

inline constexpr std::uint32_t thumbnail_box_width = 256;
inline constexpr std::uint32_t thumbnail_box_height = 192;
// The thumbnail size of a w × h image: at most 256 × 192, never enlarged.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

// The entries a card folder keeps: a few more than the recent list holds, so
// that a file that leaves the list and comes back soon keeps its card.
inline constexpr std::size_t kept_card_bound = 16;

// Makes a recent file's card, its reading given up once the progress is stopped.
using CardMaker = std::function<ThumbnailMessage(const std::filesystem::path&, kyr_io::Progress&)>;
// The file's own small picture where it keeps one, else one decoded no
// larger than the card needs.
ThumbnailMessage make_card(const std::filesystem::path& path, kyr_io::Progress& progress);

// The processor time a card may take on the job's thread: several times what
// the largest picture the editor opens takes. A file that needs more (a
// damaged or hostile one) gives no card.
inline constexpr std::chrono::milliseconds card_processor_budget{5000};

// Sends each path's thumbnail, at the background jobs' priority: first those
// kept in the card folder for the file as it is, then the others, made in
// order with `make`, never two at once in the program, and kept there; stops
// once nobody receives. A file whose card could not be made, or not within
// `budget`, is kept there as such and not read again until it changes.
void recent_thumbnails_job(std::vector<std::filesystem::path> paths, kyr_core::Sender<ThumbnailMessage> sender,
                           std::shared_ptr<UiLink> link,
                           std::optional<std::filesystem::path> card_folder = std::nullopt,
                           const CardMaker& make = make_card, std::chrono::nanoseconds budget = card_processor_budget);

struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};
// The modification time of name inside folder; none on any failure.
std::optional<FileTime> linked_file_mtime(const std::filesystem::path& folder, std::string_view name);
// The whole file name inside folder as UTF-8 text, or "{path}: {reason}".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& folder, std::string_view name);

}  // namespace brelva
