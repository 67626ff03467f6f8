// The sampled blurs' rows on AVX2, eight output columns per vector. Same bytes
// as the plain rows, from the same arithmetic in the same order:
//
// - Zoom and Radial work in 32-bit lanes; the products and sums wrap exactly
//   as the plain rows' wrapping helpers do, and a pixel's colour sums stay
//   below 2751 · 255 · 255 < 2³¹.
// - Motion's bilinear taps are single-precision products and sums in the
//   plain sampler's order. No fused multiply-add is enabled, so every
//   operation rounds as the scalar one does. A tap outside the source is
//   read from a clamped position with weight 0, which adds exactly 0.
//
// The target pragma covers only the code below it, so no inline function from
// a header is compiled for AVX2 and picked by the linker for portable code.
#include "blur_sampled.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kyr_effects::detail {}  // namespace kyr_effects::detail

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace kyr_effects::detail {

namespace {

// Sums of eight pixels' samples: alpha, colour · alpha, count.
struct Sums8 {
  __m256i a, b, g, r, n;

  Sums8()
      : a(_mm256_setzero_si256()),
        b(_mm256_setzero_si256()),
        g(_mm256_setzero_si256()),
        r(_mm256_setzero_si256()),
        n(_mm256_setzero_si256()) {}

  // Adds the packed pixels of the lanes whose mask is all ones (other lanes
  // must hold 0 in `pixels`).
  void add(__m256i pixels, __m256i mask) {
    // Each 32-bit lane holds a byte value in its low half and zero in its high half, so the 16-bit
    // multiply-add gives the exact product: 200 · 128 + 0 · 0 = 25600.
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i alpha = _mm256_srli_epi32(pixels, 24);
    a = _mm256_add_epi32(a, alpha);
    b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_and_si256(pixels, low), alpha));
    g = _mm256_add_epi32(g, _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(pixels, 8), low), alpha));
    r = _mm256_add_epi32(r, _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(pixels, 16), low), alpha));
    // The mask is −1 in a lane that takes part, so subtracting it adds 1. A transparent sample
    // inside the source is counted too, and so lowers the average alpha.
    n = _mm256_sub_epi32(n, mask);
  }
};

std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Zoom and Radial: transparent below an alpha sum of 1, else colour / A and A / n.
void store_average(const Sums8& s, ColorBgra* out) {
  // AVX2 has no integer division, so the lanes are divided one by one. An alpha sum of at least 1
  // implies a counted sample, so n is not 0 there. One opaque sample of blue 200 and one
  // transparent sample give a = 255, b = 51000, n = 2, hence blue 200 and alpha 127.
  alignas(32) std::int32_t a[8], b[8], g[8], r[8], n[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), s.a);
  _mm256_store_si256(reinterpret_cast<__m256i*>(b), s.b);
  _mm256_store_si256(reinterpret_cast<__m256i*>(g), s.g);
  _mm256_store_si256(reinterpret_cast<__m256i*>(r), s.r);
  _mm256_store_si256(reinterpret_cast<__m256i*>(n), s.n);
  for (int i = 0; i < 8; ++i) {
    out[i] = a[i] < 1 ? ColorBgra{}
                      : ColorBgra{clamp_byte(b[i] / a[i]), clamp_byte(g[i] / a[i]), clamp_byte(r[i] / a[i]),
                                  clamp_byte(a[i] / n[i])};
  }
}

// Pixels are read as 32-bit words with blue in the lowest byte and alpha in the highest. The
// callers find row y at word y · width, which needs rows stored without gaps.
const std::int32_t* words(const Surface& src) { return reinterpret_cast<const std::int32_t*>(src.pixels().data()); }

// Gathers stay within 32-bit indices.
bool indexable(const Surface& src) { return std::uint64_t{src.width()} * src.height() < (std::uint64_t{1} << 31); }

}  // namespace

// ---------------------------------------------------------------------------
// Zoom Blur

void zoom_row_avx2(const Surface& src, const ZoomPlan& plan, std::uint32_t sy, std::span<ColorBgra> out) {
  if (!indexable(src)) return zoom_row_plain(src, plan, sy, out);
  const std::array<std::int32_t, zoom_steps> rows = zoom_rows(src, plan, sy);
  // Rows of the column table are located with this width, so `out` must have exactly as many
  // columns as the plan was built for.
  const std::size_t width = out.size();
  const std::int32_t* centre = words(src) + std::size_t{sy} * src.width() + plan.x;
  // Only the steps that land on a row of the source take part.
  std::array<const std::int32_t*, zoom_steps> row_of{};
  // The original step number is kept because the column table is indexed by it. With rows 5, −1, 7
  // the slots 0 and 1 hold steps 0 and 2, and slot 1 still reads its columns at 2 · width.
  std::array<std::size_t, zoom_steps> step_of{};
  std::size_t steps = 0;
  for (std::size_t k = 0; k < zoom_steps; ++k) {
    if (rows[k] < 0) continue;
    row_of[steps] = words(src) + static_cast<std::size_t>(rows[k]) * src.width();
    step_of[steps++] = k;
  }
  const __m256i minus_one = _mm256_set1_epi32(-1);
  std::size_t c = 0;
  for (; c + 8 <= width; c += 8) {
    Sums8 s;
    // The pixel itself is the first sample and counts in every lane, so n is at least 1.
    s.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + c)), minus_one);
    for (std::size_t i = 0; i < steps; ++i) {
      const __m256i u =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.columns.data() + step_of[i] * width + c));
      // Columns outside the source are stored as −1, so every other entry compares greater.
      const __m256i inside = _mm256_cmpgt_epi32(u, minus_one);
      // A masked gather does not read memory for lanes that are switched off and leaves them 0,
      // which is what Sums8::add requires of them.
      const __m256i p = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), row_of[i], u, inside, 4);
      s.add(p, inside);
    }
    store_average(s, out.data() + c);
  }
  // The plain row gets the whole span and a start column, not a subspan, because the column table
  // is addressed by the full row. For a width of 20, vectors cover columns 0 to 15 and this call
  // 16 to 19.
  if (c < width) zoom_row_plain(src, plan, sy, out, c);
}

// ---------------------------------------------------------------------------
// Radial Blur

namespace {

// Eight positions relative to the blur centre, in 16.16 fixed point.
struct Points8 {
  __m256i x, y;
};

// The plain row's turn, lane by lane: mullo keeps the low 32 bits, which is
// the wrapping product, and srai is the arithmetic shift.
inline Points8 turn8(Points8 p, __m256i s, __m256i s2) {
  // Operands are shifted down before the multiplication and the product again after it; the split
  // shifts decide which bits are lost, so they cannot be merged. With s = 256 and s2 = 0, the
  // point (0, 65536) gets x = 0 − ((256 · 256) >> 8) = −256.
  const __m256i x =
      _mm256_sub_epi32(_mm256_sub_epi32(p.x, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(p.y, 8), s), 8)),
                       _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(p.x, 14), s2), 8));
  // Uses the old p.x, not the x computed just above; both coordinates turn from the same starting
  // point.
  const __m256i y =
      _mm256_sub_epi32(_mm256_add_epi32(p.y, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(p.x, 8), s), 8)),
                       _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(p.y, 14), s2), 8));
  return {x, y};
}

}  // namespace

// Each lane starts at its own pixel's offset from the centre and walks two points away from it,
// one per direction. The state of a step is the result of the previous one, so rounding builds up
// along the walk and the steps must run in order.
void radial_row_avx2(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                     std::span<ColorBgra> out) {
  if (!indexable(src)) return radial_row_plain(src, plan, x, sy, out);
  const std::size_t width = out.size();
  // The lane comparisons are signed, so a size above 2³¹ − 1 would look negative and reject every
  // sample.
  const auto limit = [](std::uint32_t size) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(size, std::numeric_limits<std::int32_t>::max()));
  };
  const __m256i w = _mm256_set1_epi32(limit(src.width())), h = _mm256_set1_epi32(limit(src.height()));
  const __m256i stride = _mm256_set1_epi32(static_cast<std::int32_t>(src.width()));
  const __m256i zero = _mm256_setzero_si256(), minus_one = _mm256_set1_epi32(-1);
  // Negating as unsigned keeps the smallest 32-bit value defined; it wraps to itself.
  const __m256i s = _mm256_set1_epi32(plan.s),
                neg_s = _mm256_set1_epi32(static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(plan.s)));
  const __m256i s2 = _mm256_set1_epi32(plan.s2);
  // centre + 32768, wrapping.
  const __m256i cx = _mm256_add_epi32(_mm256_set1_epi32(plan.cx), _mm256_set1_epi32(32768));
  const __m256i cy = _mm256_add_epi32(_mm256_set1_epi32(plan.cy), _mm256_set1_epi32(32768));
  const std::int32_t* base = words(src);
  const std::int32_t* centre = base + std::size_t{sy} * src.width() + x;
  // The row is common to all eight lanes, so the vertical offset from the centre is computed once.
  const __m256i fy =
      _mm256_sub_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(sy << 16)), _mm256_set1_epi32(plan.cy));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);

  const auto sample = [&](Sums8& sums, Points8 p) {
    // The added half pixel makes the shift round to the nearest pixel. Centre 10.0 and offset 2.5
    // give (655360 + 163840 + 32768) >> 16 = 13.
    const __m256i u = _mm256_srai_epi32(_mm256_add_epi32(p.x, cx), 16);
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(p.y, cy), 16);
    // 1 ≤ u < W and 1 ≤ v < H.
    const __m256i inside = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(u, zero), _mm256_cmpgt_epi32(w, u)),
                                            _mm256_and_si256(_mm256_cmpgt_epi32(v, zero), _mm256_cmpgt_epi32(h, v)));
    // May wrap to a meaningless value in lanes outside the source, but the mask keeps those from
    // being loaded. For lanes inside, the index stays below W · H, which indexable() has bounded.
    const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(v, stride), u);
    sums.add(_mm256_mask_i32gather_epi32(zero, base, index, inside, 4), inside);
  };

  std::size_t c = 0;
  for (; c + 8 <= width; c += 8) {
    Sums8 sums;
    // The unturned pixel is sampled once here, outside the loop, so the two walks do not count it
    // twice.
    sums.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + c)), minus_one);
    const __m256i sx = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(x + c)), lanes);
    const Points8 start{_mm256_sub_epi32(_mm256_slli_epi32(sx, 16), _mm256_set1_epi32(plan.cx)), fy};
    Points8 p1 = start, p2 = start;
    for (std::int32_t k = 0; k < plan.steps; ++k) {
      p1 = turn8(p1, s, s2);
      p2 = turn8(p2, neg_s, s2);
      sample(sums, p1);
      sample(sums, p2);
    }
    store_average(sums, out.data() + c);
  }
  // The remaining columns restart at offset c, so both the source column and the span move on by
  // c.
  if (c < width) radial_row_plain(src, plan, x + static_cast<std::uint32_t>(c), sy, out.subspan(c));
}

// ---------------------------------------------------------------------------
// Motion Blur

namespace {

// Rounded half away from zero and clamped to 0 … 255, lane by lane, for
// values that are not NaN.
inline __m256i round_bytes(__m256 v) {
  // Truncates the clamped value, then adds 1 where the fraction is at least one half: 2.5 gives 2
  // and fraction 0.5, hence 3. The fraction is taken from the unclamped v, so 300 gives 255 and
  // fraction 45, hence 256, which the last minimum brings back to 255.
  const __m256i whole = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255)));
  const __m256 frac = _mm256_sub_ps(v, _mm256_cvtepi32_ps(whole));
  const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
  __m256i r = _mm256_sub_epi32(whole, up);
  r = _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(0.5f), _CMP_LT_OQ)), r);
  return _mm256_min_epi32(r, _mm256_set1_epi32(255));
}

struct Taps8 {
  __m256 b, g, r, a;

  Taps8() : b(_mm256_setzero_ps()), g(_mm256_setzero_ps()), r(_mm256_setzero_ps()), a(_mm256_setzero_ps()) {}

  void add(__m256 weight, __m256i p) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    // Weight times alpha is formed first and then multiplied by each colour. Another grouping
    // could round differently and change the output bytes.
    const __m256 wa = _mm256_mul_ps(weight, _mm256_cvtepi32_ps(_mm256_srli_epi32(p, 24)));
    b = _mm256_add_ps(b, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(_mm256_and_si256(p, low))));
    g = _mm256_add_ps(g, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), low))));
    r = _mm256_add_ps(r, _mm256_mul_ps(wa, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), low))));
    a = _mm256_add_ps(a, wa);
  }
};

}  // namespace

// Every offset yields one bilinear sample per column, which is rounded to a byte pixel before it
// joins the integer sums. Unlike Zoom and Radial, the pixel itself is not added separately, so a
// lane can end with no samples at all.
void motion_row_avx2(const Surface& src, std::span<const MotionOffset> offsets, std::uint32_t x, std::uint32_t sy,
                     std::span<ColorBgra> out) {
  const std::size_t width = out.size();
  // Lanes hold columns as exact floats, and gathers use 32-bit indices.
  if (!indexable(src) || std::uint64_t{x} + width > (std::uint64_t{1} << 24))
    return motion_row_plain(src, offsets, x, sy, out);
  const std::uint32_t W = src.width(), H = src.height();
  // Positions from 0 to W − 1 and 0 to H − 1 count as inside, both ends included.
  const float max_x = static_cast<float>(W) - 1, max_y = static_cast<float>(H) - 1;
  const auto fy = static_cast<float>(sy);
  const std::int32_t* base = words(src);
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), zero_ps = _mm256_setzero_ps();
  const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i last_column = _mm256_set1_epi32(static_cast<std::int32_t>(W) - 1);
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);

  std::size_t c = 0;
  for (; c + 8 <= width; c += 8) {
    Sums8 sums;
    const __m256 fx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x + c)), lanes);
    for (const MotionOffset o : offsets) {
      // The row is the same for all lanes.
      const float py = fy + o.y;
      // Written as a negated test so that a NaN position is skipped as well.
      if (!(py >= 0 && py <= max_y)) continue;
      // Not the same as py: adding one half rounds away low bits, so a py of 10⁻⁹ becomes exactly
      // 0. The horizontal position goes through the same two operations.
      const float v = (py + 0.5f) - 0.5f;
      // v is not negative here, so truncation is the floor.
      const auto j = static_cast<std::int32_t>(v);
      const float fyw = v - static_cast<float>(j);
      const float top_w = 1 - fyw;
      // The row below has weight 0 when there is none.
      const std::int32_t* row0 = base + static_cast<std::size_t>(j) * W;
      const std::int32_t* row1 = base + static_cast<std::size_t>(std::min<std::uint32_t>(j + 1, H - 1)) * W;

      const __m256 px = _mm256_add_ps(fx, _mm256_set1_ps(o.x));
      const __m256 inside_ps =
          _mm256_and_ps(_mm256_cmp_ps(px, zero_ps, _CMP_GE_OQ), _mm256_cmp_ps(px, _mm256_set1_ps(max_x), _CMP_LE_OQ));
      const __m256i inside = _mm256_castps_si256(inside_ps);
      // Leaves the offset out when none of the eight lanes falls inside the source.
      if (_mm256_testz_si256(inside, inside)) continue;
      // Lanes outside sample column 0 and are masked out of the sums.
      const __m256 u = _mm256_and_ps(_mm256_sub_ps(_mm256_add_ps(px, half), half), inside_ps);
      const __m256i i = _mm256_cvttps_epi32(u);
      const __m256 fxw = _mm256_sub_ps(u, _mm256_cvtepi32_ps(i));
      const __m256 left_w = _mm256_sub_ps(one, fxw);
      // At the last column the right neighbour would lie past the row, so the index stays on that
      // column; the fraction is 0 there and the tap adds nothing.
      const __m256i i1 = _mm256_min_epi32(_mm256_add_epi32(i, _mm256_set1_epi32(1)), last_column);

      __m256i p00, p10, p01, p11;
      const std::int32_t i0 = _mm256_cvtsi256_si32(i);
      // When the lanes sample eight neighbouring columns, ordinary loads can replace the four
      // gathers. The loads shifted by one read up to column i0 + 8, which must still be in the
      // row: with W = 20, i0 = 11 passes and i0 = 12 takes the gathers.
      const bool consecutive =
          _mm256_movemask_epi8(_mm256_cmpeq_epi32(i, _mm256_add_epi32(_mm256_set1_epi32(i0), step))) == -1 &&
          std::uint32_t(i0) + 8 < W;
      if (consecutive) {
        p00 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + i0));
        p10 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + i0 + 1));
        p01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + i0));
        p11 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + i0 + 1));
      } else {
        // No mask is needed, since lanes outside hold column 0 and all indices therefore lie
        // within the row.
        p00 = _mm256_i32gather_epi32(row0, i, 4);
        p10 = _mm256_i32gather_epi32(row0, i1, 4);
        p01 = _mm256_i32gather_epi32(row1, i, 4);
        p11 = _mm256_i32gather_epi32(row1, i1, 4);
      }
      const __m256 wt = _mm256_set1_ps(top_w), wb = _mm256_set1_ps(fyw);
      Taps8 t;
      // The four weights add up to 1: fractions 0.25 across and 0.5 down give 0.375, 0.125, 0.375
      // and 0.125.
      t.add(_mm256_mul_ps(left_w, wt), p00);
      t.add(_mm256_mul_ps(fxw, wt), p10);
      t.add(_mm256_mul_ps(left_w, wb), p01);
      t.add(_mm256_mul_ps(fxw, wb), p11);

      // The sample pixel: colour sums over alpha, rounded; transparent without alpha.
      const __m256 has_alpha = _mm256_cmp_ps(t.a, zero_ps, _CMP_GT_OQ);
      // Dividing by 1 where the alpha is 0 avoids 0 / 0, whose NaN round_bytes does not handle.
      const __m256 safe_a = _mm256_blendv_ps(one, t.a, has_alpha);
      const __m256i keep = _mm256_and_si256(_mm256_castps_si256(has_alpha), inside);
      const __m256i pb = round_bytes(_mm256_div_ps(t.b, safe_a)), pg = round_bytes(_mm256_div_ps(t.g, safe_a));
      // Alpha is not divided, because with weights that add up to 1 the sum is already on the byte
      // scale.
      const __m256i pr = round_bytes(_mm256_div_ps(t.r, safe_a)), pa = round_bytes(t.a);
      const __m256i packed =
          _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(pb, _mm256_slli_epi32(pg, 8)),
                                           _mm256_or_si256(_mm256_slli_epi32(pr, 16), _mm256_slli_epi32(pa, 24))),
                           keep);
      // Counts with `inside`, not `keep`: a transparent sample within the source adds no colour
      // but still pulls the average alpha down.
      sums.add(packed, inside);
    }
    alignas(32) std::int32_t a[8], b[8], g[8], r[8], n[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), sums.a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), sums.b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(g), sums.g);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r), sums.r);
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), sums.n);
    for (std::size_t l = 0; l < 8; ++l) {
      ColorBgra& o = out[c + l];
      // No offset landed inside the source, so the source pixel is copied unchanged; this also
      // keeps n from being a zero divisor below.
      if (n[l] == 0) {
        o = src.at(x + static_cast<std::uint32_t>(c + l), sy);
      } else if (a[l] <= 0) {
        o = {0, 0, 0, 0};
      } else {
        o = {clamp_byte(b[l] / a[l]), clamp_byte(g[l] / a[l]), clamp_byte(r[l] / a[l]), clamp_byte(a[l] / n[l])};
      }
    }
  }
  if (c < width) motion_row_plain(src, offsets, x + static_cast<std::uint32_t>(c), sy, out.subspan(c));
}

}  // namespace kyr_effects::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
// GCC 12's immediate shifts start from a deliberately undefined vector, which
// its own uninitialised-use warning then reports.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kyr_effects::detail {

namespace {

struct Points16 {
  __m512i x, y;
};

// Repeats turn8's shifts and order in sixteen lanes; a change to one must be made in the other and
// in the plain row, or their bytes differ.
inline Points16 turn16(Points16 p, __m512i s, __m512i s2) {
  const __m512i x =
      _mm512_sub_epi32(_mm512_sub_epi32(p.x, _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_srai_epi32(p.y, 8), s), 8)),
                       _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_srai_epi32(p.x, 14), s2), 8));
  const __m512i y =
      _mm512_sub_epi32(_mm512_add_epi32(p.y, _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_srai_epi32(p.x, 8), s), 8)),
                       _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_srai_epi32(p.y, 14), s2), 8));
  return {x, y};
}

struct Sums16 {
  __m512i a, b, g, r, n;
};

// Uses the full 32-bit multiply because the 512-bit form of the 16-bit multiply-add needs
// AVX-512BW, while only AVX-512F is enabled here. As in Sums8::add, lanes outside must hold 0 in
// `pixels`.
inline void add16(Sums16& sums, __m512i pixels, __mmask16 inside) {
  const __m512i low = _mm512_set1_epi32(0xFF);
  const __m512i alpha = _mm512_srli_epi32(pixels, 24);
  sums.a = _mm512_add_epi32(sums.a, alpha);
  sums.b = _mm512_add_epi32(sums.b, _mm512_mullo_epi32(_mm512_and_si512(pixels, low), alpha));
  sums.g = _mm512_add_epi32(sums.g, _mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(pixels, 8), low), alpha));
  sums.r = _mm512_add_epi32(sums.r, _mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(pixels, 16), low), alpha));
  // The mask has one bit per lane, so the count grows by a masked add and not by subtracting −1.
  sums.n = _mm512_mask_add_epi32(sums.n, inside, sums.n, _mm512_set1_epi32(1));
}

}  // namespace

void radial_row_avx512(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                       std::span<ColorBgra> out) {
  if (!indexable(src)) return radial_row_plain(src, plan, x, sy, out);
  const std::size_t width = out.size();
  const auto limit = [](std::uint32_t size) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(size, std::numeric_limits<std::int32_t>::max()));
  };
  const __m512i w = _mm512_set1_epi32(limit(src.width())), h = _mm512_set1_epi32(limit(src.height()));
  const __m512i stride = _mm512_set1_epi32(static_cast<std::int32_t>(src.width()));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i s = _mm512_set1_epi32(plan.s), s2 = _mm512_set1_epi32(plan.s2);
  const __m512i neg_s = _mm512_set1_epi32(static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(plan.s)));
  // centre + 32768, wrapping.
  const __m512i cx = _mm512_add_epi32(_mm512_set1_epi32(plan.cx), _mm512_set1_epi32(32768));
  const __m512i cy = _mm512_add_epi32(_mm512_set1_epi32(plan.cy), _mm512_set1_epi32(32768));
  const std::int32_t* base = words(src);
  const std::int32_t* centre = base + std::size_t{sy} * src.width() + x;
  const __m512i fy =
      _mm512_sub_epi32(_mm512_set1_epi32(static_cast<std::int32_t>(sy << 16)), _mm512_set1_epi32(plan.cy));
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);

  const auto sample = [&](Sums16& sums, Points16 p) {
    const __m512i u = _mm512_srai_epi32(_mm512_add_epi32(p.x, cx), 16);
    const __m512i v = _mm512_srai_epi32(_mm512_add_epi32(p.y, cy), 16);
    // 1 ≤ u < W and 1 ≤ v < H.
    const __mmask16 inside = _mm512_cmpgt_epi32_mask(u, zero) & _mm512_cmpgt_epi32_mask(w, u) &
                             _mm512_cmpgt_epi32_mask(v, zero) & _mm512_cmpgt_epi32_mask(h, v);
    const __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(v, stride), u);
    // Lanes whose bit is clear are not loaded and take 0 from the first argument.
    add16(sums, _mm512_mask_i32gather_epi32(zero, inside, index, base, 4), inside);
  };

  std::size_t c = 0;
  for (; c + 16 <= width; c += 16) {
    Sums16 sums{zero, zero, zero, zero, zero};
    // All sixteen bits set: the pixel itself counts in every lane, which keeps n at 1 or more for
    // the division.
    add16(sums, _mm512_loadu_si512(centre + c), 0xFFFF);
    const __m512i sx = _mm512_add_epi32(_mm512_set1_epi32(static_cast<std::int32_t>(x + c)), lanes);
    const Points16 start{_mm512_sub_epi32(_mm512_slli_epi32(sx, 16), _mm512_set1_epi32(plan.cx)), fy};
    Points16 p1 = start, p2 = start;
    for (std::int32_t k = 0; k < plan.steps; ++k) {
      p1 = turn16(p1, s, s2);
      p2 = turn16(p2, neg_s, s2);
      sample(sums, p1);
      sample(sums, p2);
    }
    // The aligned stores below need 64-byte addresses.
    alignas(64) std::int32_t a[16], b[16], g[16], r[16], n[16];
    _mm512_store_si512(a, sums.a);
    _mm512_store_si512(b, sums.b);
    _mm512_store_si512(g, sums.g);
    _mm512_store_si512(r, sums.r);
    _mm512_store_si512(n, sums.n);
    for (std::size_t l = 0; l < 16; ++l) {
      out[c + l] = a[l] < 1 ? ColorBgra{}
                            : ColorBgra{clamp_byte(b[l] / a[l]), clamp_byte(g[l] / a[l]), clamp_byte(r[l] / a[l]),
                                        clamp_byte(a[l] / n[l])};
    }
  }
  // Up to fifteen columns remain for the plain row; a width of 40 leaves the last 8.
  if (c < width) radial_row_plain(src, plan, x + static_cast<std::uint32_t>(c), sy, out.subspan(c));
}

}  // namespace kyr_effects::detail

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
