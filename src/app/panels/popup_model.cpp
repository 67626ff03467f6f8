/*
 * Supplies the popup palette and the painting tools with values worked out from settings, pointer
 * positions and presets. The geometry gives the radii, the placement keeps the disc on the canvas,
 * and the angle functions turn a pointer into a rotation or a recent-colour slot. Nothing is
 * stored here: only the brush functions touch shared state, the environment's slots and pen width,
 * and the preset list points into the caller's presets.
 */
#include "app/panels/popup_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "app/panels/hue_ring.hpp"
#include "kyr_brush/builtin_presets.hpp"

namespace brelva {

namespace {

using kyr_core::PointF;
using kyr_tools::ToolKind;

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

// A range too small for the disc gives its midpoint.
float clamp_or_middle(float v, float low, float high) { return low > high ? (low + high) / 2.0f : std::clamp(v, low, high); }

}  // namespace

kyr_brush::BrushPreset* painting_slot(kyr_tools::Environment& env, ToolKind kind) {
  switch (kind) {
    case ToolKind::Paintbrush: return &env.brushes.paint;
    case ToolKind::Eraser: return &env.brushes.erase;
    case ToolKind::CloneStamp: return &env.brushes.clone;
    case ToolKind::Recolor: return &env.brushes.recolor;
    case ToolKind::Smudge: return &env.brushes.smudge;
    default: return nullptr;
  }
}

// Lists the same tools as `painting_slot`, with the paint slot as its default; a painting tool
// added to only one switch would be painted with one slot and picked into another.
const kyr_brush::BrushPreset& current_brush(const kyr_tools::Environment& env, ToolKind kind) {
  switch (kind) {
    case ToolKind::Eraser: return env.brushes.erase;
    case ToolKind::CloneStamp: return env.brushes.clone;
    case ToolKind::Recolor: return env.brushes.recolor;
    case ToolKind::Smudge: return env.brushes.smudge;
    default: return env.brushes.paint;
  }
}

void apply_brush_preset(kyr_tools::Environment& env, ToolKind kind, const kyr_brush::BrushPreset& preset) {
  kyr_brush::BrushPreset* slot = painting_slot(env, kind);
  if (!slot) return;
  *slot = preset;
  // Only the pen width is held to the range; the slot keeps the preset's own size, so 800 stays
  // 800 there while the pen gets 500.
  env.pen_width = std::clamp(preset.size, 1.0f, 500.0f);
}

bool has_pressure_dynamic(const kyr_brush::BrushPreset& preset, kyr_brush::Output output) {
  // One dynamic must match on both output and sensor; a preset without dynamics gives false.
  return std::any_of(preset.dynamics.begin(), preset.dynamics.end(), [&](const kyr_brush::Dynamic& dynamic) {
    return dynamic.output == output && dynamic.sensor.kind == kyr_brush::Sensor::Kind::Pressure;
  });
}

PopupGeometry popup_geometry(PointF center, const kyr_settings::PopupSettings& settings) {
  PopupGeometry g;
  g.center = center;
  g.radius = settings.size / 2.0f;
  // The cap keeps a large selector from taking the room of the outer rings: at radius 192.5 it
  // stops at 115.5.
  g.selector_radius = std::min(settings.selector_size / 2.0f, 0.6f * g.radius);
  g.rotation_inner = settings.show_rotation ? g.radius - 18.0f : g.radius;
  g.recent_inner = g.selector_radius + 3.0f;
  // A hidden ring collapses to zero width, its outer radius equal to its inner one.
  g.recent_outer = settings.show_recent ? g.recent_inner + 20.0f : g.recent_inner;
  return g;
}

PointF clamp_popup_center(PointF center, kyr_core::RectF canvas, float radius) {
  return {clamp_or_middle(center.x, canvas.left + radius + 20.0f, canvas.right - radius - 20.0f),
          clamp_or_middle(center.y, canvas.top + radius + 20.0f, canvas.bottom - radius - 56.0f)};
}

float popup_pointer_angle(PointF center, PointF point) {
  // Passing x first and y negated puts zero straight up and makes angles grow clockwise, since
  // screen y grows downwards. A point to the left gives −π/2, which the next line turns into 3π/2.
  float angle = std::fmod(std::atan2(point.x - center.x, -(point.y - center.y)), two_pi);
  if (angle < 0.0f) angle += two_pi;
  return angle;
}

float snapped_view_rotation(float a) {
  const float s = 15.0f * std::round(a / 15.0f);
  if (std::fabs(a - s) <= 4.0f) a = s;
  // Wrapping comes after the snap because snapping can reach a full turn: 359.995 becomes 360,
  // then 0. An exact 180 stays positive, while 186 becomes −174.
  a = std::fmod(a, 360.0f);
  if (a < 0.0f) a += 360.0f;
  if (a > 180.0f) a -= 360.0f;
  return a;
}

std::vector<const kyr_brush::BrushPreset*> popup_presets(std::span<const kyr_brush::BrushPreset> user_presets,
                                                         std::span<const kyr_brush::BrushPreset> builtin_presets,
                                                         const kyr_settings::BrushTags& tags,
                                                         std::uint64_t max_presets) {
  std::vector<const kyr_brush::BrushPreset*> found;
  const auto names = tags.tags.find(tags.popup_tag);
  if (names == tags.tags.end()) return found;
  // The result points into the span's underlying presets, so the caller must keep both preset
  // lists alive and unmoved while using it.
  const auto named = [](std::span<const kyr_brush::BrushPreset> presets, const std::string& name) {
    const auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.name == name; });
    return it == presets.end() ? nullptr : &*it;
  };
  for (const std::string& name : names->second) {
    // Counts presets found, not names read, so unknown names use up none of the limit.
    if (found.size() >= max_presets) break;
    const kyr_brush::BrushPreset* preset = named(user_presets, name);
    if (!preset) preset = named(builtin_presets, name);
    if (preset) found.push_back(preset);
  }
  return found;
}

bool compare_colors_by_hue(kyr_core::ColorBgra a, kyr_core::ColorBgra b) {
  // Greys first; then hue in tenths of a degree, then brightness in thousandths.
  const auto key = [](kyr_core::ColorBgra c) {
    // Alpha is forced opaque, so colours differing only in alpha get equal keys.
    const Hsva hsv = argb_to_hsva(c.to_u32() | 0xFF000000u);
    const bool grey = hsv.value == 0.0f || hsv.saturation < 0.05f;
    return std::tuple(grey ? 0 : 1, grey ? 0 : static_cast<std::int32_t>(hsv.hue * 10.0f),
                      static_cast<std::int32_t>(hsv.value * 1000.0f));
  };
  return key(a) < key(b);
}

std::vector<kyr_core::ColorBgra> recent_ring_order(std::span<const kyr_core::ColorBgra> recent,
                                                   kyr_settings::RecentSort sort) {
  std::vector<kyr_core::ColorBgra> order(recent.begin(), recent.end());
  // The stable sort leaves colours with equal keys in their order of use.
  if (sort == kyr_settings::RecentSort::Hue && order.size() > 1)
    std::stable_sort(order.begin(), order.end(), compare_colors_by_hue);
  return order;
}

std::size_t recent_slot_at(float angle, std::size_t n) {
  // Half a turn is taken off so that the bottom becomes zero. With four slots, an angle of 3π/2
  // turns to π/2, a quarter of the circle, and falls in slot 1.
  float turned = std::fmod(angle - std::numbers::pi_v<float>, two_pi);
  if (turned < 0.0f) turned += two_pi;
  const auto slot = static_cast<std::size_t>(turned / two_pi * static_cast<float>(n));
  // Guards against rounding up to n just before the full turn. An n of 0 gives 0, which is no
  // valid index, so callers need at least one slot.
  return std::min(slot, n - 1);
}

kyr_core::ColorBgra displayed_color(kyr_core::ColorBgra c) {
  if (c.a == 255) return c;
  if (c.a == 0) return {};
  const auto channel = [a = c.a](std::uint8_t x) {
    // Divides by 255 with rounding, using only shifts: 255 at alpha 128 gives 32768, then 128.
    const unsigned t = unsigned{x} * a + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
  };
  return {channel(c.b), channel(c.g), channel(c.r), c.a};
}

}  // namespace brelva
