// The fractals' escape-time iteration on AVX2 and AVX-512, in double lanes
// that take a new sample as soon as theirs finishes. Each lane performs the plain loop's
// operations in the same order, with no fused multiply-add, so the step counts
// and final magnitudes are the plain ones bit for bit.
//
// The target pragma covers only the code below it, so no inline function from
// a header is compiled for AVX2 and picked by the linker for portable code.
#include "render_fx_kernels.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

namespace kyr_effects::detail {

bool escape_avx2_available() { return __builtin_cpu_supports("avx2"); }
bool escape_avx512_available() { return __builtin_cpu_supports("avx512f"); }

}  // namespace kyr_effects::detail

#pragma GCC push_options
#pragma GCC target("avx2")

namespace kyr_effects::detail {

namespace {

// Independent vectors in flight, to hide the latency of each step's chain.
constexpr std::size_t vectors = 3;
constexpr std::size_t lanes = 4 * vectors;

}  // namespace

void escape_avx2(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  const std::size_t count = in.cr.size();
  alignas(32) double zr[lanes], zi[lanes], cr[lanes], ci[lanes], n[lanes];
  std::int64_t sample[lanes];
  std::size_t next = 0, active = 0;
  // Idle lanes iterate 0 forever (z stays 0) and are never recorded.
  const auto load = [&](std::size_t lane) {
    if (next < count) {
      zr[lane] = in.zr[next];
      zi[lane] = in.zi[next];
      cr[lane] = in.cr[next];
      ci[lane] = in.ci[next];
      sample[lane] = static_cast<std::int64_t>(next++);
      ++active;
    } else {
      zr[lane] = zi[lane] = cr[lane] = ci[lane] = 0;
      sample[lane] = -1;
    }
    n[lane] = 0;
  };
  for (std::size_t l = 0; l < lanes; ++l) load(l);

  const __m256d limit = _mm256_set1_pd(bailout), steps_cap = _mm256_set1_pd(cap), one = _mm256_set1_pd(1);
  __m256d vzr[vectors], vzi[vectors], vcr[vectors], vci[vectors], vn[vectors];
  for (std::size_t v = 0; v < vectors; ++v) {
    vzr[v] = _mm256_load_pd(zr + 4 * v);
    vzi[v] = _mm256_load_pd(zi + 4 * v);
    vcr[v] = _mm256_load_pd(cr + 4 * v);
    vci[v] = _mm256_load_pd(ci + 4 * v);
    vn[v] = _mm256_load_pd(n + 4 * v);
  }
  while (active > 0) {
    for (std::size_t v = 0; v < vectors; ++v) {
      const __m256d zr2 = _mm256_mul_pd(vzr[v], vzr[v]), zi2 = _mm256_mul_pd(vzi[v], vzi[v]);
      const __m256d mag = _mm256_add_pd(zr2, zi2);
      const __m256d escaped = _mm256_cmp_pd(mag, limit, _CMP_GE_OQ);
      const __m256d nr = _mm256_add_pd(_mm256_sub_pd(zr2, zi2), vcr[v]);
      const __m256d ni = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(vzr[v], vzr[v]), vzi[v]), vci[v]);
      // Escaped lanes keep their z and count; the others take the step.
      const __m256d nz_r = _mm256_blendv_pd(nr, vzr[v], escaped), nz_i = _mm256_blendv_pd(ni, vzi[v], escaped);
      const __m256d nn = _mm256_add_pd(vn[v], _mm256_andnot_pd(escaped, one));
      const __m256d capped = _mm256_cmp_pd(nn, steps_cap, _CMP_GE_OQ);
      vzr[v] = nz_r;
      vzi[v] = nz_i;
      vn[v] = nn;
      const int done = _mm256_movemask_pd(_mm256_or_pd(escaped, capped));
      if (done == 0) continue;
      _mm256_store_pd(zr + 4 * v, nz_r);
      _mm256_store_pd(zi + 4 * v, nz_i);
      _mm256_store_pd(cr + 4 * v, vcr[v]);
      _mm256_store_pd(ci + 4 * v, vci[v]);
      _mm256_store_pd(n + 4 * v, nn);
      for (std::size_t l = 4 * v; l < 4 * v + 4; ++l) {
        if (!(done >> (l - 4 * v) & 1)) continue;
        if (sample[l] >= 0) {
          const auto s = static_cast<std::size_t>(sample[l]);
          out.steps[s] = static_cast<std::int32_t>(n[l]);
          out.magnitude[s] = zr[l] * zr[l] + zi[l] * zi[l];
          --active;
          load(l);
        } else {
          n[l] = 0;  // an idle lane starts over
        }
      }
      vzr[v] = _mm256_load_pd(zr + 4 * v);
      vzi[v] = _mm256_load_pd(zi + 4 * v);
      vcr[v] = _mm256_load_pd(cr + 4 * v);
      vci[v] = _mm256_load_pd(ci + 4 * v);
      vn[v] = _mm256_load_pd(n + 4 * v);
    }
  }
}

}  // namespace kyr_effects::detail

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")

namespace kyr_effects::detail {

void escape_avx512(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  constexpr std::size_t vectors = 3, lanes = 8 * vectors;
  const std::size_t count = in.cr.size();
  alignas(64) double zr[lanes], zi[lanes], cr[lanes], ci[lanes], n[lanes];
  std::int64_t sample[lanes];
  std::size_t next = 0, active = 0;
  // Idle lanes iterate 0 forever (z stays 0) and are never recorded.
  const auto load = [&](std::size_t lane) {
    if (next < count) {
      zr[lane] = in.zr[next];
      zi[lane] = in.zi[next];
      cr[lane] = in.cr[next];
      ci[lane] = in.ci[next];
      sample[lane] = static_cast<std::int64_t>(next++);
      ++active;
    } else {
      zr[lane] = zi[lane] = cr[lane] = ci[lane] = 0;
      sample[lane] = -1;
    }
    n[lane] = 0;
  };
  for (std::size_t l = 0; l < lanes; ++l) load(l);

  const __m512d limit = _mm512_set1_pd(bailout), steps_cap = _mm512_set1_pd(cap), one = _mm512_set1_pd(1);
  __m512d vzr[vectors], vzi[vectors], vcr[vectors], vci[vectors], vn[vectors];
  const auto reload = [&](std::size_t v) {
    vzr[v] = _mm512_load_pd(zr + 8 * v);
    vzi[v] = _mm512_load_pd(zi + 8 * v);
    vcr[v] = _mm512_load_pd(cr + 8 * v);
    vci[v] = _mm512_load_pd(ci + 8 * v);
    vn[v] = _mm512_load_pd(n + 8 * v);
  };
  for (std::size_t v = 0; v < vectors; ++v) reload(v);
  while (active > 0) {
    for (std::size_t v = 0; v < vectors; ++v) {
      const __m512d zr2 = _mm512_mul_pd(vzr[v], vzr[v]), zi2 = _mm512_mul_pd(vzi[v], vzi[v]);
      const __mmask8 escaped = _mm512_cmp_pd_mask(_mm512_add_pd(zr2, zi2), limit, _CMP_GE_OQ);
      const __m512d nr = _mm512_add_pd(_mm512_sub_pd(zr2, zi2), vcr[v]);
      const __m512d ni = _mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(vzr[v], vzr[v]), vzi[v]), vci[v]);
      // Escaped lanes keep their z and count; the others take the step.
      vzr[v] = _mm512_mask_blend_pd(escaped, nr, vzr[v]);
      vzi[v] = _mm512_mask_blend_pd(escaped, ni, vzi[v]);
      vn[v] = _mm512_mask_add_pd(vn[v], static_cast<__mmask8>(~escaped), vn[v], one);
      const __mmask8 done = escaped | _mm512_cmp_pd_mask(vn[v], steps_cap, _CMP_GE_OQ);
      if (done == 0) continue;
      _mm512_store_pd(zr + 8 * v, vzr[v]);
      _mm512_store_pd(zi + 8 * v, vzi[v]);
      _mm512_store_pd(cr + 8 * v, vcr[v]);
      _mm512_store_pd(ci + 8 * v, vci[v]);
      _mm512_store_pd(n + 8 * v, vn[v]);
      for (std::size_t l = 8 * v; l < 8 * v + 8; ++l) {
        if (!(done >> (l - 8 * v) & 1)) continue;
        if (sample[l] >= 0) {
          const auto s = static_cast<std::size_t>(sample[l]);
          out.steps[s] = static_cast<std::int32_t>(n[l]);
          out.magnitude[s] = zr[l] * zr[l] + zi[l] * zi[l];
          --active;
          load(l);
        } else {
          n[l] = 0;  // an idle lane starts over
        }
      }
      reload(v);
    }
  }
}

}  // namespace kyr_effects::detail

#pragma GCC pop_options

#else

namespace kyr_effects::detail {

bool escape_avx2_available() { return false; }
bool escape_avx512_available() { return false; }
void escape_avx2(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  escape_plain(in, bailout, cap, out);
}
void escape_avx512(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  escape_plain(in, bailout, cap, out);
}

}  // namespace kyr_effects::detail

#endif
