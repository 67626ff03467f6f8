#pragma once
// The compressed store behind an undo history. History entries hold only blob
// ids; the pixels, masks and selections they stand for live here as LZ4 blocks.
// The store counts the compressed bytes it keeps in memory and, past the
// history's budget, moves the oldest blobs into one anonymous spill file.
//
// Blob bytes: a 4-byte little-endian length of the uncompressed data, then one
// LZ4 block (no frame, no checksum) that decodes to exactly that many bytes.
// A pixel payload is the rows of a rectangle, 4 bytes b, g, r, a per pixel; a
// byte payload has one byte per pixel (mask values, selections).

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <variant>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/pixel_buffer.hpp"

namespace kyr_doc {

using BlobId = std::uint64_t;

// Compressed bytes kept in memory by every history before it spills.
inline constexpr std::uint64_t default_history_budget = 268'435'456;

// The compressed form of a payload. Payloads above the largest LZ4 block
// (about 2 GiB) cannot be stored and stop the program.
std::vector<std::uint8_t> compress_blob(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> compress_blob(std::span<const kyr_core::ColorBgra> pixels);

struct Blob {
  struct InMemory {
    std::vector<std::uint8_t> bytes;
  };
  // The blob's bytes lie in the spill file at this offset.
  struct Spilled {
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
  };
  std::variant<InMemory, Spilled> data;
};

// Blobs under 64-bit ids that are handed out in creation order and never
// reused. Belongs to one history on the UI thread; never shared or locked.
// Every reading problem means lost history and stops the program.
class BlobStore {
 public:
  BlobStore() = default;
  BlobStore(BlobStore&& other) noexcept;
  BlobStore& operator=(BlobStore&& other) noexcept;
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;
  // Closes the spill file, which then disappears.
  ~BlobStore();

  // Stores blob bytes in memory under a fresh id.
  BlobId put(std::vector<std::uint8_t> blob);
  // Stores a blob under an id, replacing the blob of that id. The id must come
  // from this store: one that `put` returned and that is still live, or
  // `next_id()`, which is then taken so that `put` never hands it out. An id
  // that was released cannot come back.
  void insert(BlobId id, Blob blob);

  // The decompressed payload of a live blob, from memory or the spill file;
  // the blob stays stored.
  kyr_core::PixelBuffer<kyr_core::ColorBgra> read_pixels(BlobId id) const;
  kyr_core::PixelBuffer<std::uint8_t> read_bytes(BlobId id) const;

  // Forgets the blob. Spilled space is not reused; the file only grows.
  void release(BlobId id);

  BlobId next_id() const { return next_id_; }
  // Total length of the blobs kept in memory.
  std::uint64_t bytes_in_memory() const { return bytes_in_memory_; }
  // Where the next spilled blob goes in the spill file.
  std::uint64_t spill_end() const { return spill_end_; }
  // Lowest id that may still be in memory.
  BlobId spill_cursor() const { return spill_cursor_; }
  bool has_spill_file() const { return spill_fd_ >= 0; }
  std::size_t blob_count() const { return blobs_.size(); }
  // The live blob of that id, or null.
  const Blob* find(BlobId id) const;

  friend void spill_history_blobs(BlobStore& store, std::uint64_t budget);

 private:
  std::span<const std::uint8_t> stored_bytes(BlobId id, std::vector<std::uint8_t>& buffer) const;

  std::map<BlobId, Blob> blobs_;
  BlobId next_id_ = 0;
  std::uint64_t bytes_in_memory_ = 0;
  std::uint64_t spill_end_ = 0;
  BlobId spill_cursor_ = 0;
  int spill_fd_ = -1;
};

// Moves the oldest in-memory blobs to the spill file until at most `budget`
// compressed bytes remain in memory. A spill file that cannot be made or
// written is logged as a warning and leaves the blobs in memory; the next call
// tries again.
void spill_history_blobs(BlobStore& store, std::uint64_t budget);

}  // namespace kyr_doc
