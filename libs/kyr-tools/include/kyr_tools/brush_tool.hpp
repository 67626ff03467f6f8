#pragma once
// Paintbrush, Eraser, Clone Stamp, Recolor and Smudge: one tool object that
// paints with the brush preset of its slot. A stroke runs from press to
// release through a stroke edit, so it is one history step whatever the
// number of dabs; the brush preview drives a quiet Paintbrush the same way.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_brush/stroke.hpp"
#include "kyr_brush/tip.hpp"
#include "kyr_brush/sweep.hpp"
#include "kyr_brush/wet.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_tools/pen.hpp"
#include "kyr_tools/stroke_edit.hpp"
#include "kyr_tools/stroke_smoothing.hpp"
#include "kyr_tools/tool.hpp"

namespace kyr_tools {

class BrushTool final : public Tool {
 public:
  // Slot 0 Paintbrush, 1 Eraser, 2 Clone Stamp, 3 Recolor, 4 Smudge.
  explicit BrushTool(std::uint8_t slot);

  // "Paintbrush", "Eraser", …: the history title and the log name.
  std::string_view name() const;
  std::uint8_t slot() const { return slot_; }
  // No debug log lines (the brush preview).
  bool quiet = false;
  // The stroke's newest piece shows while the pointer is held; off where
  // nobody watches the stroke being drawn (the brush preview).
  bool draw_ahead = true;

  void press(ToolContext& ctx, const ToolInput& input) override;
  void drag(ToolContext& ctx, const ToolInput& input) override;
  void release(ToolContext& ctx, const ToolInput& input) override;
  void hover(const kyr_doc::Document& document, const ToolInput& input) override;
  void commit(ToolContext& ctx) override;
  void cancel(ToolContext& ctx) override;
  void reset() override;
  void document_shown(std::uint64_t document) override;
  bool key(ToolContext& ctx, ToolKey key) override;
  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers modifiers) override;
  std::vector<OverlayShape> overlay(const kyr_doc::Document& document) const override;
  void tick(ToolContext& ctx, float dt) override;
  bool wants_ticks() const override;
  bool is_busy() const override { return edit_.has_value(); }

  // The dab loop: places dabs along the smoothed points (the stroke begins
  // at the last input when start is set) and paints them; a continuous
  // preset without a wet state lays the stretch down as one swept shape.
  void paint_stroke_segment(ToolContext& ctx, std::span<const StrokePoint> points, bool start);
  // Adds each dab's tip to the stroke edit and flushes it; wet dabs paint
  // straight into the layer one after the other.
  void paint_dabs(ToolContext& ctx, std::span<const kyr_brush::Dab> dabs);

 private:
  // Ends the stroke's painting state; the edit stays.
  void drop_stroke();
  // Draws the smoothed curve's newest piece ahead of the point that fixes
  // it; take_back_provisional removes it again, to the last pixel.
  void paint_provisional(ToolContext& ctx);
  void take_back_provisional(ToolContext& ctx);
  bool logging() const;
  // The sweep branch of the dab loop.
  void paint_sweep(ToolContext& ctx, std::span<const StrokePoint> points);

  std::uint8_t slot_;
  std::optional<StrokeEdit> edit_;
  std::optional<StrokeSmoother> smoother_;
  std::optional<kyr_brush::BrushStroke> stroke_;
  // Present while the stroke's dabs mix with the paint under them instead of
  // painting the edit's mode (Smudge, and ColorMix presets).
  std::optional<kyr_brush::WetState> wet_;
  kyr_core::ColorBgra c1_{0, 0, 0, 255};
  kyr_core::ColorBgra c2_{255, 255, 255, 255};
  std::uint64_t stroke_number_ = 0;
  // The press point at first, then the last point handed to the dab loop.
  StrokePoint last_input_;
  std::optional<kyr_core::PointF> cursor_;
  // Where the Clone Stamp clones from in the document shown, and the offset
  // its first stroke there fixed; those of the other documents put aside.
  struct CloneOrigin {
    std::optional<kyr_core::PointF> source;
    std::optional<std::pair<std::int32_t, std::int32_t>> offset;
  };
  std::optional<kyr_core::PointF> clone_source_;
  std::optional<std::pair<std::int32_t, std::int32_t>> clone_offset_;
  std::uint64_t document_ = 0;
  std::map<std::uint64_t, CloneOrigin> origins_put_aside_;
  float airbrush_ = 0;
  std::vector<StrokePoint> points_;
  std::vector<kyr_brush::Dab> dabs_;
  // The dabs' tip masks, their storage kept from call to call.
  std::vector<kyr_brush::PositionedMask> masks_;
  std::vector<kyr_brush::SweepPoint> sweep_;
};

}  // namespace kyr_tools
