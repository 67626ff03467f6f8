#pragma once
// What the parts of the canvas tiles (app/canvas/canvas_tile_*.cpp) share among
// themselves and nothing else needs.

#include <cstdint>
#include <span>
#include <vector>

#include "app/canvas/canvas_tiles.hpp"

namespace brelva {

// A job left for a later frame. A missing texture is found again by the next
// plan; a change to an existing one must not be lost, also where the texture
// has the wrong size and is to be replaced whole. Not a new change: the
// tile's version stays.
void put_back_tile_job(TileCache& cache, const TileJob& job);
std::uint64_t tile_version(const TileCache& cache, TileCell cell);
// In image pixels, whatever the job's level.
double distance_to(const TileJob& job, kyr_core::PointF p);
// Whether the tile shows a picture whole: its own texture, a coarser one's,
// or the old picture over the whole of it.
bool tile_pictured(const TileCache& cache, TileCell cell, std::uint32_t image_width, std::uint32_t image_height);
// One job's pixels, with its rows spread over the pool or made here, into
// `pixels`' memory where it has room (the pixels of a tile uploaded already).
TileUpload make_tile_upload(const TileJob& job, const kyr_doc::Document& document, const kyr_core::Surface* mask,
                            bool spread, std::vector<std::uint8_t> pixels = {});
// Image pixels of a row that tiles side by side are made together over: a
// composite reads each layer a row's span at a time, and a span as wide as a
// tile of level 1 left a fifth of the time to beginning spans.
inline constexpr std::uint32_t row_made_together = 2048;
// How many tiles of `level` side by side span that row.
std::uint32_t tiles_made_together(std::uint32_t level);
// Whole tiles of one row and level, side by side from left to right, made
// together with their rows spread over the pool, each into memory from
// `buffers` while it lasts: the same pixels as each made alone.
std::vector<TileUpload> make_tile_row_uploads(std::span<const TileJob> jobs, const kyr_doc::Document& document,
                                              const kyr_core::Surface* mask, TileBuffers& buffers);
// `bytes` bytes, in the buffer of `buffers` that holds them with the least
// room to spare (else the largest, else fresh memory); not cleared.
std::vector<std::uint8_t> take_tile_buffer(TileBuffers& buffers, std::size_t bytes);

}  // namespace brelva
