// The effects that read a percentile or a rank from the disc of pixels around
// each pixel: Sharpen, Median and Reduce Noise.
#include <algorithm>
#include <array>
#include <vector>

#include "builtins.hpp"
#include "disc_histogram.hpp"
#include "frame.hpp"

namespace kyr_effects::detail {

namespace {

// Counting bins of the first `Channels` channels (blue, green, red, alpha) with
// one cursor per channel.
template <std::size_t Channels>
struct CursorWindow {
  // Bins and cursors form one state: every change to a bin is reported to that channel's cursor,
  // and clearing resets both. Changing one without the other would leave the cursor describing a
  // different window.
  std::array<Bins, Channels> bins;
  // Pixels now in the window; the effects scale their ranks by it, so a rank follows the actual
  // window size.
  std::int64_t count = 0;
  std::array<BinCursor, Channels> cursor;

  // Alpha comes last so that a window of three channels simply leaves it out.
  static std::array<std::uint32_t, 4> values(ColorBgra p) { return {p.b, p.g, p.r, p.a}; }

  void clear() {
    for (Bins& b : bins) b.fill(0);
    for (BinCursor& c : cursor) c.reset();
    count = 0;
  }
  void add(ColorBgra p) {
    const auto v = values(p);
    for (std::size_t c = 0; c < Channels; ++c) ++bins[c][v[c]], cursor[c].added(v[c]);
    ++count;
  }
  // Takes only pixels that were added before; otherwise bins and count no longer describe the
  // window.
  void remove(ColorBgra p) {
    const auto v = values(p);
    for (std::size_t c = 0; c < Channels; ++c) --bins[c][v[c]], cursor[c].removed(v[c]);
    --count;
  }
  std::int32_t percentile(std::size_t channel, std::int64_t rank) {
    return cursor[channel].percentile(bins[channel], rank);
  }
};

// Channel value c pushed away from the window's median m: 1.5 · c − 0.5 · m,
// clamped and truncated (exact in halves).
std::uint8_t sharpened(std::int32_t c, std::int32_t m) {
  // Twice the result, so the halves stay in integers: c = 200 and m = 180 give 420, hence 210; c =
  // 250 and m = 100 give 650, which saturates at 255.
  const std::int32_t twice = 3 * c - m;
  return static_cast<std::uint8_t>(twice <= 0 ? 0 : (twice >= 510 ? 255 : twice / 2));
}

// Clamped to 0 … 255 and truncated toward zero; not a number gives 0.
std::uint8_t clamped_byte(double v) {
  // Everything below 1 truncates to 0 anyway, and the negated test catches NaN as well.
  if (!(v >= 1)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

// Runs `slide` over a row with a window that keeps alpha bins only where a
// pixel of the row's disc area is not opaque.
template <typename Slide>
void with_row_window(const RenderContext& context, std::uint32_t row, std::int32_t radius, Slide&& slide) {
  // Over an opaque area the alpha bins would hold nothing but 255, so they are left out and the
  // callers use that constant. The window is local to the call, so rows share no counting state.
  if (disc_area_opaque(context.source, context.x, context.width, context.y + row, radius)) {
    CursorWindow<3> w;
    slide(w);
  } else {
    CursorWindow<4> w;
    slide(w);
  }
}

class Sharpen final : public Effect {
 public:
  static constexpr std::int32_t max_amount = 20;
  std::vector<ParamSpec> params() const override { return {{IntParam{1, max_amount, 2}, "Amount"}}; }
  RenderOutcome render(const RenderContext& context) const override {
    // The amount is used directly as the disc radius.
    const std::int32_t radius = std::clamp(param_int(context.values, 0), 1, max_amount);
    const std::vector<std::int32_t> widths = disc_half_widths(radius);
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto src = source_row(context, row);
      // Generic over the channel count, so the test for N below is settled at compile time for
      // each kind of window.
      const auto slide = [&]<std::size_t N>(CursorWindow<N>& w) {
        slide_disc(context.source, context.x, context.width, context.y + row, widths, w, [&](std::uint32_t col) {
          // The median rank, rounded down: 13 pixels give rank 6.
          const std::int64_t rank = w.count * 50 / 100;
          const ColorBgra p = src[col];
          // Without alpha bins the median is 255, and sharpened(255, 255) is 255 again, so opaque
          // areas stay opaque. The index N − 1 stays inside the arrays in the three-channel
          // instantiation too.
          const std::int32_t alpha_median = N == 4 ? w.percentile(N - 1, rank) : 255;
          out[col] = {sharpened(p.b, w.percentile(0, rank)), sharpened(p.g, w.percentile(1, rank)),
                      sharpened(p.r, w.percentile(2, rank)), sharpened(p.a, alpha_median)};
        });
      };
      with_row_window(context, row, radius, slide);
    });
  }
};

class Median final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{1, max_disc_radius, 10}, "Radius"}, {IntParam{0, 100, 50}, "Percentile"}};
  }
  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t radius = std::clamp(param_int(context.values, 0), 1, max_disc_radius);
    const std::vector<std::int32_t> widths = disc_half_widths(radius);
    const std::int64_t percent = param_int(context.values, 1);
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto slide = [&]<std::size_t N>(CursorWindow<N>& w) {
        slide_disc(context.source, context.x, context.width, context.y + row, widths, w, [&](std::uint32_t col) {
          // 21 pixels at percentile 25 give rank 5; percentile 0 gives rank 0 and percentile 100
          // the full count.
          const std::int64_t rank = w.count * percent / 100;
          const auto byte = [&](std::size_t c) { return static_cast<std::uint8_t>(w.percentile(c, rank)); };
          out[col] = {byte(0), byte(1), byte(2), N == 4 ? byte(N - 1) : std::uint8_t{255}};
        });
      };
      with_row_window(context, row, radius, slide);
    });
  }
};

class ReduceNoise final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{0, max_disc_radius, 10}, "Radius"}, {DoubleParam{0, 1, 0.4}, "Strength"}};
  }
  RenderOutcome render(const RenderContext& context) const override {
    const std::vector<std::int32_t> widths =
        disc_half_widths(std::clamp(param_int(context.values, 0), 0, max_disc_radius));
    // Negative for a positive strength, so a value moves away from its scaled rank: bright
    // outliers sink and dark ones rise.
    const double k = param_f64(context.values, 1) * -0.2;
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      // Alpha takes no part in the ranks.
      CursorWindow<3> w;
      const auto src = source_row(context, row);
      slide_disc(context.source, context.x, context.width, context.y + row, widths, w, [&](std::uint32_t col) {
        const ColorBgra p = src[col];
        // Keeps the division below defined for an empty window.
        const std::int64_t n = std::max<std::int64_t>(w.count, 1);
        // The effect weakens with brightness: black gets the full k, white a quarter of it.
        const double weight = ((0.114 * p.b + 0.587 * p.g + 0.299 * p.r) / -255 * 0.75 + 1) * k;
        const auto channel = [&](std::size_t c, std::int32_t value) {
          // Scales the count from below to 0 … 255. At strength 0.4, a gray 200 with 99 of 100
          // pixels counted has rank 252 and becomes 198; a gray 50 with none counted has rank 0
          // and becomes 53.
          const std::int64_t rank = w.cursor[c].below(w.bins[c], static_cast<std::uint32_t>(value)) * 255 / n;
          return clamped_byte(value + weight * static_cast<double>(rank - value));
        };
        // For alpha, 255 takes the place of the rank: an opaque pixel keeps 255, while a partly
        // transparent one loses a little at positive strength.
        out[col] = {channel(0, p.b), channel(1, p.g), channel(2, p.r), clamped_byte(p.a + weight * (255 - p.a))};
      });
    });
  }
};

}  // namespace

const Effect& sharpen_effect() {
  static const Sharpen effect;
  return effect;
}

const Effect& median_effect() {
  static const Median effect;
  return effect;
}

const Effect& reduce_noise_effect() {
  static const ReduceNoise effect;
  return effect;
}

}  // namespace kyr_effects::detail
