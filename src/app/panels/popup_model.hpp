#pragma once
// The popup palette apart from drawing: its rings' geometry, where it may
// stand on the canvas, the view-rotation snap, which presets its ring shows,
// the order and texts of the recent colours; and the brush slot each
// painting tool paints with, which the options bar shares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_brush/preset.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_settings/brushes.hpp"
#include "kyr_settings/settings.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace brelva {

// The slot of a painting tool (Paintbrush, Eraser, Clone Stamp, Recolor,
// Smudge); none for the other tools.
kyr_brush::BrushPreset* painting_slot(kyr_tools::Environment& env, kyr_tools::ToolKind kind);
// The preset the tool paints with: its own slot, the paint slot for every other tool.
const kyr_brush::BrushPreset& current_brush(const kyr_tools::Environment& env, kyr_tools::ToolKind kind);
// A picked preset into a painting tool's slot, the pen width from its size held to 1–500.
void apply_brush_preset(kyr_tools::Environment& env, kyr_tools::ToolKind kind, const kyr_brush::BrushPreset& preset);
// Whether pressure drives the output.
bool has_pressure_dynamic(const kyr_brush::BrushPreset& preset, kyr_brush::Output output);

struct PopupGeometry {
  kyr_core::PointF center;
  float radius = 0.0f;
  float selector_radius = 0.0f;
  float rotation_inner = 0.0f;
  float recent_inner = 0.0f;
  float recent_outer = 0.0f;
};
PopupGeometry popup_geometry(kyr_core::PointF center, const kyr_settings::PopupSettings& settings);
// Held inside the canvas: 20 points from its left, top and right edges and 56
// from its bottom; a range too small for the disc gives its midpoint.
kyr_core::PointF clamp_popup_center(kyr_core::PointF center, kyr_core::RectF canvas, float radius);

// The pointer's angle from straight up, clockwise, in [0, 2π).
float popup_pointer_angle(kyr_core::PointF center, kyr_core::PointF point);
// The view rotation for a pointer angle in degrees: within 4° of a multiple
// of 15° it snaps there; then in (−180, 180].
float snapped_view_rotation(float angle_degrees);

// The presets of the tag, in the tag's order: for each name the user's preset
// first, else the built-in one; unknown names skipped; at most `max_presets`.
std::vector<const kyr_brush::BrushPreset*> popup_presets(std::span<const kyr_brush::BrushPreset> user_presets,
                                                         std::span<const kyr_brush::BrushPreset> builtin_presets,
                                                         const kyr_settings::BrushTags& tags,
                                                         std::uint64_t max_presets);

// Greys first, then by hue in tenths of a degree; ties darker first.
bool compare_colors_by_hue(kyr_core::ColorBgra a, kyr_core::ColorBgra b);
// The recent ring's order: sorted by hue, or as used (most recent first).
std::vector<kyr_core::ColorBgra> recent_ring_order(std::span<const kyr_core::ColorBgra> recent,
                                                   kyr_settings::RecentSort sort);
// The slot under a pointer angle among n slots starting at the bottom.
std::size_t recent_slot_at(float angle, std::size_t n);
// A straight colour as the premultiplied one the palette draws.
kyr_core::ColorBgra displayed_color(kyr_core::ColorBgra color);

}  // namespace brelva
