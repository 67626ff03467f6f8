// The Stylize effects: three directional 3 × 3 kernels (Edge Detect, Relief
// and Emboss) and Outline, which paints how widely the values spread in a
// disc around each pixel.
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "builtins.hpp"
#include "disc_histogram.hpp"
#include "frame.hpp"
#include "stylize.hpp"

namespace kyr_effects::detail {

namespace {

// Products of one weight with every byte value, so that a tap costs a load and
// an add; the products are the same doubles the multiplication gives.
using ProductTable = std::array<std::array<double, 256>, 9>;

ProductTable product_table(const Kernel& kernel) {
  ProductTable t;
  for (std::size_t k = 0; k < 9; ++k)
    for (std::size_t v = 0; v < 256; ++v) t[k][v] = kernel[k] * static_cast<double>(v);
  return t;
}

// Truncated toward zero, then clamped; a sum that is not a number (from an
// angle that is not finite) gives 0.
std::uint8_t truncated_byte(double v) {
  if (!(v >= 1)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

std::int32_t truncated_int(double v) {
  if (!(v > -1e9 && v < 1e9)) return v > 0 ? 1'000'000'000 : (v < 0 ? -1'000'000'000 : 0);
  return static_cast<std::int32_t>(v);
}

// The source rows above, at and below source row y (null outside the source).
std::array<const ColorBgra*, 3> neighbour_rows(const Surface& source, std::uint32_t y) {
  return {y > 0 ? source.row(y - 1).data() : nullptr, source.row(y).data(),
          y + 1 < source.height() ? source.row(y + 1).data() : nullptr};
}

// The nine taps of a kernel around column sx, in row-major order, skipping
// those outside the source; tap(k, pixel) adds one term to the sums.
template <typename Tap>
void visit_taps(const std::array<const ColorBgra*, 3>& rows, std::int64_t sx, std::int64_t width, Tap&& tap) {
  for (std::size_t j = 0; j < 3; ++j) {
    if (!rows[j]) continue;
    for (std::int64_t i = 0; i < 3; ++i) {
      const std::int64_t c = sx + i - 1;
      if (c < 0 || c >= width) continue;
      tap(j * 3 + static_cast<std::size_t>(i), rows[j][c]);
    }
  }
}

// Whether column sx of this row has all nine taps inside the source.
bool full_neighbourhood(const std::array<const ColorBgra*, 3>& rows, std::int64_t sx, std::int64_t width) {
  return rows[0] && rows[2] && sx >= 1 && sx + 1 < width;
}

std::optional<Surface> kernel3x3_rgb(const RenderContext& context, const Kernel& kernel) {
  const ProductTable table = product_table(kernel);
  const std::int64_t width = context.source.width();
  return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
    const auto rows = neighbour_rows(context.source, context.y + row);
    for (std::size_t col = 0; col < out.size(); ++col) {
      const std::int64_t sx = std::int64_t{context.x} + static_cast<std::int64_t>(col);
      double b = 0, g = 0, r = 0;
      if (full_neighbourhood(rows, sx, width)) {
        for (std::size_t j = 0; j < 3; ++j) {
          const ColorBgra* p = rows[j] + sx - 1;
          for (std::size_t i = 0; i < 3; ++i) {
            const auto& t = table[j * 3 + i];
            b += t[p[i].b];
            g += t[p[i].g];
            r += t[p[i].r];
          }
        }
      } else {
        visit_taps(rows, sx, width, [&](std::size_t k, ColorBgra p) {
          b += table[k][p.b];
          g += table[k][p.g];
          r += table[k][p.r];
        });
      }
      out[col] = {truncated_byte(b), truncated_byte(g), truncated_byte(r), 255};
    }
  });
}

class EdgeDetect : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return {{AngleParam{-180, 180, 45}, "Angle"}}; }
  RenderOutcome render(const RenderContext& context) const override {
    return kernel3x3_rgb(context, directional_kernel(param_f64(context.values, 0), 0));
  }
};

// Shares Edge Detect's parameters; the source pixel itself is added to the
// directional difference.
class Relief final : public EdgeDetect {
 public:
  RenderOutcome render(const RenderContext& context) const override {
    return kernel3x3_rgb(context, directional_kernel(param_f64(context.values, 0), 1));
  }
};

class Emboss final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return {{AngleParam{-180, 180, 0}, "Angle"}}; }
  RenderOutcome render(const RenderContext& context) const override {
    const ProductTable table = product_table(directional_kernel(param_f64(context.values, 0), 0));
    const std::int64_t width = context.source.width();
    const auto gray = [](ColorBgra p) { return (7471 * p.b + 19595 * p.r + 38470 * p.g) >> 16; };
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto rows = neighbour_rows(context.source, context.y + row);
      for (std::size_t col = 0; col < out.size(); ++col) {
        const std::int64_t sx = std::int64_t{context.x} + static_cast<std::int64_t>(col);
        double sum = 0;
        if (full_neighbourhood(rows, sx, width)) {
          for (std::size_t j = 0; j < 3; ++j) {
            const ColorBgra* p = rows[j] + sx - 1;
            for (std::size_t i = 0; i < 3; ++i) sum += table[j * 3 + i][gray(p[i])];
          }
        } else {
          visit_taps(rows, sx, width, [&](std::size_t k, ColorBgra p) { sum += table[k][gray(p)]; });
        }
        const auto v = static_cast<std::uint8_t>(std::clamp(truncated_int(sum) + 128, 0, 255));
        out[col] = {v, v, v, 255};
      }
    });
  }
};

// Counting bins with a low and a high percentile cursor per channel.
struct OutlineWindow {
  DiscHistogram hist;
  std::array<BinCursor, 4> low, high;

  void clear() {
    hist.clear();
    for (BinCursor& c : low) c.reset();
    for (BinCursor& c : high) c.reset();
  }
  void add(ColorBgra p) {
    hist.add(p);
    const std::array<std::uint32_t, 4> v{p.b, p.g, p.r, p.a};
    for (std::size_t c = 0; c < 4; ++c) low[c].added(v[c]), high[c].added(v[c]);
  }
  void remove(ColorBgra p) {
    hist.remove(p);
    const std::array<std::uint32_t, 4> v{p.b, p.g, p.r, p.a};
    for (std::size_t c = 0; c < 4; ++c) low[c].removed(v[c]), high[c].removed(v[c]);
  }
};

class Outline final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{1, max_disc_radius, 3}, "Thickness"}, {IntParam{0, 100, 50}, "Intensity"}};
  }
  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t radius = std::clamp(param_int(context.values, 0), 1, max_disc_radius);
    const std::int64_t intensity = param_int(context.values, 1);
    const std::vector<std::int32_t> widths = disc_half_widths(radius);
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      OutlineWindow w;
      const std::array<const Bins*, 4> bins{&w.hist.blue, &w.hist.green, &w.hist.red, &w.hist.alpha};
      slide_disc(context.source, context.x, context.width, context.y + row, widths, w, [&](std::uint32_t col) {
        const std::int64_t n = w.hist.count;
        const std::int64_t low = (100 - intensity) * n / 200, high = (100 + intensity) * n / 200;
        std::array<std::int32_t, 4> lo, hi;
        for (std::size_t c = 0; c < 4; ++c) {
          lo[c] = w.low[c].percentile(*bins[c], low);
          // The search continued from the low result towards the high rank: a
          // fresh search for that rank when it lies above both the low rank
          // and 0, otherwise it stays where it is.
          hi[c] = high <= low || high <= 0 ? lo[c] : w.high[c].percentile(*bins[c], high);
        }
        const auto spread = [&](std::size_t c) { return static_cast<std::uint8_t>(255 - (hi[c] - lo[c])); };
        out[col] = {spread(0), spread(1), spread(2), static_cast<std::uint8_t>(hi[3])};
      });
    });
  }
};

}  // namespace

Kernel directional_kernel(double angle, double centre) {
  constexpr double pi = std::numbers::pi;
  const double a = (2 * angle) * pi / 360;
  return {std::cos(a + pi / 4), std::cos(a + pi / 2), std::cos(a + 3 * pi / 4), std::cos(a), centre, std::cos(a + pi),
          std::cos(a - pi / 4), std::cos(a - pi / 2), std::cos(a - 3 * pi / 4)};
}

const Effect& edge_detect_effect() {
  static const EdgeDetect effect;
  return effect;
}

const Effect& relief_effect() {
  static const Relief effect;
  return effect;
}

const Effect& emboss_effect() {
  static const Emboss effect;
  return effect;
}

const Effect& outline_effect() {
  static const Outline effect;
  return effect;
}

}  // namespace kyr_effects::detail
