// Ink Sketch: black ink where a 5 × 5 edge filter of the source stays dark,
// over a wash made by screening the source with its lightened blur.
#include <algorithm>
#include <array>
#include <vector>

#include "builtins.hpp"
#include "frame.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_effects/blur.hpp"

namespace kyr_effects::detail {

namespace {

// The edge filter is −1 everywhere except +30 at the centre and −5 two rows
// below it, so its sum is the negated 5 × 5 box sum (clipped to the source)
// plus 31 times the centre pixel minus 4 times the pixel two rows below: the
// same integers from column sums over the five rows, shared by the pixels of
// a row.
struct EdgeScratch {
  std::vector<std::int32_t> columns;  // blue, green, red per source column
};

thread_local EdgeScratch edge_scratch;

constexpr std::int32_t wash_radius = 6;

class InkSketch final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{0, 99, 50}, "Ink outline"}, {IntParam{0, 100, 50}, "Coloring"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t ink = param_int(context.values, 0) & 0xFF;
    const std::int64_t coloring = param_int(context.values, 1);
    // Colorings far outside the dialog's range would overflow 32 bits here;
    // they saturate instead.
    const auto tone = static_cast<std::int32_t>(std::clamp<std::int64_t>(100 - 2 * coloring, INT32_MIN, INT32_MAX));
    const std::optional<Surface> wash = glow_composite(context, wash_radius, tone, tone);
    if (!wash) return std::optional<Surface>{};
    const std::int32_t threshold = ink * 255 / 100;

    const Surface& src = context.source;
    const std::int64_t width = src.width(), height = src.height();
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const std::int64_t sy = std::int64_t{context.y} + row;
      const std::int64_t c0 = std::max<std::int64_t>(std::int64_t{context.x} - 2, 0);
      const std::int64_t c1 = std::min<std::int64_t>(std::int64_t{context.x} + context.width + 2, width);
      std::vector<std::int32_t>& col = edge_scratch.columns;
      col.assign(static_cast<std::size_t>(c1 - c0) * 3, 0);
      for (std::int64_t y = std::max<std::int64_t>(sy - 2, 0); y <= std::min(sy + 2, height - 1); ++y) {
        const ColorBgra* p = src.row(static_cast<std::uint32_t>(y)).data();
        for (std::int64_t c = c0; c < c1; ++c) {
          std::int32_t* v = &col[static_cast<std::size_t>(c - c0) * 3];
          v[0] += p[c].b;
          v[1] += p[c].g;
          v[2] += p[c].r;
        }
      }
      const ColorBgra* centre_row = src.row(static_cast<std::uint32_t>(sy)).data();
      const ColorBgra* below_row = sy + 2 < height ? src.row(static_cast<std::uint32_t>(sy + 2)).data() : nullptr;
      const auto wash_row = wash->row(row);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t sx = std::int64_t{context.x} + static_cast<std::int64_t>(i);
        std::array<std::int32_t, 3> sum{};
        for (std::int64_t c = std::max<std::int64_t>(sx - 2, 0); c <= std::min(sx + 2, width - 1); ++c) {
          const std::int32_t* v = &col[static_cast<std::size_t>(c - c0) * 3];
          sum[0] -= v[0];
          sum[1] -= v[1];
          sum[2] -= v[2];
        }
        const ColorBgra centre = centre_row[sx];
        sum[0] += 31 * centre.b;
        sum[1] += 31 * centre.g;
        sum[2] += 31 * centre.r;
        if (below_row) {
          const ColorBgra below = below_row[sx];
          sum[0] -= 4 * below.b;
          sum[1] -= 4 * below.g;
          sum[2] -= 4 * below.r;
        }
        const auto ch = [](std::int32_t v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
        const std::int32_t edge =
            static_cast<std::int32_t>((7471 * ch(sum[0]) + 38470 * ch(sum[1]) + 19595 * ch(sum[2])) >> 16);
        const std::uint32_t k = threshold >= edge ? 0 : 255;

        // The wash over the opaque ink with the Darken operator.
        using kyr_core::mul255;
        const ColorBgra w = wash_row[i];
        const std::uint32_t l = w.a, m = mul255(255 - l, 255), o = mul255(l, 255), n = l + m;
        const auto channel = [&](std::uint32_t wv) {
          return static_cast<std::uint8_t>((m * k + (l - o) * wv + o * std::min(wv, k)) / n);
        };
        out[i] = {channel(w.b), channel(w.g), channel(w.r), static_cast<std::uint8_t>(n)};
      }
    });
  }
};

}  // namespace

const Effect& ink_sketch_effect() {
  static const InkSketch effect;
  return effect;
}

}  // namespace kyr_effects::detail
