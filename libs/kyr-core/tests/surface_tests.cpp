/*
 * Checks the pixel surface: construction, row access, clipped copies and pastes, flips, quarter
 * turns and the clearing of colour hidden under zero alpha. Most tests start from a surface whose
 * pixels encode their own coordinates, so a misplaced pixel is visible by value. Copies share one
 * pixel buffer until one side writes, and several tests compare buffer addresses to see when a new
 * buffer is made. The same sharing is then exercised from a row pool and from a second thread. The
 * union of rectangles is covered at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "kyr_core/debug_print.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_core {
namespace {

// A surface whose pixel at (x, y) encodes its position, so every copy can be checked.
Surface numbered(std::uint32_t w, std::uint32_t h) {
  // Coordinates are cut to eight bits, so positions stay distinct up to 256 by 256. The fixed 7
  // keeps the colour of pixel (0, 0) non-zero, which the hidden-colour test below relies on.
  Surface s(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      s.row_mut(y)[x] = ColorBgra::from_bgra(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255);
  return s;
}

TEST(Surface, NewIsTransparentAndFilledIsUniform) {
  Surface s(3, 2);
  EXPECT_EQ(s.pixels().size(), 6u);
  for (ColorBgra p : s.pixels()) EXPECT_EQ(p, transparent);
  const ColorBgra c{1, 2, 3, 4};
  const Surface filled = Surface::filled(2, 5, c);
  EXPECT_EQ(filled.pixels().size(), 10u);
  for (ColorBgra p : filled.pixels()) EXPECT_EQ(p, c);
  // One zero dimension is enough for an empty surface.
  EXPECT_TRUE(Surface(0, 7).pixels().empty());
}

TEST(Surface, TakesOverABufferOfItsSize) {
  PixelBuffer<ColorBgra> pixels(6, ColorBgra{1, 2, 3, 4});
  const Surface s(3, 2, std::move(pixels));
  EXPECT_EQ(s, Surface::filled(3, 2, {1, 2, 3, 4}));
  // A 4 by 2 surface needs eight pixels and gets six.
  EXPECT_DEATH(Surface(4, 2, PixelBuffer<ColorBgra>(6)), "surface buffer does not match its size");
}

TEST(Surface, PixelWordIsLittleEndianArgb) {
  const ColorBgra c{0x11, 0x22, 0x33, 0x44};
  // The first field lands in the lowest byte and alpha in the highest.
  EXPECT_EQ(c.to_u32(), 0x44332211u);
  EXPECT_EQ(ColorBgra::from_u32(0x44332211u), c);
}

TEST(Surface, RowAccessStopsOutsideTheSurface) {
  Surface s = numbered(4, 3);
  EXPECT_EQ(s.row(2)[3], ColorBgra::from_bgra(3, 2, 7, 255));
  // Three rows make 2 the last valid index, so 3 is the first one that must stop the program. Both
  // the reading and the writing accessor are held to this.
  EXPECT_DEATH((void)s.row(3), "row index out of range");
  EXPECT_DEATH((void)s.row_mut(3), "row index out of range");
}

// The rectangle is a signed origin followed by an unsigned size. The source position is ignored
// when the expected size is zero, which is why those cases leave it at 0, 0.
struct CopyCase {
  RectI rect;
  std::uint32_t width, height;    // expected size
  std::uint8_t first_x, first_y;  // source position of the result's (0, 0)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CopyCase. A failing case is then reported by its rectangle.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.rect; }

class CopyRect : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyRect, ClipsToTheSurface) {
  const Surface src = numbered(100, 50);
  const CopyCase c = GetParam();
  const Surface out = src.copy_rect(c.rect);
  ASSERT_EQ(out.width(), c.width);
  ASSERT_EQ(out.height(), c.height);
  // The size has been compared by now, and an empty result has no pixels to look at.
  if (out.is_empty()) return;
  for (std::uint32_t y = 0; y < out.height(); ++y)
    for (std::uint32_t x = 0; x < out.width(); ++x) ASSERT_EQ(out.at(x, y), src.at(c.first_x + x, c.first_y + y));
}

constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// Clipping must work out the far edges in more than 32 bits. With the origin at −2147483648 and
// the size at 4294967295, the right edge is 2147483647, so the whole surface is covered. Any
// rectangle that misses the surface, or has no width, yields 0 by 0 and does not keep its other
// dimension.
INSTANTIATE_TEST_SUITE_P(Cases, CopyRect,
                         testing::Values(CopyCase{{10, 5, 20, 10}, 20, 10, 10, 5},         // inside
                                         CopyCase{{-5, 0, 10, 3}, 5, 3, 0, 0},             // hangs off the left
                                         CopyCase{{90, 45, 30, 30}, 10, 5, 90, 45},        // hangs off the bottom right
                                         CopyCase{{-10, -10, 500, 500}, 100, 50, 0, 0},    // covers everything
                                         CopyCase{{200, 0, 10, 10}, 0, 0, 0, 0},           // entirely outside
                                         CopyCase{{10, 10, 0, 10}, 0, 0, 0, 0},            // zero width
                                         CopyCase{{i32_max - 5, 0, 100, 10}, 0, 0, 0, 0},  // right edge beyond 32 bits
                                         CopyCase{{i32_min, i32_min, u32_max, u32_max}, 100, 50, 0, 0},
                                         CopyCase{{i32_min, 0, 10, 10}, 0, 0, 0, 0}));

TEST(Surface, PasteClipsToBothSurfaces) {
  const Surface src = numbered(10, 10);
  Surface dst(20, 20);
  // The offset cuts three columns and four rows off the source. What remains is 7 by 6 pixels,
  // filling columns 0 to 6 and rows 0 to 5, so (7, 0) and (0, 6) must stay transparent.
  dst.paste(src, -3, -4);
  EXPECT_EQ(dst.at(0, 0), src.at(3, 4));
  EXPECT_EQ(dst.at(6, 5), src.at(9, 9));
  EXPECT_EQ(dst.at(7, 0), transparent);
  EXPECT_EQ(dst.at(0, 6), transparent);

  Surface small(4, 3);
  small.paste(src, 0, 0);  // larger source fills the whole destination
  EXPECT_EQ(small, src.copy_rect({0, 0, 4, 3}));

  const Surface before = small;
  // The source is 10 wide and the destination 4, so −10 and 4 are the nearest offsets on each side
  // that leave no overlap. The extreme values would overflow a 32-bit sum of offset and size.
  for (auto [x, y] : {std::pair{i32_max, 0}, {0, i32_max}, {i32_min, 0}, {-10, 0}, {4, 0}}) {
    small.paste(src, x, y);
    EXPECT_EQ(small, before) << x << "," << y;
  }
}

TEST(Surface, FlipVertical) {
  Surface s = numbered(3, 5);
  const Surface original = s;
  s.flip_vertical();
  // Row y swaps with row 4 − y; with five rows the middle one stays where it is.
  for (std::uint32_t y = 0; y < 5; ++y) EXPECT_EQ(s.at(1, y), original.at(1, 4 - y));
  s.flip_vertical();
  EXPECT_EQ(s, original);

  // With one row or none there is nothing to swap, and the row arithmetic must cope with a height
  // of zero.
  for (Surface flat : {numbered(4, 1), numbered(4, 0)}) {
    const Surface copy = flat;
    flat.flip_vertical();
    EXPECT_EQ(flat, copy);
  }
}

TEST(Surface, QuarterTurns) {
  // Odd sizes and more than one 8-row job, so the chunking shows.
  const Surface s = numbered(21, 13);
  // The flag selects the counter-clockwise direction.
  const Surface cw = s.rotated_quarter(false);
  const Surface ccw = s.rotated_quarter(true);
  ASSERT_EQ(cw.width(), 13u);
  ASSERT_EQ(cw.height(), 21u);
  for (std::uint32_t y = 0; y < cw.height(); ++y)
    for (std::uint32_t x = 0; x < cw.width(); ++x) {
      // Clockwise, the top left pixel comes from the bottom left of the source, s(0, 12).
      // Counter-clockwise, it comes from the top right, s(20, 0).
      ASSERT_EQ(cw.at(x, y), s.at(y, 12 - x));
      ASSERT_EQ(ccw.at(x, y), s.at(20 - y, x));
    }
  EXPECT_EQ(cw.rotated_quarter(true), s);
  EXPECT_EQ(ccw.rotated_quarter(false), s);
  // Three clockwise turns equal one counter-clockwise turn.
  EXPECT_EQ(cw.rotated_quarter(false).rotated_quarter(false), ccw);

  // The dimensions swap even when there are no pixels to move.
  const Surface empty = Surface(5, 0).rotated_quarter(false);
  EXPECT_EQ(empty.width(), 0u);
  EXPECT_EQ(empty.height(), 5u);
}

// Every way to write a surface gives the writer pixels of its own; the
// other side of the copy keeps what it had, whichever side writes.
TEST(Surface, CopySharesPixelsUntilEitherSideWrites) {
  // Each writer must change at least one pixel of the 4 by 3 surface, or the final inequality
  // would fail. A new mutating method belongs in this list.
  const std::vector<std::pair<const char*, std::function<void(Surface&)>>> writes = {
      {"row_mut",
       [](Surface& s) {
         s.row_mut(1)[2] = ColorBgra{9, 9, 9, 9};
       }},
      {"pixels_mut",
       [](Surface& s) {
         s.pixels_mut()[0] = ColorBgra{9, 9, 9, 9};
       }},
      {"paste",
       [](Surface& s) {
         s.paste(Surface::filled(2, 2, ColorBgra{9, 9, 9, 9}), 1, 1);
       }},
      {"flip_vertical", [](Surface& s) { s.flip_vertical(); }},
  };
  for (const auto& [name, write] : writes) {
    for (bool write_the_copy : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (write_the_copy ? " on the copy" : " on the original"));
      Surface original = numbered(4, 3);
      Surface copy = original;
      EXPECT_TRUE(copy.shares_pixels_with(original));
      Surface& written = write_the_copy ? copy : original;
      const Surface& kept = write_the_copy ? original : copy;
      // Taken before the write, so the later comparison shows that the untouched side still owns
      // its old buffer. It is the writer that moves to a new one.
      const ColorBgra* kept_memory = kept.pixels().data();
      write(written);
      EXPECT_FALSE(written.shares_pixels_with(kept));
      EXPECT_EQ(kept, numbered(4, 3));
      EXPECT_EQ(kept.pixels().data(), kept_memory);
      EXPECT_NE(written, kept);
    }
  }
}

TEST(Surface, WritingAfterTheCopyIsGoneKeepsThePixels) {
  Surface original = numbered(4, 3);
  { const Surface copy = original; }
  // Read once the copy is gone. The buffer then has a single owner again, so writing needs no
  // duplicate and the address must not change.
  const ColorBgra* memory = original.pixels().data();
  original.row_mut(0)[0] = ColorBgra{1, 1, 1, 1};
  EXPECT_EQ(original.pixels().data(), memory);

  // Moving hands the pixels over without sharing them.
  Surface moved = std::move(original);
  EXPECT_EQ(moved.pixels().data(), memory);
  moved.row_mut(2)[3] = ColorBgra{2, 2, 2, 2};
  EXPECT_EQ(moved.pixels().data(), memory);
}

// All rows of one pool loop write a surface whose pixels a copy still shares:
// the first write copies once for every row, and the copy never sees them.
TEST(Surface, PoolRowsWritingASharedSurfaceShareOneNewBuffer) {
  // The copying happens at the first write to a shared buffer, so each round needs a fresh shared
  // pair to give the rows another chance to meet there.
  for (int round = 0; round < 20; ++round) {
    Surface target = numbered(64, 200);
    const Surface copy = target;
    parallel_rows(target.height(), 1, [&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t y = begin; y < end; ++y) {
        const ColorBgra above = y > 0 ? target.row(y - 1)[0] : ColorBgra{};
        (void)above;
        for (ColorBgra& p : target.row_mut(y)) p.a = 1;
      }
    });
    EXPECT_EQ(copy, numbered(64, 200));
    // A row written into a buffer that was then discarded would still show its alpha of 255 here.
    for (ColorBgra p : target.pixels()) ASSERT_EQ(p.a, 1);
  }
}

// A worker reads its copy while this thread keeps editing the original.
TEST(Surface, WorkerReadsItsCopyWhileTheOriginalIsEdited) {
  Surface original = numbered(256, 64);
  // This copies the surface object, while its pixels remain shared with the original. The worker
  // captures the pointer by value and so keeps the copy alive.
  auto copy = std::make_shared<const Surface>(original);
  std::atomic<bool> same{true};
  std::thread reader([copy, &same] {
    const Surface expected = numbered(256, 64);
    for (int i = 0; i < 50; ++i)
      if (!std::ranges::equal(copy->pixels(), expected.pixels())) same = false;
  });
  // The first write separates the original from the copy while the reader may be in the middle of
  // a comparison; the later ones go to the original's own buffer.
  for (int i = 0; i < 50; ++i)
    for (std::uint32_t y = 0; y < original.height(); ++y) original.row_mut(y)[0] = ColorBgra{1, 2, 3, 4};
  // Must come before the flag is read, and before the flag, which the thread holds by reference,
  // goes out of scope.
  reader.join();
  EXPECT_TRUE(same);
  EXPECT_EQ(original.at(0, 5), (ColorBgra{1, 2, 3, 4}));
}

// Every length up to two vector widths and a tail, every alpha that borders
// on 0, in place and into another buffer.
TEST(Surface, HiddenColorIsFoundAndClearedOnlyUnderAlphaZero) {
  // Alpha runs through 0, 1, 255, 0, 128 and the blue value is never zero. Pixel 0 therefore
  // always hides a colour, which is why the search below must succeed for any n from 1 up.
  const auto pixel = [](std::size_t i) {
    const std::uint8_t alphas[] = {0, 1, 255, 0, 128};
    return ColorBgra{static_cast<std::uint8_t>(i + 1), 200, 255, alphas[i % 5]};
  };
  for (std::size_t n = 0; n <= 11; ++n) {
    // The output starts as nines so that a pixel the function skipped would stand out.
    std::vector<ColorBgra> in(n), out(n, ColorBgra{9, 9, 9, 9});
    for (std::size_t i = 0; i < n; ++i) in[i] = pixel(i);
    copy_clearing_hidden_color(in, out);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i], in[i].a == 0 ? ColorBgra{} : in[i]) << n << " " << i;
      EXPECT_EQ(in[i], pixel(i));
    }
    EXPECT_EQ(has_hidden_color(in), n >= 1) << n;
    clear_hidden_color(in);
    EXPECT_EQ(in, out) << n;
    EXPECT_FALSE(has_hidden_color(in)) << n;
    if (n > 0) {
      // The rest has just been cleared, so finding anything depends on the last pixel alone, with
      // a single channel set to 1.
      in.back() = ColorBgra{0, 0, 1, 0};
      EXPECT_TRUE(has_hidden_color(in)) << "the tail, " << n;
    }
  }
  Surface s = numbered(13, 70);
  s.row_mut(69)[12].a = 0;
  s.row_mut(0)[0].a = 0;
  // Shares its pixels with s, so clearing s must first give it a buffer of its own. The last check
  // confirms that the hidden colour survives here.
  const Surface before = s;
  clear_hidden_color(s);
  EXPECT_EQ(s.at(12, 69), ColorBgra{});
  EXPECT_EQ(s.at(0, 0), ColorBgra{});
  EXPECT_EQ(s.at(11, 69), before.at(11, 69));
  EXPECT_EQ(before.at(12, 69), ColorBgra::from_bgra(12, 69, 7, 0));
}

// A rectangle without area adds nothing, wherever it lies. Otherwise the outermost edges win: x
// from 0 to 6 and y from −1 to 2 give a 6 by 3 result. In the far-apart case the true width would
// be 4294967305, ten more than 32 bits hold.
TEST(RectI, United) {
  EXPECT_EQ(RectI::united({100, 100, 0, 5}, {1, 2, 3, 4}), (RectI{1, 2, 3, 4}));
  EXPECT_EQ(RectI::united({1, 2, 3, 4}, {-7, 9, 5, 0}), (RectI{1, 2, 3, 4}));
  EXPECT_EQ(RectI::united({0, 0, 2, 2}, {5, -1, 1, 1}), (RectI{0, -1, 6, 3}));
  // Edges far apart: the extent saturates instead of wrapping.
  EXPECT_EQ(RectI::united({i32_min, 0, 1, 1}, {i32_max, 0, 10, 1}), (RectI{i32_min, 0, u32_max, 1}));
}

}  // namespace
}  // namespace kyr_core
