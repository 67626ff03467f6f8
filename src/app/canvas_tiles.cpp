#include "app/canvas_tiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include "kyr_core/parallel.hpp"

namespace brelva {

using kyr_core::RectI;

namespace {

struct CellHash {
  std::size_t operator()(TileCell cell) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{cell.first} << 32) | cell.second);
  }
};

// A job left for a later frame. A missing texture is found again by the next
// plan; a change to an existing one must not be lost, also where the texture
// has the wrong size and is to be replaced whole.
void put_back_tile_job(TileCache& cache, const TileJob& job) {
  if (!job.whole || cache.textures.contains(job.cell)) cache.mark_tiles_dirty(job.rect);
}

}  // namespace

RectI tile_clamped_rect(TileCell cell, std::uint32_t image_width, std::uint32_t image_height) {
  const RectI square{static_cast<std::int32_t>(cell.first * canvas_tile_size),
                     static_cast<std::int32_t>(cell.second * canvas_tile_size), canvas_tile_size, canvas_tile_size};
  return intersect(square, {0, 0, image_width, image_height});
}

std::optional<TileRange> visible_tile_range(kyr_core::RectF image_rect, std::uint32_t image_width,
                                            std::uint32_t image_height) {
  const double x0 = std::max(std::floor(double{image_rect.left}), 0.0);
  const double y0 = std::max(std::floor(double{image_rect.top}), 0.0);
  const double x1 = std::min(std::ceil(double{image_rect.right}), static_cast<double>(image_width));
  const double y1 = std::min(std::ceil(double{image_rect.bottom}), static_cast<double>(image_height));
  if (!(x0 < x1 && y0 < y1)) return std::nullopt;
  const auto cell = [](double v) { return static_cast<std::uint32_t>(v) / canvas_tile_size; };
  return TileRange{cell(x0), cell(x1 - 1), cell(y0), cell(y1 - 1)};
}

std::vector<TileCell> tile_grid_cells(TileRange range, std::uint32_t image_width, std::uint32_t image_height) {
  std::vector<TileCell> cells;
  for (std::uint32_t row = range.row0; row <= range.row1; ++row)
    for (std::uint32_t column = range.column0; column <= range.column1; ++column)
      if (!tile_clamped_rect({column, row}, image_width, image_height).is_empty()) cells.emplace_back(column, row);
  return cells;
}

TilePlan plan_tile_jobs(TileCache& cache, std::span<const TileCell> visible, std::uint32_t image_width,
                        std::uint32_t image_height, std::optional<kyr_core::PointF> focus) {
  // Sorted by column, then row: the map's own order.
  std::map<TileCell, RectI> dirty = std::exchange(cache.dirty, {});
  std::unordered_set<TileCell, CellHash> visible_set;
  const bool hashed = visible.size() >= 9 && dirty.size() >= 9;
  if (hashed) visible_set.insert(visible.begin(), visible.end());
  const auto is_visible = [&](TileCell cell) {
    return hashed ? visible_set.contains(cell) : std::ranges::find(visible, cell) != visible.end();
  };

  TilePlan plan;
  for (const auto& [cell, rect] : dirty) {
    const auto texture = cache.textures.find(cell);
    if (texture == cache.textures.end()) continue;
    if (!is_visible(cell)) {
      // Rebuilt whole once it shows again.
      cache.textures.erase(texture);
      continue;
    }
    const RectI clamped = tile_clamped_rect(cell, image_width, image_height);
    const bool fits = texture->second->width == clamped.width && texture->second->height == clamped.height;
    plan.jobs.push_back(fits ? TileJob{cell, false, rect} : TileJob{cell, true, clamped});
  }
  const std::size_t first_missing = plan.jobs.size();
  for (const TileCell& cell : visible)
    if (!cache.textures.contains(cell))
      plan.jobs.push_back({cell, true, tile_clamped_rect(cell, image_width, image_height)});
  if (focus) {
    const auto distance = [p = *focus](const TileJob& job) {
      const double dx = job.rect.x + job.rect.width / 2.0 - p.x, dy = job.rect.y + job.rect.height / 2.0 - p.y;
      return dx * dx + dy * dy;
    };
    std::ranges::stable_sort(plan.jobs.begin() + static_cast<std::ptrdiff_t>(first_missing), plan.jobs.end(),
                             std::less{}, distance);
  }

  if (plan.jobs.size() > tile_jobs_per_frame) {
    plan.deferred = true;
    for (std::size_t i = tile_jobs_per_frame; i < plan.jobs.size(); ++i) put_back_tile_job(cache, plan.jobs[i]);
    plan.jobs.resize(tile_jobs_per_frame);
  }
  return plan;
}

void premultiply_to_rgba(std::span<const kyr_core::ColorBgra> pixels, std::uint8_t* out) {
  for (const kyr_core::ColorBgra& p : pixels) {
    if (p.a == 0) {
      out[0] = out[1] = out[2] = out[3] = 0;
    } else if (p.a == 255) {
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      out[3] = 255;
    } else {
      const auto scale = [a = std::uint32_t{p.a}](std::uint8_t c) {
        const std::uint32_t t = c * a + 128;
        return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
      };
      out[0] = scale(p.r);
      out[1] = scale(p.g);
      out[2] = scale(p.b);
      out[3] = p.a;
    }
    out += 4;
  }
}

std::vector<TileUpload> render_tile_uploads(std::span<const TileJob> jobs, const kyr_doc::Document& document,
                                            const kyr_core::Surface* mask) {
  std::vector<TileUpload> uploads(jobs.size());
  kyr_core::parallel_rows(static_cast<std::uint32_t>(jobs.size()), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) {
      const TileJob& job = jobs[i];
      TileUpload& upload = uploads[i];
      upload.cell = job.cell;
      const RectI clamped = tile_clamped_rect(job.cell, document.width, document.height);
      upload.rect = job.whole ? clamped : intersect(clamped, job.rect);
      if (upload.rect.is_empty()) continue;
      const kyr_core::Surface pixels =
          mask ? mask->copy_rect(upload.rect) : kyr_doc::flatten_document(document, upload.rect);
      upload.rgba.resize(std::size_t{upload.rect.width} * upload.rect.height * 4);
      for (std::uint32_t y = 0; y < pixels.height(); ++y)
        premultiply_to_rgba(pixels.row(y), upload.rgba.data() + std::size_t{y} * upload.rect.width * 4);
      if (upload.rect.width == canvas_tile_size && upload.rect.height == canvas_tile_size)
        upload.smaller = tile_smaller_levels(upload.rgba, canvas_tile_size);
    }
  });
  return uploads;
}

std::vector<std::vector<std::uint8_t>> tile_smaller_levels(std::span<const std::uint8_t> rgba, std::uint32_t size) {
  std::vector<std::vector<std::uint8_t>> levels;
  std::span<const std::uint8_t> above = rgba;
  for (std::uint32_t from = size; from > 1; from /= 2) {
    const std::uint32_t to = from / 2;
    std::vector<std::uint8_t> level(std::size_t{to} * to * 4);
    for (std::uint32_t y = 0; y < to; ++y) {
      const std::uint8_t* top = above.data() + std::size_t{2 * y} * from * 4;
      const std::uint8_t* bottom = top + std::size_t{from} * 4;
      std::uint8_t* out = level.data() + std::size_t{y} * to * 4;
      for (std::uint32_t i = 0; i < to * 4; ++i) {
        const std::uint32_t at = (i / 4) * 8 + i % 4;
        out[i] = static_cast<std::uint8_t>((top[at] + top[at + 4] + bottom[at] + bottom[at + 4] + 2) / 4);
      }
    }
    levels.push_back(std::move(level));
    above = levels.back();
  }
  return levels;
}

std::unique_ptr<TileTexture> TileTextureMaker::create_tile(const TileCache& /*cache*/, TileCell cell, RectI rect,
                                                           std::uint32_t /*image_width*/,
                                                           std::uint32_t /*image_height*/,
                                                           std::span<const std::uint8_t> rgba,
                                                           std::span<const std::vector<std::uint8_t>> /*smaller*/) {
  return create(fmt::format("tile-{}-{}", cell.first, cell.second), rect.width, rect.height, rgba);
}

void TileTextureMaker::replace_tile(TileTexture& texture, std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba,
                                    std::span<const std::vector<std::uint8_t>> /*smaller*/) {
  replace(texture, width, height, rgba);
}

void apply_tile_uploads(TileCache& cache, std::span<const TileUpload> uploads, TileTextureMaker& maker,
                        std::uint32_t image_width, std::uint32_t image_height) {
  for (const TileUpload& upload : uploads) {
    if (upload.rect.is_empty()) continue;
    const RectI clamped = tile_clamped_rect(upload.cell, image_width, image_height);
    const auto found = cache.textures.find(upload.cell);
    if (found == cache.textures.end()) {
      cache.textures.emplace(upload.cell, maker.create_tile(cache, upload.cell, upload.rect, image_width, image_height,
                                                            upload.rgba, upload.smaller));
    } else if (upload.rect == clamped) {
      maker.replace_tile(*found->second, upload.rect.width, upload.rect.height, upload.rgba, upload.smaller);
      found->second->width = upload.rect.width;
      found->second->height = upload.rect.height;
    } else {
      maker.replace_part(*found->second, static_cast<std::uint32_t>(upload.rect.x - clamped.x),
                         static_cast<std::uint32_t>(upload.rect.y - clamped.y), upload.rect.width, upload.rect.height,
                         upload.rgba);
    }
  }
  maker.tiles_uploaded();
}

bool run_tile_step(TileCache& cache, const TilePlan& plan, const kyr_doc::Document& document,
                   const kyr_core::Surface* mask, TileTextureMaker& maker, double budget_seconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto budget = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget_seconds));
  const std::span<const TileJob> jobs = plan.jobs;
  std::vector<TileUpload> uploads;
  uploads.reserve(jobs.size());
  std::size_t done = 0;
  Clock::duration slowest{};
  while (done < jobs.size()) {
    const auto round_start = Clock::now();
    // About one whole tile's pixels a round: a tile's composite is itself
    // spread over the pool, and small rounds overrun the budget the least.
    std::size_t count = 0;
    for (std::uint64_t area = 0;
         done + count < jobs.size() && area < std::uint64_t{canvas_tile_size} * canvas_tile_size; ++count)
      area += std::uint64_t{jobs[done + count].rect.width} * jobs[done + count].rect.height;
    std::vector<TileUpload> made = render_tile_uploads(jobs.subspan(done, count), document, mask);
    std::ranges::move(made, std::back_inserter(uploads));
    done += count;
    const auto now = Clock::now();
    slowest = std::max(slowest, now - round_start);
    if (now - start + slowest > budget) break;
  }
  for (const TileJob& job : jobs.subspan(done)) put_back_tile_job(cache, job);
  if (!uploads.empty()) apply_tile_uploads(cache, uploads, maker, document.width, document.height);
  return plan.deferred || done < jobs.size();
}

kyr_core::RectF tile_screen_rect(const ViewTransform& view, RectI rect) {
  // The same arithmetic for every tile, so neighbours share their edges exactly.
  const auto at = [&](std::int32_t v, float origin) { return origin + static_cast<float>(v) * view.zoom; };
  return {at(rect.x, view.origin.x), at(rect.y, view.origin.y), at(rect.right(), view.origin.x),
          at(rect.bottom(), view.origin.y)};
}

std::vector<CheckerQuad> checker_quads(kyr_core::RectF image, kyr_core::RectF visible, float cell) {
  const kyr_core::RectF shown{std::max(image.left, visible.left), std::max(image.top, visible.top),
                              std::min(image.right, visible.right), std::min(image.bottom, visible.bottom)};
  std::vector<CheckerQuad> quads;
  if (!(shown.left < shown.right && shown.top < shown.bottom) || !(cell > 0)) return quads;
  // One cell early, in case the division rounds up onto a cell boundary.
  const auto first = [&](float from) { return std::max(static_cast<int>(std::floor(from / cell)) - 1, 0); };
  const int c0 = first(shown.left - image.left), r0 = first(shown.top - image.top);
  for (int r = r0;; ++r) {
    const float top = image.top + cell * static_cast<float>(r);
    if (top >= shown.bottom) break;
    for (int c = c0;; ++c) {
      const float left = image.left + cell * static_cast<float>(c);
      if (left >= shown.right) break;
      const kyr_core::RectF screen{std::max(left, shown.left), std::max(top, shown.top),
                                   std::min(left + cell, shown.right), std::min(top + cell, shown.bottom)};
      if (!(screen.left < screen.right && screen.top < screen.bottom)) continue;
      quads.push_back({screen,
                       {(screen.left - left) / cell, (screen.top - top) / cell, (screen.right - left) / cell,
                        (screen.bottom - top) / cell}});
    }
  }
  return quads;
}

const kyr_core::Surface* shown_mask_surface(const DocumentWindow& window) {
  if (!window.showing_mask) return nullptr;
  const kyr_doc::Layer* layer = window.active();
  return layer && layer->mask ? &layer->mask->surface() : nullptr;
}

}  // namespace brelva
