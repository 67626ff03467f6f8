#include "kyr_doc/blob.hpp"

#include <fmt/format.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "kyr_core/check.hpp"
#include "kyr_core/log.hpp"
#include "temp_file.hpp"

namespace kyr_doc {

namespace {

constexpr std::size_t prefix_size = 4;
constexpr std::string_view log_target = "kyr_doc::blob";

std::uint32_t read_prefix(std::span<const std::uint8_t> blob) {
  KYR_CHECK(blob.size() >= prefix_size, "history blob corrupt");
  return std::uint32_t{blob[0]} | std::uint32_t{blob[1]} << 8 | std::uint32_t{blob[2]} << 16 |
         std::uint32_t{blob[3]} << 24;
}

// Decodes the block of `blob` into exactly out.size() bytes (the prefix's
// length). LZ4_decompress_safe never writes past `out` nor reads past the
// block, whatever the bytes hold.
void decode_block(std::span<const std::uint8_t> blob, std::span<std::uint8_t> out) {
  const std::span<const std::uint8_t> block = blob.subspan(prefix_size);
  KYR_CHECK(
      block.size() <= std::size_t{std::numeric_limits<int>::max()} && out.size() <= std::size_t{LZ4_MAX_INPUT_SIZE},
      "history blob corrupt");
  // An empty payload still has its one-byte block; decode it into a stand-in
  // buffer so that no null destination reaches the decoder.
  char empty_target = 0;
  char* target = out.empty() ? &empty_target : reinterpret_cast<char*>(out.data());
  const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), target,
                                          static_cast<int>(block.size()), static_cast<int>(out.size()));
  KYR_CHECK(decoded >= 0 && static_cast<std::size_t>(decoded) == out.size(), "history blob corrupt");
}

}  // namespace

std::vector<std::uint8_t> compress_blob(std::span<const std::uint8_t> bytes) {
  KYR_CHECK(bytes.size() <= std::size_t{LZ4_MAX_INPUT_SIZE}, "history blob too large");
  const int length = static_cast<int>(bytes.size());
  const int bound = LZ4_compressBound(length);
  // Compress into scratch memory of the worst-case size, then keep only what
  // the block needs: the store counts and holds exact lengths. Each thread
  // keeps a tile-sized scratch, so compressing tile after tile touches no
  // fresh pages; larger payloads get their own.
  const std::size_t needed = prefix_size + static_cast<std::size_t>(bound);
  constexpr std::size_t kept_size = std::size_t{512} << 10;
  thread_local std::unique_ptr<char[]> kept;
  std::unique_ptr<char[]> own;
  char* scratch;
  if (needed <= kept_size) {
    if (!kept) kept = std::make_unique_for_overwrite<char[]>(kept_size);
    scratch = kept.get();
  } else {
    own = std::make_unique_for_overwrite<char[]>(needed);
    scratch = own.get();
  }
  const char* source = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
  const int written = LZ4_compress_default(source, scratch + prefix_size, length, bound);
  KYR_CHECK(written > 0, "history blob too large");
  const auto n = static_cast<std::uint32_t>(length);
  scratch[0] = static_cast<char>(n);
  scratch[1] = static_cast<char>(n >> 8);
  scratch[2] = static_cast<char>(n >> 16);
  scratch[3] = static_cast<char>(n >> 24);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(scratch);
  return std::vector<std::uint8_t>(begin, begin + prefix_size + static_cast<std::size_t>(written));
}

std::vector<std::uint8_t> compress_blob(std::span<const kyr_core::ColorBgra> pixels) {
  return compress_blob(std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size_bytes()));
}

BlobStore::BlobStore(BlobStore&& other) noexcept
    : blobs_(std::move(other.blobs_)),
      next_id_(other.next_id_),
      bytes_in_memory_(std::exchange(other.bytes_in_memory_, 0)),
      spill_end_(other.spill_end_),
      spill_cursor_(other.spill_cursor_),
      spill_fd_(std::exchange(other.spill_fd_, -1)) {
  other.blobs_.clear();
}

BlobStore& BlobStore::operator=(BlobStore&& other) noexcept {
  if (this != &other) {
    if (spill_fd_ >= 0) close_file(spill_fd_);
    blobs_ = std::move(other.blobs_);
    other.blobs_.clear();
    next_id_ = other.next_id_;
    bytes_in_memory_ = std::exchange(other.bytes_in_memory_, 0);
    spill_end_ = other.spill_end_;
    spill_cursor_ = other.spill_cursor_;
    spill_fd_ = std::exchange(other.spill_fd_, -1);
  }
  return *this;
}

BlobStore::~BlobStore() {
  if (spill_fd_ >= 0) close_file(spill_fd_);
}

BlobId BlobStore::put(std::vector<std::uint8_t> blob) {
  const BlobId id = next_id_;
  insert(id, Blob{Blob::InMemory{std::move(blob)}});
  return id;
}

void BlobStore::insert(BlobId id, Blob blob) {
  // Ids below next_id_ were all handed out; one that is no longer stored was
  // released and must stay unused, or an old entry could read a new blob.
  KYR_CHECK((id >= next_id_ && id != std::numeric_limits<BlobId>::max()) || blobs_.contains(id),
            "history blob id reused");
  auto [it, added] = blobs_.try_emplace(id);
  if (!added) {
    if (const auto* old = std::get_if<Blob::InMemory>(&it->second.data)) bytes_in_memory_ -= old->bytes.size();
  }
  it->second = std::move(blob);
  if (const auto* now = std::get_if<Blob::InMemory>(&it->second.data)) {
    bytes_in_memory_ += now->bytes.size();
    spill_cursor_ = std::min(spill_cursor_, id);
  }
  next_id_ = std::max(next_id_, id + 1);
}

const Blob* BlobStore::find(BlobId id) const {
  const auto it = blobs_.find(id);
  return it == blobs_.end() ? nullptr : &it->second;
}

void BlobStore::release(BlobId id) {
  const auto it = blobs_.find(id);
  if (it == blobs_.end()) return;
  if (const auto* held = std::get_if<Blob::InMemory>(&it->second.data)) bytes_in_memory_ -= held->bytes.size();
  blobs_.erase(it);
}

// The blob's compressed bytes: the stored ones, or those read from the spill
// file into `buffer`.
std::span<const std::uint8_t> BlobStore::stored_bytes(BlobId id, std::vector<std::uint8_t>& buffer) const {
  const auto it = blobs_.find(id);
  KYR_CHECK(it != blobs_.end(), "history blob released while in use");
  if (const auto* held = std::get_if<Blob::InMemory>(&it->second.data)) return held->bytes;
  const auto& spilled = std::get<Blob::Spilled>(it->second.data);
  KYR_CHECK(spill_fd_ >= 0, "spilled blob without spill file");
  KYR_CHECK(spilled.len <= std::numeric_limits<std::size_t>::max() / 2, "history spill file unreadable");
  buffer.resize(static_cast<std::size_t>(spilled.len));
  KYR_CHECK(read_exact_at(spill_fd_, buffer, spilled.offset), "history spill file unreadable");
  return buffer;
}

kyr_core::PixelBuffer<kyr_core::ColorBgra> BlobStore::read_pixels(BlobId id) const {
  std::vector<std::uint8_t> buffer;
  const std::span<const std::uint8_t> blob = stored_bytes(id, buffer);
  const std::uint32_t length = read_prefix(blob);
  KYR_CHECK(length % sizeof(kyr_core::ColorBgra) == 0, "history blob corrupt");
  kyr_core::PixelBuffer<kyr_core::ColorBgra> pixels(length / sizeof(kyr_core::ColorBgra));
  decode_block(blob, std::span(reinterpret_cast<std::uint8_t*>(pixels.data()), length));
  return pixels;
}

kyr_core::PixelBuffer<std::uint8_t> BlobStore::read_bytes(BlobId id) const {
  std::vector<std::uint8_t> buffer;
  const std::span<const std::uint8_t> blob = stored_bytes(id, buffer);
  kyr_core::PixelBuffer<std::uint8_t> bytes(read_prefix(blob));
  decode_block(blob, bytes);
  return bytes;
}

void spill_history_blobs(BlobStore& store, std::uint64_t budget) {
  while (store.bytes_in_memory_ > budget) {
    // Blobs leave memory in creation order, so everything below the cursor is
    // already on disk (or gone).
    auto it = store.blobs_.lower_bound(store.spill_cursor_);
    while (it != store.blobs_.end() && !std::holds_alternative<Blob::InMemory>(it->second.data)) ++it;
    if (it == store.blobs_.end()) return;

    if (store.spill_fd_ < 0) {
      auto file = create_anonymous_temp_file();
      if (!file) {
        kyr_core::log_warn(log_target, fmt::format("Could not spill history to disk: {}", file.error()));
        return;
      }
      store.spill_fd_ = *file;
    }
    const BlobId id = it->first;
    const auto& bytes = std::get<Blob::InMemory>(it->second.data).bytes;
    if (auto written = write_all_at(store.spill_fd_, bytes, store.spill_end_); !written) {
      kyr_core::log_warn(log_target, fmt::format("Could not spill history to disk: {}", written.error()));
      return;
    }
    const std::uint64_t len = bytes.size();
    store.insert(id, Blob{Blob::Spilled{store.spill_end_, len}});
    store.spill_end_ += len;
    store.spill_cursor_ = id + 1;
  }
}

}  // namespace kyr_doc
