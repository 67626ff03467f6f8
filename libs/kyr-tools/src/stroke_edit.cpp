/*
 * Paints brush strokes by gathering coverage and composing it over the pixels from before the
 * stroke. add_coverage only records dabs and grows the pending area; take_pending hands that area
 * out for flush to draw. Since flush always starts from the snapshot, drawing an area twice does
 * not build up paint. Wet dabs instead write straight to the target. Between begin_provisional and
 * take_back, painting can be undone without ending the stroke. Both commit and cancel take
 * provisional paint back first.
 */
#include "kyr_tools/stroke_edit.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyr_core/blend.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/floating.hpp"

#include "clip.hpp"

namespace kyr_tools {

using kyr_core::ColorBgra;
using kyr_core::RectI;

namespace {

// Weighted mean with rounding; v = 0 gives d and v = 255 gives s exactly. For s = 200, d = 100, v
// = 128 it is (25600 + 12700 + 127) / 255 = 150.
std::uint8_t mix_channel(std::uint8_t s, std::uint8_t d, std::uint32_t v) {
  return static_cast<std::uint8_t>((s * v + d * (255 - v) + 127) / 255);
}

// Without alpha blending the alpha channel is mixed like the others, so a transparent colour at
// full cover makes the pixel transparent. With blending, the same colour would leave an opaque
// pixel as it was.
ColorBgra paint(ColorBgra d, ColorBgra s, std::uint8_t v, bool alpha_blending) {
  if (alpha_blending) return source_over(d, s, v);
  return {mix_channel(s.b, d.b, v), mix_channel(s.g, d.g, v), mix_channel(s.r, d.r, v), mix_channel(s.a, d.a, v)};
}

std::int32_t square(std::int32_t x) { return x * x; }

// The flush compares with >=, so an area of exactly 65536 pixels already runs in parallel.
constexpr std::uint64_t parallel_flush_pixels = 256 * 256;

}  // namespace

ColorBgra source_over(ColorBgra d, ColorBgra s, std::uint8_t v) {
  if (v != 255) s.a = static_cast<std::uint8_t>(kyr_core::mul255(s.a, v));
  // Painting nothing onto nothing leaves a clean transparent pixel, not the
  // colour that was under alpha 0.
  if (s.a == 0 && d.a == 0) return kyr_core::transparent;
  composite_over(d, s);
  return d;
}

namespace {

// One rule per mode; the flush picks the rule once per row block.
struct PixelRule {
  bool alpha_blending;

  ColorBgra operator()(const PaintMode::Paint& m, ColorBgra d, std::int32_t, std::int32_t, std::uint8_t v,
                       ColorBgra) const {
    return paint(d, m.color, v, alpha_blending);
  }
  ColorBgra operator()(const PaintMode::Hatch& m, ColorBgra d, std::int32_t x, std::int32_t y, std::uint8_t v,
                       ColorBgra) const {
    // The pattern is looked up by surface position, not by dab, so separate flushes line up.
    return paint(d, kyr_core::HatchStyle{m.style}.covers(x, y) ? m.fg : m.bg, v, alpha_blending);
  }
  ColorBgra operator()(const PaintMode::Erase&, ColorBgra d, std::int32_t, std::int32_t, std::uint8_t v,
                       ColorBgra) const {
    // Lowers alpha only and keeps the colour: alpha 200 at v = 128 becomes (200 * 127 + 127) / 255
    // = 100.
    return {d.b, d.g, d.r, static_cast<std::uint8_t>((d.a * (255u - v) + 127) / 255)};
  }
  ColorBgra operator()(const PaintMode::Clone&, ColorBgra d, std::int32_t, std::int32_t, std::uint8_t v,
                       ColorBgra clone_source) const {
    return source_over(d, clone_source, v);
  }
  // Replaces colours close to m.from and keeps the pixel's alpha, whatever alpha_blending says.
  ColorBgra operator()(const PaintMode::Recolor& m, ColorBgra d, std::int32_t, std::int32_t, std::uint8_t v,
                       ColorBgra) const {
    const std::int32_t fa = m.from.a;
    // Colour differences count in proportion to the alpha of m.from, so a fully transparent m.from
    // is matched by alpha alone.
    const auto term = [fa](std::uint8_t dc, std::uint8_t fc) { return fa * (square(dc - fc) + 1) / 256; };
    const std::int64_t distance = square(fa - d.a) + term(d.r, m.from.r) + term(d.g, m.from.g) + term(d.b, m.from.b);
    // Both sides are squared, which avoids a root. With opaque colours differing by 20 in red, the
    // distance is 255 * 401 / 256 = 399: tolerance 10 (limit 400) recolours the pixel, tolerance 9
    // (limit 324) does not.
    if (distance > 4 * std::int64_t{m.tolerance} * m.tolerance) return d;
    return {mix_channel(m.to.b, d.b, v), mix_channel(m.to.g, d.g, v), mix_channel(m.to.r, d.r, v), d.a};
  }
};

}  // namespace

// Entry point for a single pixel, used by ShapeEdit::paint_raster; flush applies the same
// PixelRule but chooses the mode outside its pixel loop.
ColorBgra apply_paint_mode(const PaintMode& mode, ColorBgra d, std::int32_t x, std::int32_t y, std::uint8_t v,
                           bool alpha_blending, ColorBgra clone_source) {
  return std::visit([&](const auto& m) { return PixelRule{alpha_blending}(m, d, x, y, v, clone_source); }, mode.mode);
}

StrokeEdit::StrokeEdit(kyr_doc::Snapshot snapshot, PaintMode mode, bool alpha_blending,
                       kyr_brush::CoverageMap coverage)
    : snapshot_(std::move(snapshot)),
      mode_(std::move(mode)),
      alpha_blending_(alpha_blending),
      coverage_(std::move(coverage)) {}

std::optional<StrokeEdit> StrokeEdit::create(kyr_doc::Document& document, std::size_t layer, bool on_mask,
                                             PaintMode mode, bool alpha_blending) {
  const kyr_core::Surface* target = document.pixel_target(layer, on_mask);
  if (!target) return std::nullopt;
  // Read out before mode is moved into the constructor. Stays empty for modes other than Paint.
  std::optional<ColorBgra> paint_color;
  if (const auto* p = std::get_if<PaintMode::Paint>(&mode.mode)) paint_color = p->color;
  return StrokeEdit(kyr_doc::Snapshot(layer, on_mask, target->width(), target->height()), std::move(mode),
                    alpha_blending, kyr_brush::CoverageMap(target->width(), target->height(), paint_color));
}

// Changes no pixels. touched_ covers the whole stroke for history and cancel, while pending_ holds
// what has not been handed out for drawing yet.
void StrokeEdit::add_coverage(const PositionedMask& mask, const CoverageParams& params) {
  const RectI clipped = coverage_.add(mask, params);
  touched_ = RectI::united(touched_, clipped);
  pending_ = RectI::united(pending_, clipped);
}

kyr_core::Surface* StrokeEdit::live_target(ToolContext& ctx) const {
  kyr_core::Surface* target = ctx.document.pixel_target(snapshot_.layer(), snapshot_.on_mask());
  // A layer resized underneath no longer matches the pre-stroke tiles.
  if (!target || target->width() != snapshot_.width() || target->height() != snapshot_.height()) return nullptr;
  return target;
}

void StrokeEdit::paint_wet(ToolContext& ctx, kyr_brush::WetState& state, const kyr_brush::TipShape& tip,
                           const kyr_brush::Dab& dab, bool antialias) {
  kyr_core::Surface* target = live_target(ctx);
  if (!target) return;
  const kyr_core::Mask* selection = ctx.document.selection ? &*ctx.document.selection : nullptr;
  // The callback saves the pre-stroke tiles of a rectangle and, during provisional painting, also
  // copies its present pixels. Wet paint is not in the coverage map, so take_back can undo it only
  // from these copies.
  const RectI written = kyr_brush::wet_paint_dab(state, tip, dab, antialias, *target, selection, [&](RectI rect) {
    preserve(*target, rect);
    if (!provisional_) return;
    const RectI r = clip_rect(rect, target->width(), target->height());
    provisional_->wet.emplace_back(r, target->copy_rect(r));
  });
  if (written.is_empty()) return;
  // Not added to pending_, because the pixels are already on the target.
  touched_ = RectI::united(touched_, written);
  ctx.add_dirty(written);
}

RectI StrokeEdit::take_pending() { return std::exchange(pending_, RectI{}); }

// During provisional painting, the tiles saved for the first time are also listed, so that
// take_back can forget them.
void StrokeEdit::preserve(const kyr_core::Surface& target, RectI rect) {
  snapshot_.preserve(target, rect, provisional_ ? &provisional_->fresh_tiles : nullptr);
}

// Remembers coverage and both areas, so dabs still waiting to be drawn are waiting again after
// take_back. Provisional painting does not nest.
void StrokeEdit::begin_provisional() {
  KYR_CHECK(!provisional_, "provisional painting already under way");
  coverage_.checkpoint();
  provisional_.emplace();
  provisional_->touched = touched_;
  provisional_->pending = pending_;
}

void StrokeEdit::take_back(ToolContext& ctx) {
  if (!provisional_) return;
  Provisional p = std::move(*provisional_);
  // Reset before the flush below, which would otherwise record its repair work as provisional
  // painting.
  provisional_.reset();
  coverage_.roll_back();
  touched_ = p.touched;
  pending_ = p.pending;
  if (kyr_core::Surface* target = live_target(ctx)) {
    // Newest first, so each rectangle gets what was there before any of them.
    for (auto it = p.wet.rbegin(); it != p.wet.rend(); ++it) {
      const auto& [r, pixels] = *it;
      target->paste(pixels, r.x, r.y);
      ctx.add_dirty(r);
    }
    // From the pre-stroke pixels and the coverage as it was.
    flush(ctx, p.flushed);
  }
  // Only once no pixel of the target holds provisional paint: a tile first
  // preserved by the provisional painting is pre-stroke again, and the
  // stroke's history records it only if the stroke itself reaches it.
  snapshot_.forget(p.fresh_tiles);
}

// Redraws a rectangle from the snapshot, the coverage and the selection. Does nothing if the
// clipped area is empty or the target no longer matches the snapshot.
void StrokeEdit::flush(ToolContext& ctx, RectI rect) {
  const RectI r = clip_rect(rect, snapshot_.width(), snapshot_.height());
  if (r.is_empty()) return;
  kyr_core::Surface* target = live_target(ctx);
  if (!target) return;
  if (provisional_) provisional_->flushed = RectI::united(provisional_->flushed, r);
  preserve(*target, r);
  const auto* clone = std::get_if<PaintMode::Clone>(&mode_.mode);
  // Clone reads its source from the snapshot too, so the source area must be saved before painting
  // can reach it. Painting x from 100 to 109 with dx = -20 needs 80 to 89. Without this, a stroke
  // could copy its own paint.
  if (clone) preserve(*target, {r.x + clone->dx, r.y + clone->dy, r.width, r.height});
  const bool paint_colors = std::holds_alternative<PaintMode::Paint>(mode_.mode) && coverage_.has_colors();
  const kyr_core::Mask* selection = ctx.document.selection ? &*ctx.document.selection : nullptr;

  const PixelRule rule{alpha_blending_};
  // Runs on several threads for large areas, so each call has its own buffers and writes only its
  // own rows.
  const auto rows = [&](std::uint32_t begin, std::uint32_t end) {
    std::vector<std::uint8_t> cover(r.width);
    std::vector<ColorBgra> colors(paint_colors ? r.width : 0);
    for (std::uint32_t row = begin; row < end; ++row) {
      const std::int32_t y = r.y + static_cast<std::int32_t>(row);
      coverage_.read_row(r.x, y, cover);
      if (selection) {
        // Beyond the selection mask nothing is selected.
        const std::uint32_t x0 = static_cast<std::uint32_t>(r.x);
        // Number of leading pixels that lie within the mask: with r.x = 90, width 20 and a mask
        // 100 wide, the first 10 are scaled and the last 10 become 0.
        const std::uint32_t inside = static_cast<std::uint32_t>(y) < selection->height() && x0 < selection->width()
                                         ? std::min(r.width, selection->width() - x0)
                                         : 0;
        if (inside)
          kyr_core::scale_bytes(std::span(cover).first(inside),
                                selection->row(static_cast<std::uint32_t>(y)).subspan(x0, inside));
        std::fill(cover.begin() + inside, cover.end(), std::uint8_t{0});
      }
      if (paint_colors) coverage_.read_color_row(r.x, y, colors);
      std::span<ColorBgra> out =
          target->row_mut(static_cast<std::uint32_t>(y)).subspan(static_cast<std::size_t>(r.x), r.width);
      // The pre-stroke pixels come one tile's slice at a time, each painted
      // where it lies rather than gathered into a row first.
      std::size_t at = 0;
      snapshot_.row_segments(
          static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.right()),
          [&](std::span<const ColorBgra> before) {
            // Offset of this slice in the row; the exchange moves at on for the next one. Cover,
            // colours and output all use the same offset.
            const std::size_t first = std::exchange(at, at + before.size());
            const std::span<ColorBgra> into = out.subspan(first, before.size());
            const std::span<const std::uint8_t> covers = std::span<const std::uint8_t>(cover).subspan(first, before.size());
            std::visit(
                [&](auto m) {
                  if constexpr (std::is_same_v<decltype(m), PaintMode::Paint>) {
                    // One colour painted over: source_over at the cover is
                    // Normal at that opacity, which has a vector row.
                    if (alpha_blending_ && !paint_colors) {
                      kyr_core::paint_cover_row(into, before, covers, m.color);
                      return;
                    }
                  }
                  for (std::size_t i = 0; i < before.size(); ++i) {
                    const std::uint8_t v = covers[i];
                    // Copying also wipes paint from an earlier flush where coverage has since
                    // gone. It keeps the colour stored under alpha 0, which source_over would
                    // clear.
                    if (v == 0) {
                      into[i] = before[i];
                      continue;
                    }
                    const std::int32_t x = r.x + static_cast<std::int32_t>(first + i);
                    ColorBgra source{};
                    if constexpr (std::is_same_v<decltype(m), PaintMode::Paint>) {
                      // m is a copy made for this slice, so setting its colour per pixel leaves
                      // mode_ unchanged for other rows and threads.
                      if (paint_colors) m.color = colors[first + i];
                    } else if constexpr (std::is_same_v<decltype(m), PaintMode::Clone>) {
                      source = snapshot_.pixel(std::int64_t{x} + m.dx, std::int64_t{y} + m.dy);
                    }
                    into[i] = rule(m, before[i], x, y, v, source);
                  }
                },
                mode_.mode);
          });
    }
  };
  // Most flushes cover a few dabs; the pool only pays off for large rectangles.
  if (std::uint64_t{r.width} * r.height >= parallel_flush_pixels)
    kyr_core::parallel_rows(r.height, 16, rows);
  else
    rows(0, r.height);
  ctx.add_dirty(r);
}

// Provisional paint is dropped before the pending area is drawn, so the patch holds only the
// stroke itself. No history entry is pushed if the stroke touched nothing or no tiles were stored.
void StrokeEdit::commit(ToolContext& ctx, std::string_view title, kyr_doc::HistoryIcon icon) && {
  take_back(ctx);
  flush(ctx, take_pending());
  if (touched_.is_empty()) return;
  kyr_doc::PixelPatch patch = snapshot_.store_tiles(ctx.history.blobs, touched_);
  if (patch.tiles.empty()) return;
  kyr_doc::history_push(ctx.history, std::string(title), icon, kyr_doc::HistoryEntry{std::move(patch)});
}

void StrokeEdit::cancel(ToolContext& ctx) && {
  take_back(ctx);
  coverage_.clear();
  pending_ = {};
  // With the coverage cleared, this flush writes the pre-stroke pixels back over everything the
  // stroke touched, wet paint included.
  flush(ctx, touched_);
}

}  // namespace kyr_tools
