// Oil Painting and Pencil Sketch. Oil Painting slides its window along each
// row, adding the column that enters and dropping the one that leaves, over a
// plane of brightness classes computed once per render. Pencil Sketch dodges
// the luminance with its inverted, tone-mapped blur.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "builtins.hpp"
#include "frame.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_effects/blur.hpp"
#include "kyr_effects/levels.hpp"
#include "kyr_effects/util.hpp"

namespace kyr_effects {

namespace {

using kyr_core::mul255;

// ---------------------------------------------------------------------------
// Oil Painting

using U8x4 = std::uint8_t __attribute__((vector_size(4)));
using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using U64x4 = std::uint64_t __attribute__((vector_size(32)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using F32x4 = float __attribute__((vector_size(16)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using I64x4 = std::int64_t __attribute__((vector_size(32)));

// The brightness class of every source pixel any window of the render reads.
struct ClassPlane {
  kyr_core::PixelBuffer<std::uint8_t> classes;
  std::int64_t left = 0, top = 0, width = 0;

  const std::uint8_t* at(std::int64_t col, std::int64_t row) const {
    return classes.data() + (row - top) * width + (col - left);
  }
};

struct OilJob {
  const Surface& source;
  const ClassPlane& plane;
  std::int64_t radius;
  std::uint32_t levels;
  std::int64_t x, y;
};

// Windows up to this many pixels use 32-bit sums divided in single precision:
// the sums stay below 2^24, so the quotient truncates to the integer quotient.
constexpr std::uint64_t small_window = 65535;

// The window's classes: per class its pixel count and channel sums. A class's
// key is count · 256 + (255 − class), so the largest key is the most frequent
// class and, among equal counts, the lowest; an empty class keeps a key below
// 256 and never wins while the window holds a pixel. Keys are as wide as the
// sums.
template <typename Sums>
struct alignas(32) Histogram {
  using Key = std::conditional_t<std::is_same_v<Sums, U32x4>, std::int32_t, std::int64_t>;
  using Keys = std::conditional_t<std::is_same_v<Sums, U32x4>, I32x8, I64x4>;
  static constexpr std::uint32_t lanes = sizeof(Keys) / sizeof(Key);

  std::array<Key, 256> key;
  std::array<Sums, 256> sums{};

  Histogram() {
    for (std::int32_t c = 0; c < 256; ++c) key[c] = 255 - c;
  }

  // The chosen class among the first `classes` (a multiple of 8).
  std::uint32_t best(std::uint32_t classes) const {
    Keys m;
    std::memcpy(&m, key.data(), sizeof m);
    for (std::uint32_t c = lanes; c < classes; c += lanes) {
      Keys v;
      std::memcpy(&v, key.data() + c, sizeof v);
      m = v > m ? v : m;
    }
    // Fold the lanes in halves until the largest key sits in lane 0.
    const auto fold = [&m]<int... lane>(std::integer_sequence<int, lane...>) {
      const Keys other = __builtin_shufflevector(m, m, lane...);
      m = other > m ? other : m;
    };
    if constexpr (lanes == 8) {
      fold(std::integer_sequence<int, 4, 5, 6, 7, 0, 1, 2, 3>{});
      fold(std::integer_sequence<int, 2, 3, 0, 1, 2, 3, 0, 1>{});
      fold(std::integer_sequence<int, 1, 0, 1, 0, 1, 0, 1, 0>{});
    } else {
      fold(std::integer_sequence<int, 2, 3, 0, 1>{});
      fold(std::integer_sequence<int, 1, 0, 1, 0>{});
    }
    return 255 - static_cast<std::uint32_t>(m[0] & 255);
  }
};

// One output row. The window slides along the row: one column enters and one
// leaves per pixel.
template <typename Sums>
[[gnu::always_inline]] inline void paint_row_body(const OilJob& job, std::uint32_t row, std::span<ColorBgra> out) {
  const std::int64_t src_w = job.source.width(), src_h = job.source.height(), r = job.radius;
  const std::int64_t sy = job.y + row;
  const std::int64_t top = std::max<std::int64_t>(sy - r, 0), bottom = std::min(sy + r + 1, src_h);
  const std::int64_t rows = bottom - top;
  const ColorBgra* pixels = job.source.pixels().data() + top * src_w;
  const std::uint8_t* classes = job.plane.at(job.plane.left, top);
  const std::int64_t class_left = job.plane.left;
  const std::int64_t class_stride = job.plane.width;
  const std::uint32_t scanned = (job.levels + 8) & ~7u;

  Histogram<Sums> h;
  const auto update = [&](std::int64_t col, auto sign) {
    const ColorBgra* p = pixels + col;
    const std::uint8_t* c = classes + (col - class_left);
    for (std::int64_t k = 0; k < rows; ++k, p += src_w, c += class_stride) {
      // Shifting a broadcast word apart is a few vector instructions where
      // converting a byte vector is a byte at a time.
      const std::uint32_t word = p->to_u32();
      const U32x4 bytes = (U32x4{word, word, word, word} >> U32x4{0, 8, 16, 24}) & 0xffu;
      const Sums v = __builtin_convertvector(bytes, Sums);
      if constexpr (decltype(sign)::value > 0) {
        h.key[*c] += 256;
        h.sums[*c] += v;
      } else {
        h.key[*c] -= 256;
        h.sums[*c] -= v;
      }
    }
  };
  using Add = std::integral_constant<int, 1>;
  using Remove = std::integral_constant<int, -1>;

  const std::int64_t x0 = job.x;
  for (std::int64_t col = std::max<std::int64_t>(x0 - r, 0), end = std::min(x0 + r + 1, src_w); col < end; ++col)
    update(col, Add{});
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t sx = x0 + static_cast<std::int64_t>(i);
    if (i > 0) {
      if (sx - r - 1 >= 0) update(sx - r - 1, Remove{});
      if (sx + r < src_w) update(sx + r, Add{});
    }
    const std::uint32_t best = h.best(scanned);
    const auto count = h.key[best] >> 8;
    if constexpr (std::is_same_v<Sums, U32x4>) {
      const F32x4 sums = __builtin_convertvector(std::bit_cast<I32x4>(h.sums[best]), F32x4);
      const I32x4 mean = __builtin_convertvector(sums / static_cast<float>(count), I32x4);
      // The low byte of each lane, gathered into the first lane.
      const U8x16 as_bytes = std::bit_cast<U8x16>(mean);
      const U8x16 bytes = __builtin_shufflevector(as_bytes, as_bytes, 0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      out[i] = ColorBgra::from_u32(std::bit_cast<U32x4>(bytes)[0]);
    } else {
      const Sums mean = h.sums[best] / static_cast<std::uint64_t>(count);
      out[i] = std::bit_cast<ColorBgra>(__builtin_convertvector(mean, U8x4));
    }
  }
}

void paint_row_small_plain(const OilJob& job, std::uint32_t row, std::span<ColorBgra> out) {
  paint_row_body<U32x4>(job, row, out);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void paint_row_small_avx2(const OilJob& job, std::uint32_t row, std::span<ColorBgra> out) {
  paint_row_body<U32x4>(job, row, out);
}
#endif

void paint_row_small(const OilJob& job, std::uint32_t row, std::span<ColorBgra> out) {
#if defined(__x86_64__)
  if (kyr_core::cpu_features().avx2) return paint_row_small_avx2(job, row, out);
#endif
  paint_row_small_plain(job, row, out);
}

void paint_row_large(const OilJob& job, std::uint32_t row, std::span<ColorBgra> out) {
  paint_row_body<U64x4>(job, row, out);
}

class OilPainting final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{1, 8, 3}, "Brush size"}, {IntParam{3, 255, 50}, "Coarseness"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const Surface& src = context.source;
    const std::int64_t src_w = src.width(), src_h = src.height();
    // Past the source's larger side every window already spans the whole
    // source, so a larger radius reads the same pixels.
    const std::int64_t radius = std::min<std::int64_t>(param_int(context.values, 0), std::max(src_w, src_h));
    const auto levels = static_cast<std::uint32_t>(std::clamp(param_int(context.values, 1), 3, 255));
    const auto copy = [](std::span<const ColorBgra> s, std::span<ColorBgra> out) { std::ranges::copy(s, out.begin()); };
    // An empty window (negative radius) leaves the zeroed output; a window of
    // one pixel is that pixel.
    if (radius < 0) return detail::render_rows(context, [](std::uint32_t, std::span<ColorBgra>) {});
    if (radius == 0 || context.width == 0 || context.height == 0) return detail::map_rows(context, copy);

    ClassPlane plane;
    plane.left = std::max<std::int64_t>(context.x - radius, 0);
    plane.top = std::max<std::int64_t>(context.y - radius, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{context.x} + context.width + radius, src_w);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{context.y} + context.height + radius, src_h);
    plane.width = right - plane.left;
    const auto plane_rows = static_cast<std::uint32_t>(bottom - plane.top);
    plane.classes.resize(static_cast<std::size_t>(plane.width) * plane_rows);
    const bool classified = kyr_core::parallel_rows(
        plane_rows, 16,
        [&](std::uint32_t begin, std::uint32_t end) {
          for (std::uint32_t j = begin; j < end; ++j) {
            const auto row = src.row(static_cast<std::uint32_t>(plane.top + j)).subspan(plane.left, plane.width);
            std::uint8_t* classes = plane.classes.data() + std::size_t{j} * plane.width;
            for (std::size_t i = 0; i < row.size(); ++i)
              classes[i] = static_cast<std::uint8_t>(mul255(luma(row[i].b, row[i].g, row[i].r), levels));
          }
        },
        &context.cancel);
    if (!classified) return std::optional<Surface>{};

    const OilJob job{src, plane, radius, levels, context.x, context.y};
    const std::int64_t side = 2 * radius + 1;
    const std::uint64_t largest_window = static_cast<std::uint64_t>(std::min(side, src_w) * std::min(side, src_h));
    if (largest_window <= small_window) {
      return detail::render_rows(context,
                                 [&](std::uint32_t row, std::span<ColorBgra> out) { paint_row_small(job, row, out); });
    }
    return detail::render_rows(context,
                               [&](std::uint32_t row, std::span<ColorBgra> out) { paint_row_large(job, row, out); });
  }
};

// ---------------------------------------------------------------------------
// Pencil Sketch

// The dodge of luminance ls by the inverted blur's luminance li, by ls · 256 + li.
const std::vector<std::uint8_t>& dodge_table() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(65536);
    for (std::uint32_t ls = 0; ls < 256; ++ls)
      for (std::uint32_t li = 0; li < 256; ++li)
        t[ls * 256 + li] =
            static_cast<std::uint8_t>(li == 255 ? 255 : std::min<std::uint32_t>(255 * ls / (255 - li), 255));
    return t;
  }();
  return table;
}

// Division by an alpha of 1 … 255 as a multiply: with m = ⌊2^24 / d⌋ + 1 the
// error of n · m / 2^24 stays below n / 2^24 < 1 / 255 for every n ≤ 255 · 255,
// too little to reach the next integer, so the shift gives ⌊n / d⌋ exactly.
const std::array<std::uint64_t, 256>& alpha_reciprocals() {
  static const std::array<std::uint64_t, 256> table = [] {
    std::array<std::uint64_t, 256> t{};
    for (std::uint64_t d = 1; d < 256; ++d) t[d] = (std::uint64_t{1} << 24) / d + 1;
    return t;
  }();
  return table;
}

class PencilSketch final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{1, 20, 2}, "Pencil tip size"}, {IntParam{-20, 20, 0}, "Range"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t tip = param_int(context.values, 0), range = param_int(context.values, 1);
    const std::optional<Surface> blurred = blur_region(context.source, context.x, context.y, context.width,
                                                       context.height, tip, context.env, context.cancel);
    if (!blurred) return std::optional<Surface>{};
    // The contrast is the negated range; the one value whose negation does not
    // exist in 32 bits takes the largest that does.
    const std::int32_t contrast =
        range == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -range;
    const BrightnessContrastTable table = brightness_contrast_table(range, contrast);
    const std::uint8_t* t = table.table.data();
    const bool threshold = table.divide == 0;
    const std::uint8_t* dodge = dodge_table().data();
    const std::uint64_t* reciprocal = alpha_reciprocals().data();
    return detail::render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto src = detail::source_row(context, row);
      const auto blur = blurred->row(row);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const ColorBgra s = src[i], p = blur[i];
        const std::uint32_t sa = s.a, pa = p.a;
        const std::uint32_t only_s = mul255(sa, 255 - pa), both = mul255(pa, sa), only_p = pa - both;
        const std::uint32_t alpha = pa + only_s;
        if (alpha == 0) continue;  // the output starts transparent
        const std::uint32_t lp = luma(p.b, p.g, p.r);
        ColorBgra a;
        if (threshold) {
          a.b = a.g = a.r = t[lp];
        } else {
          const std::uint8_t* mapped = t + lp * 256;
          a = {mapped[p.b], mapped[p.g], mapped[p.r], 0};
        }
        const std::uint32_t li = luma(255 - a.b, 255 - a.g, 255 - a.r), ls = luma(s.b, s.g, s.r);
        const std::uint64_t sum = only_s * ls + only_p * li + both * dodge[ls * 256 + li];
        const auto v = static_cast<std::uint8_t>((sum * reciprocal[alpha]) >> 24);
        out[i] = {v, v, v, static_cast<std::uint8_t>(alpha)};
      }
    });
  }
};

}  // namespace

namespace detail {

const Effect& oil_painting_effect() {
  static const OilPainting effect;
  return effect;
}

const Effect& pencil_sketch_effect() {
  static const PencilSketch effect;
  return effect;
}

}  // namespace detail

}  // namespace kyr_effects
