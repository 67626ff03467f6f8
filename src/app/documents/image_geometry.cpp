/*
 * Builds whole-image operations as affine maps {a, b, c, d, e, f} that take (x, y) to (a*x + c*y +
 * e, b*x + d*y + f), then inverts or classifies such maps. The builders use only sizes, offsets
 * and the chosen operation, never pixels.
 */
#include "app/documents/image_geometry.hpp"

#include <cmath>

namespace brelva {

using kyr_doc::Affine;

Affine rotation_geometry(kyr_doc::RotateKind kind, std::uint32_t width, std::uint32_t height) {
  const double w = width, h = height;
  switch (kind) {
    // The shift by h brings the turned image back to the origin: at height 40, (0, 40) goes to (0,
    // 0) and (0, 0) to (40, 0).
    case kyr_doc::RotateKind::Clockwise: return {0, 1, -1, 0, h, 0};
    case kyr_doc::RotateKind::Half: return {-1, 0, 0, -1, w, h};
    case kyr_doc::RotateKind::CounterClockwise: return {0, -1, 1, 0, 0, w};
  }
  return Affine::identity();
}

Affine flip_geometry(kyr_doc::FlipDirection direction, std::uint32_t width, std::uint32_t height) {
  if (direction == kyr_doc::FlipDirection::Horizontal) return {-1, 0, 0, 1, static_cast<double>(width), 0};
  return {1, 0, 0, -1, 0, static_cast<double>(height)};
}

Affine resize_geometry(std::uint32_t old_width, std::uint32_t old_height, std::uint32_t new_width,
                       std::uint32_t new_height) {
  // An empty old side would divide by zero.
  if (old_width == 0 || old_height == 0) return Affine::identity();
  return {static_cast<double>(new_width) / old_width, 0, 0, static_cast<double>(new_height) / old_height, 0, 0};
}

// Signed 64-bit differences let a shrinking side go negative: 48 x 40 to 70 x 33 with anchor 4
// gives dx 11 and dy -3.
Affine canvas_size_geometry(std::uint32_t old_width, std::uint32_t old_height, std::uint32_t new_width,
                            std::uint32_t new_height, std::uint8_t anchor) {
  // Truncated toward zero, as the document rounds it.
  const std::int64_t dx = (std::int64_t{new_width} - old_width) * (anchor % 3) / 2;
  const std::int64_t dy = (std::int64_t{new_height} - old_height) * (anchor / 3) / 2;
  return {1, 0, 0, 1, static_cast<double>(dx), static_cast<double>(dy)};
}

Affine crop_geometry(kyr_core::RectI box) { return {1, 0, 0, 1, -static_cast<double>(box.x), -static_cast<double>(box.y)}; }

std::optional<Affine> inverted(const Affine& m) {
  const double det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || det == 0) return std::nullopt;
  Affine r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  // The shift is undone through the inverted linear part, so r.a to r.d must be set first.
  r.e = -(r.a * m.e + r.c * m.f);
  r.f = -(r.b * m.e + r.d * m.f);
  return r;
}

// Compares with exact zero, so even a tiny skew counts as not keeping axes.
bool keeps_axes(const Affine& m) {
  return (m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0) || (m.a == 0 && m.d == 0 && m.b != 0 && m.c != 0);
}

}  // namespace brelva
