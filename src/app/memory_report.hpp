#pragma once
// Where the editor's memory goes, for a debug log line every minute: what the
// open images hold (pixels, history, canvas and thumbnail textures) beside
// what malloc and the kernel say of the whole process. Gathering it walks only
// the per-window lists and asks malloc once, so it may stay on in long runs.

#include <cstdint>
#include <span>
#include <string>

namespace brelva {

struct DocumentWindow;

struct MemoryFigures {
  std::uint64_t windows = 0;
  // The layers' pixels and the selections, uncompressed.
  std::uint64_t picture_bytes = 0;
  std::uint64_t history_records = 0;
  std::uint64_t history_blobs = 0;
  // Compressed bytes the histories count against their budgets, the slabs
  // that hold them, and what they moved to their spill files.
  std::uint64_t history_in_memory = 0;
  std::uint64_t history_held = 0;
  std::uint64_t history_spilled = 0;
  // The spill files' sizes on disk, and the steps dropped to bound them.
  std::uint64_t history_spill_files = 0;
  std::uint64_t history_dropped = 0;
  // Canvas tile textures, kept ones and those waiting to go; texels × 4 bytes.
  std::uint64_t tile_textures = 0;
  std::uint64_t tile_texture_bytes = 0;
  std::uint64_t thumbnail_textures = 0;
  std::uint64_t thumbnail_texture_bytes = 0;
  // malloc's own view (mallinfo2): memory its arenas took from the system,
  // the part of it in use, the free part, and blocks in mappings of their own.
  std::uint64_t malloc_arena = 0;
  std::uint64_t malloc_in_use = 0;
  std::uint64_t malloc_free = 0;
  std::uint64_t malloc_mapped = 0;
  // The process's resident memory; 0 where it cannot be read.
  std::uint64_t resident = 0;
};

MemoryFigures gather_memory_figures(std::span<const DocumentWindow> windows);

// One line of the figures in MiB.
std::string memory_report_line(const MemoryFigures& figures);

}  // namespace brelva
