#pragma once
// The compressed store behind an undo history. History entries hold only blob
// ids; the pixels, masks and selections they stand for live here as LZ4 blocks.
// The store counts the compressed bytes it keeps in memory and, past the
// history's budget, moves the oldest blobs into one anonymous spill file.
// The space of a spilled blob that is released goes back to a list of free
// extents that later spills fill first, and free space at the file's end is
// cut off, so the file stays near the size of what is spilled at the time,
// however often the same steps are undone and redone. The file never grows
// past a bound: a blob that would take it there stays in memory until the
// history releases older ones (see History).
//
// Blob bytes: a 4-byte little-endian length of the uncompressed data, then one
// LZ4 block (no frame, no checksum) that decodes to exactly that many bytes.
// In memory, blobs lie back to back in slabs of a fixed size that the store
// keeps for reuse once their last blob is gone, so that capture after capture
// writes into pages already mapped rather than asking the kernel for fresh
// ones per tile; a blob too large for a slab gets a mapping of its own.
// A pixel payload is the rows of a rectangle, 4 bytes b, g, r, a per pixel; a
// byte payload has one byte per pixel (mask values, selections).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/pixel_buffer.hpp"

namespace kyr_doc {

using BlobId = std::uint64_t;

// Compressed bytes kept in memory by every history before it spills.
inline constexpr std::uint64_t default_history_budget = 268'435'456;

// Bytes every history's spill file may take on disk. A long session of
// strokes and adjustments on a large photograph spills one to two GB in half
// an hour, so 4 GiB keeps an hour or more of such steps; the
// store's share of the free space (`BlobStore::spill_room`) bounds it further
// on a disk with little room, where saving the picture comes first.
inline constexpr std::uint64_t default_spill_bound = std::uint64_t{4} << 30;

// The compressed form of a payload. Payloads above the largest LZ4 block
// (about 2 GiB) cannot be stored and stop the program.
std::vector<std::uint8_t> compress_blob(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> compress_blob(std::span<const kyr_core::ColorBgra> pixels);

// Bytes in a mapping of their own, given back to the system when they go.
// The history keeps large buffers made on worker threads for a long time:
// from malloc they would land in the workers' arenas once its mmap threshold
// has risen, and what they leave behind there stays resident.
class MappedBytes {
 public:
  MappedBytes() = default;
  // `size` bytes, zero until written.
  explicit MappedBytes(std::size_t size);
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  ~MappedBytes();

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Keeps the first `size` bytes (at most the size) and gives the whole
  // pages after them back.
  void shrink(std::size_t size);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Memory of the store that holds in-memory blobs; see blob.cpp.
struct BlobSlab;
class BlobMemory;
// A spilled blob's bytes while they are read; see blob.cpp.
struct SpillRead;

struct Blob {
  // The blob's bytes lie in memory of the store, in that slab.
  struct InMemory {
    std::span<const std::uint8_t> bytes;
    BlobSlab* slab;
  };
  // The blob's bytes lie in the spill file at this offset.
  struct Spilled {
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
  };
  std::variant<InMemory, Spilled> data;
};

// A blob compressed into the store's memory that has no id yet. Each one must
// be handed to `BlobStore::put_compressed` exactly once.
struct PendingBlob {
  Blob::InMemory memory;
};

// Blobs under 64-bit ids that are handed out in creation order and never
// reused. Belongs to one history on the UI thread and is never shared; only
// `compress` and the reads run on workers. Every reading problem means lost history and stops the program.
class BlobStore {
 public:
  BlobStore();
  BlobStore(BlobStore&& other) noexcept;
  BlobStore& operator=(BlobStore&& other) noexcept;
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;
  // Closes the spill file, which then disappears.
  ~BlobStore();

  // Stores blob bytes in memory under a fresh id.
  BlobId put(std::vector<std::uint8_t> blob);
  BlobId put_compressed(PendingBlob blob);
  // Stores blobs made apart from the store and laid back to back in one
  // buffer, `lengths` bytes each, under fresh ids in that order. The store
  // keeps the buffer as it is, without a copy, until its last blob is gone.
  std::vector<BlobId> put_packed(MappedBytes packed, std::span<const std::size_t> lengths);
  // Compresses a payload straight into the store's memory. Worker threads
  // may call it at the same time, while the store's owner waits for them;
  // besides the reads, everything else is for the owner alone.
  PendingBlob compress(std::span<const std::uint8_t> bytes);
  PendingBlob compress(std::span<const kyr_core::ColorBgra> pixels);
  // Stores a blob under an id, replacing the blob of that id. The id must come
  // from this store: one that `put` returned and that is still live, or
  // `next_id()`, which is then taken so that `put` never hands it out. An id
  // that was released cannot come back.
  void insert(BlobId id, std::vector<std::uint8_t> blob);
  void insert(BlobId id, Blob::Spilled spilled);

  // The decompressed payload of a live blob, from memory or the spill file;
  // the blob stays stored. Workers may read blobs at the same time, while
  // the store's owner waits for them and changes nothing.
  kyr_core::PixelBuffer<kyr_core::ColorBgra> read_pixels(BlobId id) const;
  kyr_core::PixelBuffer<std::uint8_t> read_bytes(BlobId id) const;

  // Forgets the blob; its spilled space is free for later spills.
  void release(BlobId id);

  BlobId next_id() const { return next_id_; }
  // Total length of the blobs kept in memory; the history's budget counts these.
  std::uint64_t bytes_in_memory() const { return bytes_in_memory_; }
  // Memory the store holds for blobs: their slabs, with the room between and
  // after the blobs, and the empty slabs kept for reuse.
  std::uint64_t bytes_held() const;
  // The end of the spill file's used space: its size.
  std::uint64_t spill_end() const { return spill_end_; }
  // Total length of the blobs in the spill file.
  std::uint64_t bytes_spilled() const { return bytes_spilled_; }
  // Lowest id that may still be in memory.
  BlobId spill_cursor() const { return spill_cursor_; }
  bool has_spill_file() const { return spill_fd_ >= 0; }
  // The most the spill file may take of its disk whatever the history's
  // bound: a quarter of the space free there when the file was made, so that
  // the histories of several images leave room for saving them. Unlimited
  // until the file exists.
  std::uint64_t spill_room() const { return spill_room_; }
  std::size_t blob_count() const { return blobs_.size(); }
  // The live blob of that id, or null.
  const Blob* find(BlobId id) const;

  friend bool spill_history_blobs(BlobStore& store, std::uint64_t budget, std::uint64_t bound);

 private:
  std::span<const std::uint8_t> stored_bytes(BlobId id, SpillRead& read) const;
  void insert_blob(BlobId id, Blob blob);
  void forget(const Blob& blob);
  Blob::InMemory keep(std::span<const std::uint8_t> blob);
  // Where in the spill file a blob of `len` bytes goes: the smallest free
  // extent that holds it, else the end. Taking it is left to `take_extent`.
  std::uint64_t spill_place(std::uint64_t len) const;
  void take_extent(std::uint64_t offset, std::uint64_t len);
  void free_extent(std::uint64_t offset, std::uint64_t len);

  std::map<BlobId, Blob> blobs_;
  std::unique_ptr<BlobMemory> memory_;
  BlobId next_id_ = 0;
  std::uint64_t bytes_in_memory_ = 0;
  std::uint64_t spill_end_ = 0;
  std::uint64_t bytes_spilled_ = 0;
  // Free extents below spill_end_, never adjacent to each other nor reaching
  // the end: by offset (to merge neighbours) and by length (to find a fit).
  std::map<std::uint64_t, std::uint64_t> free_by_offset_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> free_by_length_;
  BlobId spill_cursor_ = 0;
  std::uint64_t spill_room_ = std::numeric_limits<std::uint64_t>::max();
  int spill_fd_ = -1;
};

// Moves the oldest in-memory blobs to the spill file until at most `budget`
// compressed bytes remain in memory, then lets go of empty slabs kept for
// reuse while the store holds more than the budget. A spill file that cannot be made or
// written is logged as a warning and leaves the blobs in memory; the next call
// tries again. No blob goes where it would take the file past `bound` bytes
// or past `spill_room()`: the call then stops with the oldest blobs still in
// memory and returns false, and only releasing blobs makes room.
bool spill_history_blobs(BlobStore& store, std::uint64_t budget,
                         std::uint64_t bound = std::numeric_limits<std::uint64_t>::max());

}  // namespace kyr_doc
