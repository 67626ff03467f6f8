#pragma once
// The pixel edit behind every painting stroke. Callers add coverage masks;
// the edit accumulates them per pixel for the whole stroke, and a flush
// recomputes the touched layer pixels from their pre-stroke values, the
// coverage, the selection and a paint mode. Since every flush starts again
// from the pre-stroke pixels, overlapping dabs never apply twice and
// cancelling is a flush of no coverage. Committing turns the preserved
// pre-stroke tiles into one undoable history entry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_brush/coverage.hpp"
#include "kyr_brush/tip.hpp"
#include "kyr_brush/wet.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history_icon.hpp"
#include "kyr_doc/snapshot.hpp"

namespace kyr_tools {

struct ToolContext;

using kyr_brush::CoverageParams;
using kyr_brush::PositionedMask;

// What coverage does to a pixel.
struct PaintMode {
  struct Paint {
    kyr_core::ColorBgra color;
  };
  // fg on the pattern's pixels, bg elsewhere.
  struct Hatch {
    kyr_core::ColorBgra fg;
    kyr_core::ColorBgra bg;
    std::uint8_t style = 0;
  };
  struct Erase {};
  // Paints the pre-stroke pixels found at this offset.
  struct Clone {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
  };
  // Pixels within tolerance of `from` take the colour of `to`, keeping their alpha.
  struct Recolor {
    kyr_core::ColorBgra from;
    kyr_core::ColorBgra to;
    // trunc(t² · 256) of the tolerance t.
    std::int32_t tolerance = 0;
  };

  std::variant<Paint, Hatch, Erase, Clone, Recolor> mode;

  template <typename M>
  PaintMode(M m) : mode(std::move(m)) {}  // NOLINT(google-explicit-constructor)
};

// `source` composited over `dest` at coverage v (1–255) with 8-bit rounding.
kyr_core::ColorBgra source_over(kyr_core::ColorBgra dest, kyr_core::ColorBgra source, std::uint8_t v);

// What the pre-stroke pixel d at (x, y) becomes under coverage v (1–255).
// clone_source is the pixel a Clone mode reads (transparent outside the
// layer); the other modes ignore it.
kyr_core::ColorBgra apply_paint_mode(const PaintMode& mode, kyr_core::ColorBgra d, std::int32_t x, std::int32_t y,
                                     std::uint8_t v, bool alpha_blending, kyr_core::ColorBgra clone_source = {});

class StrokeEdit {
 public:
  // An edit of the layer's raster pixels, or with on_mask its raster mask;
  // none when that target is not a raster surface.
  static std::optional<StrokeEdit> create(kyr_doc::Document& document, std::size_t layer, bool on_mask,
                                          PaintMode mode, bool alpha_blending);

  // Combines the mask into the coverage; touches no pixel.
  void add_coverage(const PositionedMask& mask, const CoverageParams& params);
  // Recomputes the layer pixels of rect from the pre-stroke pixels and
  // reports them dirty. Does nothing once the layer is gone or no longer raster.
  void flush(ToolContext& ctx, kyr_core::RectI rect);
  // Paints one dab wet straight into the target, within the selection. It
  // bypasses the coverage, so the next dab reads what this one wrote; the
  // pixels it replaces are preserved first and its rectangle joins touched,
  // so commit and cancel treat it like any other part of the stroke.
  void paint_wet(ToolContext& ctx, kyr_brush::WetState& state, const kyr_brush::TipShape& tip,
                 const kyr_brush::Dab& dab, bool antialias);
  // The masks' rectangles since the last take, leaving it empty.
  kyr_core::RectI take_pending();
  // Every mask rectangle of the stroke.
  kyr_core::RectI touched() const { return touched_; }
  const PaintMode& mode() const { return mode_; }

  // From here until take_back, what is painted is provisional: the newest
  // stretch of a stroke drawn before the input that fixes its shape arrives.
  void begin_provisional();
  // Puts the coverage, the pixels, the rectangles and the preserved tiles
  // back as they were at begin_provisional and reports the pixels dirty, so
  // that the stroke goes on, and ends, as if none of it had been painted.
  void take_back(ToolContext& ctx);
  bool provisional() const { return provisional_.has_value(); }

  // Flushes what is pending and records the stroke as one pixel patch under
  // title and icon; nothing when no mask landed.
  void commit(ToolContext& ctx, std::string_view title, kyr_doc::HistoryIcon icon) &&;
  // Puts every touched pixel back; records nothing.
  void cancel(ToolContext& ctx) &&;

 private:
  // The target surface while it still matches the pre-stroke tiles; null once
  // the layer is gone, no longer raster or resized underneath.
  kyr_core::Surface* live_target(ToolContext& ctx) const;

  StrokeEdit(kyr_doc::Snapshot snapshot, PaintMode mode, bool alpha_blending, kyr_brush::CoverageMap coverage);
  // Preserves the tiles of rect, noting those a provisional stretch preserved first.
  void preserve(const kyr_core::Surface& target, kyr_core::RectI rect);

  // What begin_provisional found, and what the provisional painting changed.
  struct Provisional {
    kyr_core::RectI touched;
    kyr_core::RectI pending;
    // The rectangles flushed, and the tiles first preserved, since.
    kyr_core::RectI flushed;
    std::vector<std::size_t> fresh_tiles;
    // The pixels each wet dab replaced, in painting order.
    std::vector<std::pair<kyr_core::RectI, kyr_core::Surface>> wet;
  };

  kyr_doc::Snapshot snapshot_;
  PaintMode mode_;
  bool alpha_blending_;
  kyr_brush::CoverageMap coverage_;
  kyr_core::RectI touched_;
  kyr_core::RectI pending_;
  std::optional<Provisional> provisional_;
};

}  // namespace kyr_tools
