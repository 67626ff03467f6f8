#include "app/canvas_tiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/jobs.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/parallel.hpp"

namespace brelva {

using kyr_core::RectI;

namespace {

struct CellHash {
  std::size_t operator()(TileCell cell) const {
    return std::hash<std::uint64_t>{}(((std::uint64_t{cell.column} << 32) | cell.row) ^
                                      (std::uint64_t{cell.level} << 58));
  }
};

// A job left for a later frame. A missing texture is found again by the next
// plan; a change to an existing one must not be lost, also where the texture
// has the wrong size and is to be replaced whole. Not a new change: the
// tile's version stays.
void put_back_tile_job(TileCache& cache, const TileJob& job) {
  if (!job.whole || cache.textures.contains(job.cell)) {
    RectI& pending = cache.dirty[job.cell];
    pending = RectI::united(pending, job.rect);
  }
}

std::uint64_t tile_version(const TileCache& cache, TileCell cell) {
  const auto found = cache.versions.find(cell);
  return found == cache.versions.end() ? 0 : found->second;
}

// In image pixels, whatever the job's level.
double distance_to(const TileJob& job, kyr_core::PointF p) {
  const double scale = std::ldexp(1.0, static_cast<int>(job.cell.level));
  const double dx = (job.rect.x + job.rect.width / 2.0) * scale - p.x;
  const double dy = (job.rect.y + job.rect.height / 2.0) * scale - p.y;
  return dx * dx + dy * dy;
}

}  // namespace

// A tile the pool made, with what it was made from.
struct MadeTile {
  TileUpload upload;
  TileJob job;
  std::uint64_t run = 0;
  std::uint64_t version = 0;
  std::uint64_t epoch = 0;
};

// What one run on the pool shares with the interface thread.
struct FillRun {
  std::mutex mutex;
  std::vector<MadeTile> made;
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  // Made by any run of the window and not yet uploaded or dropped.
  std::shared_ptr<std::atomic<std::size_t>> unsent;
};

// A run stops making tiles while this many wait for upload, so that a slow
// interface does not pile up pictures of the whole image in memory.
constexpr std::size_t max_waiting_tiles = 192;

struct TileFill {
  struct Flight {
    std::uint64_t run = 0;
    TileJob job;
    // Made, waiting for upload.
    bool made = false;
  };
  // Tiles a run is making or made and are not uploaded yet, by cell; at most
  // one run per cell.
  std::map<TileCell, Flight> in_flight;
  // Runs whose made tiles may still arrive; the newest, if not given up, is `run`.
  std::vector<std::shared_ptr<FillRun>> runs;
  std::shared_ptr<FillRun> run;
  std::uint64_t run_number = 0;
  // Made tiles taken from the runs, not yet uploaded.
  std::vector<MadeTile> waiting;
  std::shared_ptr<std::atomic<std::size_t>> unsent = std::make_shared<std::atomic<std::size_t>>(0);
  std::uint64_t strokes_seen = 0;
  std::chrono::steady_clock::time_point stroke_time{};

  TileFill() = default;
  TileFill(const TileFill&) = delete;
  TileFill& operator=(const TileFill&) = delete;
  ~TileFill() { give_up(); }

  // Every run stops before its next tile.
  void give_up() {
    for (const std::shared_ptr<FillRun>& r : runs) r->cancel.store(true, std::memory_order_relaxed);
  }
  void drop_waiting(std::size_t count) { unsent->fetch_sub(count, std::memory_order_acq_rel); }
};

// Here rather than beside `mark_tiles_dirty`: it gives up the runs on the pool.
void TileCache::clear() {
  dirty.clear();
  // With no tile made since the last change of size, the old picture is
  // still the one to show.
  if (!textures.empty()) {
    for (auto& [cell, texture] : old_picture.textures) retired.push_back(std::move(texture));
    old_picture = {{}, shown_width, shown_height, shown_level};
    for (auto& [cell, texture] : textures) {
      if (cell.level == shown_level)
        old_picture.textures.emplace(cell, std::move(texture));
      else
        retired.push_back(std::move(texture));
    }
  }
  textures.clear();
  versions.clear();
  coarse_levels = 0;
  ++epoch;
  if (fill) {
    fill->give_up();
    fill->in_flight.clear();
    fill->drop_waiting(fill->waiting.size());
    fill->waiting.clear();
    fill->runs.clear();
    fill->run.reset();
  }
}

std::uint32_t tile_top_level(std::uint32_t image_width, std::uint32_t image_height) {
  std::uint32_t level = 0;
  while (level < 31 && (image_width >> (level + 1)) > 0 && (image_height >> (level + 1)) > 0) ++level;
  return level;
}

std::uint32_t tile_level_for_scale(double scale, std::uint32_t image_width, std::uint32_t image_height) {
  const std::uint32_t top = tile_top_level(image_width, image_height);
  if (!(scale > 0)) return top;
  std::uint32_t level = 0;
  // A hair of slack, so that a zoom of exactly 1/2^L that came out of float
  // arithmetic a bit above it still takes level L.
  while (level < top && scale * std::ldexp(1.0, static_cast<int>(level) + 1) <= 1.0 + 1e-6) ++level;
  return level;
}

RectI tile_clamped_rect(TileCell cell, std::uint32_t image_width, std::uint32_t image_height) {
  const RectI square{static_cast<std::int32_t>(cell.column * canvas_tile_size),
                     static_cast<std::int32_t>(cell.row * canvas_tile_size), canvas_tile_size, canvas_tile_size};
  return intersect(square, {0, 0, image_width >> cell.level, image_height >> cell.level});
}

RectI tile_image_rect(TileCell cell, std::uint32_t image_width, std::uint32_t image_height) {
  const RectI texels = tile_clamped_rect(cell, image_width, image_height);
  if (texels.is_empty() || cell.level == 0) return texels;
  const auto scaled = [&](std::int64_t v) { return v << cell.level; };
  const std::int64_t x0 = scaled(texels.x), y0 = scaled(texels.y);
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
  if (!(x0 < x1 && y0 < y1) || !(level_width > 0 && level_height > 0)) return std::nullopt;
  // The level's texels under those pixels; its last texels also cover the
  // pixels its sizes rounded away.
  const double scale = std::ldexp(1.0, -static_cast<int>(level));
  const double tx0 = std::min(std::floor(x0 * scale), level_width - 1);
  const double ty0 = std::min(std::floor(y0 * scale), level_height - 1);
  const double tx1 = std::max(std::min(std::ceil(x1 * scale), level_width), tx0 + 1);
  const double ty1 = std::max(std::min(std::ceil(y1 * scale), level_height), ty0 + 1);
  const auto cell = [](double v) { return static_cast<std::uint32_t>(v) / canvas_tile_size; };
  return TileRange{cell(tx0), cell(tx1 - 1), cell(ty0), cell(ty1 - 1)};
}

std::vector<TileCell> tile_grid_cells(TileRange range, std::uint32_t image_width, std::uint32_t image_height,
                                      std::uint32_t level) {
  std::vector<TileCell> cells;
  for (std::uint32_t row = range.row0; row <= range.row1; ++row)
    for (std::uint32_t column = range.column0; column <= range.column1; ++column)
      if (!tile_clamped_rect({column, row, level}, image_width, image_height).is_empty())
        cells.push_back({column, row, level});
  return cells;
}

TilePlan plan_tile_jobs(TileCache& cache, std::span<const TileCell> visible, std::uint32_t image_width,
                        std::uint32_t image_height, std::optional<kyr_core::PointF> focus, std::size_t max_jobs) {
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
  if (focus)
    std::ranges::stable_sort(plan.jobs.begin() + static_cast<std::ptrdiff_t>(first_missing), plan.jobs.end(),
                             std::less{}, [p = *focus](const TileJob& job) { return distance_to(job, p); });

  if (plan.jobs.size() > max_jobs) {
    plan.deferred = true;
    for (std::size_t i = max_jobs; i < plan.jobs.size(); ++i) put_back_tile_job(cache, plan.jobs[i]);
    plan.jobs.resize(max_jobs);
  }
  return plan;
}

void premultiply_to_rgba(std::span<const kyr_core::ColorBgra> pixels, std::uint8_t* out) {
  const auto scale = [](std::uint32_t c, std::uint32_t a) {
    const std::uint32_t t = c * a + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time on the baseline vector unit. The rounded c·a/255 is
  // exact at a = 0 and a = 255 too, so no pixel needs a path of its own.
  static_assert(sizeof(kyr_core::ColorBgra) == 4 && offsetof(kyr_core::ColorBgra, b) == 0 &&
                offsetof(kyr_core::ColorBgra, a) == 3);
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
  const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0xFF);
  const auto scaled = [&](__m128i two) {  // two pixels as 16-bit channels
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(two, 0xFF), 0xFF);
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(two, a), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; i + 4 <= pixels.size(); i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels.data() + i));
    const __m128i bgr = _mm_packus_epi16(scaled(_mm_unpacklo_epi8(p, zero)), scaled(_mm_unpackhi_epi8(p, zero)));
    // Blue and red trade places; alpha stays as it was.
    const __m128i rgba = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(p, alpha_bytes), _mm_and_si128(bgr, green)),
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(bgr, 16), low), _mm_slli_epi32(_mm_and_si128(bgr, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), rgba);
  }
#endif
  for (; i < pixels.size(); ++i) {
    const kyr_core::ColorBgra p = pixels[i];
    std::uint8_t* o = out + 4 * i;
    o[0] = scale(p.r, p.a);
    o[1] = scale(p.g, p.a);
    o[2] = scale(p.b, p.a);
    o[3] = p.a;
  }
}

namespace {

// Half of a premultiplied RGBA picture `width` pixels wide: `w` × `h` pixels,
// each the rounded mean of the four under it. Every output pair is loaded
// before it is stored, so `out` may trail `above` in the same buffer.
void halve_rgba(const std::uint8_t* above, std::uint32_t width, std::uint8_t* out, std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* top = above + std::size_t{2 * y} * width * 4;
    const std::uint8_t* bottom = top + std::size_t{width} * 4;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // Two texels from four pixels of each row at a time, in 16-bit sums.
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    for (; x + 2 <= w; x += 2, top += 16, bottom += 16, out += 8) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
      const __m128i first = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i second = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
      const __m128i sums = _mm_unpacklo_epi64(_mm_add_epi16(first, _mm_srli_si128(first, 8)),
                                              _mm_add_epi16(second, _mm_srli_si128(second, 8)));
      const __m128i means = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(means, means));
    }
#endif
    for (; x < w; ++x, top += 8, bottom += 8, out += 4)
      for (std::uint32_t c = 0; c < 4; ++c)
        out[c] = static_cast<std::uint8_t>((top[c] + top[c + 4] + bottom[c] + bottom[c + 4] + 2) / 4);
  }
}

// Rows [begin, end) of `rect` of the level's texels into `out` (rect.width
// texels a row, row 0 at begin): the image pixels under them composited (or
// the mask's), premultiplied and halved `level` times.
void render_level_rows(const kyr_doc::Document& document, const kyr_core::Surface* mask, std::uint32_t level,
                       RectI rect, std::uint32_t begin, std::uint32_t end, std::uint8_t* out) {
  const RectI part{rect.x << level, (rect.y + static_cast<std::int32_t>(begin)) << level, rect.width << level,
                   (end - begin) << level};
  const kyr_core::Surface pixels = mask ? mask->copy_rect(part) : kyr_doc::flatten_document(document, part);
  if (level == 0) {
    for (std::uint32_t y = 0; y < pixels.height(); ++y)
      premultiply_to_rgba(pixels.row(y), out + std::size_t{y} * rect.width * 4);
    return;
  }
  std::vector<std::uint8_t> buffer(std::size_t{part.width} * part.height * 4);
  for (std::uint32_t y = 0; y < pixels.height(); ++y)
    premultiply_to_rgba(pixels.row(y), buffer.data() + std::size_t{y} * part.width * 4);
  // Each halving writes behind where it reads, so one buffer serves them all.
  std::uint32_t w = part.width, h = part.height;
  for (std::uint32_t step = 1; step < level; ++step, w /= 2, h /= 2)
    halve_rgba(buffer.data(), w, buffer.data(), w / 2, h / 2);
  halve_rgba(buffer.data(), w, out, w / 2, h / 2);
}

// Texel rows a band takes: about 64K image pixels, at least one row.
std::uint32_t level_band_rows(RectI rect, std::uint32_t level) {
  const std::uint64_t pixels_per_row = std::uint64_t{rect.width} << (2 * level);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(65536 / std::max<std::uint64_t>(pixels_per_row, 1), 1,
                                                              canvas_tile_size));
}

// One job's pixels, with its rows spread over the pool or made here.
TileUpload make_tile_upload(const TileJob& job, const kyr_doc::Document& document, const kyr_core::Surface* mask,
                            bool spread) {
  TileUpload upload;
  upload.cell = job.cell;
  const RectI clamped = tile_clamped_rect(job.cell, document.width, document.height);
  upload.rect = job.whole ? clamped : intersect(clamped, job.rect);
  if (upload.rect.is_empty()) return upload;
  upload.rgba.resize(std::size_t{upload.rect.width} * upload.rect.height * 4);
  const std::uint32_t level = job.cell.level;
  const std::uint32_t band = level == 0 ? 32 : level_band_rows(upload.rect, level);
  const auto rows = [&](std::uint32_t begin, std::uint32_t end) {
    render_level_rows(document, mask, level, upload.rect, begin, end,
                      upload.rgba.data() + std::size_t{begin} * upload.rect.width * 4);
  };
  if (spread) {
    kyr_core::parallel_rows(upload.rect.height, band, rows);
  } else if (level == 0) {
    rows(0, upload.rect.height);
  } else {
    for (std::uint32_t begin = 0; begin < upload.rect.height; begin += band)
      rows(begin, std::min(begin + band, upload.rect.height));
  }
  return upload;
}

}  // namespace

TileUpload render_tile_upload(const TileJob& job, const kyr_doc::Document& document, const kyr_core::Surface* mask) {
  return make_tile_upload(job, document, mask, false);
}

std::vector<TileUpload> render_tile_uploads(std::span<const TileJob> jobs, const kyr_doc::Document& document,
                                            const kyr_core::Surface* mask) {
  std::vector<TileUpload> uploads(jobs.size());
  kyr_core::parallel_rows(static_cast<std::uint32_t>(jobs.size()), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) uploads[i] = render_tile_upload(jobs[i], document, mask);
  });
  return uploads;
}

std::vector<std::vector<std::uint8_t>> tile_smaller_levels(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                           std::uint32_t height) {
  std::vector<std::vector<std::uint8_t>> levels;
  std::span<const std::uint8_t> above = rgba;
  std::uint32_t from_width = width;
  for (std::uint32_t w = width / 2, h = height / 2; w > 0 && h > 0; w /= 2, h /= 2) {
    std::vector<std::uint8_t> level(std::size_t{w} * h * 4);
    halve_rgba(above.data(), from_width, level.data(), w, h);
    levels.push_back(std::move(level));
    above = levels.back();
    from_width = w;
  }
  return levels;
}

std::unique_ptr<TileTexture> TileTextureMaker::create_tile(const TileCache& /*cache*/, TileCell cell, RectI rect,
                                                           std::uint32_t /*image_width*/,
                                                           std::uint32_t /*image_height*/,
                                                           std::span<const std::uint8_t> rgba) {
  return create(fmt::format("tile-{}-{}", cell.column, cell.row), rect.width, rect.height, rgba);
}

void TileTextureMaker::replace_tile(TileTexture& texture, std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba) {
  replace(texture, width, height, rgba);
}

void apply_tile_upload(TileCache& cache, const TileUpload& upload, TileTextureMaker& maker, std::uint32_t image_width,
                       std::uint32_t image_height) {
  if (upload.rect.is_empty()) return;
  const RectI clamped = tile_clamped_rect(upload.cell, image_width, image_height);
  image_width >>= upload.cell.level;
  image_height >>= upload.cell.level;
  const auto found = cache.textures.find(upload.cell);
  if (found == cache.textures.end()) {
    cache.textures.emplace(upload.cell, maker.create_tile(cache, upload.cell, upload.rect, image_width, image_height,
                                                          upload.rgba));
  } else if (upload.rect == clamped) {
    maker.replace_tile(*found->second, upload.rect.width, upload.rect.height, upload.rgba);
    found->second->width = upload.rect.width;
    found->second->height = upload.rect.height;
  } else {
    maker.replace_part(*found->second, static_cast<std::uint32_t>(upload.rect.x - clamped.x),
                       static_cast<std::uint32_t>(upload.rect.y - clamped.y), upload.rect.width, upload.rect.height,
                       upload.rgba);
  }
}

void apply_tile_uploads(TileCache& cache, std::span<const TileUpload> uploads, TileTextureMaker& maker,
                        std::uint32_t image_width, std::uint32_t image_height) {
  for (const TileUpload& upload : uploads) apply_tile_upload(cache, upload, maker, image_width, image_height);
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
    // About one whole tile's image pixels a round (a texel of level L
    // stands for 4^L of them): small rounds overrun the budget the least.
    std::size_t count = 0;
    for (std::uint64_t area = 0;
         done + count < jobs.size() && area < std::uint64_t{canvas_tile_size} * canvas_tile_size; ++count) {
      const TileJob& job = jobs[done + count];
      area += (std::uint64_t{job.rect.width} * job.rect.height) << (2 * job.cell.level);
    }
    if (count == 1) {
      // A coarse tile alone: its rows spread over the pool.
      uploads.push_back(make_tile_upload(jobs[done], document, mask, true));
    } else {
      std::vector<TileUpload> made = render_tile_uploads(jobs.subspan(done, count), document, mask);
      std::ranges::move(made, std::back_inserter(uploads));
    }
    done += count;
    const auto now = Clock::now();
    slowest = std::max(slowest, now - round_start);
    if (now - start + slowest > budget) break;
  }
  for (const TileJob& job : jobs.subspan(done)) put_back_tile_job(cache, job);
  if (!uploads.empty()) apply_tile_uploads(cache, uploads, maker, document.width, document.height);
  return plan.deferred || done < jobs.size();
}

namespace {

// The tile's pixels with its rows spread over the pool: one tile at a time,
// so that the tiles come out in the order given.
TileUpload render_tile_upload_rows(const TileJob& job, const kyr_doc::Document& document,
                                   const kyr_core::Surface* mask) {
  return make_tile_upload(job, document, mask, true);
}

// The pool asks for a frame at most this often while a run makes tiles: a
// frame per tile would take a CPU renderer's share of the cores from the
// tiles themselves, and the last ones still come with the run's end.
constexpr auto fill_repaint_interval = std::chrono::milliseconds(100);

// The pool's side of a run: makes the tiles in order until given up, and
// asks for a frame when it leaves made tiles where none were waiting.
void make_fill_tiles(FillRun& run, const kyr_doc::Document& document, const kyr_core::Surface* mask,
                     std::vector<MadeTile>& todo, void (*repaint)()) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point asked{};
  bool owed = false;
  const auto ask = [&] {
    owed = false;
    asked = Clock::now();
    if (repaint) repaint();
  };
  for (MadeTile& tile : todo) {
    while (run.unsent->load(std::memory_order_acquire) >= max_waiting_tiles &&
           !run.cancel.load(std::memory_order_relaxed)) {
      if (owed) ask();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (run.cancel.load(std::memory_order_relaxed)) break;
    tile.upload = render_tile_upload_rows(tile.job, document, mask);
    run.unsent->fetch_add(1, std::memory_order_acq_rel);
    {
      const std::lock_guard lock(run.mutex);
      owed = owed || run.made.empty();
      run.made.push_back(std::move(tile));
    }
    if (owed && Clock::now() - asked >= fill_repaint_interval) ask();
  }
}

// Hands the plan's jobs to a new run on a worker, with copies of the layers
// and mask as they are now.
void start_fill_run(TileCache& cache, TileFill& fill, std::vector<TileJob> jobs, const kyr_doc::Document& document,
                    const kyr_core::Surface* mask, const TileFillOptions& options) {
  auto run = std::make_shared<FillRun>();
  run->unsent = fill.unsent;
  const std::uint64_t number = ++fill.run_number;
  std::vector<MadeTile> todo;
  todo.reserve(jobs.size());
  for (const TileJob& job : jobs) {
    fill.in_flight[job.cell] = {number, job};
    todo.push_back({{}, job, number, tile_version(cache, job.cell), cache.epoch});
  }
  if (options.shuffle) std::ranges::shuffle(todo, std::mt19937_64(*options.shuffle));
  // The layers share their pixels with the document's: an edit made while
  // the run reads them writes pixels of its own. The selection is not needed.
  kyr_doc::Document copy;
  copy.width = document.width;
  copy.height = document.height;
  copy.layers = document.layers;
  std::optional<kyr_core::Surface> mask_copy;
  if (mask) mask_copy = *mask;
  fill.run = run;
  fill.runs.push_back(run);
  start_worker([run, copy = std::move(copy), mask_copy = std::move(mask_copy), todo = std::move(todo),
                repaint = options.repaint]() mutable {
    const auto began = std::chrono::steady_clock::now();
    make_fill_tiles(*run, copy, mask_copy ? &*mask_copy : nullptr, todo, repaint);
    if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::canvas"))
      kyr_core::log_trace("brelva::canvas",
                          fmt::format("fill run of {} tiles ended after {:.1f} ms{}", todo.size(),
                                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                                          .count(),
                                      run->cancel.load() ? ", given up" : ""));
    // Let go of the pixels before saying so: an edit after this copies nothing.
    copy = {};
    mask_copy.reset();
    todo.clear();
    run->finished.store(true, std::memory_order_release);
    if (repaint) repaint();
  });
}

// Gives the tiles of the newest run that it has not made yet back to the
// dirty map; what it made still arrives.
void reclaim_fill_run(TileCache& cache, TileFill& fill) {
  if (!fill.run) return;
  fill.run->cancel.store(true, std::memory_order_relaxed);
  for (auto it = fill.in_flight.begin(); it != fill.in_flight.end();) {
    if (it->second.run == fill.run_number && !it->second.made) {
      put_back_tile_job(cache, it->second.job);
      it = fill.in_flight.erase(it);
    } else {
      ++it;
    }
  }
  fill.run.reset();
}

}  // namespace

bool tile_fill_busy(const TileCache& cache) {
  if (!cache.fill) return false;
  const TileFill& fill = *cache.fill;
  if (!fill.waiting.empty() || !fill.in_flight.empty()) return true;
  return fill.run && !fill.run->finished.load(std::memory_order_acquire);
}

void take_made_tiles(TileCache& cache, std::vector<TileUpload> uploads) {
  if (!cache.fill) cache.fill = std::make_shared<TileFill>();
  TileFill& fill = *cache.fill;
  for (TileUpload& upload : uploads) {
    const TileCell cell = upload.cell;
    if (upload.rect.is_empty() || upload.rect != tile_clamped_rect(cell, cache.shown_width, cache.shown_height))
      continue;
    if (const auto flight = fill.in_flight.find(cell); flight != fill.in_flight.end()) {
      if (!flight->second.made) continue;
      // An older picture of it waits for upload: this one replaces it.
      const auto old = std::ranges::find_if(fill.waiting, [&](const MadeTile& tile) { return tile.job.cell == cell; });
      if (old != fill.waiting.end()) {
        fill.waiting.erase(old);
        fill.drop_waiting(1);
      }
    }
    cache.dirty.erase(cell);
    // Run 0 is no run's: the pool's runs count from 1.
    const TileJob job{cell, true, upload.rect};
    fill.in_flight[cell] = {0, job, true};
    fill.unsent->fetch_add(1, std::memory_order_acq_rel);
    fill.waiting.push_back({std::move(upload), job, 0, tile_version(cache, cell), cache.epoch});
  }
}

TileFillStatus run_tile_fill(TileCache& cache, std::span<const TileCell> visible, kyr_core::PointF focus,
                             const kyr_doc::Document& document, const kyr_core::Surface* mask,
                             TileTextureMaker& maker, const TileFillOptions& options) {
  using Clock = std::chrono::steady_clock;
  if (!cache.fill) cache.fill = std::make_shared<TileFill>();
  TileFill& fill = *cache.fill;
  // The frame that drew them is on screen by now.
  cache.retired.clear();
  const auto start = Clock::now();
  if (fill.strokes_seen != cache.strokes) {
    fill.strokes_seen = cache.strokes;
    fill.stroke_time = start;
  }
  const bool painting = start - fill.stroke_time < std::chrono::duration<double>(tile_paint_quiet);
  const std::uint32_t width = document.width, height = document.height;
  TileFillStatus status;
  cache.shown_width = width;
  cache.shown_height = height;
  cache.shown_cells.assign(visible.begin(), visible.end());
  for (const TileCell& cell : visible) {
    cache.shown_level = cell.level;
    if (cell.level > 0) cache.coarse_levels |= std::uint64_t{1} << cell.level;
  }

  // Take in what the runs made; a run given up may still have left some.
  for (const std::shared_ptr<FillRun>& run : fill.runs) {
    std::vector<MadeTile> made;
    {
      const std::lock_guard lock(run->mutex);
      made.swap(run->made);
    }
    for (MadeTile& tile : made) {
      const auto flight = fill.in_flight.find(tile.job.cell);
      if (flight != fill.in_flight.end() && flight->second.run == tile.run) flight->second.made = true;
      fill.waiting.push_back(std::move(tile));
    }
  }
  std::erase_if(fill.runs, [&](const std::shared_ptr<FillRun>& run) {
    if (!run->finished.load(std::memory_order_acquire)) return false;
    const std::lock_guard lock(run->mutex);
    return run->made.empty();
  });
  if (fill.run && fill.run->finished.load(std::memory_order_acquire)) fill.run.reset();

  // A tile uploaded or dropped is no longer on its way.
  const auto landed = [&](const MadeTile& tile) {
    const auto flight = fill.in_flight.find(tile.job.cell);
    if (flight != fill.in_flight.end() && flight->second.run == tile.run) fill.in_flight.erase(flight);
  };
  // Pictures of pixels that changed since are dropped, and their part made again.
  std::erase_if(fill.waiting, [&](const MadeTile& tile) {
    const bool texture = cache.textures.contains(tile.job.cell);
    const bool stale = tile.epoch != cache.epoch || tile.version != tile_version(cache, tile.job.cell) ||
                       (!texture && tile.upload.rect != tile_clamped_rect(tile.job.cell, width, height));
    if (!stale) return false;
    landed(tile);
    if (tile.epoch == cache.epoch && !fill.in_flight.contains(tile.job.cell)) put_back_tile_job(cache, tile.job);
    fill.drop_waiting(1);
    return true;
  });

  // Upload, nearest the focus first, within the budget; at least one a frame.
  if (!fill.waiting.empty()) {
    std::ranges::stable_sort(fill.waiting, std::less{},
                             [&](const MadeTile& tile) { return distance_to(tile.job, focus); });
    const auto budget = std::chrono::duration<double>(options.upload_budget);
    std::size_t sent = 0;
    while (sent < fill.waiting.size()) {
      apply_tile_upload(cache, fill.waiting[sent].upload, maker, width, height);
      landed(fill.waiting[sent]);
      ++sent;
      if (Clock::now() - start > budget) break;
    }
    if (kyr_core::log_enabled(kyr_core::LogLevel::Trace, "brelva::canvas"))
      kyr_core::log_trace("brelva::canvas",
                          fmt::format("uploaded {} of {} made tiles in {:.1f} ms", sent, fill.waiting.size(),
                                      std::chrono::duration<double, std::milli>(Clock::now() - start).count()));
    fill.waiting.erase(fill.waiting.begin(), fill.waiting.begin() + static_cast<std::ptrdiff_t>(sent));
    fill.drop_waiting(sent);
  }

  // A change to a tile the newest run is still making gives the run up: its
  // other tiles go into the next run, in the order the view now asks for.
  const auto in_newest_run = [&](TileCell cell) {
    const auto flight = fill.in_flight.find(cell);
    return flight != fill.in_flight.end() && fill.run && flight->second.run == fill.run_number &&
           !flight->second.made;
  };
  bool supersede = std::ranges::any_of(cache.dirty, [&](const auto& entry) { return in_newest_run(entry.first); });
  // So does new work while the newest run is busy, when the pool makes the tiles.
  if (!supersede && !painting && fill.run)
    supersede = std::ranges::any_of(visible, [&](TileCell cell) {
      return !fill.in_flight.contains(cell) && (!cache.textures.contains(cell) || cache.dirty.contains(cell));
    });
  if (supersede) reclaim_fill_run(cache, fill);

  // Tiles a run is making wait for it: their changes are held aside.
  std::map<TileCell, RectI> held;
  for (auto it = cache.dirty.begin(); it != cache.dirty.end();) {
    if (fill.in_flight.contains(it->first)) {
      held.insert(*it);
      it = cache.dirty.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<TileCell> free_cells;
  free_cells.reserve(visible.size());
  for (const TileCell& cell : visible)
    if (!fill.in_flight.contains(cell)) free_cells.push_back(cell);

  if (painting) {
    const TilePlan plan = plan_tile_jobs(cache, free_cells, width, height, focus);
    const double left = options.step_budget - std::chrono::duration<double>(Clock::now() - start).count();
    if (!plan.jobs.empty() && run_tile_step(cache, plan, document, mask, maker, std::max(left, 0.0)))
      status.more_frames = true;
  } else {
    TilePlan plan = plan_tile_jobs(cache, free_cells, width, height, focus, std::numeric_limits<std::size_t>::max());
    if (!plan.jobs.empty()) {
      std::ranges::stable_sort(plan.jobs, std::less{}, [&](const TileJob& job) { return distance_to(job, focus); });
      start_fill_run(cache, fill, std::move(plan.jobs), document, mask, options);
    }
  }
  for (const auto& [cell, rect] : held) {
    RectI& pending = cache.dirty[cell];
    pending = RectI::united(pending, rect);
  }

  if (!fill.waiting.empty()) status.more_frames = true;
  status.complete = fill.in_flight.empty() && fill.waiting.empty() &&
                    std::ranges::all_of(visible, [&](TileCell cell) {
                      return cache.textures.contains(cell) && !cache.dirty.contains(cell);
                    });
  // No earlier frame draws the old picture any more once the new one is whole.
  if (status.complete) cache.old_picture.textures.clear();
  return status;
}

kyr_core::RectF tile_screen_rect(const ViewTransform& view, RectI rect) {
  return image_part_screen_rect(view, kyr_core::RectF{static_cast<float>(rect.x), static_cast<float>(rect.y),
                                                static_cast<float>(rect.right()), static_cast<float>(rect.bottom())});
}

kyr_core::RectF image_part_screen_rect(const ViewTransform& view, kyr_core::RectF rect) {
  // The same arithmetic for every tile, so neighbours share their edges exactly.
  const auto at = [&](float v, float origin) { return origin + v * view.zoom; };
  return {at(rect.left, view.origin.x), at(rect.top, view.origin.y), at(rect.right, view.origin.x),
          at(rect.bottom, view.origin.y)};
}

namespace {

// The part `part` (image pixels) of the texture of a tile drawn over `tile`,
// in texture coordinates.
TileTexture::Region region_part(const TileTexture& texture, RectI tile, kyr_core::RectF part) {
  const TileTexture::Region whole = texture.region();
  const auto along = [](float from, float to, float v, std::int32_t origin, std::uint32_t size) {
    return from + (to - from) * (v - static_cast<float>(origin)) / static_cast<float>(size);
  };
  return {along(whole.u0, whole.u1, part.left, tile.x, tile.width), along(whole.v0, whole.v1, part.top, tile.y, tile.height),
          along(whole.u0, whole.u1, part.right, tile.x, tile.width),
          along(whole.v0, whole.v1, part.bottom, tile.y, tile.height)};
}

kyr_core::RectF rect_f(RectI r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.right()),
          static_cast<float>(r.bottom())};
}

// The old picture's textures over `image` (pixels of the new image), scaled
// from the old image's sizes.
void old_picture_draws(const TileCache::OldPicture& old, RectI image, std::uint32_t width, std::uint32_t height,
                       std::vector<TileDraw>& draws) {
  if (old.textures.empty() || old.width == 0 || old.height == 0) return;
  const double sx = static_cast<double>(old.width) / width, sy = static_cast<double>(old.height) / height;
  const kyr_core::RectF seen{static_cast<float>(image.x * sx), static_cast<float>(image.y * sy),
                             static_cast<float>(image.right() * sx), static_cast<float>(image.bottom() * sy)};
  const std::optional<TileRange> range = visible_tile_range(seen, old.width, old.height, old.level);
  if (!range) return;
  for (const TileCell& cell : tile_grid_cells(*range, old.width, old.height, old.level)) {
    const auto found = old.textures.find(cell);
    if (found == old.textures.end()) continue;
    const RectI tile = tile_image_rect(cell, old.width, old.height);
    const kyr_core::RectF t = rect_f(tile);
    const kyr_core::RectF part{std::max(t.left, seen.left), std::max(t.top, seen.top), std::min(t.right, seen.right),
                               std::min(t.bottom, seen.bottom)};
    if (!(part.left < part.right && part.top < part.bottom)) continue;
    draws.push_back({{static_cast<float>(part.left / sx), static_cast<float>(part.top / sy),
                      static_cast<float>(part.right / sx), static_cast<float>(part.bottom / sy)},
                     found->second.get(),
                     region_part(*found->second, tile, part)});
  }
}

}  // namespace

std::vector<TileDraw> tile_draws(const TileCache& cache, std::span<const TileCell> visible, std::uint32_t image_width,
                                 std::uint32_t image_height) {
  std::vector<TileDraw> draws;
  draws.reserve(visible.size());
  const std::uint32_t top = tile_top_level(image_width, image_height);
  for (const TileCell& cell : visible) {
    const RectI image = tile_image_rect(cell, image_width, image_height);
    if (const auto found = cache.textures.find(cell); found != cache.textures.end()) {
      draws.push_back({rect_f(image), found->second.get(), found->second->region()});
      continue;
    }
    bool drawn = false;
    for (std::uint32_t level = cell.level + 1; level <= top && !drawn; ++level) {
      const std::uint32_t shift = level - cell.level;
      const TileCell coarse{cell.column >> shift, cell.row >> shift, level};
      const auto found = cache.textures.find(coarse);
      if (found == cache.textures.end()) continue;
      // The coarse tile covers the fine one whole, edge tiles included: both
      // reach to the image's edge.
      const RectI coarse_image = tile_image_rect(coarse, image_width, image_height);
      draws.push_back({rect_f(image), found->second.get(), region_part(*found->second, coarse_image, rect_f(image))});
      drawn = true;
    }
    if (drawn) continue;
    // The flat fill under the old picture too: its tiles need not cover the
    // whole of this one.
    draws.push_back({rect_f(image), nullptr, {}});
    old_picture_draws(cache.old_picture, image, image_width, image_height, draws);
  }
  return draws;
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
