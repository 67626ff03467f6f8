#pragma once
// Storing layers, masks and whole documents in two passes: first every pixel
// or mask block is queued and compressed in parallel on the shared pool,
// straight into the store's memory, then the blocks are put into the store in
// queue order on the calling thread (so ids follow the order of the layers),
// and the stored values take their ids in the same order.
//
// Restoring them reads the other way round: every payload of the stored
// values is read and decompressed in parallel first, then the values are
// brought back in order on the calling thread, which releases the blobs.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/blob.hpp"
#include "kyr_doc/layer.hpp"
#include "kyr_doc/stored.hpp"

namespace kyr_doc {

// Runs body(i) for every i below count on the shared pool, one item per job.
template <typename Body>
void parallel_items(std::size_t count, Body&& body) {
  KYR_CHECK(count <= std::numeric_limits<std::uint32_t>::max(), "too many items");
  kyr_core::parallel_rows(static_cast<std::uint32_t>(count), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) body(i);
  });
}

class BlockQueue {
 public:
  // A pixel payload of the whole surface.
  void add_pixels(const kyr_core::Surface& surface);
  // A byte payload of the surface's red channel (a mask's values).
  void add_mask_values(const kyr_core::Surface& surface);
  void add_bytes(std::span<const std::uint8_t> bytes);

  // Compresses every queued block in parallel into the store and puts them in
  // queue order.
  void put_all(BlobStore& store);
  // The id of the next block, in queue order.
  BlobId next_id();

 private:
  struct Block {
    const kyr_core::Surface* surface;
    bool mask_values;
    std::span<const std::uint8_t> bytes;
    PendingBlob compressed;
  };

  std::vector<Block> blocks_;
  std::vector<BlobId> ids_;
  std::size_t cursor_ = 0;
};

// The payloads of stored values, read and decompressed together on the pool
// ahead of the values that take them. The blobs stay stored: the caller
// releases each one as it takes its payload.
class PayloadReads {
 public:
  void add_pixels(BlobId id);
  void add_bytes(BlobId id);
  void add_layer(const StoredLayer& layer);
  void add_mask(const StoredMask& mask);

  void read_all(const BlobStore& store);
  kyr_core::PixelBuffer<kyr_core::ColorBgra> take_pixels(BlobId id);
  kyr_core::PixelBuffer<std::uint8_t> take_bytes(BlobId id);

 private:
  struct Read {
    BlobId id;
    bool bytes;
    kyr_core::PixelBuffer<kyr_core::ColorBgra> pixels;
    kyr_core::PixelBuffer<std::uint8_t> values;
    bool taken = false;
  };
  Read& find(BlobId id);

  std::vector<Read> reads_;
};

// Queue the blocks of a layer or mask; the matching `stored_*_from` takes
// their ids in the same order after `put_all`.
void queue_layer_blocks(BlockQueue& queue, const Layer& layer);
void queue_mask_blocks(BlockQueue& queue, const LayerMask& mask);
StoredLayer stored_layer_from(BlockQueue& queue, const Layer& layer);
StoredMask stored_mask_from(BlockQueue& queue, const LayerMask& mask);

// Brings a stored layer or mask back from payloads read ahead, releasing its blobs.
Layer restore_layer_read(BlobStore& store, StoredLayer stored, PayloadReads& reads);
LayerMask restore_mask_read(BlobStore& store, StoredMask stored, PayloadReads& reads);

}  // namespace kyr_doc
