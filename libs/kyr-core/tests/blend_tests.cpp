/*
 * Checks the blending functions against a slow, plainly written reference formula and against
 * hand-worked operator values. The row tests build large inputs that run through byte pairs, alpha
 * pairs or random pixels, blend a copy in place and compare each pixel with reference(), which
 * itself relies on mul255 and blend_channel. Those two are therefore pinned down separately, by
 * the exhaustive rounding check and the worked values. The remaining tests cover single vector
 * kernels, cover painting, transparent edges, unequal lengths, mode names and hatch patterns.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "blend_kernels.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_core/debug_print.hpp"

namespace kyr_core {
namespace {

// The expected value is a·b/255 rounded to nearest in integers: 128 · 128 = 16384 gives (32768 +
// 255) / 510 = 64. As 255 is odd, no product falls exactly halfway.
TEST(Blend, Mul255) {
  EXPECT_EQ(mul255(255, 255), 255u);
  EXPECT_EQ(mul255(128, 128), 64u);
  EXPECT_EQ(mul255(0, 255), 0u);
  EXPECT_EQ(mul255(255, 1), 1u);
  // Exactly rounded a·b/255 for every pair of bytes.
  for (std::uint32_t a = 0; a < 256; ++a)
    for (std::uint32_t b = 0; b < 256; ++b) ASSERT_EQ(mul255(a, b), (a * b * 2 + 255) / 510) << a << "*" << b;
}

struct OperatorCase {
  BlendMode mode;
  std::uint8_t backdrop, source, expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OperatorCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const OperatorCase& c, std::ostream* os) {
  *os << blend_mode_name(c.mode) << "(" << int{c.backdrop} << ", " << int{c.source} << ")";
}

class BlendOperator : public testing::TestWithParam<OperatorCase> {};

// With both alphas at 255 the weights in reference() come to wb = 0, ws = 0 and both = 255, so the
// operator's value passes through unchanged. That ties blend_pixel to blend_channel.
TEST_P(BlendOperator, MatchesWorkedValue) {
  const auto c = GetParam();
  EXPECT_EQ(blend_channel(c.mode, c.backdrop, c.source), c.expected)
      << blend_mode_name(c.mode) << " B=" << int{c.backdrop} << " S=" << int{c.source};
  // Over an opaque backdrop with an opaque source the composite is the operator itself.
  const ColorBgra out = blend_pixel(c.mode, {c.backdrop, c.backdrop, c.backdrop, 255},
                                    {c.source, c.source, c.source, 255}, 255);
  EXPECT_EQ(out, (ColorBgra{c.expected, c.expected, c.expected, 255})) << blend_mode_name(c.mode);
}

using enum BlendMode;
// The cases aim at zero divisors, saturation and truncation. ColorBurn(100, 200) is 255 − ⌊155 ·
// 255 / 200⌋ = 255 − 197 = 58, and ColorDodge(100, 100) is ⌊100 · 255 / 155⌋ = 164; rounding to
// nearest would give 57 and 165.
INSTANTIATE_TEST_SUITE_P(
    Modes, BlendOperator,
    testing::Values(OperatorCase{Normal, 10, 200, 200},
                    OperatorCase{Multiply, 128, 128, 64}, OperatorCase{Multiply, 255, 255, 255},
                    OperatorCase{Additive, 200, 100, 255}, OperatorCase{Additive, 20, 30, 50},
                    OperatorCase{ColorBurn, 255, 0, 0}, OperatorCase{ColorBurn, 255, 1, 255},
                    OperatorCase{ColorBurn, 0, 255, 0}, OperatorCase{ColorBurn, 100, 200, 58},
                    OperatorCase{ColorBurn, 200, 10, 0},  // q = 1402 > 255
                    OperatorCase{ColorDodge, 0, 255, 255}, OperatorCase{ColorDodge, 100, 100, 164},
                    OperatorCase{ColorDodge, 200, 200, 255},
                    OperatorCase{Reflect, 0, 255, 255}, OperatorCase{Reflect, 100, 100, 64},
                    OperatorCase{Reflect, 200, 100, 255},
                    OperatorCase{Glow, 255, 0, 255}, OperatorCase{Glow, 100, 100, 64},
                    OperatorCase{Overlay, 127, 200, 199},  // multiply branch: mul255(254, 200)
                    OperatorCase{Overlay, 128, 200, 200},  // screen branch: 255 − mul255(254, 55)
                    OperatorCase{Overlay, 0, 255, 0}, OperatorCase{Overlay, 255, 0, 255},
                    OperatorCase{Difference, 30, 200, 170}, OperatorCase{Difference, 200, 30, 170},
                    OperatorCase{Negation, 200, 100, 210}, OperatorCase{Negation, 100, 100, 200},
                    OperatorCase{Negation, 255, 255, 0},
                    OperatorCase{Lighten, 30, 200, 200}, OperatorCase{Darken, 30, 200, 30},
                    OperatorCase{Screen, 128, 128, 192}, OperatorCase{Screen, 0, 77, 77},
                    OperatorCase{Xor, 0xF0, 0x3C, 0xCC}));

// The compositing formula written out with plain division, to check the
// optimised rows against.
ColorBgra reference(BlendMode mode, ColorBgra d, ColorBgra s, std::uint32_t opacity) {
  // Opacity only scales the source alpha; from here on it plays no part.
  const std::uint32_t sa = opacity == 255 ? s.a : mul255(s.a, opacity);
  const std::uint32_t ba = d.a;
  // Three weights share the result: backdrop alone (wb), source alone (ws) and the overlap (both),
  // where the operator applies. With both alphas at 128, wb = mul255(127, 128) = 64, both = 64 and
  // ws = 64, so ra = 192 and each counts for a third.
  const std::uint32_t wb = mul255(255 - sa, ba);
  const std::uint32_t ra = wb + sa;
  // Nothing is covered, so the result is the zero pixel; this also keeps the division below from
  // dividing by zero.
  if (ra == 0) return {};
  const std::uint32_t both = mul255(sa, ba);
  const std::uint32_t ws = sa - both;
  auto ch = [&](std::uint8_t b, std::uint8_t src) {
    // The weights add up to ra, so this is a weighted average that cannot exceed 255. The division
    // truncates, and the optimised rows have to truncate likewise to match exactly.
    return static_cast<std::uint8_t>((wb * b + ws * src + both * blend_channel(mode, b, src)) / ra);
  };
  return {ch(d.b, s.b), ch(d.g, s.g), ch(d.r, s.r), static_cast<std::uint8_t>(ra)};
}

TEST(Blend, RowsMatchTheFormulaForEveryModeAndOpacity) {
  // A fixed seed makes a failure repeat with the same pixels.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> byte(0, 255);
  // 4099 is 4096 + 3, so blocks of 4, 8, 16, 32 or 64 pixels all leave a tail of three to be
  // handled separately.
  std::vector<ColorBgra> src(4099), dst(src.size());
  auto random_pixel = [&](int i) {
    // Mix in the alphas with special paths: 0, 255 and values next to them.
    const int alphas[] = {0, 1, 254, 255};
    const std::uint8_t a = static_cast<std::uint8_t>(i % 3 == 0 ? alphas[byte(rng) & 3] : byte(rng));
    return ColorBgra{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                     static_cast<std::uint8_t>(byte(rng)), a};
  };
  std::vector<ColorBgra> opaque_dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    // The differing index offsets shift the every-third special alphas, so a special alpha in the
    // source meets a freely random one in the backdrop, and the other way round.
    src[i] = random_pixel(static_cast<int>(i));
    dst[i] = random_pixel(static_cast<int>(i) + 1);
    // Runs of an opaque backdrop, as under the upper layers of a stack, broken now and then.
    opaque_dst[i] = random_pixel(static_cast<int>(i) + 2);
    // Pixels 0, 61, 122 and so on keep their random alpha, so an opaque run ends at changing
    // positions within a block.
    if (i % 61 != 0) opaque_dst[i].a = 255;
  }
  for (const bool opaque : {false, true}) {
    if (opaque) dst = opaque_dst;
    for (BlendMode mode : all_blend_modes) {
      for (std::uint8_t opacity : {0, 1, 77, 128, 254, 255}) {
        // blend_row overwrites its destination, so each run starts from a fresh copy and dst
        // remains the input for the reference.
        std::vector<ColorBgra> out = dst;
        blend_row(mode, out, src, opacity);
        for (std::size_t i = 0; i < out.size(); ++i) {
          const ColorBgra want = reference(mode, dst[i], src[i], opacity);
          ASSERT_EQ(out[i], want) << blend_mode_name(mode) << " opacity " << int{opacity} << " at " << i;
          ASSERT_EQ(blend_pixel(mode, dst[i], src[i], opacity), want);
          // A one-pixel row takes the portable path on every processor.
          ColorBgra single = dst[i];
          blend_row(mode, std::span(&single, 1), std::span(&src[i], 1), opacity);
          ASSERT_EQ(single, want);
        }
      }
    }
  }
}

TEST(Blend, RowsMatchTheOperatorForEveryPairOfBytes) {
  std::vector<ColorBgra> src, dst;
  for (int s = 0; s < 256; ++s)
    for (int b = 0; b < 256; ++b) {
      // Blue and green hold the same pair with the roles swapped, and red pairs the source byte
      // with the complemented backdrop. Channels that were mixed up would therefore show, even in
      // operators where the order of operands does not matter.
      src.push_back({static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(s), 255});
      dst.push_back({static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(255 - b), 255});
    }
  for (BlendMode mode : all_blend_modes) {
    std::vector<ColorBgra> out = dst;
    blend_row(mode, out, src, 255);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const ColorBgra want{blend_channel(mode, dst[i].b, src[i].b), blend_channel(mode, dst[i].g, src[i].g),
                           blend_channel(mode, dst[i].r, src[i].r), 255};
      ASSERT_EQ(out[i], want) << blend_mode_name(mode) << " src " << src[i] << " dst " << dst[i];
    }
  }
}

TEST(Blend, RowsOverAnOpaqueBackdropMatchTheFormulaForEveryPairOfBytes) {
  // The backdrop under a stack's upper layers: every colour pair under source
  // alphas and opacities that weigh both, as well as the edges.
  std::vector<ColorBgra> src, dst;
  // Six alphas times 65,536 colour pairs. XOR with a constant only reorders the bytes, so red
  // still meets every pair.
  for (const std::uint8_t sa : {0, 1, 77, 128, 254, 255})
    for (int s = 0; s < 256; ++s)
      for (int b = 0; b < 256; ++b) {
        src.push_back({static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(s ^ 0x5A),
                       sa});
        dst.push_back({static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(255 - b),
                       255});
      }
  for (BlendMode mode : all_blend_modes) {
    // Opacity 200 turns alpha 128 into mul255(128, 200) = 100. Opacity 1 sits on the rounding
    // edge: alpha 77 becomes 0, while 128 becomes 1.
    for (std::uint8_t opacity : {std::uint8_t{255}, std::uint8_t{200}, std::uint8_t{1}}) {
      std::vector<ColorBgra> out = dst;
      blend_row(mode, out, src, opacity);
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], reference(mode, dst[i], src[i], opacity))
            << blend_mode_name(mode) << " src " << src[i] << " dst " << dst[i] << " opacity " << int{opacity};
    }
  }
}

TEST(Blend, RowsMatchTheFormulaForEveryPairOfAlphas) {
  // Every source and backdrop alpha, with colour bytes at the edges of their range.
  constexpr std::uint8_t colours[] = {0, 1, 127, 128, 254, 255};
  std::vector<ColorBgra> src, dst;
  // 65,536 alpha pairs times 36 colour pairs. The pair 0, 0 is included, where the result has to
  // be the zero pixel whatever the colour bytes were.
  for (int sa = 0; sa < 256; ++sa)
    for (int ba = 0; ba < 256; ++ba)
      for (std::uint8_t s : colours)
        for (std::uint8_t b : colours) {
          src.push_back({s, b, static_cast<std::uint8_t>(s ^ b), static_cast<std::uint8_t>(sa)});
          dst.push_back({b, s, static_cast<std::uint8_t>(255 - b), static_cast<std::uint8_t>(ba)});
        }
  for (BlendMode mode : all_blend_modes) {
    for (std::uint8_t opacity : {std::uint8_t{255}, std::uint8_t{99}}) {
      std::vector<ColorBgra> out = dst;
      blend_row(mode, out, src, opacity);
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], reference(mode, dst[i], src[i], opacity))
            << blend_mode_name(mode) << " src " << src[i] << " dst " << dst[i] << " opacity " << int{opacity};
    }
  }
}

#if defined(__x86_64__)
// blend_row takes the widest Normal kernel the processor offers; each narrower
// one is what another processor takes, so each is held to the formula here
// over every pair of alphas, whichever this processor would pick.
TEST(Blend, EveryNormalKernelTheProcessorRunsMatchesTheFormula) {
  const CpuFeatures cpu = cpu_features();
  std::vector<std::pair<const char*, detail::BlockFn>> kernels;
#if defined(__SSE2__)
  kernels.emplace_back("SSE2", &detail::sse2_normal_blocks);
#endif
  // A kernel is added only when the processor reports its instructions, since calling it elsewhere
  // would raise an illegal instruction. Entry 0 of the AVX2 table is held to the Normal formula
  // below.
  if (cpu.avx2 && cpu.fma) kernels.emplace_back("AVX2", detail::avx2_blend_blocks[0]);
  if (cpu.avx512bw) kernels.emplace_back("AVX-512", &detail::avx512_normal_blocks);
  if (cpu.avx512vbmi) kernels.emplace_back("AVX-512 VBMI", &detail::avx512vbmi_normal_blocks);
  if (kernels.empty()) GTEST_SKIP() << "no vector kernels in use";
  std::vector<ColorBgra> src, dst;
  for (int sa = 0; sa < 256; ++sa)
    for (int ba = 0; ba < 256; ++ba) {
      // The running index drives the colour bytes; the casts keep its low eight bits, so the
      // colours vary from pixel to pixel alongside the alphas.
      const auto i = static_cast<std::uint32_t>(src.size());
      src.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i >> 3),
                     static_cast<std::uint8_t>(sa)});
      dst.push_back({static_cast<std::uint8_t>(i * 13 + 5), static_cast<std::uint8_t>(i >> 5),
                     static_cast<std::uint8_t>(i ^ 0xA5), static_cast<std::uint8_t>(ba)});
    }
  for (const auto& [name, kernel] : kernels) {
    for (std::uint8_t opacity : {std::uint8_t{255}, std::uint8_t{99}}) {
      std::vector<ColorBgra> out = dst;
      // A kernel returns how many pixels it handled. 65,536 divides evenly into any power-of-two
      // block up to that size, so no tail may be left over.
      ASSERT_EQ(kernel(out.data(), src.data(), out.size(), opacity), out.size()) << name;
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], reference(Normal, dst[i], src[i], opacity))
            << name << " src " << src[i] << " dst " << dst[i] << " opacity " << int{opacity};
    }
  }
}
#endif

TEST(Blend, PaintCoverRowIsNormalAtEachPixelsCover) {
  // Every colour alpha, cover and backdrop alpha, with the colour bytes
  // running through their whole range.
  std::vector<ColorBgra> before;
  std::vector<std::uint8_t> cover;
  for (int ba = 0; ba < 256; ++ba)
    for (int v = 0; v < 256; ++v) {
      const auto i = static_cast<std::uint32_t>(before.size());
      before.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7 + 3),
                        static_cast<std::uint8_t>(255 - i * 13), static_cast<std::uint8_t>(ba)});
      cover.push_back(static_cast<std::uint8_t>(v));
    }
  std::vector<ColorBgra> out(before.size());
  for (int ca = 0; ca < 256; ++ca) {
    const ColorBgra color{static_cast<std::uint8_t>(ca ^ 0x5A), static_cast<std::uint8_t>(255 - ca),
                          static_cast<std::uint8_t>(ca * 29), static_cast<std::uint8_t>(ca)};
    paint_cover_row(out, before, cover, color);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Cover 0 has to keep the pixel byte for byte. The reference would differ for a backdrop of
      // alpha 0, where it clears the colour bytes, hence the separate case.
      const ColorBgra want = cover[i] == 0 ? before[i] : reference(Normal, before[i], color, cover[i]);
      ASSERT_EQ(out[i], want) << "colour " << color << " over " << before[i] << " cover " << int{cover[i]};
    }
  }
  // Rows of every length up to blocks of each width and a tail, in place,
  // starting with a block of no cover.
  const ColorBgra color{200, 100, 50, 180};
  std::vector<std::uint8_t> v;
  // The first 16 entries are 0, and after them every third; the others are 37 · i modulo 256,
  // which is not 0 for any i below 40. Blocks thus come without cover and with mixed cover.
  for (int i = 0; i < 40; ++i) v.push_back(static_cast<std::uint8_t>(i < 16 || i % 3 == 0 ? 0 : 37 * i));
  // Starts at length 0, so an empty row is covered as well.
  for (std::size_t n = 0; n <= v.size(); ++n) {
    std::vector<ColorBgra> row(before.begin() + 1000, before.begin() + 1000 + static_cast<std::ptrdiff_t>(n));
    // Source and destination are the same row, so the expected values are taken from before, which
    // stays untouched.
    paint_cover_row(row, row, std::span(v.data(), n), color);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(row[i], v[i] == 0 ? before[1000 + i] : reference(Normal, before[1000 + i], color, v[i]))
          << "length " << n << " at " << i;
  }
}

TEST(Blend, TransparencyEdgeCases) {
  for (BlendMode mode : all_blend_modes) {
    // Opacity 0 leaves an opaque backdrop alone and clears a transparent one.
    const ColorBgra opaque{9, 8, 7, 255};
    EXPECT_EQ(blend_pixel(mode, opaque, {1, 2, 3, 255}, 0), opaque) << blend_mode_name(mode);
    // Source alpha becomes 0 and the backdrop has none, so ra is 0 and the leftover colour 9, 8, 7
    // must not survive.
    EXPECT_EQ(blend_pixel(mode, {9, 8, 7, 0}, {1, 2, 3, 255}, 0), transparent) << blend_mode_name(mode);
    // A translucent source over nothing keeps its colour and takes its alpha.
    EXPECT_EQ(blend_pixel(mode, transparent, {10, 20, 30, 100}, 255), (ColorBgra{10, 20, 30, 100}));
    // The alpha is mul255(100, 128) = 50; the colour stays, because it is divided by that same
    // alpha.
    EXPECT_EQ(blend_pixel(mode, transparent, {10, 20, 30, 100}, 128), (ColorBgra{10, 20, 30, 50}));
  }
  std::vector<ColorBgra> row{{1, 2, 3, 0}};
  // Two alphas of 0 clear the stored colour in the row version too.
  blend_row(Normal, row, std::vector<ColorBgra>{{10, 20, 30, 0}}, 255);
  EXPECT_EQ(row[0], transparent);
}

TEST(Blend, RowTouchesOnlyTheShorterLength) {
  const ColorBgra red{0, 0, 255, 255}, blue{255, 0, 0, 255};
  std::vector<ColorBgra> dst(5, blue);
  blend_row(Normal, dst, std::vector<ColorBgra>(3, red), 255);
  EXPECT_EQ(dst, (std::vector<ColorBgra>{red, red, red, blue, blue}));
  // Here the source is the longer one, so the destination's two pixels set the limit.
  std::vector<ColorBgra> short_dst(2, blue);
  blend_row(Multiply, short_dst, std::vector<ColorBgra>(6, red), 200);
  EXPECT_EQ(short_dst.size(), 2u);
}

TEST(Blend, ModeNames) {
  EXPECT_EQ(blend_mode_name(Normal), "Normal");
  EXPECT_EQ(blend_mode_name(ColorBurn), "Color Burn");
  EXPECT_EQ(blend_mode_name(ColorDodge), "Color Dodge");
  EXPECT_EQ(blend_mode_name(Xor), "Xor");
  // Pins the numeric value of the enumerator, so reordering or inserting modes before it fails
  // here.
  EXPECT_EQ(static_cast<int>(Xor), 13);
}

TEST(Hatch, NamesAndPatterns) {
  EXPECT_EQ(hatch_style_name(0), "Horizontal");
  EXPECT_EQ(hatch_style_name(52), "Solid Diamond");
  EXPECT_EQ(HatchStyle{35}.name(), "Large Confetti");
  EXPECT_EQ(HatchStyle{47}.pattern(), (HatchPattern{0xF8, 0xF8, 0x98, 0x77, 0x8F, 0x8F, 0x89, 0x77}));

  const HatchStyle diagonal{2};
  EXPECT_EQ(diagonal.name(), "Forward Diagonal");
  // The pattern repeats every 8 pixels both ways, so (8, 0) is the same cell as (0, 0) and (−1,
  // −1) the same as (7, 7). A plain % would give −1 for the latter, so the wrap has to handle
  // negative coordinates.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(diagonal.covers(i, i)) << i;
  EXPECT_TRUE(diagonal.covers(8, 0));
  EXPECT_TRUE(diagonal.covers(-8, -16));  // repeats left of and above the origin
  EXPECT_TRUE(diagonal.covers(-1, -1));
  EXPECT_FALSE(diagonal.covers(1, 0));

  const HatchStyle horizontal{0};
  for (int x = 0; x < 8; ++x) EXPECT_TRUE(horizontal.covers(x, 7));
  EXPECT_FALSE(horizontal.covers(3, 0));
  // 52 is the last valid index. The death test runs the call in a child process, so the abort does
  // not end the test run.
  EXPECT_DEATH((void)hatch_style_name(53), "hatch style out of range");
}

}  // namespace
}  // namespace kyr_core
