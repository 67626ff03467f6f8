/*
 * Turns live layers, masks and selections into records that hold blob ids of a BlobStore, and
 * turns such records back. Storing a layer or mask walks it twice: the first walk queues its
 * payloads, put_all compresses them in parallel and stores them, and the second walk picks the ids
 * up by position. Both walks must therefore meet the payloads in the same order. Restoring goes
 * through PayloadReads, which decodes in parallel and then hands each payload out by id. Restoring
 * or discarding releases the record's blobs, so a record can be used up only once.
 */
#include "kyr_doc/stored.hpp"

#include <algorithm>
#include <memory>

#include "kyr_core/check.hpp"
#include "stored_blocks.hpp"

namespace kyr_doc {

using kyr_core::Surface;

// Only a pointer to the surface is queued, so the surface must stay alive and unchanged until
// put_all has run.
void BlockQueue::add_pixels(const Surface& surface) { blocks_.push_back({&surface, false, {}, {}}); }

void BlockQueue::add_mask_values(const Surface& surface) { blocks_.push_back({&surface, true, {}, {}}); }

// The null surface marks a block of plain bytes. The span is borrowed, so its memory must last
// until put_all.
void BlockQueue::add_bytes(std::span<const std::uint8_t> bytes) { blocks_.push_back({nullptr, false, bytes, {}}); }

// Leaves one id per block in the order they were added, which is the order next_id hands them out.
void BlockQueue::put_all(BlobStore& store) {
  // Each block is compressed into the memory it is kept in, so all of them
  // may go at once: nothing is held meanwhile beyond what the store keeps.
  parallel_items(blocks_.size(), [&](std::size_t i) {
    Block& block = blocks_[i];
    if (!block.surface) {
      block.compressed = store.compress(block.bytes);
    } else if (!block.mask_values) {
      block.compressed = store.compress(block.surface->pixels());
    } else {
      // A mask keeps one byte per pixel: its red channel.
      const std::span<const kyr_core::ColorBgra> pixels = block.surface->pixels();
      kyr_core::PixelBuffer<std::uint8_t> values(pixels.size());
      for (std::size_t p = 0; p < pixels.size(); ++p) values[p] = pixels[p].r;
      block.compressed = store.compress(std::span<const std::uint8_t>(values));
    }
  });
  ids_.reserve(blocks_.size());
  // Done one after another in queue order, whichever job finished first; next_id relies on that
  // order.
  for (Block& block : blocks_) ids_.push_back(store.put_compressed(block.compressed));
  // Drops the borrowed pointers but keeps the ids, so blocks queued later get ids that follow the
  // earlier ones.
  blocks_.clear();
}

// Fails the check when more ids are asked for than were stored, as when put_all has not run yet.
BlobId BlockQueue::next_id() {
  KYR_CHECK(cursor_ < ids_.size(), "stored block missing");
  return ids_[cursor_++];
}

void PayloadReads::add_pixels(BlobId id) { reads_.push_back({id, false, {}, {}}); }

void PayloadReads::add_bytes(BlobId id) { reads_.push_back({id, true, {}, {}}); }

// Content that is neither Raster nor Kept has no blob and adds nothing. The cases here must match
// what restore_layer_read takes.
void PayloadReads::add_layer(const StoredLayer& layer) {
  if (const auto* raster = std::get_if<StoredLayer::Raster>(&layer.content)) add_pixels(raster->pixels);
  if (const auto* kept = std::get_if<StoredLayer::Kept>(&layer.content)) add_pixels(kept->pixels);
  if (layer.mask) add_mask(*layer.mask);
}

void PayloadReads::add_mask(const StoredMask& mask) {
  if (const auto* raster = std::get_if<StoredMask::Raster>(&mask.kind)) add_bytes(raster->blob);
}

// The store is only read and each job fills its own entry, so the jobs need no lock. Must run
// after the last add and before the first take.
void PayloadReads::read_all(const BlobStore& store) {
  parallel_items(reads_.size(), [&](std::size_t i) {
    Read& read = reads_[i];
    if (read.bytes) {
      read.values = store.read_bytes(read.id);
    } else {
      read.pixels = store.read_pixels(read.id);
    }
  });
}

// Marks the entry as taken, so an id that was added twice can be taken twice, each time from its
// own entry. One more take fails the check.
PayloadReads::Read& PayloadReads::find(BlobId id) {
  const auto it = std::ranges::find_if(reads_, [&](const Read& read) { return read.id == id && !read.taken; });
  KYR_CHECK(it != reads_.end(), "stored payload read");
  it->taken = true;
  return *it;
}

// Works only for an id added with add_pixels; one added with add_bytes has its data in the other
// buffer.
kyr_core::PixelBuffer<kyr_core::ColorBgra> PayloadReads::take_pixels(BlobId id) { return std::move(find(id).pixels); }

kyr_core::PixelBuffer<std::uint8_t> PayloadReads::take_bytes(BlobId id) { return std::move(find(id).values); }

// Queues the content first and the mask second, the order in which stored_layer_from asks for the
// ids.
void queue_layer_blocks(BlockQueue& queue, const Layer& layer) {
  std::visit(
      [&](const auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Layer::Raster>) {
          queue.add_pixels(c.pixels);
        } else {
          // Rendered pixels are stored only when the font is missing; restoring then puts them
          // back as they are. Otherwise the source is enough, as restoring renders it again.
          if (c.font_missing) queue.add_pixels(c.rendered);
        }
      },
      layer.content);
  if (layer.mask) queue_mask_blocks(queue, *layer.mask);
}

void queue_mask_blocks(BlockQueue& queue, const LayerMask& mask) {
  // A vector mask queues nothing, since it is rebuilt from its shapes.
  if (const auto* raster = std::get_if<LayerMask::Raster>(&mask.kind)) queue.add_mask_values(raster->surface);
}

StoredMask stored_mask_from(BlockQueue& queue, const LayerMask& mask) {
  StoredMask stored;
  const Surface& surface = mask.surface();
  if (std::holds_alternative<LayerMask::Raster>(mask.kind)) {
    // Takes an id in exactly the case where queue_mask_blocks queued a block; a mismatch would
    // shift every later id by one.
    stored.kind = StoredMask::Raster{queue.next_id()};
  } else {
    const auto& vector = std::get<LayerMask::Vector>(mask.kind);
    // The shapes are copied, so the live mask stays as it is.
    stored.kind = StoredMask::Vector{std::make_unique<VectorSource>(vector.shapes), vector.transform};
  }
  stored.width = surface.width();
  stored.height = surface.height();
  stored.enabled = mask.enabled;
  stored.linked = mask.linked;
  return stored;
}

// Must branch just as queue_layer_blocks did on the same, unchanged layer. For a raster layer with
// a raster mask, the first id is the layer's pixels and the second the mask's values.
StoredLayer stored_layer_from(BlockQueue& queue, const Layer& layer) {
  StoredLayer stored;
  std::visit(
      [&](const auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Layer::Raster>) {
          stored.content = StoredLayer::Raster{queue.next_id()};
        } else {
          auto source = std::make_unique<LayerSource>(c.source);
          if (c.font_missing) {
            stored.content = StoredLayer::Kept{c.transform, queue.next_id(), c.render_key, std::move(source)};
          } else {
            stored.content = StoredLayer::Parametric{c.transform, std::move(source)};
          }
        }
      },
      layer.content);
  const LayerProperties& p = layer.properties;
  stored.name = p.name;
  stored.visible = p.visible;
  stored.is_background = p.is_background;
  stored.blend_mode = p.blend_mode;
  stored.opacity = p.opacity;
  if (layer.mask) stored.mask = stored_mask_from(queue, *layer.mask);
  // The size is stored for every kind of content: it checks the payload of stored pixels and sets
  // the size at which a parametric layer is rendered again.
  const Surface& surface = layer.content_surface();
  stored.width = surface.width();
  stored.height = surface.height();
  return stored;
}

// The queue holds this one layer, so its ids start at the first block.
StoredLayer store_layer(BlobStore& store, const Layer& layer) {
  BlockQueue queue;
  queue_layer_blocks(queue, layer);
  queue.put_all(store);
  return stored_layer_from(queue, layer);
}

StoredMask store_mask(BlobStore& store, const LayerMask& mask) {
  BlockQueue queue;
  queue_mask_blocks(queue, mask);
  queue.put_all(store);
  return stored_mask_from(queue, mask);
}

// A selection is a single payload, so it skips the queue and is compressed on the calling thread.
StoredSelection store_selection(BlobStore& store, const kyr_core::Mask& selection) {
  return {store.put_compressed(store.compress(selection.data())), selection.width(), selection.height()};
}

namespace {

// Takes and releases a pixel payload of width × height.
Surface take_pixels(BlobStore& store, PayloadReads& reads, BlobId id, std::uint32_t width, std::uint32_t height) {
  // The pixels were decoded by read_all earlier, so the blob can be released before they are used.
  auto pixels = reads.take_pixels(id);
  store.release(id);
  KYR_CHECK(pixels.size() == std::uint64_t{width} * height, "stored layer matches its size");
  return Surface(width, height, std::move(pixels));
}

}  // namespace

// Reads for this one layer only; restore_layer_read takes a PayloadReads that may already hold the
// payloads of several.
Layer restore_layer(BlobStore& store, StoredLayer stored) {
  PayloadReads reads;
  reads.add_layer(stored);
  reads.read_all(store);
  return restore_layer_read(store, std::move(stored), reads);
}

// Needs every blob of the record to have been added to reads and read. It releases those blobs, so
// the record is taken by value and must not be restored again.
Layer restore_layer_read(BlobStore& store, StoredLayer stored, PayloadReads& reads) {
  Layer layer;
  std::visit(
      [&](auto& c) {
        using Content = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<Content, StoredLayer::Raster>) {
          layer.content = Layer::Raster{take_pixels(store, reads, c.pixels, stored.width, stored.height)};
        } else if constexpr (std::is_same_v<Content, StoredLayer::Parametric>) {
          // No blob is involved here: the pixels are rendered anew from the source at the stored
          // size.
          layer.content = render_layer_source(std::move(*c.source), c.transform, stored.width, stored.height);
        } else {
          // Keeps the saved pixels together with their render_key instead of rendering the source.
          Surface rendered = take_pixels(store, reads, c.pixels, stored.width, stored.height);
          std::visit(
              [&](auto& source) {
                if constexpr (std::is_same_v<std::decay_t<decltype(source)>, TextSource>) {
                  layer.content = Layer::Text{std::move(source), std::move(rendered), c.transform, c.render_key, true};
                } else {
                  layer.content =
                      Layer::Vector{std::move(source), std::move(rendered), c.transform, c.render_key, true};
                }
              },
              *c.source);
        }
      },
      stored.content);
  layer.properties = {std::move(stored.name), stored.visible, stored.is_background, stored.blend_mode, stored.opacity};
  if (stored.mask) layer.mask = restore_mask_read(store, std::move(*stored.mask), reads);
  return layer;
}

LayerMask restore_mask(BlobStore& store, StoredMask stored) {
  PayloadReads reads;
  reads.add_mask(stored);
  reads.read_all(store);
  return restore_mask_read(store, std::move(stored), reads);
}

LayerMask restore_mask_read(BlobStore& store, StoredMask stored, PayloadReads& reads) {
  // Built in a lambda so that the mask comes straight from one of the two factories; the flags
  // they do not take are set afterwards.
  LayerMask mask = [&] {
    if (auto* raster = std::get_if<StoredMask::Raster>(&stored.kind)) {
      const auto values = reads.take_bytes(raster->blob);
      store.release(raster->blob);
      return LayerMask::from_bytes(stored.width, stored.height, values);
    }
    auto& vector = std::get<StoredMask::Vector>(stored.kind);
    return LayerMask::vector(std::move(*vector.shapes), vector.transform, stored.width, stored.height);
  }();
  mask.enabled = stored.enabled;
  mask.linked = stored.linked;
  return mask;
}

kyr_core::Mask restore_selection(BlobStore& store, const StoredSelection& stored) {
  // Read before the release, since the blob may not be used after it.
  auto values = store.read_bytes(stored.blob);
  store.release(stored.blob);
  KYR_CHECK(values.size() == std::uint64_t{stored.width} * stored.height, "stored mask matches its size");
  return kyr_core::Mask(stored.width, stored.height, std::move(values));
}

// Only raster masks own a blob; the shapes of a vector mask go with the record.
void discard_stored_mask(BlobStore& store, StoredMask stored) {
  if (const auto* raster = std::get_if<StoredMask::Raster>(&stored.kind)) store.release(raster->blob);
}

// Covers the same kinds of content as PayloadReads::add_layer. A new kind that owns a blob must be
// added in both places, or its blob is never released here.
void discard_stored_layer(BlobStore& store, StoredLayer stored) {
  if (const auto* raster = std::get_if<StoredLayer::Raster>(&stored.content)) store.release(raster->pixels);
  if (const auto* kept = std::get_if<StoredLayer::Kept>(&stored.content)) store.release(kept->pixels);
  if (stored.mask) discard_stored_mask(store, std::move(*stored.mask));
}

void discard_stored_document(BlobStore& store, StoredDocument stored) {
  if (stored.selection) store.release(stored.selection->blob);
  for (StoredLayer& layer : stored.layers) discard_stored_layer(store, std::move(layer));
}

}  // namespace kyr_doc
