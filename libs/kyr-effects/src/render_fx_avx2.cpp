// The fractals' escape-time iteration on AVX2 and AVX-512, in double lanes
// that take a new sample as soon as theirs finishes. Each lane performs the
// plain loop's operations in the same order, with no fused multiply-add, so
// the step counts and final magnitudes are the plain ones bit for bit.
//
// The target pragma covers only the code below it, so no inline function from
// a header is compiled for AVX2 and picked by the linker for portable code.
#include "render_fx_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

namespace kyr_effects::detail {

namespace {

// Which sample each lane works on and where the next one comes from. Lanes
// without a sample (at the end of the list) iterate 0 and are never recorded.
struct Feed {
  const EscapeSamples& in;
  const EscapeResults& out;
  std::size_t next = 0, active = 0;
  std::int64_t sample[64] = {};

  // Gives lane `lane` the next sample, its state going to entry `at` of the five arrays.
  void load(std::size_t lane, std::size_t at, double* zr, double* zi, double* cr, double* ci, double* n) {
    if (next < in.cr.size()) {
      zr[at] = in.zr[next];
      zi[at] = in.zi[next];
      cr[at] = in.cr[next];
      ci[at] = in.ci[next];
      sample[lane] = static_cast<std::int64_t>(next++);
      ++active;
    } else {
      zr[at] = zi[at] = cr[at] = ci[at] = 0;
      sample[lane] = -1;
    }
    n[at] = 0;
  }

  // Records the finished lanes among `count` from `first` and refills them.
  void finish(unsigned done, std::size_t first, std::size_t count, double* zr, double* zi, double* cr, double* ci,
              double* n) {
    for (std::size_t l = 0; l < count; ++l) {
      if (!(done >> l & 1)) continue;
      if (sample[first + l] >= 0) {
        const auto s = static_cast<std::size_t>(sample[first + l]);
        out.steps[s] = static_cast<std::int32_t>(n[l]);
        out.magnitude[s] = zr[l] * zr[l] + zi[l] * zi[l];
        --active;
        load(first + l, l, zr, zi, cr, ci, n);
      } else {
        n[l] = 0;  // an idle lane starts over
      }
    }
  }
};

}  // namespace

}  // namespace kyr_effects::detail

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace kyr_effects::detail {

namespace {

// One vector of lanes: z, c and the steps taken, as values so that they stay
// in registers; only finishing lanes go through memory.
struct Lanes4 {
  __m256d zr, zi, cr, ci, n;
};

__attribute__((noinline)) Lanes4 finish4(Lanes4 v, unsigned done, std::size_t first, Feed& feed) {
  alignas(32) double zr[4], zi[4], cr[4], ci[4], n[4];
  _mm256_store_pd(zr, v.zr);
  _mm256_store_pd(zi, v.zi);
  _mm256_store_pd(cr, v.cr);
  _mm256_store_pd(ci, v.ci);
  _mm256_store_pd(n, v.n);
  feed.finish(done, first, 4, zr, zi, cr, ci, n);
  return {_mm256_load_pd(zr), _mm256_load_pd(zi), _mm256_load_pd(cr), _mm256_load_pd(ci), _mm256_load_pd(n)};
}

inline Lanes4 step4(Lanes4 v, std::size_t first, Feed& feed, __m256d limit, __m256d cap, __m256d one) {
  const __m256d zr2 = _mm256_mul_pd(v.zr, v.zr), zi2 = _mm256_mul_pd(v.zi, v.zi);
  const __m256d escaped = _mm256_cmp_pd(_mm256_add_pd(zr2, zi2), limit, _CMP_GE_OQ);
  const __m256d nr = _mm256_add_pd(_mm256_sub_pd(zr2, zi2), v.cr);
  const __m256d ni = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(v.zr, v.zr), v.zi), v.ci);
  // Escaped lanes keep their z and count; the others take the step.
  v.zr = _mm256_blendv_pd(nr, v.zr, escaped);
  v.zi = _mm256_blendv_pd(ni, v.zi, escaped);
  v.n = _mm256_add_pd(v.n, _mm256_andnot_pd(escaped, one));
  const auto done =
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_or_pd(escaped, _mm256_cmp_pd(v.n, cap, _CMP_GE_OQ))));
  return done == 0 ? v : finish4(v, done, first, feed);
}

}  // namespace

void escape_avx2(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  Feed feed{in, out};
  alignas(32) double zr[8], zi[8], cr[8], ci[8], n[8];
  for (std::size_t l = 0; l < 8; ++l) feed.load(l, l, zr, zi, cr, ci, n);
  const auto lanes = [&](std::size_t first) {
    return Lanes4{_mm256_load_pd(zr + first), _mm256_load_pd(zi + first), _mm256_load_pd(cr + first),
                  _mm256_load_pd(ci + first), _mm256_load_pd(n + first)};
  };
  Lanes4 a = lanes(0), b = lanes(4);
  const __m256d limit = _mm256_set1_pd(bailout), steps_cap = _mm256_set1_pd(cap), one = _mm256_set1_pd(1);
  while (feed.active > 0) {
    a = step4(a, 0, feed, limit, steps_cap, one);
    b = step4(b, 4, feed, limit, steps_cap, one);
  }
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

namespace kyr_effects::detail {

namespace {

struct Lanes8 {
  __m512d zr, zi, cr, ci, n;
};

__attribute__((noinline)) Lanes8 finish8(Lanes8 v, unsigned done, std::size_t first, Feed& feed) {
  alignas(64) double zr[8], zi[8], cr[8], ci[8], n[8];
  _mm512_store_pd(zr, v.zr);
  _mm512_store_pd(zi, v.zi);
  _mm512_store_pd(cr, v.cr);
  _mm512_store_pd(ci, v.ci);
  _mm512_store_pd(n, v.n);
  feed.finish(done, first, 8, zr, zi, cr, ci, n);
  return {_mm512_load_pd(zr), _mm512_load_pd(zi), _mm512_load_pd(cr), _mm512_load_pd(ci), _mm512_load_pd(n)};
}

inline Lanes8 step8(Lanes8 v, std::size_t first, Feed& feed, __m512d limit, __m512d cap, __m512d one) {
  const __m512d zr2 = _mm512_mul_pd(v.zr, v.zr), zi2 = _mm512_mul_pd(v.zi, v.zi);
  const __mmask8 escaped = _mm512_cmp_pd_mask(_mm512_add_pd(zr2, zi2), limit, _CMP_GE_OQ);
  const __m512d nr = _mm512_add_pd(_mm512_sub_pd(zr2, zi2), v.cr);
  const __m512d ni = _mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(v.zr, v.zr), v.zi), v.ci);
  // Escaped lanes keep their z and count; the others take the step.
  v.zr = _mm512_mask_blend_pd(escaped, nr, v.zr);
  v.zi = _mm512_mask_blend_pd(escaped, ni, v.zi);
  v.n = _mm512_mask_add_pd(v.n, static_cast<__mmask8>(~escaped), v.n, one);
  const unsigned done = escaped | _mm512_cmp_pd_mask(v.n, cap, _CMP_GE_OQ);
  return done == 0 ? v : finish8(v, done, first, feed);
}

}  // namespace

void escape_avx512(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  Feed feed{in, out};
  alignas(64) double zr[32], zi[32], cr[32], ci[32], n[32];
  for (std::size_t l = 0; l < 32; ++l) feed.load(l, l, zr, zi, cr, ci, n);
  const auto lanes = [&](std::size_t first) {
    return Lanes8{_mm512_load_pd(zr + first), _mm512_load_pd(zi + first), _mm512_load_pd(cr + first),
                  _mm512_load_pd(ci + first), _mm512_load_pd(n + first)};
  };
  Lanes8 a = lanes(0), b = lanes(8), c = lanes(16), d = lanes(24);
  const __m512d limit = _mm512_set1_pd(bailout), steps_cap = _mm512_set1_pd(cap), one = _mm512_set1_pd(1);
  while (feed.active > 0) {
    a = step8(a, 0, feed, limit, steps_cap, one);
    b = step8(b, 8, feed, limit, steps_cap, one);
    c = step8(c, 16, feed, limit, steps_cap, one);
    d = step8(d, 24, feed, limit, steps_cap, one);
  }
}

}  // namespace kyr_effects::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace kyr_effects::detail {

void escape_avx2(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  escape_plain(in, bailout, cap, out);
}
void escape_avx512(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  escape_plain(in, bailout, cap, out);
}

}  // namespace kyr_effects::detail

#endif
