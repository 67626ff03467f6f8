#include "kyr_core/flood.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>
#include <vector>

#include "kyr_core/parallel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kyr_core {

namespace {

// Distances never exceed 65025 + 3 · 64771 = 259,338; any threshold at or above
// this bound matches every pixel, so clamping to it changes no answer and keeps
// 4·t² from wrapping around in 32 bits.
constexpr std::uint32_t threshold_cap = 1u << 20;

// The seed colour and the threshold a pixel's distance must not exceed.
struct Matcher {
  std::int32_t b, g, r, a;
  std::int32_t threshold;

  Matcher(ColorBgra seed, std::uint32_t t)
      : b(seed.b),
        g(seed.g),
        r(seed.r),
        a(seed.a),
        threshold(static_cast<std::int32_t>(std::min<std::uint64_t>(4 * std::uint64_t{t} * t, threshold_cap))) {}

  // Alpha difference squared, plus each colour difference squared weighted by
  // the seed's alpha / 256: for a transparent seed only alpha counts.
  bool operator()(ColorBgra p) const {
    const std::int32_t da = a - p.a, db = b - p.b, dg = g - p.g, dr = r - p.r;
    const auto weighted = [this](std::int32_t d) { return (a * (d * d + 1)) >> 8; };
    return da * da + weighted(db) + weighted(dg) + weighted(dr) <= threshold;
  }
};

// dst[i] = yes where src[i] matches, 0 elsewhere.
void classify(const ColorBgra* src, std::uint8_t* dst, std::size_t n, const Matcher& match, std::uint8_t yes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four pixels per 16-byte load, channels widened to 16 bits. A squared
  // difference (≤ 65025) fits, and so does a weighted term: the high half of
  // (a · 256) · (sq + 1) is exactly (a · (sq + 1)) >> 8. Only the sum of a
  // pixel's four terms needs 32 bits.
  const __m128i zero = _mm_setzero_si128();
  const __m128i seed =
      _mm_setr_epi16(static_cast<short>(match.b), static_cast<short>(match.g), static_cast<short>(match.r),
                     static_cast<short>(match.a), static_cast<short>(match.b), static_cast<short>(match.g),
                     static_cast<short>(match.r), static_cast<short>(match.a));
  const short w = static_cast<short>(match.a << 8);
  const __m128i weight = _mm_setr_epi16(w, w, w, 0, w, w, w, 0);
  const __m128i alpha_lanes = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i limit = _mm_set1_epi32(match.threshold);
  const __m128i yes_bytes = _mm_set1_epi8(static_cast<char>(yes));

  // Per-channel terms of two pixels (eight 16-bit lanes).
  const auto terms = [&](__m128i pixels16) {
    const __m128i d = _mm_sub_epi16(seed, pixels16);
    const __m128i sq = _mm_mullo_epi16(d, d);
    const __m128i colour = _mm_mulhi_epu16(weight, _mm_add_epi16(sq, one));
    return _mm_or_si128(colour, _mm_and_si128(sq, alpha_lanes));
  };
  // Distances of four pixels as 32-bit lanes, compared: all ones where matching.
  const auto matches4 = [&](const ColorBgra* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i t01 = terms(_mm_unpacklo_epi8(v, zero));
    const __m128i t23 = terms(_mm_unpackhi_epi8(v, zero));
    const __m128i p0 = _mm_unpacklo_epi16(t01, zero), p1 = _mm_unpackhi_epi16(t01, zero);
    const __m128i p2 = _mm_unpacklo_epi16(t23, zero), p3 = _mm_unpackhi_epi16(t23, zero);
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(p0, p1), _mm_unpackhi_epi32(p0, p1));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(p2, p3), _mm_unpackhi_epi32(p2, p3));
    const __m128i distance = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
    return _mm_andnot_si128(_mm_cmpgt_epi32(distance, limit), _mm_set1_epi32(-1));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i m01 = _mm_packs_epi32(matches4(src + i), matches4(src + i + 4));
    const __m128i m23 = _mm_packs_epi32(matches4(src + i + 8), matches4(src + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(_mm_packs_epi16(m01, m23), yes_bytes));
  }
#endif
  for (; i < n; ++i) dst[i] = match(src[i]) ? yes : 0;
}

struct Box {
  std::uint32_t left = std::numeric_limits<std::uint32_t>::max(), right = 0;  // inclusive
  std::uint32_t top = std::numeric_limits<std::uint32_t>::max(), bottom = 0;

  void add_span(std::uint32_t x0, std::uint32_t x1, std::uint32_t y) {
    left = std::min(left, x0);
    right = std::max(right, x1);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  RectI rect() const {
    if (top == std::numeric_limits<std::uint32_t>::max()) return {};
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), right + 1 - left, bottom + 1 - top};
  }
};

// Column extent of the nonzero bytes of one row; first > last when there are none.
struct FilledRowExtent {
  std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t last = 0;
};

void fill_global(const Surface& surface, const Matcher& match, std::span<std::uint8_t> out, Box& box) {
  const std::uint32_t w = surface.width(), h = surface.height();
  std::vector<FilledRowExtent> extents(h);
  const std::uint32_t chunk = std::max<std::uint32_t>(1, (1u << 16) / w);
  parallel_rows(h, chunk, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* dst = out.data() + std::size_t{y} * w;
      classify(surface.row(y).data(), dst, w, match, 255);
      const auto first = std::find(dst, dst + w, std::uint8_t{255});
      if (first == dst + w) continue;
      const auto last =
          std::find(std::make_reverse_iterator(dst + w), std::make_reverse_iterator(first), std::uint8_t{255});
      extents[y] = {static_cast<std::uint32_t>(first - dst), static_cast<std::uint32_t>(last.base() - 1 - dst)};
    }
  });
  for (std::uint32_t y = 0; y < h; ++y)
    if (extents[y].first <= extents[y].last) box.add_span(extents[y].first, extents[y].last, y);
}

#if defined(__SSE2__)
// Bit k set where p[k] == value, for the 16 bytes at p.
std::uint32_t equal_bits16(const std::uint8_t* p, std::uint8_t value) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value)))));
}
#endif

// Scanline fill. Pixels are classified lazily, a block of a row at a time, the
// first time the fill looks at them: the mask byte becomes `candidate` for a
// matching pixel, then 255 once filled. Every span is filled in one write and
// only the first pixel of each run of candidates in the rows above and below
// is pushed, so no pixel is filled twice and the stack stays small. A small
// region of a large image classifies only the blocks around it.
class LocalFill {
 public:
  LocalFill(const Surface& surface, const Matcher& match, std::span<std::uint8_t> mask)
      : pixels_(surface.pixels().data()),
        mask_(mask.data()),
        mask_end_(mask.data() + mask.size()),
        width_(surface.width()),
        height_(surface.height()),
        blocks_per_row_((surface.width() + block - 1) / block),
        match_(match),
        classified_(std::size_t{blocks_per_row_} * surface.height()) {}

  void run(std::uint32_t seed_x, std::uint32_t seed_y, Box& box) {
    prepare(seed_y, seed_x / block);
    stack_.emplace_back(seed_x, seed_y);
    while (!stack_.empty()) {
      const auto [sx, sy] = stack_.back();
      stack_.pop_back();
      std::uint8_t* row = mask_ + std::size_t{sy} * width_;
      if (row[sx] != candidate) continue;
      const std::uint32_t left = extend_left(row, sy, sx), right = extend_right(row, sy, sx);
      std::fill(row + left, row + right + 1, std::uint8_t{255});
      box.add_span(left, right, sy);
      if (sy > 0) push_runs(sy - 1, left, right);
      if (sy + 1 < height_) push_runs(sy + 1, left, right);
    }
    clear_candidates();
  }

 private:
  static constexpr std::uint32_t block = 64;
  static constexpr std::uint8_t candidate = 1;

  void prepare(std::uint32_t y, std::uint32_t b) {
    std::uint8_t& done = classified_[std::size_t{y} * blocks_per_row_ + b];
    if (done) return;
    done = 1;
    const std::size_t start = std::size_t{y} * width_ + std::size_t{b} * block;
    classify(pixels_ + start, mask_ + start, std::min(block, width_ - b * block), match_, candidate);
  }

  // Leftmost column of the run of candidates that ends at x, block by block.
  std::uint32_t extend_left(const std::uint8_t* row, std::uint32_t y, std::uint32_t x) {
    while (x > 0) {
      const std::uint32_t b = (x - 1) / block;
      prepare(y, b);
      x = run_begin(row, b * block, x);
      if (x > b * block) break;
    }
    return x;
  }

  // Rightmost column of the run of candidates that starts at x.
  std::uint32_t extend_right(const std::uint8_t* row, std::uint32_t y, std::uint32_t x) {
    std::uint32_t i = x + 1;
    while (i < width_) {
      const std::uint32_t b = i / block;
      prepare(y, b);
      const std::uint32_t block_end = std::min((b + 1) * block, width_);
      i = run_end(row, i, block_end);
      if (i < block_end) break;
    }
    return i - 1;
  }

  // The scans below read 16 bytes at a time wherever those lie inside the mask
  // buffer, also past the columns asked for; the bits of bytes outside are
  // masked off, so short runs take no per-byte branches.

  // First index in [i, end) whose byte is not a candidate, or end.
  std::uint32_t run_end(const std::uint8_t* row, std::uint32_t i, std::uint32_t end) const {
#if defined(__SSE2__)
    const std::size_t room = static_cast<std::size_t>(mask_end_ - row);
    for (; i < end && std::size_t{i} + 16 <= room; i += 16) {
      std::uint32_t other = ~equal_bits16(row + i, candidate) & 0xFFFF;
      if (end - i < 16) other |= ~0u << (end - i);
      if (other != 0) return i + static_cast<std::uint32_t>(std::countr_zero(other));
    }
#endif
    while (i < end && row[i] == candidate) ++i;
    return i;
  }

  // Smallest j in [start, i] with every byte of [j, i) a candidate.
  std::uint32_t run_begin(const std::uint8_t* row, std::uint32_t start, std::uint32_t i) const {
#if defined(__SSE2__)
    const std::size_t before = static_cast<std::size_t>(row - mask_);
    for (; i > start && before + i >= 16; i -= 16) {
      std::uint32_t other = ~equal_bits16(row + i - 16, candidate) & 0xFFFF;
      if (i - start < 16) other |= (1u << (16 - (i - start))) - 1;
      if (other != 0) return i - 16 + static_cast<std::uint32_t>(std::bit_width(other));
    }
#endif
    while (i > start && row[i - 1] == candidate) --i;
    return i;
  }

  // Pushes the first column of every run of candidates of row y within [left, right].
  void push_runs(std::uint32_t y, std::uint32_t left, std::uint32_t right) {
    for (std::uint32_t b = left / block; b <= right / block; ++b) prepare(y, b);
    const std::uint8_t* row = mask_ + std::size_t{y} * width_;
    std::uint32_t c = left;
    bool in_run = false;
#if defined(__SSE2__)
    const std::size_t room = static_cast<std::size_t>(mask_end_ - row);
    for (; c <= right && std::size_t{c} + 16 <= room; c += 16) {
      std::uint32_t fillable = equal_bits16(row + c, candidate);
      if (right - c < 15) fillable &= (1u << (right + 1 - c)) - 1;
      for (std::uint32_t starts = fillable & ~(fillable << 1 | std::uint32_t{in_run}); starts != 0;
           starts &= starts - 1)
        stack_.emplace_back(c + static_cast<std::uint32_t>(std::countr_zero(starts)), y);
      in_run = (fillable >> 15) != 0;
    }
#endif
    for (; c <= right; ++c) {
      const bool fillable = row[c] == candidate;
      if (fillable && !in_run) stack_.emplace_back(c, y);
      in_run = fillable;
    }
  }

  // Candidates the fill never reached go back to 0; filled bytes stay 255.
  void clear_candidates() {
    for (std::uint32_t y = 0; y < height_; ++y) {
      for (std::uint32_t b = 0; b < blocks_per_row_; ++b) {
        if (!classified_[std::size_t{y} * blocks_per_row_ + b]) continue;
        std::uint8_t* p = mask_ + std::size_t{y} * width_ + std::size_t{b} * block;
        const std::uint32_t n = std::min(block, width_ - b * block);
        if (n == block) {
          for (std::uint32_t i = 0; i < block; ++i) p[i] = static_cast<std::uint8_t>(-(p[i] >> 7));
        } else {
          for (std::uint32_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(-(p[i] >> 7));
        }
      }
    }
  }

  const ColorBgra* pixels_;
  std::uint8_t* mask_;
  const std::uint8_t* mask_end_;
  std::uint32_t width_, height_, blocks_per_row_;
  const Matcher& match_;
  PixelBuffer<std::uint8_t> classified_;  // one flag per block of a row
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack_;
};

}  // namespace

Mask flood_fill(const Surface& surface, std::int32_t x, std::int32_t y, std::uint32_t t, bool global) {
  const std::uint32_t w = surface.width(), h = surface.height();
  Mask mask(w, h);
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= w || static_cast<std::uint32_t>(y) >= h) return mask;

  const auto sx = static_cast<std::uint32_t>(x), sy = static_cast<std::uint32_t>(y);
  const Matcher match(surface.at(sx, sy), t);
  Box box;
  if (global)
    fill_global(surface, match, mask.data_mut(), box);
  else
    LocalFill(surface, match, mask.data_mut()).run(sx, sy, box);
  mask.set_bounds(box.rect());
  return mask;
}

}  // namespace kyr_core
