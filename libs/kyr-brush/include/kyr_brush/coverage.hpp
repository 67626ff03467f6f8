#pragma once
// The coverage of one stroke: 16 bits per pixel, kept sparsely in 64 × 64
// tiles that exist only where masks landed, and, when masks bring their own
// colours, the colour each pixel has accumulated (premultiplied linear light).
// What the coverage does to pixels is the stroke edit's business.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kyr_brush/color.hpp"
#include "kyr_brush/tip.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/rect.hpp"

namespace kyr_brush {

// How one mask combines with the coverage.
struct CoverageParams {
  // False: keep the per-pixel maximum. True: close part of the gap to the ceiling.
  bool accumulate = false;
  // The colour the mask paints with; used only when accumulating.
  std::optional<kyr_core::ColorBgra> color;
  // Fraction of the gap one mask closes at full mask value, clamped to [0, 1].
  float rate = 1;
  // The highest coverage the stroke may reach, clamped to [0, 1].
  float ceiling = 1;
};

class CoverageMap {
 public:
  static constexpr std::int32_t tile_size = 64;

  // Coverage over a width × height target. paint_color, when given, is the
  // colour every new colour tile starts from; otherwise the first coloured
  // mask's colour is.
  CoverageMap(std::uint32_t width, std::uint32_t height, std::optional<kyr_core::ColorBgra> paint_color);
  CoverageMap(CoverageMap&&) noexcept;
  CoverageMap& operator=(CoverageMap&&) noexcept;
  ~CoverageMap();

  // Combines the mask into the coverage; returns the mask rectangle clipped to
  // the target (empty when nothing of it is inside).
  kyr_core::RectI add(const PositionedMask& mask, const CoverageParams& params);

  // The coverage of pixels (x0 + i, y) as bytes (the high byte of the 16-bit
  // value; 0 where nothing was added). The pixels must lie inside the target.
  void read_row(std::int32_t x0, std::int32_t y, std::span<std::uint8_t> out) const;
  // The 16-bit coverage of one pixel inside the target.
  std::uint16_t at(std::int32_t x, std::int32_t y) const;

  // Whether any coloured mask arrived (the colour map exists).
  bool has_colors() const;
  // The straight colours accumulated at pixels (x0 + i, y): the base colour
  // where no colour tile exists. Only when has_colors().
  void read_color_row(std::int32_t x0, std::int32_t y, std::span<kyr_core::ColorBgra> out) const;
  LinearColor color_at(std::int32_t x, std::int32_t y) const;

  // Forgets all coverage and colours, and any checkpoint.
  void clear();

  // From here until roll_back, the map keeps what each tile held before its
  // first change, so that roll_back puts the coverage and the colours back
  // exactly as they are now. A second call starts again from the map as it is.
  void checkpoint();
  // Back to the checkpoint, which ends; nothing without one.
  void roll_back();

 private:
  struct CoverageTile;
  struct ColorTile;
  struct Checkpoint;
  // Zeroed tiles come from, and go back to, a process-wide pool: a stroke's
  // tiles would otherwise be fresh memory every time, and faulting in fresh
  // pages costs more than clearing recycled ones.
  // Given a tile, keeps it (or frees it when the pool is full) and returns
  // nothing; given nothing, returns a zeroed tile.
  static std::unique_ptr<CoverageTile> pool_tile(std::unique_ptr<CoverageTile> returned);
  void return_tiles();
  // Gives the checkpoint's tiles back and ends it.
  void drop_checkpoint();
  // Keeps tile (tx, ty), and its colours when a coloured mask is about to
  // change them, as they are, unless the checkpoint has them already.
  void keep_for_checkpoint(std::int32_t tx, std::int32_t ty, bool colored);
  CoverageTile& coverage_tile(std::int32_t tx, std::int32_t ty);
  ColorTile& color_tile(std::int32_t tx, std::int32_t ty);
  const CoverageTile* find_coverage(std::int32_t tx, std::int32_t ty) const;
  const ColorTile* find_color(std::int32_t tx, std::int32_t ty) const;

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::optional<kyr_core::ColorBgra> paint_color_;
  std::unordered_map<std::uint64_t, std::unique_ptr<CoverageTile>> coverage_;
  // Present once a coloured mask arrived.
  std::optional<std::unordered_map<std::uint64_t, std::unique_ptr<ColorTile>>> colors_;
  LinearColor base_color_;
  // Present between checkpoint and roll_back.
  std::unique_ptr<Checkpoint> checkpoint_;
  // Per-call scratch: the tiles a mask overlaps.
  std::vector<CoverageTile*> scratch_tiles_;
  std::vector<ColorTile*> scratch_colors_;
};

}  // namespace kyr_brush
