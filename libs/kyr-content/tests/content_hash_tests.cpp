/*
 * Pins the exact byte sequence that the content hashes consume, so a reordered, added or dropped
 * field fails here instead of silently changing hash values. The order tests write the expected
 * bytes by hand into a buffer, hash that buffer, and compare with the value from the real hashing
 * function. The others compare two hashes to settle which differences between sources count and
 * which vanish.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "kyr_content/content_hash.hpp"

#include "hand_bytes.hpp"

namespace kyr_content {
namespace {

using Bytes = HandBytes;

// Each call starts a fresh hasher, because hash_text_source adds to whatever state it is handed;
// reusing one would make results depend on earlier calls.
std::uint64_t text_hash(const TextSource& s) {
  Fnv1a h;
  hash_text_source(s, h);
  return h.value();
}

std::uint64_t shapes_hash(std::span<const Shape> shapes) {
  Fnv1a h;
  hash_shapes(shapes, h);
  return h.value();
}

TEST(Fnv1a, KnownValues) {
  EXPECT_EQ(fnv1a({}), 0xCBF29CE484222325u);
  const std::uint8_t a[] = {'a'};
  EXPECT_EQ(fnv1a(a), 0xAF63DC4C8601EC8Cu);
  // One step is xor, then multiply: 7 ^ 0x61 is 0x66, which is then multiplied by the prime.
  Fnv1a h(7);  // the caller chooses the start
  h.u8('a');
  EXPECT_EQ(h.value(), (7u ^ 'a') * 0x100000001B3u);
}

TEST(HashTextSource, FeedsTheFieldsInOrder) {
  TextSource s;
  s.text = "Hé";
  s.size_px = 24;
  s.line_height = 1.25f;
  s.alignment = TextAlignment::Right;
  s.underline = true;
  s.fill = {1, 2, 3, 4};
  s.antialias = false;
  s.origin = {10.5, -0.0};

  Bytes b;
  // The length counts UTF-8 bytes, not characters: H takes one and é two, hence 3.
  b.le(3, 8), b.str("Hé"), b.u8(0), b.f32(24), b.f32(1.25f), b.u8(2), b.u8(1);
  // The origin's y was set to -0.0 but is expected as 0.0, so both zeros hash alike there.
  b.bgra({1, 2, 3, 4}), b.u8(0), b.f64(10.5), b.f64(0.0);
  EXPECT_EQ(text_hash(s), b.fnv());

  // The optional parts, each written only when present and without a presence byte.
  s.italic = true;
  s.installed = InstalledFont{"Fam", 0x0102030405060708};
  s.outline = StrokeStyle{{9, 8, 7, 6}, 1.5, LineJoin::Bevel, StrokeCap::Round, 4, {2, -0.0}};
  Bytes o;
  o.le(3, 8), o.str("Hé"), o.u8(0), o.f32(24), o.f32(1.25f), o.u8(2), o.u8(1);
  // Setting italic alone brings in both style bytes, 0 then 1; the plain text above has neither.
  o.u8(0), o.u8(1);                                              // bold, italic
  o.le(3, 8), o.str("Fam"), o.le(0x0102030405060708, 8);         // installed
  o.bgra({9, 8, 7, 6}), o.f64(1.5), o.u8(2), o.u8(1), o.f64(4);  // outline
  o.le(2, 8), o.f64(2), o.f64(-0.0);                             // dashes hashed as stored
  o.bgra({1, 2, 3, 4}), o.u8(0), o.f64(10.5), o.f64(0.0);
  EXPECT_EQ(text_hash(s), o.fnv());
}

TEST(HashTextSource, EdgeCases) {
  TextSource s;
  s.text = "abc";
  const std::uint64_t base = text_hash(s);

  TextSource stored = s;  // bold and italic stored as false hash like defaulted ones
  stored.bold = stored.italic = false;
  EXPECT_EQ(text_hash(stored), base);

  TextSource italic = s;
  italic.italic = true;
  EXPECT_NE(text_hash(italic), base);
  TextSource bold = s;
  bold.bold = true;
  // The two style bytes keep their places, 1 0 against 0 1, so the styles cannot be confused.
  EXPECT_NE(text_hash(bold), text_hash(italic));

  TextSource negative_zero = s;
  negative_zero.origin = {-0.0, 0};
  s.origin = {0, 0};
  EXPECT_EQ(text_hash(negative_zero), text_hash(s));

  // Unlike the origin, the size keeps the sign of zero in its hash.
  TextSource size_zero = s, size_negative_zero = s;
  size_zero.size_px = 0.0f;
  size_negative_zero.size_px = -0.0f;
  EXPECT_NE(text_hash(size_zero), text_hash(size_negative_zero));

  TextSource empty_family = s;  // present but empty still feeds its length
  empty_family.installed = InstalledFont{"", 0};
  EXPECT_NE(text_hash(empty_family), text_hash(s));
}

TEST(HashShapes, FeedsTheFieldsInOrder) {
  const Shape shape{{PathElement::move_to({1, -0.0}), PathElement::quad_to({2, 3}, {4, 5}), PathElement::close_path()},
                    Fill{{1, 2, 3, 4}, FillRule::EvenOdd},
                    StrokeStyle{{5, 6, 7, 8}, -0.0, LineJoin::Round, StrokeCap::Square, 10, {1}},
                    true};
  Bytes b;
  b.le(2, 8);
  for (int i = 0; i < 2; ++i) {
    b.u8(0), b.f64(1), b.f64(0.0);
    b.u8(2), b.f64(2), b.f64(3), b.f64(4), b.f64(5);
    b.u8(4);
    // Shapes, unlike text, carry a presence byte of 1 before the fill and before the stroke.
    b.u8(1), b.bgra({1, 2, 3, 4}), b.u8(1);
    b.u8(1), b.bgra({5, 6, 7, 8}), b.f64(0.0), b.u8(1), b.u8(2), b.f64(10), b.le(1, 8), b.f64(1);
    b.u8(1);
  }
  const Shape shapes[] = {shape, shape};
  EXPECT_EQ(shapes_hash(shapes), b.fnv());

  Bytes empty;
  // An empty list still feeds its zero count.
  empty.le(0, 8);
  EXPECT_EQ(shapes_hash({}), empty.fnv());
}

TEST(HashShapes, SplittingElementsBetweenShapesChangesTheHash) {
  const PathElement a = PathElement::move_to({0, 0}), l = PathElement::line_to({5, 5});
  // Both lists hold the same elements in the same order; the shape count and the paint bytes after
  // each path tell them apart.
  const Shape whole{{a, l, a, l}, std::nullopt, std::nullopt, true};
  const Shape half{{a, l}, std::nullopt, std::nullopt, true};
  const Shape one[] = {whole};
  const Shape two[] = {half, half};
  EXPECT_NE(shapes_hash(one), shapes_hash(two));

  Shape negative = half;  // −0.0 in a point hashes like 0.0
  negative.path[0] = PathElement::move_to({-0.0, -0.0});
  const Shape n[] = {negative};
  const Shape p[] = {half};
  EXPECT_EQ(shapes_hash(n), shapes_hash(p));
}

}  // namespace
}  // namespace kyr_content
