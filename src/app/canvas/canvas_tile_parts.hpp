#pragma once
// What the parts of the canvas tiles (app/canvas/canvas_tile_*.cpp) share among
// themselves and nothing else needs.

#include <cstdint>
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

}  // namespace brelva
