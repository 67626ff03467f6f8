/*
 * Converts between colours, angles on the hue ring and points in the triangle, and applies a drag
 * to the shown colour. A drag is first assigned to a part by where it began; then either the angle
 * gives a hue or the point's corner weights give saturation and value. No state is kept between
 * calls, so the caller passes the origin and the shown colour each time.
 */
#include "app/panels/hue_ring.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brelva {

namespace {

using kyr_core::PointF;

constexpr float degrees = std::numbers::pi_v<float> / 180.0f;

float distance(PointF a, PointF b) { return std::hypot(a.x - b.x, a.y - b.y); }

PointF at_angle(PointF centre, float angle_degrees, float distance) {
  return {centre.x + distance * std::cos(angle_degrees * degrees), centre.y + distance * std::sin(angle_degrees * degrees)};
}

}  // namespace

float HueRing::ring_width() const { return std::clamp(0.18f * radius, 8.0f, 16.0f); }

float HueRing::triangle_radius() const { return radius - ring_width() - 3.0f; }

Hsva argb_to_hsva(std::uint32_t argb) {
  const float r = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
  const float g = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
  const float b = static_cast<float>(argb & 0xFF) / 255.0f;
  const float max = std::max({r, g, b}), min = std::min({r, g, b}), delta = max - min;
  float hue = 0.0f;
  if (delta != 0.0f) {
    if (max == r) {
      // fmod keeps the sign, so reds leaning to blue come out negative: red 1, green 0, blue 0.5
      // gives −0.5, then 5.5, then 330 degrees.
      hue = std::fmod((g - b) / delta, 6.0f);
      if (hue < 0.0f) hue += 6.0f;
      hue *= 60.0f;
    } else if (max == g) {
      hue = 60.0f * ((b - r) / delta + 2.0f);
    } else {
      hue = 60.0f * ((r - g) / delta + 4.0f);
    }
  }
  return {hue, max == 0.0f ? 0.0f : delta / max, max, static_cast<std::uint8_t>(argb >> 24)};
}

Hsva shown_hsva(std::uint32_t primary, const std::optional<Hsva>& stored) {
  Hsva shown = argb_to_hsva(primary);
  // A packed colour loses detail, and black loses hue and saturation altogether, so the stored
  // values are preferred while they still convert to the same colour.
  if (stored && hsva_to_argb(*stored) == primary) return *stored;
  if (stored && shown.saturation == 0.0f) shown.hue = stored->hue;
  return shown;
}

PointF hue_position(const HueRing& ring, float hue, float distance) {
  return at_angle(ring.centre, hue - 90.0f, distance);
}

float hue_at(const HueRing& ring, PointF point) {
  // atan2 gives −180 to 180, so adding 90 can leave a negative angle: −170 becomes −80, then hue
  // 280.
  float hue = std::fmod(std::atan2(point.y - ring.centre.y, point.x - ring.centre.x) / degrees + 90.0f, 360.0f);
  if (hue < 0.0f) hue += 360.0f;
  return hue;
}

HueTriangle hue_triangle(const HueRing& ring, float hue) {
  const float theta = hue - 90.0f, t = ring.triangle_radius();
  return {at_angle(ring.centre, theta, t), at_angle(ring.centre, theta + 120.0f, t),
          at_angle(ring.centre, theta + 240.0f, t)};
}

// Solves for the point's weights on the hue, white and black corners. The corners must span an
// area, since den divides.
std::pair<float, float> saturation_value_at(const HueTriangle& triangle, PointF point) {
  const PointF e1{triangle.white.x - triangle.hue.x, triangle.white.y - triangle.hue.y};
  const PointF e2{triangle.black.x - triangle.hue.x, triangle.black.y - triangle.hue.y};
  const PointF v{point.x - triangle.hue.x, point.y - triangle.hue.y};
  const float den = e1.x * e2.y - e2.x * e1.y;
  float b1 = (e2.y * v.x - e2.x * v.y) / den;
  float b2 = (e1.x * v.y - e1.y * v.x) / den;
  float b0 = 1.0f - b1 - b2;
  b0 = std::max(b0, 0.0f), b1 = std::max(b1, 0.0f), b2 = std::max(b2, 0.0f);
  // The weights summed to 1 before the negative ones were raised to 0, so the sum does not fall to
  // zero.
  const float sum = b0 + b1 + b2;
  b0 /= sum, b1 /= sum;
  // Weights 0.3, 0.3 and 0.4 give value 0.6 and saturation 0.5; at the black corner the ratio has
  // no meaning and saturation is 0.
  const float value = std::min(b0 + b1, 1.0f);
  const float saturation = value > 1.1920929e-7f ? std::min(b0 / value, 1.0f) : 0.0f;
  return {saturation, value};
}

PointF saturation_value_position(const HueTriangle& triangle, float saturation, float value) {
  const float w0 = value * saturation, w1 = value * (1.0f - saturation), w2 = 1.0f - value;
  return {triangle.hue.x * w0 + triangle.white.x * w1 + triangle.black.x * w2,
          triangle.hue.y * w0 + triangle.white.y * w1 + triangle.black.y * w2};
}

// For radius 50 the ring is 9 wide: distances from 39.5 count as ring, up to 39 as triangle. There
// is no outer limit.
HueRingPart hue_ring_part(const HueRing& ring, PointF origin) {
  const float d0 = distance(origin, ring.centre);
  if (d0 >= ring.radius - ring.ring_width() - 1.5f) return HueRingPart::Ring;
  if (d0 <= ring.triangle_radius() + 1.0f) return HueRingPart::Triangle;
  return HueRingPart::Neither;
}

// The part follows from the origin, so a drag begun on the ring keeps turning the hue even over
// the triangle.
std::optional<Hsva> hue_ring_drag(const HueRing& ring, const Hsva& shown, PointF origin, PointF point) {
  Hsva out = shown;
  switch (hue_ring_part(ring, origin)) {
    case HueRingPart::Ring:
      out.hue = hue_at(ring, point);
      return out;
    case HueRingPart::Triangle: {
      const auto [saturation, value] = saturation_value_at(hue_triangle(ring, shown.hue), point);
      out.saturation = saturation;
      out.value = value;
      return out;
    }
    case HueRingPart::Neither: break;
  }
  return std::nullopt;
}

}  // namespace brelva
