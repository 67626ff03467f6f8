// The running form of the triangle blur for processors without AVX2: the
// same column sums carried down a band as in blur_avx2.cpp (see there for why
// the fractional-alpha correction takes sixteen phase sums per column), in
// plain integers. Blocks of eight columns keep a block's sums together in the
// cache, and every per-lane loop has a fixed count so the compiler can put it
// in whatever vectors the target has.
#include <algorithm>
#include <cstring>
#include <vector>

#include "blur_kernels.hpp"

namespace kyr_effects::detail {

namespace {

using kyr_core::ColorBgra;

constexpr int lanes = 8;

// One block's state, as on AVX2: per triangle channel (a′, a′·a, a′·b, a′·g,
// a′·r) the triangle sum and the boxes above and below the output row, then
// the correction's window sums, 16 phases × 4 channels (a, b, g, r).
struct Block {
  std::uint32_t tri[5][3][lanes];
  std::uint32_t phases[16][4][lanes];
};
static_assert(sizeof(Block) == (120 + 512) * 4, "the band's words hold one Block per block of columns");

// A row's pixels of one block split into what the sums need, transparent
// black past the picture's right end and for a missing row.
struct Lanes {
  std::uint32_t ap[lanes];    // a′ = a + ⌊a / 128⌋
  std::uint32_t l[lanes];     // a′ mod 16
  std::uint32_t c[4][lanes];  // a, b, g, r
  // The colour bytes again as 16-bit words: the correction's terms, below
  // 16 · 256 each, are worked out in words.
  std::int16_t c16[4][lanes];
};

void split(const ColorBgra* p, std::int64_t count, Lanes& out) {
  ColorBgra pixels[lanes] = {};
  if (p) std::memcpy(pixels, p, static_cast<std::size_t>(count) * sizeof(ColorBgra));
  for (int i = 0; i < lanes; ++i) {
    const std::uint32_t a = pixels[i].a, ap = a + (a >> 7);
    out.ap[i] = ap;
    out.l[i] = ap & 15;
    out.c[0][i] = a;
    out.c[1][i] = pixels[i].b;
    out.c[2][i] = pixels[i].g;
    out.c[3][i] = pixels[i].r;
    for (int ch = 0; ch < 4; ++ch) out.c16[ch][i] = static_cast<std::int16_t>(out.c[ch][i]);
  }
}

bool any_fraction(const Lanes& p) {
  std::uint32_t any = 0;
  for (int i = 0; i < lanes; ++i) any |= p.l[i];
  return any != 0;
}

std::uint32_t linear(const Lanes& p, int ch, int i) { return ch == 0 ? p.ap[i] : p.ap[i] * p.c[ch - 1][i]; }

// Moves the sixteen phase sums down one row: row y (now) enters the window
// above and leaves the one below, row y − r − 1 (old) leaves the window above
// and row y + r + 1 (next) enters the one below. A term's factor at phase φ
// is ((ρ + φ·σ)·l) mod 16, ρ and σ as band_factors in blur_band_bytes.hpp.
// A row's change to one sum is at most 3 · 15 · 255 either way, so it fits a
// 16-bit word.
void add_phases(Block& block, const Lanes& now, const Lanes& old, const Lanes& next, std::int64_t y, std::int64_t r) {
  const auto residue = [](std::int64_t v) { return static_cast<std::uint32_t>(v & 15); };
  const std::uint32_t rho_now_in = residue(y), rho_old = residue(y - r - 1), rho_next = residue(r + 1 - y),
                      rho_now_out = residue(2 * r + 2 - y);
  for (int phase = 0; phase < 16; ++phase) {
    // Signed factors of the row's terms: now enters and leaves, old leaves, next enters.
    std::int16_t k_now[lanes], k_old[lanes], k_next[lanes];
    const auto p = static_cast<std::uint32_t>(phase);
    for (int i = 0; i < lanes; ++i) {
      k_now[i] = static_cast<std::int16_t>(((rho_now_in - p) * now.l[i]) & 15) -
                 static_cast<std::int16_t>(((rho_now_out + p) * now.l[i]) & 15);
      k_old[i] = static_cast<std::int16_t>(((rho_old - p) * old.l[i]) & 15);
      k_next[i] = static_cast<std::int16_t>(((rho_next + p) * next.l[i]) & 15);
    }
    for (int ch = 0; ch < 4; ++ch) {
      std::int16_t change[lanes];
      for (int i = 0; i < lanes; ++i)
        change[i] = static_cast<std::int16_t>(now.c16[ch][i] * k_now[i] - old.c16[ch][i] * k_old[i] +
                                              next.c16[ch][i] * k_next[i]);
      for (int i = 0; i < lanes; ++i) block.phases[phase][ch][i] += static_cast<std::uint32_t>(std::int32_t{change[i]});
    }
  }
}

struct ThreadSets {
  std::vector<BlurSums> sets;
};
thread_local ThreadSets thread_sets;

}  // namespace

void blur_band_portable(const BlurBand& band, std::uint32_t* words, BlurBandSink& sink) {
  const std::int64_t r = band.radius, w = band.width;
  const std::int64_t src_w = band.source.width(), src_h = band.source.height();
  const std::int64_t first = std::int64_t{band.x} - r;  // source column of set 0
  const std::int64_t n = w + 2 * r;
  const std::int64_t v0 = std::max<std::int64_t>(0, -first), v1 = std::min(n, src_w - first);
  const std::int64_t blocks = (v1 - v0 + lanes - 1) / lanes;
  const auto weight = [r](std::int64_t k) { return 16 * (r + 1 - (k > r ? k - r : r - k)); };

  auto* state = reinterpret_cast<Block*>(words);
  std::memset(state, 0, static_cast<std::size_t>(blocks) * sizeof(Block));
  // Two zero sets before set 0 stand for the sets the horizontal step reads left of the row.
  std::vector<BlurSums>& sets = thread_sets.sets;
  sets.assign(static_cast<std::size_t>(n + 2), BlurSums{});
  BlurSums* set = sets.data() + 2;

  // Rows above y_begin − r are taken as transparent, as on AVX2.
  const std::int64_t y_begin = band.y_begin, y_end = band.y_end;
  const std::int64_t top = std::max<std::int64_t>(y_begin - r, 0);
  const auto source_row = [&](std::int64_t y) -> const ColorBgra* {
    if (y < top || y >= src_h) return nullptr;
    return band.source.row(static_cast<std::uint32_t>(y)).data() + (first + v0);
  };

  Lanes now, old, next;
  // Until row `top` enters the window below, every row the sums cover is transparent and they stay zero.
  for (std::int64_t y = std::max(y_begin - 2 * r - 1, top - r - 1); y < y_end; ++y) {
    ColorBgra* out = nullptr;
    if (y >= y_begin) {
      out = sink.row(static_cast<std::uint32_t>(y));
      if (!out) return;
    }
    const std::int64_t k_lo = std::max(std::int64_t{0}, r - y), k_hi = std::min(2 * r, src_h - 1 - y + r);
    std::int64_t s0 = 0;
    for (std::int64_t k = k_lo; k <= k_hi; ++k) s0 += weight(k);
    const ColorBgra *row_now = source_row(y), *row_old = source_row(y - r - 1), *row_next = source_row(y + r + 1);
    const std::uint32_t phase = static_cast<std::uint32_t>((y - r - 1) & 15);
    for (std::int64_t b = 0; b < blocks; ++b) {
      const std::int64_t j = b * lanes, count = std::min<std::int64_t>(lanes, v1 - v0 - j);
      split(row_now ? row_now + j : nullptr, count, now);
      split(row_old ? row_old + j : nullptr, count, old);
      split(row_next ? row_next + j : nullptr, count, next);
      Block& block = state[b];
      std::uint32_t t[5][lanes];
      for (int ch = 0; ch < 5; ++ch) {
        auto& [tri, above, below] = block.tri[ch];
        for (int i = 0; i < lanes; ++i) {
          const std::uint32_t u_now = linear(now, ch, i);
          t[ch][i] = tri[i] += below[i] - above[i];
          above[i] += u_now - linear(old, ch, i);
          below[i] += linear(next, ch, i) - u_now;
        }
      }
      // Pixels whose a′ is a multiple of 16 (alpha 0 and 255 among them) add nothing.
      if (any_fraction(now) || any_fraction(old) || any_fraction(next)) add_phases(block, now, old, next, y, r);
      if (!out) continue;
      for (std::int64_t i = 0; i < count; ++i) {
        BlurSums& s = set[v0 + j + i];
        s[0] = s0;
        s[1] = std::int64_t{t[0][i]} << 4;
        for (int ch = 0; ch < 4; ++ch) s[2 + ch] = (t[ch + 1][i] - block.phases[phase][ch][i]) >> 4;
      }
    }
    if (!out) continue;
    blur_horizontal(set, r, w, out);
    sink.done(static_cast<std::uint32_t>(y));
  }
}

}  // namespace kyr_effects::detail
