/*
 * Gathers memory figures for the open windows and the whole process, and words them as one log
 * line. Pictures and textures are computed from their dimensions, history figures come from the
 * blob store, and the allocator and the system supply the process totals. The parts therefore need
 * not add up to the resident size.
 */
#include "app/memory_report.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

#include "app/canvas/layer_thumbnails.hpp"
#include "app/documents/document_window.hpp"

namespace brelva {

namespace {

// Adds one texture at four bytes per pixel; an empty pointer adds nothing. The width is widened
// first so that the product is computed in 64 bits.
void count_textures(const std::unique_ptr<TileTexture>& texture, std::uint64_t& count, std::uint64_t& bytes) {
  if (!texture) return;
  ++count;
  bytes += std::uint64_t{texture->width} * texture->height * 4;
}

// Goes through the map's textures with the overload above; the key type is left open so that maps
// with different keys can be counted.
template <typename Key>
void count_textures(const std::map<Key, std::unique_ptr<TileTexture>>& textures, std::uint64_t& count,
                    std::uint64_t& bytes) {
  for (const auto& [cell, texture] : textures) count_textures(texture, count, bytes);
}

// The second number in statm is the resident size in pages, hence the multiplication by the page
// size. Returns 0 when the file cannot be opened or read.
std::uint64_t resident_bytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(file, "%llu %llu", &size, &resident) == 2;
  std::fclose(file);
  const long page = sysconf(_SC_PAGESIZE);
  return read && page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

}  // namespace

MemoryFigures gather_memory_figures(std::span<const DocumentWindow> windows) {
  MemoryFigures figures;
  for (const DocumentWindow& window : windows) {
    ++figures.windows;
    const kyr_doc::Document& document = window.document;
    const std::uint64_t pixels = std::uint64_t{document.width} * document.height;
    // Four bytes per pixel for the layer and four more for a mask: a 1000 by 1000 image with one
    // masked layer counts 8,000,000 bytes. This is the full picture size, even where layers share
    // storage.
    for (const kyr_doc::Layer& layer : document.layers) figures.picture_bytes += pixels * (layer.mask ? 8 : 4);
    // A selection counts one byte per pixel.
    if (document.selection) figures.picture_bytes += pixels;

    const kyr_doc::History& history = window.history;
    figures.history_records += history.undo().size() + history.redo().size();
    figures.history_blobs += history.blobs.blob_count();
    figures.history_in_memory += history.blobs.bytes_in_memory();
    figures.history_held += history.blobs.bytes_held();
    figures.history_spilled += history.blobs.bytes_spilled();
    figures.history_spill_files += history.blobs.spill_end();
    figures.history_dropped += history.dropped();

    const TileCache& tiles = window.tiles;
    count_textures(tiles.textures, figures.tile_textures, figures.tile_texture_bytes);
    count_textures(tiles.old_picture.textures, figures.tile_textures, figures.tile_texture_bytes);
    // Retired textures are counted too, since the cache still holds them.
    for (const auto& texture : tiles.retired) count_textures(texture, figures.tile_textures, figures.tile_texture_bytes);

    // The thumbnail cache is null until it is first asked for.
    if (const auto& thumbnails = window.thumbnails.layers) {
      for (const auto* list : {&thumbnails->layer_textures, &thumbnails->mask_textures})
        for (const auto& texture : *list)
          count_textures(texture, figures.thumbnail_textures, figures.thumbnail_texture_bytes);
    }
  }
  // These figures cover the whole process, so they are read once, after the loop. mallinfo2
  // reports them as size_t, where the older mallinfo has int fields that wrap on large heaps.
  const struct mallinfo2 info = mallinfo2();
  figures.malloc_arena = info.arena;
  figures.malloc_in_use = info.uordblks;
  figures.malloc_free = info.fordblks;
  // Blocks that malloc mapped directly are not part of the arena figure, so the report shows them
  // separately.
  figures.malloc_mapped = info.hblkhd;
  figures.resident = resident_bytes();
  return figures;
}

std::string memory_report_line(const MemoryFigures& figures) {
  // 1 << 20 bytes are one MiB, so 1572864 becomes 1.5.
  const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
  // The arguments are matched to the placeholders by position, so a new figure must go in at the
  // same place in both.
  return fmt::format(
      "memory: resident {:.1f} MiB; {} images, pictures {:.1f} MiB; history {} records, {} blobs, "
      "{:.1f} MiB counted, {:.1f} MiB held, {:.1f} MiB spilled (files {:.1f} MiB, {} steps dropped); "
      "tile textures {} ({:.1f} MiB); "
      "thumbnails {} ({:.1f} MiB); malloc arenas {:.1f} MiB ({:.1f} in use, {:.1f} free), "
      "own mappings {:.1f} MiB",
      mib(figures.resident), figures.windows, mib(figures.picture_bytes), figures.history_records,
      figures.history_blobs, mib(figures.history_in_memory), mib(figures.history_held), mib(figures.history_spilled),
      mib(figures.history_spill_files), figures.history_dropped, figures.tile_textures, mib(figures.tile_texture_bytes),
      figures.thumbnail_textures, mib(figures.thumbnail_texture_bytes), mib(figures.malloc_arena),
      mib(figures.malloc_in_use), mib(figures.malloc_free), mib(figures.malloc_mapped));
}

}  // namespace brelva
