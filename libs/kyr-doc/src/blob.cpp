#include "kyr_doc/blob.hpp"

#include <fmt/format.h>
#include <lz4.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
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

namespace {

// Room for the compressed form of `bytes`: the prefix and LZ4's bound.
std::size_t compressed_room(std::span<const std::uint8_t> bytes) {
  KYR_CHECK(bytes.size() <= std::size_t{LZ4_MAX_INPUT_SIZE}, "history blob too large");
  return prefix_size + static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(bytes.size())));
}

// Writes the blob of `bytes` into `out`, which holds compressed_room(bytes),
// and gives its length.
std::size_t compress_into(std::span<const std::uint8_t> bytes, std::uint8_t* out, std::size_t room) {
  const int length = static_cast<int>(bytes.size());
  const char* source = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
  const int written = LZ4_compress_default(source, reinterpret_cast<char*>(out) + prefix_size, length,
                                           static_cast<int>(room - prefix_size));
  KYR_CHECK(written > 0, "history blob too large");
  const auto n = static_cast<std::uint32_t>(length);
  out[0] = static_cast<std::uint8_t>(n);
  out[1] = static_cast<std::uint8_t>(n >> 8);
  out[2] = static_cast<std::uint8_t>(n >> 16);
  out[3] = static_cast<std::uint8_t>(n >> 24);
  return prefix_size + static_cast<std::size_t>(written);
}

// The compressed form of `bytes`, in a buffer of the calling thread that the
// next compression overwrites. Each thread keeps a tile-sized buffer, so
// compressing tile after tile touches no fresh pages; larger payloads get
// their own, handed over in `own`.
std::span<const std::uint8_t> compress_to_scratch(std::span<const std::uint8_t> bytes,
                                                  std::unique_ptr<std::uint8_t[]>& own) {
  const std::size_t needed = compressed_room(bytes);
  constexpr std::size_t kept_size = std::size_t{512} << 10;
  thread_local std::unique_ptr<std::uint8_t[]> kept;
  std::uint8_t* scratch;
  if (needed <= kept_size) {
    if (!kept) kept = std::make_unique_for_overwrite<std::uint8_t[]>(kept_size);
    scratch = kept.get();
  } else {
    own = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
    scratch = own.get();
  }
  return {scratch, compress_into(bytes, scratch, needed)};
}

std::span<const std::uint8_t> pixel_bytes(std::span<const kyr_core::ColorBgra> pixels) {
  return {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size_bytes()};
}

}  // namespace

std::vector<std::uint8_t> compress_blob(std::span<const std::uint8_t> bytes) {
  // The store counts and holds exact lengths, so only what the block needs is kept.
  std::unique_ptr<std::uint8_t[]> own;
  const std::span<const std::uint8_t> blob = compress_to_scratch(bytes, own);
  return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

std::vector<std::uint8_t> compress_blob(std::span<const kyr_core::ColorBgra> pixels) {
  return compress_blob(pixel_bytes(pixels));
}

namespace {

constexpr std::size_t slab_size = std::size_t{2} << 20;
constexpr std::size_t own_slab_above = slab_size / 4;

}  // namespace

// The memory of one standard slab: one huge page where the system gives
// them. A capture writes whole slabs of compressed tiles that nothing has in
// cache; on huge pages that costs one page-table entry per slab in place of
// 512, and mapping a fresh slab one fault in place of 512.
class HugeSlab {
 public:
  HugeSlab() = default;
  static HugeSlab map() {
    // Mapped with a huge page's worth to spare so that an aligned one lies inside.
    const std::size_t span = slab_size * 2;
    void* memory = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    KYR_CHECK(memory != MAP_FAILED, "out of memory");
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned = (start + slab_size - 1) & ~std::uintptr_t{slab_size - 1};
    if (aligned > start) munmap(memory, aligned - start);
    if (aligned + slab_size < start + span) {
      munmap(reinterpret_cast<void*>(aligned + slab_size), start + span - aligned - slab_size);
    }
    auto* data = reinterpret_cast<std::uint8_t*>(aligned);
    madvise(data, slab_size, MADV_HUGEPAGE);  // advisory: ignored where huge pages are off
    return HugeSlab(data);
  }
  HugeSlab(HugeSlab&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  HugeSlab& operator=(HugeSlab&& other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  ~HugeSlab() {
    if (data_) munmap(data_, slab_size);
  }
  std::uint8_t* data() const { return data_; }

 private:
  explicit HugeSlab(std::uint8_t* data) : data_(data) {}
  std::uint8_t* data_ = nullptr;
};

MappedBytes::MappedBytes(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  KYR_CHECK(memory != MAP_FAILED, "out of memory");
  data_ = static_cast<std::uint8_t*>(memory);
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  return *this;
}

MappedBytes::~MappedBytes() {
  if (data_) munmap(data_, size_);
}

void MappedBytes::shrink(std::size_t size) {
  if (size >= size_) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t kept_pages = (size + page - 1) / page * page;
  if (kept_pages < size_) munmap(data_ + kept_pages, size_ - kept_pages);
  size_ = size;
  if (size_ == 0) data_ = nullptr;
}

// One piece of memory holding blobs back to back. A standard slab is filled
// front to back, one at a time, and once its last blob is gone it is emptied
// and kept for reuse; a blob larger than a quarter of a slab gets a slab of
// its own that goes when the blob goes.
struct BlobSlab {
  HugeSlab mapped;  // the memory of a standard slab
  MappedBytes own;  // that of one large blob or of a pack
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  std::size_t live = 0;  // blobs in it, stored or pending
  bool standard = true;
};

// Every slab of one store. Guarded by a mutex because workers compress
// into it at the same time; the owner's own calls take it too, uncontended.
// A blob is written in place: its writer takes an open slab with room for the
// most it may need, alone, writes, and gives the slab back with the room it
// did not use, so workers side by side each fill a slab of their own.
class BlobMemory {
 public:
  // Room for `length` bytes at `at`, the slab's alone until `commit`.
  struct Room {
    BlobSlab* slab;
    std::uint8_t* at;
  };

  Room reserve(std::size_t length) {
    const std::lock_guard lock(mutex_);
    BlobSlab* slab = room_for(length);
    ++slab->live;
    return {slab, slab->data + slab->used};
  }

  // The blob of `length` bytes written at the room's start.
  Blob::InMemory commit(Room room, std::size_t length) {
    const std::lock_guard lock(mutex_);
    BlobSlab* slab = room.slab;
    if (slab->standard) {
      slab->used = static_cast<std::size_t>(room.at - slab->data) + length;
      open_.push_back(slab);
    }
    return {std::span<const std::uint8_t>(room.at, length), slab};
  }

  Blob::InMemory copy_in(std::span<const std::uint8_t> bytes) {
    const Room room = reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(room.at, bytes.data(), bytes.size());
    return commit(room, bytes.size());
  }

  // Blobs back to back, the slab theirs alone, gone when they all are.
  std::vector<Blob::InMemory> adopt_packed(MappedBytes bytes, std::span<const std::size_t> lengths) {
    const std::lock_guard lock(mutex_);
    auto slab = std::make_unique<BlobSlab>();
    slab->own = std::move(bytes);
    slab->data = slab->own.data();
    slab->size = slab->used = slab->own.size();
    slab->live = lengths.size();
    slab->standard = false;
    std::vector<Blob::InMemory> blobs;
    blobs.reserve(lengths.size());
    std::size_t at = 0;
    for (const std::size_t length : lengths) {
      KYR_CHECK(length <= slab->size - at, "packed blobs inside their buffer");
      blobs.push_back({std::span<const std::uint8_t>(slab->data + at, length), slab.get()});
      at += length;
    }
    held_ += slab->size;
    BlobSlab* raw = slab.get();
    in_use_.emplace(raw, std::move(slab));
    return blobs;
  }

  // One blob of the slab is gone.
  void drop(BlobSlab* slab) {
    const std::lock_guard lock(mutex_);
    KYR_CHECK(slab && slab->live > 0, "history blob memory corrupt");
    if (--slab->live > 0) return;
    // An open slab is written on from its start again. One taken by a writer
    // always holds that writer's blob, so it is never empty here.
    if (std::ranges::find(open_, slab) != open_.end()) {
      slab->used = 0;
      return;
    }
    retire(slab);
  }

  // Lets go of empty slabs while more than `limit` bytes are held.
  void trim(std::uint64_t limit) {
    const std::lock_guard lock(mutex_);
    while (held_ > limit && !spare_.empty()) {
      held_ -= spare_.back()->size;
      spare_.pop_back();
    }
    for (auto it = open_.begin(); held_ > limit && it != open_.end();) {
      if ((*it)->live > 0) {
        ++it;
        continue;
      }
      held_ -= (*it)->size;
      in_use_.erase(*it);
      it = open_.erase(it);
    }
  }

  std::uint64_t held() const {
    const std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  // A slab with `length` free bytes at its end, taken out of the open ones,
  // from the spares or made. Open slabs without that room are closed: they
  // take no more blobs.
  BlobSlab* room_for(std::size_t length) {
    if (length > own_slab_above) {
      auto slab = std::make_unique<BlobSlab>();
      slab->own = MappedBytes(length);
      slab->data = slab->own.data();
      slab->size = length;
      slab->standard = false;
      held_ += length;
      BlobSlab* raw = slab.get();
      in_use_.emplace(raw, std::move(slab));
      return raw;
    }
    while (!open_.empty()) {
      BlobSlab* last = open_.back();
      open_.pop_back();
      if (last->size - last->used >= length) return last;
      if (last->live == 0) retire(last);
    }
    std::unique_ptr<BlobSlab> slab;
    if (!spare_.empty()) {
      slab = std::move(spare_.back());
      spare_.pop_back();
    } else {
      slab = std::make_unique<BlobSlab>();
      slab->mapped = HugeSlab::map();
      slab->data = slab->mapped.data();
      slab->size = slab_size;
      held_ += slab_size;
    }
    BlobSlab* raw = slab.get();
    in_use_.emplace(raw, std::move(slab));
    return raw;
  }

  // An empty slab that is not open: a standard one waits for reuse.
  void retire(BlobSlab* slab) {
    const auto it = in_use_.find(slab);
    KYR_CHECK(it != in_use_.end(), "history blob memory corrupt");
    if (slab->standard) {
      slab->used = 0;
      spare_.push_back(std::move(it->second));
    } else {
      held_ -= slab->size;
    }
    in_use_.erase(it);
  }

  mutable std::mutex mutex_;
  std::map<BlobSlab*, std::unique_ptr<BlobSlab>> in_use_;
  std::vector<std::unique_ptr<BlobSlab>> spare_;
  // Slabs with room that no writer holds, the last one filled first.
  std::vector<BlobSlab*> open_;
  std::uint64_t held_ = 0;
};

BlobStore::BlobStore() : memory_(std::make_unique<BlobMemory>()) {}

BlobStore::BlobStore(BlobStore&& other) noexcept
    : blobs_(std::move(other.blobs_)),
      // Workers may compress into any store, so even a moved-from one has memory.
      memory_(std::exchange(other.memory_, std::make_unique<BlobMemory>())),
      next_id_(other.next_id_),
      bytes_in_memory_(std::exchange(other.bytes_in_memory_, 0)),
      spill_end_(other.spill_end_),
      bytes_spilled_(std::exchange(other.bytes_spilled_, 0)),
      free_by_offset_(std::move(other.free_by_offset_)),
      free_by_length_(std::move(other.free_by_length_)),
      spill_cursor_(other.spill_cursor_),
      spill_room_(other.spill_room_),
      spill_fd_(std::exchange(other.spill_fd_, -1)) {
  other.blobs_.clear();
  other.free_by_offset_.clear();
  other.free_by_length_.clear();
}

BlobStore& BlobStore::operator=(BlobStore&& other) noexcept {
  if (this != &other) {
    if (spill_fd_ >= 0) close_file(spill_fd_);
    blobs_ = std::move(other.blobs_);
    other.blobs_.clear();
    memory_ = std::exchange(other.memory_, std::make_unique<BlobMemory>());
    next_id_ = other.next_id_;
    bytes_in_memory_ = std::exchange(other.bytes_in_memory_, 0);
    spill_end_ = other.spill_end_;
    bytes_spilled_ = std::exchange(other.bytes_spilled_, 0);
    free_by_offset_ = std::move(other.free_by_offset_);
    free_by_length_ = std::move(other.free_by_length_);
    other.free_by_offset_.clear();
    other.free_by_length_.clear();
    spill_cursor_ = other.spill_cursor_;
    spill_room_ = other.spill_room_;
    spill_fd_ = std::exchange(other.spill_fd_, -1);
  }
  return *this;
}

BlobStore::~BlobStore() {
  if (spill_fd_ >= 0) close_file(spill_fd_);
}

std::uint64_t BlobStore::bytes_held() const { return memory_->held(); }

Blob::InMemory BlobStore::keep(std::span<const std::uint8_t> blob) {
  // A large blob gets a mapping of its own, a small one joins a slab.
  return memory_->copy_in(blob);
}

BlobId BlobStore::put(std::vector<std::uint8_t> blob) {
  const BlobId id = next_id_;
  insert_blob(id, Blob{keep(blob)});
  return id;
}

std::vector<BlobId> BlobStore::put_packed(MappedBytes packed, std::span<const std::size_t> lengths) {
  std::vector<BlobId> ids;
  if (lengths.empty()) return ids;
  ids.reserve(lengths.size());
  for (const Blob::InMemory& blob : memory_->adopt_packed(std::move(packed), lengths)) {
    ids.push_back(next_id_);
    insert_blob(next_id_, Blob{blob});
  }
  return ids;
}

BlobId BlobStore::put_compressed(PendingBlob blob) {
  KYR_CHECK(blob.memory.slab != nullptr, "history blob memory corrupt");
  const BlobId id = next_id_;
  insert_blob(id, Blob{blob.memory});
  return id;
}

PendingBlob BlobStore::compress(std::span<const std::uint8_t> bytes) {
  // Into the store's memory directly. A blob that would not share a slab is
  // written into a mapping of its own, which then keeps only what the block
  // took: a whole layer is written once, into huge pages where the system
  // gives them, rather than into a scratch buffer and then copied.
  const std::size_t room = compressed_room(bytes);
  if (room > own_slab_above) {
    MappedBytes own(room);
    madvise(own.data(), room, MADV_HUGEPAGE);  // advisory: ignored where huge pages are off
    const std::size_t length = compress_into(bytes, own.data(), room);
    own.shrink(length);
    return {memory_->adopt_packed(std::move(own), std::span(&length, 1)).front()};
  }
  const BlobMemory::Room at = memory_->reserve(room);
  return {memory_->commit(at, compress_into(bytes, at.at, room))};
}

PendingBlob BlobStore::compress(std::span<const kyr_core::ColorBgra> pixels) { return compress(pixel_bytes(pixels)); }

void BlobStore::insert(BlobId id, std::vector<std::uint8_t> blob) { insert_blob(id, Blob{keep(blob)}); }

void BlobStore::insert(BlobId id, Blob::Spilled spilled) { insert_blob(id, Blob{spilled}); }

void BlobStore::insert_blob(BlobId id, Blob blob) {
  // Ids below next_id_ were all handed out; one that is no longer stored was
  // released and must stay unused, or an old entry could read a new blob.
  KYR_CHECK((id >= next_id_ && id != std::numeric_limits<BlobId>::max()) || blobs_.contains(id),
            "history blob id reused");
  auto [it, added] = blobs_.try_emplace(id);
  if (!added) forget(it->second);
  it->second = blob;
  if (const auto* now = std::get_if<Blob::InMemory>(&it->second.data)) {
    bytes_in_memory_ += now->bytes.size();
    spill_cursor_ = std::min(spill_cursor_, id);
  } else {
    bytes_spilled_ += std::get<Blob::Spilled>(it->second.data).len;
  }
  next_id_ = std::max(next_id_, id + 1);
}

// Lets go of the memory or the spilled space of a stored blob that is being
// replaced or released.
void BlobStore::forget(const Blob& blob) {
  if (const auto* held = std::get_if<Blob::InMemory>(&blob.data)) {
    bytes_in_memory_ -= held->bytes.size();
    memory_->drop(held->slab);
  } else {
    const auto& spilled = std::get<Blob::Spilled>(blob.data);
    bytes_spilled_ -= spilled.len;
    free_extent(spilled.offset, spilled.len);
  }
}

std::uint64_t BlobStore::spill_place(std::uint64_t len) const {
  const auto fit = free_by_length_.lower_bound({len, 0});
  return fit == free_by_length_.end() ? spill_end_ : fit->second;
}

void BlobStore::take_extent(std::uint64_t offset, std::uint64_t len) {
  if (offset == spill_end_) {
    spill_end_ += len;
    return;
  }
  const auto it = free_by_offset_.find(offset);
  KYR_CHECK(it != free_by_offset_.end() && it->second >= len, "history spill space corrupt");
  const std::uint64_t rest = it->second - len;
  free_by_length_.erase({it->second, offset});
  free_by_offset_.erase(it);
  if (rest > 0) {
    free_by_offset_.emplace(offset + len, rest);
    free_by_length_.emplace(rest, offset + len);
  }
}

void BlobStore::free_extent(std::uint64_t offset, std::uint64_t len) {
  // Only space this store handed out comes back; anything else (a blob put
  // in by hand past the end, or over space already free) is ignored.
  if (len == 0 || offset > spill_end_ || len > spill_end_ - offset) return;
  auto next = free_by_offset_.lower_bound(offset);
  if (next != free_by_offset_.end() && next->first < offset + len) return;
  if (next != free_by_offset_.begin()) {
    const auto previous = std::prev(next);
    if (previous->first + previous->second > offset) return;
    if (previous->first + previous->second == offset) {
      offset = previous->first;
      len += previous->second;
      free_by_length_.erase({previous->second, previous->first});
      free_by_offset_.erase(previous);
    }
  }
  if (next != free_by_offset_.end() && offset + len == next->first) {
    len += next->second;
    free_by_length_.erase({next->second, next->first});
    free_by_offset_.erase(next);
  }
  if (offset + len == spill_end_) {
    // Free space at the end goes back to the disk.
    spill_end_ = offset;
    if (spill_fd_ >= 0) truncate_file(spill_fd_, spill_end_);
    return;
  }
  free_by_offset_.emplace(offset, len);
  free_by_length_.emplace(len, offset);
}

const Blob* BlobStore::find(BlobId id) const {
  const auto it = blobs_.find(id);
  return it == blobs_.end() ? nullptr : &it->second;
}

void BlobStore::release(BlobId id) {
  const auto it = blobs_.find(id);
  if (it == blobs_.end()) return;
  forget(it->second);
  blobs_.erase(it);
}

// A spilled blob's bytes mapped from the spill file: the kernel's cached
// pages of the file themselves, neither copied nor zeroed first. A blob the
// system will not map is read into a buffer instead.
struct SpillRead {
  void* mapping = nullptr;
  std::size_t mapped = 0;
  std::vector<std::uint8_t> buffer;

  SpillRead() = default;
  SpillRead(const SpillRead&) = delete;
  SpillRead& operator=(const SpillRead&) = delete;
  ~SpillRead() {
    if (mapping) munmap(mapping, mapped);
  }

  std::span<const std::uint8_t> read(int fd, std::uint64_t offset, std::size_t len) {
    if (len == 0) return {};
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t start = offset / page * page;
    const auto lead = static_cast<std::size_t>(offset - start);
    // Pages past the file's end would fault when touched, so a blob that
    // does not lie wholly in the file goes the reading way, which fails.
    struct stat file {};
    const bool inside = fstat(fd, &file) == 0 && file.st_size >= 0 &&
                        offset <= static_cast<std::uint64_t>(file.st_size) &&
                        len <= static_cast<std::uint64_t>(file.st_size) - offset;
    void* at = inside ? mmap(nullptr, lead + len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(start))
                      : MAP_FAILED;
    if (at != MAP_FAILED) {
      mapping = at;
      mapped = lead + len;
      return {static_cast<const std::uint8_t*>(at) + lead, len};
    }
    buffer.resize(len);
    KYR_CHECK(read_exact_at(fd, buffer, offset), "history spill file unreadable");
    return buffer;
  }
};

// The blob's compressed bytes: the stored ones, or those of the spill file,
// held by `read`.
std::span<const std::uint8_t> BlobStore::stored_bytes(BlobId id, SpillRead& read) const {
  const auto it = blobs_.find(id);
  KYR_CHECK(it != blobs_.end(), "history blob released while in use");
  if (const auto* held = std::get_if<Blob::InMemory>(&it->second.data)) return held->bytes;
  const auto& spilled = std::get<Blob::Spilled>(it->second.data);
  KYR_CHECK(spill_fd_ >= 0, "spilled blob without spill file");
  KYR_CHECK(spilled.len <= std::numeric_limits<std::size_t>::max() / 2, "history spill file unreadable");
  return read.read(spill_fd_, spilled.offset, static_cast<std::size_t>(spilled.len));
}

kyr_core::PixelBuffer<kyr_core::ColorBgra> BlobStore::read_pixels(BlobId id) const {
  SpillRead read;
  const std::span<const std::uint8_t> blob = stored_bytes(id, read);
  const std::uint32_t length = read_prefix(blob);
  KYR_CHECK(length % sizeof(kyr_core::ColorBgra) == 0, "history blob corrupt");
  kyr_core::PixelBuffer<kyr_core::ColorBgra> pixels(length / sizeof(kyr_core::ColorBgra));
  // The decoder writes the buffer front to back on this thread alone.
  kyr_core::prefault_pixels(pixels.data(), length);
  decode_block(blob, std::span(reinterpret_cast<std::uint8_t*>(pixels.data()), length));
  return pixels;
}

kyr_core::PixelBuffer<std::uint8_t> BlobStore::read_bytes(BlobId id) const {
  SpillRead read;
  const std::span<const std::uint8_t> blob = stored_bytes(id, read);
  kyr_core::PixelBuffer<std::uint8_t> bytes(read_prefix(blob));
  kyr_core::prefault_pixels(bytes.data(), bytes.size());
  decode_block(blob, bytes);
  return bytes;
}

bool spill_history_blobs(BlobStore& store, std::uint64_t budget, std::uint64_t bound) {
  bool within_bound = true;
  // Moves the oldest in-memory blob to the spill file; false when there is
  // none, it would take the file past its bound, or the file fails.
  const auto spill_oldest = [&] {
    // Blobs leave memory in creation order, so everything below the cursor is
    // already on disk (or gone).
    auto it = store.blobs_.lower_bound(store.spill_cursor_);
    while (it != store.blobs_.end() && !std::holds_alternative<Blob::InMemory>(it->second.data)) ++it;
    if (it == store.blobs_.end()) return false;

    if (store.spill_fd_ < 0) {
      auto file = create_anonymous_temp_file();
      if (!file) {
        kyr_core::log_warn(log_target, fmt::format("Could not spill history to disk: {}", file.error()));
        return false;
      }
      store.spill_fd_ = *file;
      if (const auto free = free_space(*file)) store.spill_room_ = *free / 4;
    }
    const BlobId id = it->first;
    const auto& bytes = std::get<Blob::InMemory>(it->second.data).bytes;
    const std::uint64_t len = bytes.size();
    const std::uint64_t offset = store.spill_place(len);
    const std::uint64_t limit = std::min(bound, store.spill_room_);
    if (offset > limit || len > limit - offset) {
      within_bound = false;
      return false;
    }
    if (auto written = write_all_at(store.spill_fd_, bytes, offset); !written) {
      kyr_core::log_warn(log_target, fmt::format("Could not spill history to disk: {}", written.error()));
      // What a failed write added past the end (on a full disk, say) is given back.
      if (offset == store.spill_end_) truncate_file(store.spill_fd_, store.spill_end_);
      return false;
    }
    store.take_extent(offset, len);
    store.insert(id, Blob::Spilled{offset, len});
    store.spill_cursor_ = id + 1;
    return true;
  };
  while (store.bytes_in_memory_ > budget && spill_oldest()) {
  }
  // Slabs kept for reuse stay within the budget; those still holding blobs
  // stay whatever they weigh.
  store.memory_->trim(std::max(budget, store.bytes_in_memory_));
  return within_bound;
}

}  // namespace kyr_doc
