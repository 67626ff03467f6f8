#pragma once
// The dab loop: dabs placed along a stroke's smoothed points at the preset's
// spacing, the spacing carried from one segment and one call to the next, and
// what each dab paints with.

#include <span>
#include <vector>

#include "kyr_brush/coverage.hpp"
#include "kyr_brush/stroke.hpp"
#include "kyr_core/color.hpp"

namespace kyr_brush {

// Empties dabs, begins the stroke at last_input when start is set, then walks
// the stroke through the points, appending every dab that falls on the way.
// The caller paints the dabs and then makes the last point its last input.
// However the points are split into calls, the same dabs come out.
void place_dabs(BrushStroke& stroke, std::vector<Dab>& dabs, const StrokePoint& last_input,
                std::span<const StrokePoint> points, bool start);

// The tip masks of all the dabs, rasterised in parallel: masks[i] is dab i's.
// masks is grown to at least the number of dabs and never shrunk, so that the
// masks' storage is reused from call to call; entries past the dabs are stale.
void dab_masks(const TipShape& tip, std::span<const Dab> dabs, bool antialias, kyr_core::RectI clip,
               std::vector<PositionedMask>& masks);

// Whether the dabs of the preset carry their own colour: some colour jitter,
// or a dynamic driving ColorMix.
bool preset_varies_color(const BrushPreset& preset);

// The dab's colour: paint colour c1 mixed toward the other colour c2 by the
// dab's color_mix in premultiplied linear light, then its hue, saturation and
// value offsets applied.
kyr_core::ColorBgra dab_color(kyr_core::ColorBgra c1, kyr_core::ColorBgra c2, const Dab& dab);

// How one dab's mask joins the stroke's coverage: Wash fills toward the dab's
// opacity at its flow; BuildUp fills toward 1 at opacity × flow.
CoverageParams dab_coverage_params(Accumulate accumulate, const Dab& dab, std::optional<kyr_core::ColorBgra> color);

}  // namespace kyr_brush
