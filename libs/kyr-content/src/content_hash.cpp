/*
 * Feeds text sources and shape lists field by field into a running 64-bit FNV-1a hash. Numbers are
 * written lowest byte first from their bit patterns, so the result does not depend on the
 * machine's byte order. hash_text_source and hash_shapes append to the hasher they are given, so a
 * caller can mix in more data before or after. The order and width of the writes are part of the
 * key: changing them makes stored keys stop matching.
 */
#include "kyr_content/content_hash.hpp"

#include <bit>

namespace kyr_content {

// Enumerators enter the hash as their numeric values, so renumbering one would change keys without
// notice; these asserts stop the build instead.
static_assert(static_cast<int>(FillRule::EvenOdd) == 1);
static_assert(static_cast<int>(LineJoin::Miter) == 0 && static_cast<int>(LineJoin::Round) == 1 &&
              static_cast<int>(LineJoin::Bevel) == 2);
static_assert(static_cast<int>(StrokeCap::Butt) == 0 && static_cast<int>(StrokeCap::Round) == 1 &&
              static_cast<int>(StrokeCap::Square) == 2);
static_assert(static_cast<int>(PathElement::Kind::MoveTo) == 0 && static_cast<int>(PathElement::Kind::CurveTo) == 3 &&
              static_cast<int>(PathElement::Kind::ClosePath) == 4);
static_assert(static_cast<int>(TextAlignment::Right) == 2);

// XOR before multiply is the FNV-1a order. The state carries over between calls, so splitting data
// across calls gives the same hash as one call, and empty data changes nothing.
void Fnv1a::bytes(std::span<const std::uint8_t> data) {
  std::uint64_t h = state_;
  for (std::uint8_t byte : data) h = (h ^ byte) * fnv1a_prime;
  state_ = h;
}

void Fnv1a::bytes(std::string_view data) {
  bytes(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void Fnv1a::u64_le(std::uint64_t v) {
  // 0x0102 is fed as 02, 01 and then six zero bytes.
  for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Fnv1a::f32_bits(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Fnv1a::f64_bits(double v) { u64_le(std::bit_cast<std::uint64_t>(v)); }

std::uint64_t fnv1a(std::span<const std::uint8_t> data) {
  Fnv1a h;
  h.bytes(data);
  return h.value();
}

namespace {

void color(Fnv1a& h, ColorBgra c) {
  h.u8(c.b);
  h.u8(c.g);
  h.u8(c.r);
  h.u8(c.a);
}

// Adding +0.0 turns −0.0 into +0.0, so the two hash alike; every other value
// keeps its bits.
void coordinate(Fnv1a& h, double v) { h.f64_bits(v + 0.0); }

}  // namespace

void hash_text_source(const TextSource& s, Fnv1a& h) {
  // The length goes first so that the end of the text is fixed and its bytes cannot be taken for
  // the fields that follow.
  h.u64_le(s.text.size());
  h.bytes(s.text);
  h.u8(static_cast<std::uint8_t>(s.font));
  h.f32_bits(s.size_px);
  h.f32_bits(s.line_height);
  h.u8(static_cast<std::uint8_t>(s.alignment));
  h.u8(s.underline);
  // Written only when set, so sources stored before these fields existed keep
  // their keys.
  if (s.bold || s.italic) {
    h.u8(s.bold);
    h.u8(s.italic);
  }
  if (s.installed) {
    h.u64_le(s.installed->family.size());
    h.bytes(s.installed->family);
    h.u64_le(s.installed->file_hash);
  }
  if (s.outline) {
    const StrokeStyle& o = *s.outline;
    color(h, o.color);
    h.f64_bits(o.width);
    h.u8(static_cast<std::uint8_t>(o.join));
    h.u8(static_cast<std::uint8_t>(o.cap));
    h.f64_bits(o.miter_limit);
    h.u64_le(o.dash.size());
    for (double d : o.dash) h.f64_bits(d);
  }
  color(h, s.fill);
  h.u8(s.antialias);
  coordinate(h, s.origin.x);
  coordinate(h, s.origin.y);
}

void hash_shapes(std::span<const Shape> shapes, Fnv1a& h) {
  h.u64_le(shapes.size());
  for (const Shape& shape : shapes) {
    for (const PathElement& e : shape.path) {
      h.u8(static_cast<std::uint8_t>(e.kind));
      // Hashes just the points this kind of element uses; whatever the other slots hold has no
      // effect on the key.
      for (int i = 0; i < e.point_count(); ++i) {
        coordinate(h, e.points[i].x);
        coordinate(h, e.points[i].y);
      }
    }
    if (shape.fill) {
      // A presence byte, 1 here and 0 below, keeps a shape without a fill distinct from one with a
      // fill.
      h.u8(1);
      color(h, shape.fill->color);
      h.u8(static_cast<std::uint8_t>(shape.fill->rule));
    } else {
      h.u8(0);
    }
    if (shape.stroke) {
      const StrokeStyle& st = *shape.stroke;
      h.u8(1);
      color(h, st.color);
      coordinate(h, st.width);
      h.u8(static_cast<std::uint8_t>(st.join));
      h.u8(static_cast<std::uint8_t>(st.cap));
      coordinate(h, st.miter_limit);
      h.u64_le(st.dash.size());
      for (double d : st.dash) coordinate(h, d);
    } else {
      h.u8(0);
    }
    h.u8(shape.antialias);
  }
}

}  // namespace kyr_content
