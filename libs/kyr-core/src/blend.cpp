/*
 * Composites rows of straight-alpha BGRA pixels under a choice of blend modes, and paints one
 * colour through a row of cover values. The public functions turn the mode into an index, which
 * selects an entry in tables built at compile time from one template per mode. Row functions first
 * offer the pixels to the block kernels the processor supports; each kernel reports how many
 * pixels it finished, and the scalar loops here complete the rest. Scalar and vector paths share
 * one integer formula, so a change to its rounding or edge cases has to be made in both.
 */
#include "kyr_core/blend.hpp"

#include <algorithm>

#include "blend_kernels.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/cpu.hpp"

namespace kyr_core {

namespace {

using u32 = std::uint32_t;

// Blends one channel, backdrop b and source s, both 0 to 255, into the same range. The result
// carries no alpha; composite weighs it by the coverage the two pixels share.
template <BlendMode M>
constexpr u32 blend_op(u32 b, u32 s) {
  using enum BlendMode;
  if constexpr (M == Normal) return s;
  if constexpr (M == Multiply) return mul255(b, s);
  if constexpr (M == Additive) return std::min(b + s, 255u);
  if constexpr (M == ColorBurn) {
    // Tested before the division, so a zero source gives 0 even on a backdrop of 255. Otherwise b
    // = 200, s = 100 gives q = 55 · 255 / 100 = 140 and a result of 115.
    if (s == 0) return 0;
    const u32 q = (255 - b) * 255 / s;
    return q > 255 ? 0 : 255 - q;
  }
  if constexpr (M == ColorDodge) return s == 255 ? 255 : std::min(b * 255 / (255 - s), 255u);
  if constexpr (M == Reflect) return s == 255 ? 255 : std::min(b * b / (255 - s), 255u);
  if constexpr (M == Glow) return b == 255 ? 255 : std::min(s * s / (255 - b), 255u);
  // Each branch keeps the doubled factor within a byte: 2b is at most 254 below 128, and 510 − 2b
  // is at most 254 from 128 up.
  if constexpr (M == Overlay) return b < 128 ? mul255(2 * b, s) : 255 - mul255(510 - 2 * b, 255 - s);
  if constexpr (M == Difference) return b > s ? b - s : s - b;
  if constexpr (M == Negation) {
    const u32 sum = b + s;
    // Sums past 255 fold back: 200 + 100 = 300 becomes 210, and 255 + 255 becomes 0.
    return sum < 256 ? sum : 510 - sum;
  }
  if constexpr (M == Lighten) return std::max(b, s);
  if constexpr (M == Darken) return std::min(b, s);
  if constexpr (M == Screen) return b + s - mul255(b, s);
  if constexpr (M == Xor) return b ^ s;
}

// ⌈2³² / d⌉: n · recip[d] >> 32 is ⌊n / d⌋ exactly for every n < 2¹⁶ and
// d ≤ 255, which covers every compositing quotient (its numerator is at most
// 255 · d).
constexpr std::array<std::uint64_t, 256> reciprocals = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t d = 1; d < 256; ++d) table[d] = ((std::uint64_t{1} << 32) + d - 1) / d;
  return table;
}();

// The 64-bit table entry widens the product, which would overflow 32 bits. A zero denominator
// yields 0, because the table loop starts at 1 and leaves entry 0 zero.
inline u32 divide(u32 numerator, u32 denominator) {
  return static_cast<u32>((numerator * reciprocals[denominator]) >> 32);
}

// The separable straight-alpha compositing formula, weighted by backdrop-only,
// source-only and shared coverage.
template <BlendMode M>
inline ColorBgra composite(ColorBgra dst, ColorBgra src, u32 sa) {
  const u32 ba = dst.a;
  const u32 wb = mul255(255 - sa, ba);
  const u32 ra = wb + sa;
  if (ra == 0) return transparent;
  const u32 both = mul255(sa, ba);
  // The three weights wb, ws and both add up to ra, so the quotient is a weighted mean and stays
  // within a byte. Over an opaque backdrop with sa = 100 they are 155, 0 and 100, and ra is 255;
  // over a transparent one only ws = sa remains, and the source colour passes through unblended.
  const u32 ws = sa - both;
  auto channel = [&](u32 b, u32 s) {
    return static_cast<std::uint8_t>(divide(wb * b + ws * s + both * blend_op<M>(b, s), ra));
  };
  return {channel(dst.b, src.b), channel(dst.g, src.g), channel(dst.r, src.r), static_cast<std::uint8_t>(ra)};
}

template <BlendMode M>
void blend_span(ColorBgra* dst, const ColorBgra* src, std::size_t n, std::uint8_t opacity) {
  if (opacity == 255) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = composite<M>(dst[i], src[i], src[i].a);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = composite<M>(dst[i], src[i], mul255(src[i].a, opacity));
  }
}

// Opaque Normal, the common case of flattening: fully transparent and fully
// opaque sources skip the arithmetic.
void blend_span_normal_opaque(ColorBgra* dst, const ColorBgra* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const ColorBgra s = src[i];
    if (s.a == 255) {
      dst[i] = s;
    } else if (s.a == 0) {
      // A backdrop with coverage stays as it is, but one with zero alpha may still hold colour
      // bytes; clearing them matches what composite returns when ra is 0.
      if (dst[i].a == 0) dst[i] = transparent;
    } else {
      const ColorBgra d = dst[i];
      const u32 sa = s.a;
      // Normal returns the source itself, so ws · s + both · s collapses to sa · s and the shared
      // weight is not needed. Here sa is above 0, hence ra is too.
      const u32 wb = mul255(255 - sa, d.a);
      const u32 ra = wb + sa;
      auto channel = [&](u32 b, u32 sc) { return static_cast<std::uint8_t>(divide(sa * sc + wb * b, ra)); };
      dst[i] = {channel(d.b, s.b), channel(d.g, s.g), channel(d.r, s.r), static_cast<std::uint8_t>(ra)};
    }
  }
}

// The tail of paint_cover_row, and the whole row on processors without AVX2.
void paint_cover_span(ColorBgra* out, const ColorBgra* before, const std::uint8_t* cover, std::size_t n,
                      ColorBgra color) {
  for (std::size_t i = 0; i < n; ++i) {
    const ColorBgra d = before[i];
    const u32 v = cover[i];
    // Zero cover copies the earlier pixel bit for bit, including the colour bytes of a transparent
    // one, which the formula below would clear.
    if (v == 0) {
      out[i] = d;
      continue;
    }
    const u32 sa = mul255(color.a, v);
    const u32 wb = mul255(255 - sa, d.a);
    // ra = 0 (nothing over nothing) has reciprocals[0] = 0: a transparent pixel.
    const u32 ra = wb + sa;
    auto channel = [&](u32 b, u32 s) { return static_cast<std::uint8_t>(divide(sa * s + wb * b, ra)); };
    out[i] = {channel(d.b, color.b), channel(d.g, color.g), channel(d.r, color.r), static_cast<std::uint8_t>(ra)};
  }
}

using SpanFn = void (*)(ColorBgra*, const ColorBgra*, std::size_t, std::uint8_t);
using ChannelFn = u32 (*)(u32, u32);

template <std::size_t... I>
constexpr auto make_span_table(std::index_sequence<I...>) {
  return std::array<SpanFn, sizeof...(I)>{&blend_span<static_cast<BlendMode>(I)>...};
}
template <std::size_t... I>
constexpr auto make_channel_table(std::index_sequence<I...>) {
  return std::array<ChannelFn, sizeof...(I)>{&blend_op<static_cast<BlendMode>(I)>...};
}

constexpr auto span_table = make_span_table(std::make_index_sequence<blend_mode_count>{});
constexpr auto channel_table = make_channel_table(std::make_index_sequence<blend_mode_count>{});

// Listed in enumerator order, as mode_index addresses it. A missing name would still compile and
// leave an empty string at the end.
constexpr std::array<std::string_view, blend_mode_count> blend_names{
    "Normal",  "Multiply",   "Additive", "Color Burn", "Color Dodge", "Reflect", "Glow",
    "Overlay", "Difference", "Negation", "Lighten",    "Darken",      "Screen",  "Xor"};

std::size_t mode_index(BlendMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  KYR_CHECK(index < blend_mode_count, "blend mode out of range");
  return index;
}

}  // namespace

std::string_view blend_mode_name(BlendMode mode) { return blend_names[mode_index(mode)]; }

std::uint8_t blend_channel(BlendMode mode, std::uint8_t backdrop, std::uint8_t source) {
  return static_cast<std::uint8_t>(channel_table[mode_index(mode)](backdrop, source));
}

// Because dst is a by-value parameter, the span function composites into the local copy and the
// caller's pixel is untouched.
ColorBgra blend_pixel(BlendMode mode, ColorBgra dst, ColorBgra src, std::uint8_t opacity) {
  span_table[mode_index(mode)](&dst, &src, 1, opacity);
  return dst;
}

// Blends in place over the shorter of the two lengths. The stages run from widest to narrowest,
// each advancing d and s and reducing n by what it finished: 21 Multiply pixels on AVX2 go as 16
// in blocks of eight, then 5 through the span table.
void blend_row(BlendMode mode, std::span<ColorBgra> dst, std::span<const ColorBgra> src, std::uint8_t opacity) {
  const std::size_t index = mode_index(mode);
  std::size_t n = std::min(dst.size(), src.size());
  ColorBgra* d = dst.data();
  const ColorBgra* s = src.data();
#if defined(__x86_64__)
  const CpuFeatures cpu = cpu_features();
  if (mode == BlendMode::Normal && cpu.avx512bw) {
    const std::size_t done = cpu.avx512vbmi ? detail::avx512vbmi_normal_blocks(d, s, n, opacity)
                                            : detail::avx512_normal_blocks(d, s, n, opacity);
    d += done;
    s += done;
    n -= done;
  }
  if (cpu.avx2 && cpu.fma) {
    const std::size_t done = detail::avx2_blend_blocks[index](d, s, n, opacity);
    d += done;
    s += done;
    n -= done;
  }
#endif
#if defined(__SSE2__)
  if (mode == BlendMode::Normal) {
    const std::size_t done = detail::sse2_normal_blocks(d, s, n, opacity);
    d += done;
    s += done;
    n -= done;
  }
#endif
  // The shortcut takes no opacity argument and knows only Normal, so both conditions must hold.
  if (mode == BlendMode::Normal && opacity == 255) {
    blend_span_normal_opaque(d, s, n);
  } else {
    span_table[index](d, s, n, opacity);
  }
}

void paint_cover_row(std::span<ColorBgra> out, std::span<const ColorBgra> before, std::span<const std::uint8_t> cover,
                     ColorBgra color) {
  // The kernels and the tail walk all three spans by out.size() alone, so the lengths must agree
  // before any pointer is used.
  KYR_CHECK(before.size() == out.size() && cover.size() == out.size(), "paint row lengths differ");
  std::size_t done = 0;
#if defined(__x86_64__)
  const CpuFeatures cpu = cpu_features();
  if (cpu.avx512bw)
    done = detail::avx512_paint_cover_blocks(out.data(), before.data(), cover.data(), out.size(), color);
  // Adds to the count rather than replacing it, since the wider kernel may already have finished
  // the front of the row; every pointer is offset by the same count.
  if (cpu.avx2 && cpu.fma)
    done += detail::avx2_paint_cover_blocks(out.data() + done, before.data() + done, cover.data() + done,
                                            out.size() - done, color);
#endif
  paint_cover_span(out.data() + done, before.data() + done, cover.data() + done, out.size() - done, color);
}

}  // namespace kyr_core
