#pragma once
// The colour selector of the popup palette as geometry: a ring of hues
// around a triangle of pure hue, white and black. Colour to position and
// position to colour, apart from drawing. Screen angles grow clockwise from
// +x (y grows downwards); hue 0 is at the top.

#include <cstdint>
#include <optional>

#include "app/core/shell_utils.hpp"
#include "kyr_core/geometry.hpp"

namespace brelva {

struct HueRing {
  kyr_core::PointF centre;
  // The selector's radius S.
  float radius = 0.0f;

  // clamp(0.18·S, 8, 16).
  float ring_width() const;
  // The triangle's circumradius S − w − 3.
  float triangle_radius() const;
};

// The hue, saturation, value and alpha of a 0xAARRGGBB colour.
Hsva argb_to_hsva(std::uint32_t argb);
// What the selector shows for the primary colour: the stored values when they
// still give exactly that colour, else the colour's own, keeping the stored
// hue for a grey.
Hsva shown_hsva(std::uint32_t primary, const std::optional<Hsva>& stored);

// The screen point of a hue on a circle of `distance` around the centre.
kyr_core::PointF hue_position(const HueRing& ring, float hue, float distance);
// The hue (0–360) of a point, by its angle around the centre.
float hue_at(const HueRing& ring, kyr_core::PointF point);

// The triangle's corners for a hue: pure hue, white, black.
struct HueTriangle {
  kyr_core::PointF hue, white, black;
};
HueTriangle hue_triangle(const HueRing& ring, float hue);
// Saturation and value at a point; a point outside the triangle counts as the
// nearest boundary point by its clamped weights.
std::pair<float, float> saturation_value_at(const HueTriangle& triangle, kyr_core::PointF point);
kyr_core::PointF saturation_value_position(const HueTriangle& triangle, float saturation, float value);

// Which part a press works on, by where it began.
enum class HueRingPart : std::uint8_t { Ring, Triangle, Neither };
HueRingPart hue_ring_part(const HueRing& ring, kyr_core::PointF origin);

// One frame's input: `shown` moved by a press or drag at `point` that began at
// `origin`; none when the press began between triangle and ring.
std::optional<Hsva> hue_ring_drag(const HueRing& ring, const Hsva& shown, kyr_core::PointF origin,
                                      kyr_core::PointF point);

}  // namespace brelva
