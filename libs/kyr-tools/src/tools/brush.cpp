// The five brush tools. Press sets up the stroke edit, the engine's stroke and
// the smoother; drags feed smoothed points to the dab loop; release paints the
// rest and records the stroke as one history step named after the tool.
#include "kyr_tools/brush_tool.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "kyr_brush/engine.hpp"
#include "kyr_brush/tip.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/log.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

using kyr_core::ColorBgra;
using kyr_core::PointF;

namespace {

constexpr std::string_view log_target = "kyr_tools::tools::brush";

constexpr std::array<std::string_view, BrushSlots::count> tool_names{"Paintbrush", "Eraser", "Clone Stamp",
                                                                      "Recolor", "Smudge"};
constexpr std::uint8_t paint_slot = 0;
constexpr std::uint8_t clone_slot = 2;
constexpr std::uint8_t recolor_slot = 3;
constexpr std::uint8_t smudge_slot = 4;

PaintMode stroke_mode(std::uint8_t slot, ColorBgra c1, ColorBgra c2, std::pair<std::int32_t, std::int32_t> offset,
                      float tolerance) {
  switch (slot) {
    case 1: return PaintMode::Erase{};
    case clone_slot: return PaintMode::Clone{offset.first, offset.second};
    case recolor_slot: return PaintMode::Recolor{c2, c1, integer_tolerance(tolerance)};
    default: return PaintMode::Paint{c1};
  }
}

// The smallest and largest field of a non-empty list.
template <typename T, typename Field>
std::pair<float, float> span_of(std::span<const T> items, Field field) {
  const auto [lo, hi] = std::minmax_element(items.begin(), items.end(),
                                            [&](const auto& a, const auto& b) { return field(a) < field(b); });
  return {field(*lo), field(*hi)};
}

std::string rect_text(kyr_core::RectI r) {
  return fmt::format("RectI {{ x: {}, y: {}, width: {}, height: {} }}", r.x, r.y, r.width, r.height);
}

}  // namespace

BrushTool::BrushTool(std::uint8_t slot) : slot_(slot) { KYR_CHECK(slot < BrushSlots::count, "brush slot out of range"); }

std::string_view BrushTool::name() const { return tool_names[slot_]; }

// The log tells the stroke as it ends up, not the stretches drawn ahead of it and taken back.
bool BrushTool::logging() const {
  return !quiet && !(edit_ && edit_->provisional()) && kyr_core::log_enabled(kyr_core::LogLevel::Debug, log_target);
}

void BrushTool::press(ToolContext& ctx, const ToolInput& input) {
  // A stroke still held (a press without its release) keeps its undo step.
  commit(ctx);
  c1_ = ctx.env.primary;
  c2_ = ctx.env.secondary;
  if (input.secondary) std::swap(c1_, c2_);

  if (slot_ == clone_slot) {
    if (input.command) {
      clone_source_ = input.position;
      clone_offset_.reset();
      ctx.status = "Clone source set. Drag to paint from it.";
      return;
    }
    if (!clone_source_) {
      ctx.status = "Ctrl-click to choose where to clone from";
      return;
    }
    // Aligned cloning: the first stroke fixes the offset for the later ones.
    if (!clone_offset_)
      clone_offset_ = {static_cast<std::int32_t>(std::lround(clone_source_->x - input.position.x)),
                       static_cast<std::int32_t>(std::lround(clone_source_->y - input.position.y))};
  }

  const bool alpha_blending = slot_ == clone_slot || ctx.env.alpha_blending;
  edit_ = StrokeEdit::create(ctx.document, ctx.layer, ctx.editing_mask,
                             stroke_mode(slot_, c1_, c2_, clone_offset_.value_or(std::pair{0, 0}), ctx.env.tolerance),
                             alpha_blending);
  kyr_brush::BrushPreset preset = ctx.env.brushes.slot(slot_);
  ++stroke_number_;

  if (logging()) {
    kyr_core::log_debug(
        log_target, fmt::format("{} down: brush \"{}\" ({}), width {} px, layer {}{}{}, pen {}", name(), preset.name,
                                preset.continuous ? "continuous" : "dabs", ctx.env.pen_width, ctx.layer,
                                edit_ ? "" : " (can't paint on it)",
                                ctx.document.selection ? ", clipped to the selection" : "", debug_text(input.pen)));
  }

  // A plain-paint preset on the Smudge tool smudges the way "Smudge Soft" does.
  if (slot_ == smudge_slot && preset.mode.is_paint()) preset.mode = kyr_brush::smudge_soft_preset().mode;
  wet_.reset();
  if ((slot_ == paint_slot || slot_ == smudge_slot) && !preset.mode.is_paint()) wet_.emplace(preset.mode, c1_);

  stroke_.emplace(std::move(preset), ctx.env.pen_width, stroke_number_);
  smoother_.emplace(input.position, input.pen, ctx.env.stroke_smoothing, input.handle_radius);
  last_input_ = {input.position, input.pen};
  airbrush_ = 0;
  paint_stroke_segment(ctx, {}, true);
}

void BrushTool::drag(ToolContext& ctx, const ToolInput& input) {
  cursor_ = input.position;
  points_.clear();
  // A sample the smoother drops changes neither the stroke nor its newest stretch.
  if (!smoother_ || !smoother_->add_sample(points_, input.position, input.pen)) return;
  take_back_provisional(ctx);
  paint_stroke_segment(ctx, points_, false);
  paint_provisional(ctx);
}

void BrushTool::take_back_provisional(ToolContext& ctx) {
  if (edit_) edit_->take_back(ctx);
}

// The smoothed curve places a piece only once the point after it is known, so
// the newest piece would wait for the next move: it is drawn now as a release
// would end it and taken back when that move comes. The stroke's state is
// put back after it, so the stroke goes on from the end of its fixed part.
void BrushTool::paint_provisional(ToolContext& ctx) {
  if (!draw_ahead || !edit_ || !stroke_ || !smoother_) return;
  points_.clear();
  smoother_->last_piece(points_);
  if (points_.empty()) return;
  const kyr_brush::StrokeMotion motion = stroke_->motion();
  std::optional<kyr_brush::WetState> wet = wet_;
  const StrokePoint last_input = last_input_;
  edit_->begin_provisional();
  paint_stroke_segment(ctx, points_, false);
  stroke_->resume(motion);
  wet_ = std::move(wet);
  last_input_ = last_input;
}

void BrushTool::hover(const kyr_doc::Document& /*document*/, const ToolInput& input) { cursor_ = input.position; }

void BrushTool::release(ToolContext& ctx, const ToolInput& input) {
  take_back_provisional(ctx);
  if (smoother_) {
    StrokeSmoother smoother = std::move(*smoother_);
    smoother_.reset();
    points_.clear();
    smoother.finish(points_, input.position, input.pen);
    paint_stroke_segment(ctx, points_, false);
  }
  // A click that never moved still leaves its first dab.
  if (stroke_ && stroke_->pending_first_dab) {
    const kyr_brush::PendingDab pending = *stroke_->pending_first_dab;
    stroke_->pending_first_dab.reset();
    dabs_.clear();
    stroke_->emit_dab(dabs_, pending.position, pending.pen);
    paint_dabs(ctx, dabs_);
  }
  drop_stroke();
  if (!edit_) return;
  if (logging()) {
    kyr_core::log_debug(log_target, fmt::format("{} up at [{}, {}], pen {}: stroke touched {}", name(),
                                                input.position.x, input.position.y, debug_text(input.pen),
                                                rect_text(edit_->touched())));
  }
  commit(ctx);
}

void BrushTool::commit(ToolContext& ctx) {
  drop_stroke();
  if (!edit_) return;
  StrokeEdit edit = std::move(*edit_);
  edit_.reset();
  std::move(edit).commit(ctx, name(), kyr_doc::HistoryIcon::ToolEdit);
}

void BrushTool::cancel(ToolContext& ctx) {
  drop_stroke();
  if (!edit_) return;
  StrokeEdit edit = std::move(*edit_);
  edit_.reset();
  std::move(edit).cancel(ctx);
}

void BrushTool::reset() {
  drop_stroke();
  edit_.reset();
}

void BrushTool::document_shown(std::uint64_t document) {
  if (document == document_) return;
  if (clone_source_) origins_put_aside_[document_] = {clone_source_, clone_offset_};
  document_ = document;
  clone_source_.reset();
  clone_offset_.reset();
  if (const auto found = origins_put_aside_.find(document); found != origins_put_aside_.end()) {
    clone_source_ = found->second.source;
    clone_offset_ = found->second.offset;
    origins_put_aside_.erase(found);
  }
}

void BrushTool::drop_stroke() {
  smoother_.reset();
  stroke_.reset();
  wet_.reset();
}

bool BrushTool::key(ToolContext& ctx, ToolKey key) {
  return commit_or_cancel_on_key(*this, ctx, key, edit_.has_value());
}

bool BrushTool::key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) {
  return this->key(ctx, key);
}

std::vector<OverlayShape> BrushTool::overlay(const kyr_doc::Document& /*document*/) const {
  if (slot_ != clone_slot || !clone_source_) return {};
  // While painting, the marker follows the spot being sampled.
  PointF c = *clone_source_;
  if (stroke_ && cursor_ && clone_offset_)
    c = {cursor_->x + static_cast<float>(clone_offset_->first), cursor_->y + static_cast<float>(clone_offset_->second)};
  return {OverlayShape::Line{{c.x - 4, c.y}, {c.x + 4, c.y}}, OverlayShape::Line{{c.x, c.y - 4}, {c.x, c.y + 4}}};
}

void BrushTool::tick(ToolContext& ctx, float dt) {
  if (!stroke_ || !stroke_->current_sample || !stroke_->preset.airbrush) return;
  airbrush_ += dt * *stroke_->preset.airbrush;
  dabs_.clear();
  while (airbrush_ >= 1.0f) {
    airbrush_ -= 1.0f;
    stroke_->emit_dab(dabs_, stroke_->position, *stroke_->current_sample);
  }
  if (dabs_.empty()) return;
  // Paint that stays goes under the provisional stretch, which is drawn again over it.
  const bool provisional = edit_ && edit_->provisional();
  take_back_provisional(ctx);
  paint_dabs(ctx, dabs_);
  if (provisional) paint_provisional(ctx);
}

bool BrushTool::wants_ticks() const {
  return stroke_ && stroke_->preset.airbrush && !stroke_->preset.continuous;
}

void BrushTool::paint_stroke_segment(ToolContext& ctx, std::span<const StrokePoint> points, bool start) {
  if (!edit_ || !stroke_) return;
  if (points.empty() && !start) return;
  // Wet paint has to be read back dab by dab, so a continuous wet preset
  // still paints with dabs.
  if (stroke_->preset.continuous && !wet_) {
    paint_sweep(ctx, points);
  } else {
    kyr_brush::place_dabs(*stroke_, dabs_, last_input_, points, start);
    paint_dabs(ctx, dabs_);
  }
  if (!points.empty()) last_input_ = points.back();
}

void BrushTool::paint_sweep(ToolContext& ctx, std::span<const StrokePoint> points) {
  kyr_brush::place_sweep(*stroke_, sweep_, last_input_, points);
  const bool log = logging();
  if (log) {
    const std::span<const kyr_brush::SweepPoint> sweep = sweep_;
    const auto width = span_of(sweep, [](const kyr_brush::SweepPoint& p) { return p.width; });
    const auto strength = span_of(sweep, [](const kyr_brush::SweepPoint& p) { return p.strength; });
    kyr_core::log_debug(log_target, fmt::format("sweep through {} points: width {:.2f}..{:.2f} px, strength "
                                                "{:.2f}..{:.2f}",
                                                sweep.size(), width.first, width.second, strength.first,
                                                strength.second));
  }
  const kyr_brush::PositionedMask mask =
      kyr_brush::sweep_mask(sweep_, ctx.env.antialiasing, ctx.document.width, ctx.document.height);
  if (log) {
    const auto painted = std::ranges::count_if(mask.bytes, [](std::uint8_t b) { return b != 0; });
    const std::uint8_t strongest = mask.bytes.empty() ? 0 : std::ranges::max(mask.bytes);
    kyr_core::log_debug(log_target, fmt::format("sweep coverage over {}: {} pixels painted, strongest {}/255",
                                                rect_text(mask.rect()), painted, strongest));
  }
  // Not accumulating: consecutive stretches share their joint, and the
  // maximum keeps it as strong as the rest of the stroke.
  edit_->add_coverage(mask, kyr_brush::CoverageParams{});
  edit_->flush(ctx, edit_->take_pending());
}

void BrushTool::paint_dabs(ToolContext& ctx, std::span<const kyr_brush::Dab> dabs) {
  if (!edit_ || !stroke_) return;
  if (!dabs.empty() && logging()) {
    const auto size = span_of(dabs, [](const kyr_brush::Dab& d) { return d.size; });
    const auto opacity = span_of(dabs, [](const kyr_brush::Dab& d) { return d.opacity; });
    const auto flow = span_of(dabs, [](const kyr_brush::Dab& d) { return d.flow; });
    const auto pressure = span_of(dabs, [](const kyr_brush::Dab& d) { return d.pen.pressure; });
    kyr_core::log_debug(log_target,
                        fmt::format("{} dabs: size {:.2f}..{:.2f} px, opacity {:.2f}..{:.2f}, flow {:.2f}..{:.2f}, "
                                    "pressure {:.3f}..{:.3f}{}",
                                    dabs.size(), size.first, size.second, opacity.first, opacity.second, flow.first,
                                    flow.second, pressure.first, pressure.second, wet_ ? " (wet)" : ""));
  }
  const kyr_brush::BrushPreset& preset = stroke_->preset;
  if (wet_) {
    for (const kyr_brush::Dab& dab : dabs) edit_->paint_wet(ctx, *wet_, preset.tip, dab, ctx.env.antialiasing);
    return;
  }
  const kyr_core::RectI clip{0, 0, ctx.document.width, ctx.document.height};
  const bool colored = std::holds_alternative<PaintMode::Paint>(edit_->mode().mode) &&
                       kyr_brush::preset_varies_color(preset);
  kyr_brush::dab_masks(preset.tip, dabs, ctx.env.antialiasing, clip, masks_);
  for (std::size_t i = 0; i < dabs.size(); ++i) {
    const std::optional<ColorBgra> color =
        colored ? std::optional(kyr_brush::dab_color(c1_, c2_, dabs[i])) : std::nullopt;
    edit_->add_coverage(masks_[i], kyr_brush::dab_coverage_params(preset.accumulate, dabs[i], color));
  }
  edit_->flush(ctx, edit_->take_pending());
}

std::unique_ptr<Tool> make_brush_tool(std::uint8_t slot) { return std::make_unique<BrushTool>(slot); }

}  // namespace kyr_tools
