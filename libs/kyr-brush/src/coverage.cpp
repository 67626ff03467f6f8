/*
 * Accumulates the coverage of brush masks as 16-bit values, and optionally a linear colour per
 * pixel, in sparse square tiles keyed by tile coordinates. CoverageMap::add clips a mask to the
 * target, creates the tiles it overlaps on the calling thread, then blends the rows, on the pool
 * when the area is large. The readers take a missing tile as zero coverage or as the base colour.
 * After checkpoint, add saves each tile before its first change, and roll_back puts those back.
 * Coverage tiles are recycled through one mutex-guarded pool shared by all maps, while colour
 * tiles are allocated one by one.
 */
#include "kyr_brush/coverage.hpp"

#include <algorithm>
#include <mutex>
#include <array>
#include <vector>

#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_brush {

namespace {

constexpr std::int32_t ts = CoverageMap::tile_size;
constexpr std::size_t tile_pixels = std::size_t{ts} * ts;
// Masks of at least this many pixels are combined on the pool.
constexpr std::size_t parallel_coverage_area = 128 * 128;

// Both halves pass through uint32_t so that a negative ty cannot sign-extend over the tx half:
// tile (1, 2) gives 0x0000000100000002.
std::uint64_t tile_key(std::int32_t tx, std::int32_t ty) {
  return std::uint64_t{static_cast<std::uint32_t>(tx)} << 32 | static_cast<std::uint32_t>(ty);
}

// Floor division by the tile size for coordinates of either sign.
std::int32_t tile_of(std::int32_t v) { return v >= 0 ? v / ts : -((-v + ts - 1) / ts); }

// NaN fails the comparison and becomes 0, so a bad rate or ceiling adds nothing.
float clamp_unit(float v) { return v > 0 ? std::min(v, 1.0f) : 0.0f; }

// Rounds half away from zero; v is in [0, 2^31).
std::int32_t round_nonnegative(float v) {
  // Truncation is floor for non-negative v, so the difference is the fraction: 2.5 gives whole 2,
  // fraction 0.5 and result 3.
  const auto whole = static_cast<std::int32_t>(v);
  return whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0);
}

// Coverage c[i] moved toward the ceiling by rate · m[i]/255 of the gap.
// Compiled for the wider vector units too and picked at load time: the same
// operations in the same order, so every width gives the same values.
__attribute__((target_clones("avx2", "default"))) void accumulate_run(std::uint16_t* c,
                                                                                  const std::uint8_t* m,
                                                                                  std::size_t n, float rate,
                                                                                  float ceiling) {
  // A value that would not grow the coverage leaves it; masks of 0 and
  // coverage at the ceiling never grow, so no test is needed.
  const auto run = [rate, ceiling](std::uint16_t* cover, const std::uint8_t* mask, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // With rate 0.5, mask 255 and the ceiling at 65535, coverage 0 goes to 32768 and then to
      // 49152: each pass closes half of the remaining gap.
      const float old = cover[i];
      const float r = rate * static_cast<float>(mask[i]) / 255.0f;
      const std::int32_t next = std::min(round_nonnegative(old + r * (ceiling - old)), 65535);
      // Where old coverage already exceeds this ceiling, next falls below it and the maximum keeps
      // the old value, so coverage never shrinks.
      cover[i] = static_cast<std::uint16_t>(std::max<std::int32_t>(cover[i], next));
    }
  };
  // Whole vectors in place; the rest (runs end at tile edges) as one more
  // vector in scratch copies, so that no remainder loop runs the division one
  // pixel at a time.
  constexpr std::size_t vector = 16;
  // Clearing the low bits rounds down to a multiple of 16, which works because `vector` is a power
  // of two: n = 37 gives 32, leaving 5 for the scratch pass.
  const std::size_t whole = n & ~(vector - 1);
  run(c, m, whole);
  if (whole < n) {
    // The lanes past the remainder hold mask 0 and coverage 0, so they compute 0 and are dropped.
    // Only n - whole values are copied back, since the memory after the run belongs to other
    // pixels.
    std::uint16_t cover[vector] = {};
    std::uint8_t mask[vector] = {};
    std::copy(c + whole, c + n, cover);
    std::copy(m + whole, m + n, mask);
    run(cover, mask, vector);
    std::copy_n(cover, n - whole, c + whole);
  }
}

}  // namespace

// Row-major coverage from 0 to 65535. A new tile is all zero, the same as what the readers report
// for a missing one.
struct CoverageMap::CoverageTile {
  std::array<std::uint16_t, tile_pixels> values{};
};

// The values are not set here; color_tile fills them with the base colour before handing the tile
// out.
struct CoverageMap::ColorTile {
  std::array<LinearColor, tile_pixels> values;
};

// Each tile as it was at the checkpoint, taken before its first change after
// it: absent where no tile existed then.
struct CoverageMap::Checkpoint {
  // A key with a null pointer means the tile did not exist at the checkpoint; a key that is
  // missing means the tile has not been touched since.
  std::unordered_map<std::uint64_t, std::unique_ptr<CoverageTile>> coverage;
  std::unordered_map<std::uint64_t, std::unique_ptr<ColorTile>> colors;
  // When false, roll_back drops all colours at once and `colors` stays empty.
  bool had_colors = false;
  LinearColor base_color;
};

// Allocates no tiles. The paint colour, when given, becomes the base colour at the first coloured
// add, in place of that mask's own colour.
CoverageMap::CoverageMap(std::uint32_t width, std::uint32_t height, std::optional<kyr_core::ColorBgra> paint_color)
    : width_(width), height_(height), paint_color_(paint_color) {}
CoverageMap::CoverageMap(CoverageMap&&) noexcept = default;
// Hands this map's own tiles and checkpoint copies to the pool before taking over the other's. The
// scratch vectors are not moved, as add clears them before use.
CoverageMap& CoverageMap::operator=(CoverageMap&& other) noexcept {
  if (this != &other) {
    return_tiles();
    drop_checkpoint();
    width_ = other.width_;
    height_ = other.height_;
    paint_color_ = other.paint_color_;
    coverage_ = std::move(other.coverage_);
    colors_ = std::move(other.colors_);
    base_color_ = other.base_color_;
    checkpoint_ = std::move(other.checkpoint_);
  }
  return *this;
}
CoverageMap::~CoverageMap() {
  return_tiles();
  drop_checkpoint();
}

// Works in both directions: a non-null argument is put into the pool and null comes back, while a
// null argument asks for a tile, which is always handed out zeroed.
std::unique_ptr<CoverageMap::CoverageTile> CoverageMap::pool_tile(std::unique_ptr<CoverageTile> returned) {
  // Up to 32 MiB of tiles wait for the next stroke.
  constexpr std::size_t kept_max = 4096;
  static std::mutex mutex;
  static std::vector<std::unique_ptr<CoverageTile>> kept;
  if (returned) {
    const std::lock_guard lock(mutex);
    // When the pool is full the tile stays in `returned` and is freed as the function ends.
    if (kept.size() < kept_max) kept.push_back(std::move(returned));
    return nullptr;
  }
  std::unique_ptr<CoverageTile> tile;
  {
    // The lock covers only the pop; allocating and zeroing happen after it is released, so other
    // threads do not wait for them.
    const std::lock_guard lock(mutex);
    if (!kept.empty()) {
      tile = std::move(kept.back());
      kept.pop_back();
    }
  }
  if (!tile) return std::make_unique<CoverageTile>();
  // A recycled tile still holds the coverage of its last use.
  tile->values.fill(0);
  return tile;
}

// Moving the tiles out leaves null slots behind, which the clear removes. Colours are not touched,
// so callers deal with colors_ themselves.
void CoverageMap::return_tiles() {
  for (auto& [key, tile] : coverage_)
    if (tile) pool_tile(std::move(tile));
  coverage_.clear();
}

// Copies no tiles, so its cost does not grow with the map's size; keep_for_checkpoint saves them
// as they are touched. A second call replaces the first, so there is one level of undo.
void CoverageMap::checkpoint() {
  drop_checkpoint();
  checkpoint_ = std::make_unique<Checkpoint>();
  checkpoint_->had_colors = colors_.has_value();
  checkpoint_->base_color = base_color_;
}

// Gives up the chance to roll back and leaves the current coverage as it is.
void CoverageMap::drop_checkpoint() {
  if (!checkpoint_) return;
  for (auto& [key, tile] : checkpoint_->coverage)
    if (tile) pool_tile(std::move(tile));
  checkpoint_.reset();
}

// Needs a live checkpoint_, and must run before coverage_tile and color_tile create the tile:
// otherwise a fresh tile would be saved as if it had existed at the checkpoint.
void CoverageMap::keep_for_checkpoint(std::int32_t tx, std::int32_t ty, bool colored) {
  const std::uint64_t key = tile_key(tx, ty);
  // `added` is true only at the first touch, so later masks over the same tile cannot overwrite
  // the saved state with changed values. If no tile is found, the entry stays null.
  if (const auto [at, added] = checkpoint_->coverage.try_emplace(key); added) {
    if (const CoverageTile* now = find_coverage(tx, ty)) {
      at->second = pool_tile(nullptr);
      at->second->values = now->values;
    }
  }
  // Colours only change under a coloured mask; a map without them at the
  // checkpoint loses them all at once.
  if (!colored || !checkpoint_->had_colors) return;
  if (const auto [at, added] = checkpoint_->colors.try_emplace(key); added) {
    if (const ColorTile* now = find_color(tx, ty)) at->second = std::make_unique<ColorTile>(*now);
  }
}

void CoverageMap::roll_back() {
  if (!checkpoint_) return;
  // Taking the checkpoint out of the member uses it up, so a second roll_back does nothing until
  // checkpoint is called again.
  const std::unique_ptr<Checkpoint> kept = std::move(checkpoint_);
  for (auto& [key, tile] : kept->coverage) {
    const auto it = coverage_.find(key);
    // The current tile goes to the pool before its slot is overwritten or erased. A null saved
    // tile means the tile was made after the checkpoint, so its key is removed.
    if (it != coverage_.end() && it->second) pool_tile(std::move(it->second));
    if (tile)
      coverage_[key] = std::move(tile);
    else if (it != coverage_.end())
      coverage_.erase(it);
  }
  if (!kept->had_colors) {
    colors_.reset();
  } else {
    // colors_ can be dereferenced here because clear drops the checkpoint together with the
    // colours.
    for (auto& [key, tile] : kept->colors) {
      if (tile)
        (*colors_)[key] = std::move(tile);
      else
        colors_->erase(key);
    }
  }
  // The first coloured add may have set the base colour after the checkpoint.
  base_color_ = kept->base_color;
}

// The map owns tiles through pointers, so the reference survives a rehash. add relies on this when
// it collects tile addresses while still inserting others.
CoverageMap::CoverageTile& CoverageMap::coverage_tile(std::int32_t tx, std::int32_t ty) {
  auto& slot = coverage_[tile_key(tx, ty)];
  if (!slot) slot = pool_tile(nullptr);
  return *slot;
}


// Needs colors_ to hold a value. Filling with the base colour makes a new tile read the same as
// the missing one did.
CoverageMap::ColorTile& CoverageMap::color_tile(std::int32_t tx, std::int32_t ty) {
  auto& slot = (*colors_)[tile_key(tx, ty)];
  if (!slot) {
    slot = std::make_unique<ColorTile>();
    slot->values.fill(base_color_);
  }
  return *slot;
}

// Looks up without inserting, so reading never creates tiles.
const CoverageMap::CoverageTile* CoverageMap::find_coverage(std::int32_t tx, std::int32_t ty) const {
  const auto it = coverage_.find(tile_key(tx, ty));
  return it == coverage_.end() ? nullptr : it->second.get();
}

const CoverageMap::ColorTile* CoverageMap::find_color(std::int32_t tx, std::int32_t ty) const {
  if (!colors_) return nullptr;
  const auto it = colors_->find(tile_key(tx, ty));
  return it == colors_->end() ? nullptr : it->second.get();
}

// Returns the part of the mask inside the target, empty when there is none, even if no pixel in it
// grew. Without accumulate, each pixel keeps the larger of old and mask coverage; with it,
// coverage moves toward the ceiling. Uses member scratch vectors, so calls on one map must not
// overlap.
kyr_core::RectI CoverageMap::add(const PositionedMask& mask, const CoverageParams& params) {
  if (mask.is_empty()) return {};
  // The edges are worked out in 64 bits so that negative positions compare correctly with the
  // unsigned target size.
  const std::int64_t x0 = std::max<std::int64_t>(mask.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(mask.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(mask.rect().right(), width_);
  const std::int64_t y1 = std::min<std::int64_t>(mask.rect().bottom(), height_);
  if (x0 >= x1 || y0 >= y1) return {};
  const kyr_core::RectI clipped{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};

  const bool colored = params.accumulate && params.color;
  LinearColor mask_color;
  if (colored) {
    // Only the first coloured mask sets the base colour; tiles made later are filled with the same
    // one.
    if (!colors_) {
      colors_.emplace();
      base_color_ = to_linear(paint_color_ ? *paint_color_ : *params.color);
    }
    mask_color = to_linear(*params.color);
  }
  const float rate = clamp_unit(params.rate);
  // Nothing could grow, so no tiles are made, though a coloured mask has already switched colours
  // on above.
  if (params.accumulate && rate <= 0) return clipped;

  // Every tile the rectangle overlaps, made before the rows run in parallel.
  const std::int32_t tx0 = tile_of(clipped.x), ty0 = tile_of(clipped.y);
  // x1 and y1 are exclusive; without the - 1, a rectangle ending on a tile border would take in an
  // extra tile.
  const std::int32_t tx1 = tile_of(static_cast<std::int32_t>(x1 - 1)), ty1 = tile_of(static_cast<std::int32_t>(y1 - 1));
  const auto columns = static_cast<std::size_t>(tx1 - tx0 + 1);
  // Filled row by row, so tile (tx, ty) sits at (ty - ty0) * columns + (tx - tx0). Reusing the
  // members keeps their capacity between calls.
  std::vector<CoverageTile*>& tiles = scratch_tiles_;
  std::vector<ColorTile*>& color_tiles = scratch_colors_;
  tiles.clear();
  color_tiles.clear();
  tiles.reserve(columns * static_cast<std::size_t>(ty1 - ty0 + 1));
  for (std::int32_t ty = ty0; ty <= ty1; ++ty)
    for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
      if (checkpoint_) keep_for_checkpoint(tx, ty, colored);
      tiles.push_back(&coverage_tile(tx, ty));
      if (colored) color_tiles.push_back(&color_tile(tx, ty));
    }

  const float ceiling = clamp_unit(params.ceiling) * 65535.0f;

  // Bands may share a tile but write different pixel rows of it, and the tile maps are not touched
  // here, so the bands need no lock.
  const auto rows = [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t r = begin; r < end; ++r) {
      const std::int32_t y = clipped.y + static_cast<std::int32_t>(r);
      const std::size_t row_in_tiles = static_cast<std::size_t>(tile_of(y) - ty0) * columns;
      const std::size_t offset_in_tile = static_cast<std::size_t>(y - tile_of(y) * ts) * ts;
      // Skips the mask pixels cut off by clipping: with mask.x = -3 and x0 = 0, each row starts at
      // its fourth byte.
      const std::uint8_t* mask_row =
          mask.bytes.data() + static_cast<std::size_t>(y - mask.y) * mask.w + static_cast<std::size_t>(x0 - mask.x);
      std::int32_t x = clipped.x;
      while (x < x1) {
        const std::int32_t tx = tile_of(x);
        const std::int32_t in_tile = x - tx * ts;
        // The run stops at the tile's right edge or the rectangle's, whichever comes first.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(ts - in_tile, x1 - x));
        const std::size_t column = static_cast<std::size_t>(tx - tx0);
        std::uint16_t* c = tiles[row_in_tiles + column]->values.data() + offset_in_tile + in_tile;
        const std::uint8_t* m = mask_row + (x - clipped.x);
        if (!params.accumulate) {
          // 257 maps 255 to exactly 65535, and read_row's shift gives the same byte back: 128
          // becomes 32896, and 32896 >> 8 is 128.
          for (std::size_t i = 0; i < n; ++i)
            c[i] = std::max<std::uint16_t>(c[i], static_cast<std::uint16_t>(m[i] * 257u));
        } else if (!colored) {
          accumulate_run(c, m, n, rate, ceiling);
        } else {
          LinearColor* k = color_tiles[row_in_tiles + column]->values.data() + offset_in_tile + in_tile;
          for (std::size_t i = 0; i < n; ++i) {
            const float old = c[i];
            const float r = rate * static_cast<float>(m[i]) / 255.0f;
            const std::int32_t next = std::min(round_nonnegative(old + r * (ceiling - old)), 65535);
            // Past this test next is at least 1, so the division below cannot be by zero; a pixel
            // that does not grow keeps its colour too.
            if (next <= c[i]) continue;
            // The mask's share of the new coverage: growing from 32768 to 49152 gives 1/3, and
            // growing from 0 gives 1, which replaces the base colour completely.
            const float w = static_cast<float>(next - c[i]) / static_cast<float>(next);
            c[i] = static_cast<std::uint16_t>(next);
            k[i].r += (mask_color.r - k[i].r) * w;
            k[i].g += (mask_color.g - k[i].g) * w;
            k[i].b += (mask_color.b - k[i].b) * w;
            k[i].a += (mask_color.a - k[i].a) * w;
          }
        }
        x += static_cast<std::int32_t>(n);
      }
    }
  };
  // The product is taken in size_t so that it cannot wrap at 32 bits.
  if (std::size_t{clipped.width} * clipped.height >= parallel_coverage_area)
    kyr_core::parallel_rows(clipped.height, 16, rows);
  else
    rows(0, clipped.height);
  return clipped;
}

namespace {

// Calls run(tx, ty, offset, i, n) for each stretch of the pixels (x0 + i, y),
// i < count, that lies in one tile: tile (tx, ty), its value index `offset` of
// the stretch's first pixel, and the stretch's length n. The pixels must lie
// inside a width × height target.
template <typename Run>
void tile_runs(std::int32_t x0, std::int32_t y, std::size_t count, std::uint32_t width, std::uint32_t height,
               Run&& run) {
  KYR_CHECK(x0 >= 0 && y >= 0 && std::int64_t{x0} + std::int64_t(count) <= width &&
                static_cast<std::uint32_t>(y) < height,
            "coverage read outside the target");
  // Plain division matches tile_of here because the check above rules out negative coordinates.
  const std::int32_t ty = y / ts;
  const std::size_t row_offset = static_cast<std::size_t>(y - ty * ts) * ts;
  std::size_t i = 0;
  while (i < count) {
    const std::int32_t x = x0 + static_cast<std::int32_t>(i);
    const std::int32_t tx = x / ts;
    const std::int32_t in_tile = x - tx * ts;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(ts - in_tile), count - i);
    run(tx, ty, row_offset + static_cast<std::size_t>(in_tile), i, n);
    i += n;
  }
}

}  // namespace

void CoverageMap::read_row(std::int32_t x0, std::int32_t y, std::span<std::uint8_t> out) const {
  tile_runs(x0, y, out.size(), width_, height_,
            [&](std::int32_t tx, std::int32_t ty, std::size_t offset, std::size_t i, std::size_t n) {
              if (const CoverageTile* tile = find_coverage(tx, ty)) {
                const std::uint16_t* c = tile->values.data() + offset;
                // Keeps the high byte, so coverage below 256 reads as 0 and 65535 as 255.
                for (std::size_t j = 0; j < n; ++j) out[i + j] = static_cast<std::uint8_t>(c[j] >> 8);
              } else {
                std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), n, std::uint8_t{0});
              }
            });
}

// Gives the full 16 bits, where read_row gives only the upper eight.
std::uint16_t CoverageMap::at(std::int32_t x, std::int32_t y) const {
  KYR_CHECK(x >= 0 && y >= 0 && static_cast<std::uint32_t>(x) < width_ && static_cast<std::uint32_t>(y) < height_,
            "coverage read outside the target");
  const CoverageTile* tile = find_coverage(x / ts, y / ts);
  return tile ? tile->values[static_cast<std::size_t>(y % ts) * ts + static_cast<std::size_t>(x % ts)] : 0;
}

bool CoverageMap::has_colors() const { return colors_.has_value(); }

// Expects coordinates inside the target. A pixel whose tile was never coloured gives the base
// colour.
LinearColor CoverageMap::color_at(std::int32_t x, std::int32_t y) const {
  const ColorTile* tile = find_color(x / ts, y / ts);
  return tile ? tile->values[static_cast<std::size_t>(y % ts) * ts + static_cast<std::size_t>(x % ts)] : base_color_;
}

void CoverageMap::read_color_row(std::int32_t x0, std::int32_t y, std::span<kyr_core::ColorBgra> out) const {
  // Converted once, since every missing tile in the row gives the same colour.
  const kyr_core::ColorBgra base = from_linear(base_color_);
  tile_runs(x0, y, out.size(), width_, height_,
            [&](std::int32_t tx, std::int32_t ty, std::size_t offset, std::size_t i, std::size_t n) {
              if (const ColorTile* tile = find_color(tx, ty)) {
                const LinearColor* k = tile->values.data() + offset;
                for (std::size_t j = 0; j < n; ++j) out[i + j] = from_linear(k[j]);
              } else {
                std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), n, base);
              }
            });
}

// Also drops the checkpoint, so a later roll_back cannot bring the old tiles back. The size and
// paint colour stay.
void CoverageMap::clear() {
  return_tiles();
  drop_checkpoint();
  colors_.reset();
}

}  // namespace kyr_brush
