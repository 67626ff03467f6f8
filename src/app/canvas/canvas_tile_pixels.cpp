// The pixels of a tile: the composite (or the mask) under it, premultiplied,
// and halved down to the tile's level.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/canvas/canvas_tile_parts.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace brelva {

using kyr_core::RectI;

bool rgba_opaque(std::span<const std::uint8_t> rgba) {
  // All pixels ANDed together: the alpha byte stays 255 only if it always was.
  std::uint32_t all = ~0u;
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, rgba.data() + i, 4);
    all &= pixel;
  }
  return std::bit_cast<std::array<std::uint8_t, 4>>(all)[3] == 255;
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
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(p, _mm_set1_epi32(0x00FFFFFF)), _mm_set1_epi32(-1))) ==
        0xFFFF) {
      // Opaque pixels, most of a photo's, keep their channels: only blue and red trade places.
      const __m128i rgba = _mm_or_si128(_mm_and_si128(p, _mm_set1_epi32(static_cast<int>(0xFF00FF00u))),
                                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low),
                                                     _mm_slli_epi32(_mm_and_si128(p, low), 16)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), rgba);
      continue;
    }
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
// the mask's), premultiplied and halved `level` times. A row at a time, each
// level keeping only the two rows the next one halves, so the image's pixels
// are read once and nothing the size of the part is written.
void render_level_rows(const kyr_doc::Document& document, const kyr_core::Surface* mask, std::uint32_t level,
                       RectI rect, std::uint32_t begin, std::uint32_t end, std::uint8_t* out) {
  const auto x0 = static_cast<std::uint32_t>(rect.x) << level;
  const std::uint32_t width = rect.width << level;
  std::optional<kyr_doc::RowFlattener> flattener;
  if (!mask) flattener.emplace(document);
  std::vector<kyr_core::ColorBgra> composite(mask ? 0 : width);
  // Two rows of each finer level, side by side as `halve_rgba` reads them.
  std::vector<std::vector<std::uint8_t>> pairs(level);
  for (std::uint32_t l = 0; l < level; ++l) pairs[l].resize(std::size_t{width >> l} * 2 * 4);
  // Row y of level l into `to`.
  const auto make_row = [&](const auto& self, std::uint32_t l, std::uint32_t y, std::uint8_t* to) -> void {
    if (l == 0) {
      premultiply_to_rgba(mask ? mask->row(y).subspan(x0, width) : flattener->row(y, x0, x0 + width, composite), to);
      return;
    }
    std::uint8_t* pair = pairs[l - 1].data();
    const std::uint32_t finer = width >> (l - 1);
    self(self, l - 1, 2 * y, pair);
    self(self, l - 1, 2 * y + 1, pair + std::size_t{finer} * 4);
    halve_rgba(pair, finer, to, finer / 2, 1);
  };
  for (std::uint32_t r = begin; r < end; ++r)
    make_row(make_row, level, static_cast<std::uint32_t>(rect.y) + r, out + std::size_t{r - begin} * rect.width * 4);
}

// Texel rows a band takes: about 64K image pixels, at least one row.
std::uint32_t level_band_rows(RectI rect, std::uint32_t level) {
  const std::uint64_t pixels_per_row = std::uint64_t{rect.width} << (2 * level);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(65536 / std::max<std::uint64_t>(pixels_per_row, 1), 1,
                                                              canvas_tile_size));
}

std::uint32_t own_band_rows(RectI rect, std::uint32_t level) {
  return level == 0 ? 32 : level_band_rows(rect, level);
}

// A share of the part for every thread of the pool, twice over so that one
// slowed by other work evens out: a level-1 tile's bands alone are four,
// which left the other threads idle.
std::uint32_t spread_band_rows(RectI rect, std::uint32_t level) {
  const std::uint32_t shares = 2 * std::max(1u, kyr_core::pool_concurrency());
  return std::min(own_band_rows(rect, level), std::max(1u, (rect.height + shares - 1) / shares));
}

// Rows [first, last) of whole tiles side by side, made over their joined
// rectangle `all` (each image row read in one span across them, which the
// processor fetches ahead far better than a tile's width a row) and shared
// out to the tiles' pixels, sized already; `rows` holds them between.
void make_joined_rows(const kyr_doc::Document& document, const kyr_core::Surface* mask, std::uint32_t level,
                      RectI all, std::span<TileUpload* const> tiles, std::uint32_t first, std::uint32_t last,
                      std::vector<std::uint8_t>& rows) {
  const std::size_t all_bytes = std::size_t{all.width} * 4;
  if (tiles.size() == 1) {
    render_level_rows(document, mask, level, all, first, last, tiles.front()->rgba.data() + first * all_bytes);
    return;
  }
  rows.resize(all_bytes * (last - first));
  render_level_rows(document, mask, level, all, first, last, rows.data());
  for (TileUpload* tile : tiles) {
    const std::size_t at = std::size_t{static_cast<std::uint32_t>(tile->rect.x - all.x)} * 4;
    const std::size_t bytes = std::size_t{tile->rect.width} * 4;
    for (std::uint32_t y = first; y < last; ++y)
      std::memcpy(tile->rgba.data() + y * bytes, rows.data() + (y - first) * all_bytes + at, bytes);
  }
}

}  // namespace

TileUpload make_tile_upload(const TileJob& job, const kyr_doc::Document& document, const kyr_core::Surface* mask,
                            bool spread, std::vector<std::uint8_t> pixels) {
  TileUpload upload;
  upload.cell = job.cell;
  const RectI clamped = tile_clamped_rect(job.cell, document.width, document.height);
  upload.rect = job.whole ? clamped : intersect(clamped, job.rect);
  if (upload.rect.is_empty()) return upload;
  upload.rgba = std::move(pixels);
  upload.rgba.resize(std::size_t{upload.rect.width} * upload.rect.height * 4);
  const std::uint32_t level = job.cell.level;
  const std::uint32_t band = spread ? spread_band_rows(upload.rect, level) : own_band_rows(upload.rect, level);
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
  upload.opaque = rgba_opaque(upload.rgba);
  return upload;
}

std::uint32_t tiles_made_together(std::uint32_t level) {
  return std::max(1u, row_made_together / (canvas_tile_size << level));
}

std::vector<std::uint8_t> take_tile_buffer(TileBuffers& buffers, std::size_t bytes) {
  std::vector<std::uint8_t> pixels;
  if (!buffers.empty()) {
    const auto room = [&](const std::vector<std::uint8_t>& buffer) {
      // Too small ranks after every buffer that fits, the largest first.
      return buffer.capacity() >= bytes ? buffer.capacity() - bytes : SIZE_MAX - buffer.capacity();
    };
    const auto best = std::ranges::min_element(buffers, {}, room);
    pixels = std::move(*best);
    *best = std::move(buffers.back());
    buffers.pop_back();
  }
  pixels.resize(bytes);
  return pixels;
}

std::vector<TileUpload> make_tile_row_uploads(std::span<const TileJob> jobs, const kyr_doc::Document& document,
                                              const kyr_core::Surface* mask,
                                              TileBuffers& buffers) {
  KYR_CHECK(!jobs.empty(), "no tiles to make");
  const std::uint32_t level = jobs.front().cell.level;
  std::vector<TileUpload> uploads(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const TileJob& job = jobs[i];
    KYR_CHECK(job.whole && job.cell.level == level && job.cell.row == jobs.front().cell.row &&
                  job.cell.column == jobs.front().cell.column + i,
              "tiles made together lie side by side");
    uploads[i].cell = job.cell;
    uploads[i].rect = tile_clamped_rect(job.cell, document.width, document.height);
  }
  const RectI first = uploads.front().rect;
  const RectI all{first.x, first.y, static_cast<std::uint32_t>(uploads.back().rect.right() - first.x), first.height};
  if (all.is_empty()) return uploads;
  std::vector<TileUpload*> tiles;
  for (TileUpload& upload : uploads) {
    upload.rgba = take_tile_buffer(buffers, std::size_t{upload.rect.width} * upload.rect.height * 4);
    tiles.push_back(&upload);
  }
  kyr_core::parallel_rows(all.height, spread_band_rows(all, level), [&](std::uint32_t begin, std::uint32_t end) {
    std::vector<std::uint8_t> rows;
    make_joined_rows(document, mask, level, all, tiles, begin, end, rows);
  });
  for (TileUpload& upload : uploads) upload.opaque = rgba_opaque(upload.rgba);
  return uploads;
}

TileUpload render_tile_upload(const TileJob& job, const kyr_doc::Document& document, const kyr_core::Surface* mask) {
  return make_tile_upload(job, document, mask, false);
}

namespace {

// Whole tiles side by side in one row of one level, made together.
struct TileRun {
  std::vector<std::uint32_t> jobs;  // left to right
  RectI rect;                       // their clamped rectangles joined
};

// The jobs' whole tiles in runs of neighbours; each other job a run alone.
std::vector<TileRun> tile_runs(std::span<const TileJob> jobs, std::uint32_t image_width, std::uint32_t image_height) {
  std::vector<std::uint32_t> order(jobs.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key = [&](std::uint32_t i) {
    const TileCell c = jobs[i].cell;
    return std::tuple{!jobs[i].whole, c.level, c.row, c.column, i};
  };
  std::ranges::sort(order, {}, key);
  std::vector<TileRun> runs;
  for (const std::uint32_t i : order) {
    const TileJob& job = jobs[i];
    const RectI rect = tile_clamped_rect(job.cell, image_width, image_height);
    if (!runs.empty() && job.whole) {
      TileRun& last = runs.back();
      const TileJob& left = jobs[last.jobs.back()];
      if (left.whole && left.cell.level == job.cell.level && left.cell.row == job.cell.row &&
          left.cell.column + 1 == job.cell.column && last.rect.right() == rect.x && last.rect.y == rect.y &&
          last.rect.height == rect.height) {
        last.jobs.push_back(i);
        last.rect.width += rect.width;
        continue;
      }
    }
    runs.push_back({{i}, job.whole ? rect : intersect(rect, job.rect)});
  }
  return runs;
}

}  // namespace

std::vector<TileUpload> render_tile_uploads(std::span<const TileJob> jobs, const kyr_doc::Document& document,
                                            const kyr_core::Surface* mask, TileBuffers* buffers) {
  // Tiles side by side are made a band of rows of them all at a time.
  const std::vector<TileRun> runs = tile_runs(jobs, document.width, document.height);
  std::vector<TileUpload> uploads(jobs.size());
  for (const TileRun& run : runs)
    for (const std::uint32_t i : run.jobs) {
      TileUpload& upload = uploads[i];
      upload.cell = jobs[i].cell;
      upload.rect = run.jobs.size() == 1 ? run.rect : tile_clamped_rect(jobs[i].cell, document.width, document.height);
      const std::size_t bytes = std::size_t{upload.rect.width} * upload.rect.height * 4;
      if (buffers)
        upload.rgba = take_tile_buffer(*buffers, bytes);
      else
        upload.rgba.resize(bytes);
    }
  constexpr std::uint32_t band = 16;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tasks;  // run, first row
  for (std::uint32_t r = 0; r < runs.size(); ++r)
    if (!runs[r].rect.is_empty())
      for (std::uint32_t row = 0; row < runs[r].rect.height; row += band) tasks.emplace_back(r, row);
  kyr_core::parallel_rows(static_cast<std::uint32_t>(tasks.size()), 1, [&](std::uint32_t begin, std::uint32_t end) {
    std::vector<std::uint8_t> rows;
    std::vector<TileUpload*> tiles;
    for (std::uint32_t t = begin; t < end; ++t) {
      const TileRun& run = runs[tasks[t].first];
      const std::uint32_t first = tasks[t].second, last = std::min(first + band, run.rect.height);
      tiles.clear();
      for (const std::uint32_t i : run.jobs) tiles.push_back(&uploads[i]);
      make_joined_rows(document, mask, jobs[run.jobs.front()].cell.level, run.rect, tiles, first, last, rows);
    }
  });
  kyr_core::parallel_rows(static_cast<std::uint32_t>(uploads.size()), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) uploads[i].opaque = !uploads[i].rgba.empty() && rgba_opaque(uploads[i].rgba);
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
}  // namespace brelva
