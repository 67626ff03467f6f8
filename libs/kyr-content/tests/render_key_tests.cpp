/*
 * Pins down the byte stream that render keys are hashed from: the source's fields, the transform,
 * two 32-bit integers and the hash of the embedded fonts, in that order. The tests named ByHand
 * write that stream out with KeyBytes and compare the final hash, so a field that moves, changes
 * width or disappears makes them fail. The others check which differences in the input reach the
 * key, that the font hash agrees across threads, and how a key is read back from hexadecimal text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <thread>
#include <vector>

#include "kyr_content/fonts.hpp"
#include "kyr_content/render_key.hpp"

#include "hand_bytes.hpp"

namespace kyr_content {
namespace {

// The byte stream of a key written out by hand, apart from the code under test.
struct KeyBytes : HandBytes {
  // Adds the final step that fnv() leaves out, one xor and one multiplication modulo 2^64. The
  // font hash below goes without it.
  std::uint64_t key() const { return (fnv() ^ 1) * 0x9FFAAC085635BC91; }
};

// One running hash over all fonts, with no length or separator between them. It depends on their
// order and their bytes.
std::uint64_t fonts_hash() {
  std::uint64_t h = 0xCBF29CE484222325;
  for (const EmbeddedFont& font : embedded_fonts())
    for (std::uint8_t b : font.bytes) h = (h ^ b) * 0x100000001B3;
  return h;
}

TEST(RenderKey, FingerprintIsTheHashOfTheEmbeddedFontsOnEveryThread) {
  const std::uint64_t expected = fonts_hash();
  // Sized before the threads start, because each thread keeps a reference to its own element.
  // Growing the vector would leave those references dangling.
  std::vector<std::uint64_t> seen(4);
  std::vector<std::thread> threads;
  // If the value is computed on first use, four threads may ask for it at once here.
  for (std::uint64_t& s : seen) threads.emplace_back([&s] { s = embedded_font_fingerprint(); });
  for (std::thread& t : threads) t.join();
  for (std::uint64_t s : seen) EXPECT_EQ(s, expected);
  EXPECT_EQ(embedded_font_fingerprint(), expected);
}

TEST(RenderKey, TextKeyByHand) {
  TextSource s;
  s.text = "A";
  s.size_px = 12;
  s.line_height = 1;
  s.fill = {1, 2, 3, 255};
  s.origin = {-0.0, 2.5};
  const Affine m{1, -0.0, 0, 2, 3, 4};

  KeyBytes b;
  b.le(1, 8), b.str("A"), b.u8(0), b.f32(12), b.f32(1), b.u8(0), b.u8(0);
  // The origin's -0.0 is fed as 0.0. The two differ in their sign bit, so without that step equal
  // positions would get different keys.
  b.bgra({1, 2, 3, 255}), b.u8(1), b.f64(0.0), b.f64(2.5);
  for (double v : {1.0, 0.0, 0.0, 2.0, 3.0, 4.0}) b.f64(v);
  // The font hash comes last, so a changed embedded font gives text and vector keys a new value.
  b.le(7, 4), b.le(9, 4), b.le(fonts_hash(), 8);
  EXPECT_EQ(text_render_key(s, m, 7, 9), b.key());
}

TEST(RenderKey, VectorKeyByHand) {
  const Affine m{2, 0, 0, 2, -0.0, 1};
  KeyBytes empty;
  empty.le(0, 8);  // the count of an empty list is still fed
  for (double v : {2.0, 0.0, 0.0, 2.0, 0.0, 1.0}) empty.f64(v);
  empty.le(5, 4), empty.le(6, 4), empty.le(fonts_hash(), 8);
  EXPECT_EQ(vector_render_key({}, m, 5, 6), empty.key());

  const Shape shape{{PathElement::move_to({1, 2}), PathElement::line_to({3, -0.0}), PathElement::close_path()},
                    Fill{{4, 5, 6, 7}, FillRule::EvenOdd},
                    std::nullopt,
                    false};
  KeyBytes b;
  b.le(1, 8);
  // Tags are 0 for a move, 1 for a line and 4 for a close, which has no coordinates. No element
  // count precedes them.
  b.u8(0), b.f64(1), b.f64(2), b.u8(1), b.f64(3), b.f64(0.0), b.u8(4);
  // Fill present, its colour, the even-odd rule, no stroke, no antialiasing. An absent stroke
  // still takes its one byte.
  b.u8(1), b.bgra({4, 5, 6, 7}), b.u8(1), b.u8(0), b.u8(0);
  for (double v : {2.0, 0.0, 0.0, 2.0, 0.0, 1.0}) b.f64(v);
  b.le(5, 4), b.le(6, 4), b.le(fonts_hash(), 8);
  EXPECT_EQ(vector_render_key(std::vector{shape}, m, 5, 6), b.key());
}

TEST(RenderKey, WhatChangesTheKey) {
  TextSource s;
  s.text = "key";
  const Affine m{1.5, 0, 0, 1.5, 10, 0};
  const std::uint64_t base = text_render_key(s, m, 100, 50);

  TextSource negative_origin = s;
  negative_origin.origin = {-0.0, -0.0};
  // Zeros of either sign give one key in the origin and in the transform.
  EXPECT_EQ(text_render_key(negative_origin, m, 100, 50), base);
  EXPECT_EQ(text_render_key(s, Affine{1.5, -0.0, -0.0, 1.5, 10, -0.0}, 100, 50), base);

  TextSource zero_size = s, negative_zero_size = s;
  zero_size.size_px = 0.0f;
  negative_zero_size.size_px = -0.0f;  // source floats are taken as stored
  EXPECT_NE(text_render_key(zero_size, m, 100, 50), text_render_key(negative_zero_size, m, 100, 50));

  TextSource bold = s;
  bold.bold = true;
  EXPECT_NE(text_render_key(bold, m, 100, 50), base);
  TextSource larger = s;
  larger.size_px += 1;
  EXPECT_NE(text_render_key(larger, m, 100, 50), base);
  EXPECT_NE(text_render_key(s, Affine{1.5, 0, 0, 1.5, 10, 0.5}, 100, 50), base);
  // The same two numbers swapped: their positions count, not just their values.
  EXPECT_NE(text_render_key(s, m, 50, 100), base);
  EXPECT_NE(text_render_key(s, m, 100, 51), base);

  const std::vector<PathElement> open = {PathElement::move_to({0, 0}), PathElement::line_to({5, 5})};
  std::vector<PathElement> closed = open;
  closed.push_back(PathElement::close_path());
  // The paths differ only in the closing element, which adds no point but still has to reach the
  // key.
  const std::vector<Shape> a = {{open, std::nullopt, std::nullopt, true}};
  const std::vector<Shape> b = {{closed, std::nullopt, std::nullopt, true}};
  EXPECT_NE(vector_render_key(a, m, 100, 50), vector_render_key(b, m, 100, 50));
  EXPECT_NE(vector_render_key(a, m, 100, 50), vector_render_key(a, Affine::identity(), 100, 50));
}

TEST(ParseRenderKey, Cases) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> expected;
  };
  // Digits of either case and one leading plus are accepted. A minus, a 0x prefix, a space or a
  // stray letter rejects the whole text, and overflow is judged by value, not by digit count.
  const Case cases[] = {
      {"0123456789abcdef", 0x0123456789abcdef},
      {"0123456789ABCDEF", 0x0123456789abcdef},
      {"+ff", 0xff},
      {"0", 0},
      {"ffffffffffffffff", 0xffffffffffffffff},
      {"0ffffffffffffffff", 0xffffffffffffffff},  // 17 digits, still within 64 bits
      {"10000000000000000", std::nullopt},        // 17 digits beyond them
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"0x1", std::nullopt},
      {" 1", std::nullopt},
      {"1g", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_render_key(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kyr_content
