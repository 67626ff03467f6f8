// Which tiles a frame works on: the levels, the tiles under the view, and
// the jobs of the tiles that changed or have no texture yet.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_set>

#include "app/canvas/canvas_tile_parts.hpp"

namespace brelva {

using kyr_core::RectI;

namespace {

// Packs column and row into one 64-bit word and folds the level into its top bits, from bit 58 up.
// Two cells that still collide only cost time, since the set also compares the cells themselves.
struct CellHash {
  std::size_t operator()(TileCell cell) const {
    return std::hash<std::uint64_t>{}(((std::uint64_t{cell.column} << 32) | cell.row) ^
                                      (std::uint64_t{cell.level} << 58));
  }
};

}  // namespace

// A whole job for a tile without a texture leaves no mark: the missing texture alone makes the
// next plan find it. Any other job joins what was marked for the tile since, so neither change is
// lost.
void put_back_tile_job(TileCache& cache, const TileJob& job) {
  if (!job.whole || cache.textures.contains(job.cell)) {
    RectI& pending = cache.dirty[job.cell];
    pending = RectI::united(pending, job.rect);
  }
}

// Looks up without inserting; a tile with no entry counts as version 0.
std::uint64_t tile_version(const TileCache& cache, TileCell cell) {
  const auto found = cache.versions.find(cell);
  return found == cache.versions.end() ? 0 : found->second;
}

// The rectangle is in the texels of its level, so its centre is scaled by 2^level to meet `p` in
// image pixels: at level 2, x 256 and width 256 give 384 × 4 = 1536. The result is the squared
// distance, enough for ordering.
double distance_to(const TileJob& job, kyr_core::PointF p) {
  const double scale = std::ldexp(1.0, static_cast<int>(job.cell.level));
  const double dx = (job.rect.x + job.rect.width / 2.0) * scale - p.x;
  const double dy = (job.rect.y + job.rect.height / 2.0) * scale - p.y;
  return dx * dx + dy * dy;
}

std::uint32_t tile_top_level(std::uint32_t image_width, std::uint32_t image_height) {
  // For 1000 × 300 the loop stops at level 8, where the height is 300 >> 8 = 1 and one more
  // halving gives 0. The bound of 31 keeps the shift below the 32 bits of the type.
  std::uint32_t level = 0;
  while (level < 31 && (image_width >> (level + 1)) > 0 && (image_height >> (level + 1)) > 0) ++level;
  return level;
}

std::uint32_t tile_level_for_scale(double scale, std::uint32_t image_width, std::uint32_t image_height) {
  const std::uint32_t top = tile_top_level(image_width, image_height);
  // Written as a negation so that NaN takes the top level too; in the loop below it would fail the
  // comparison and end at level 0.
  if (!(scale > 0)) return top;
  // A scale of 0.3 passes at 0.3 × 2 = 0.6 and stops at 0.3 × 4 = 1.2, which gives level 1.
  std::uint32_t level = 0;
  // A hair of slack, so that a zoom of exactly 1/2^L that came out of float
  // arithmetic a bit above it still takes level L.
  while (level < top && scale * std::ldexp(1.0, static_cast<int>(level) + 1) <= 1.0 + 1e-6) ++level;
  return level;
}

RectI tile_clamped_rect(TileCell cell, std::uint32_t image_width, std::uint32_t image_height) {
  // At level 1 an image 1000 wide has 500 texels, so column 1 spans 256 to 500 and is 244 wide.
  const RectI square{static_cast<std::int32_t>(cell.column * canvas_tile_size),
                     static_cast<std::int32_t>(cell.row * canvas_tile_size), canvas_tile_size, canvas_tile_size};
  return intersect(square, {0, 0, image_width >> cell.level, image_height >> cell.level});
}

RectI tile_image_rect(TileCell cell, std::uint32_t image_width, std::uint32_t image_height) {
  const RectI texels = tile_clamped_rect(cell, image_width, image_height);
  if (texels.is_empty() || cell.level == 0) return texels;
  // Shifted in 64 bits, so that scaling a texel position cannot overflow before the sizes are
  // taken.
  const auto scaled = [&](std::int64_t v) { return v << cell.level; };
  const std::int64_t x0 = scaled(texels.x), y0 = scaled(texels.y);
  // An image 1001 wide has 500 texels at level 1; scaled back they end at 1000, so the last tile
  // is stretched to 1001.
  const std::int64_t x1 = texels.right() == static_cast<std::int32_t>(image_width >> cell.level)
                              ? std::int64_t{image_width}
                              : scaled(texels.right());
  const std::int64_t y1 = texels.bottom() == static_cast<std::int32_t>(image_height >> cell.level)
                              ? std::int64_t{image_height}
                              : scaled(texels.bottom());
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

std::optional<TileRange> visible_tile_range(kyr_core::RectF image_rect, std::uint32_t image_width,
                                            std::uint32_t image_height, std::uint32_t level) {
  const double x0 = std::max(std::floor(double{image_rect.left}), 0.0);
  const double y0 = std::max(std::floor(double{image_rect.top}), 0.0);
  const double x1 = std::min(std::ceil(double{image_rect.right}), static_cast<double>(image_width));
  const double y1 = std::min(std::ceil(double{image_rect.bottom}), static_cast<double>(image_height));
  const double level_width = image_width >> level, level_height = image_height >> level;
  // The negated comparisons also turn a NaN edge into no range. The second test rejects a level
  // too coarse for the image, whose clamps below would otherwise go to -1.
  if (!(x0 < x1 && y0 < y1) || !(level_width > 0 && level_height > 0)) return std::nullopt;
  // The level's texels under those pixels; its last texels also cover the
  // pixels its sizes rounded away.
  const double scale = std::ldexp(1.0, -static_cast<int>(level));
  // In an image 1001 wide at level 1, pixel 1000 maps to texel 500, one past the last, and is
  // pulled back to 499. The lower bound on the end then keeps at least one texel in the range.
  const double tx0 = std::min(std::floor(x0 * scale), level_width - 1);
  const double ty0 = std::min(std::floor(y0 * scale), level_height - 1);
  const double tx1 = std::max(std::min(std::ceil(x1 * scale), level_width), tx0 + 1);
  const double ty1 = std::max(std::min(std::ceil(y1 * scale), level_height), ty0 + 1);
  const auto cell = [](double v) { return static_cast<std::uint32_t>(v) / canvas_tile_size; };
  // The texel ends are exclusive and the range inclusive, hence the - 1: an end of 256 still
  // belongs to column 0.
  return TileRange{cell(tx0), cell(tx1 - 1), cell(ty0), cell(ty1 - 1)};
}

// The range may reach past the level's edge: cells whose clamped rectangle is empty are left out.
std::vector<TileCell> tile_grid_cells(TileRange range, std::uint32_t image_width, std::uint32_t image_height,
                                      std::uint32_t level) {
  std::vector<TileCell> cells;
  for (std::uint32_t row = range.row0; row <= range.row1; ++row)
    for (std::uint32_t column = range.column0; column <= range.column1; ++column)
      if (!tile_clamped_rect({column, row, level}, image_width, image_height).is_empty())
        cells.push_back({column, row, level});
  return cells;
}

// Takes all pending rectangles out of the cache first, so that what is put back at the end lands
// in an empty map and not in the one being walked.
TilePlan plan_tile_jobs(TileCache& cache, std::span<const TileCell> visible, std::uint32_t image_width,
                        std::uint32_t image_height, std::optional<kyr_core::PointF> focus, std::size_t max_jobs) {
  // Sorted by column, then row: the map's own order.
  std::map<TileCell, RectI> dirty = std::exchange(cache.dirty, {});
  std::unordered_set<TileCell, CellHash> visible_set;
  // The set is built only when both lists have at least 9 entries; shorter ones are scanned. The
  // answer is the same either way.
  const bool hashed = visible.size() >= 9 && dirty.size() >= 9;
  if (hashed) visible_set.insert(visible.begin(), visible.end());
  const auto is_visible = [&](TileCell cell) {
    return hashed ? visible_set.contains(cell) : std::ranges::find(visible, cell) != visible.end();
  };

  TilePlan plan;
  for (const auto& [cell, rect] : dirty) {
    const auto texture = cache.textures.find(cell);
    // There is no texture to update in part. If the tile is visible, the pass over `visible` below
    // adds it whole.
    if (texture == cache.textures.end()) continue;
    if (!is_visible(cell)) {
      // Rebuilt whole once it shows again.
      cache.textures.erase(texture);
      continue;
    }
    const RectI clamped = tile_clamped_rect(cell, image_width, image_height);
    // After a change of image size an edge tile's texture may no longer match its clamped
    // rectangle; it is then remade whole and the pending rectangle is ignored.
    const bool fits = texture->second->width == clamped.width && texture->second->height == clamped.height;
    plan.jobs.push_back(fits ? TileJob{cell, false, rect} : TileJob{cell, true, clamped});
  }
  // Marks where the tiles without a texture begin. The sort by focus touches only these, so
  // changed tiles stay ahead of them.
  const std::size_t first_missing = plan.jobs.size();
  for (const TileCell& cell : visible)
    if (!cache.textures.contains(cell))
      plan.jobs.push_back({cell, true, tile_clamped_rect(cell, image_width, image_height)});
  if (focus)
    std::ranges::stable_sort(plan.jobs.begin() + static_cast<std::ptrdiff_t>(first_missing), plan.jobs.end(),
                             std::less{}, [p = *focus](const TileJob& job) { return distance_to(job, p); });

  // With 70 jobs and a limit of 64, the last 6 are put back. As the missing tiles stand last, they
  // are the first to be deferred.
  if (plan.jobs.size() > max_jobs) {
    plan.deferred = true;
    for (std::size_t i = max_jobs; i < plan.jobs.size(); ++i) put_back_tile_job(cache, plan.jobs[i]);
    plan.jobs.resize(max_jobs);
  }
  return plan;
}
}  // namespace brelva
