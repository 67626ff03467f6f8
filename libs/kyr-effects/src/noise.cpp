// Add Noise: Gaussian noise, gray or coloured, added to a seeded share of the
// pixels. Every draw is a pure function of the seed and the pixel position.
#include "noise.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "builtins.hpp"
#include "frame.hpp"

namespace kyr_effects::detail {

namespace {

using Table = std::array<std::int32_t, gaussian_table_size>;

// Set at the end of the build, so that a query can report the state without starting the build
// itself.
std::atomic<bool> table_built{false};

// Scales a bell curve until its weights fill the table, then gives each step as many entries as
// its running sum advances. Uniform indices into the table therefore yield normally distributed
// values.
Table build_gaussian_table() {
  constexpr std::size_t n = gaussian_table_size;
  std::vector<double> g(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Covers −8 to just under 8 standard deviations in steps of 1/1024; index 9216 is exactly 1.
    const double d = static_cast<double>((static_cast<std::int64_t>(i) - 8192) * 16) / 16384;
    g[i] = std::exp(-0.5 * (d * d));
  }
  // The scale that makes the weights add up to the table size, by bisection.
  double lo = 5, hi = 10, c = 0;
  // The unscaled weights add up to about 1024 · √(2π) ≈ 2567, so the scale lies near 6.38, inside
  // the starting bracket. The bracket's width of 5 falls below the limit after 26 halvings, which
  // bounds the loop.
  for (;;) {
    c = (hi + lo) * 0.5;
    double sum = 0;
    for (std::size_t i = 0; i < n && !(sum > 1000000); ++i) sum += c * g[i];
    if (sum > 16384)
      hi = c;
    else if (sum < 16384)
      lo = c;
    else
      break;
    if (hi - lo <= 1e-7) break;
  }
  Table table{};
  double running = 0;
  std::size_t p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    running += c * g[i];
    // The minimum keeps p inside the table if rounding carries the sum past its size.
    const auto e = static_cast<std::size_t>(std::min(std::trunc(running), static_cast<double>(n)));
    for (; p < e; ++p) table[p] = 4 * static_cast<std::int32_t>(i) - 32768;
  }
  table_built.store(true);
  return table;
}

class AddNoise final : public Effect {
 public:
  static constexpr std::int32_t max_intensity = 100;
  static constexpr std::int32_t max_saturation = 400;

  std::vector<ParamSpec> params() const override {
    return {{IntParam{0, max_intensity, 64}, "Intensity"},
            {IntParam{0, max_saturation, 100}, "Color saturation"},
            {DoubleParam{0, 100, 100}, "Coverage"},
            {SeedParam{}, "Seed"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    // Beyond their ranges the fixed-point products would overflow 64 bits.
    const std::int64_t intensity = std::clamp(param_int(context.values, 0), 0, max_intensity);
    const std::int64_t saturation = std::clamp(param_int(context.values, 1), 0, max_saturation);
    const double coverage_percent = param_f64(context.values, 2);
    // Negative seeds wrap modulo 2^32, so they remain distinct keys.
    const auto seed = static_cast<std::uint32_t>(param_int(context.values, 3));
    // The negated comparison sends a NaN coverage to the plain copy too.
    if (intensity == 0 || !(coverage_percent > 0)) {
      return map_rows(context, [](std::span<const ColorBgra> src, std::span<ColorBgra> out) {
        std::ranges::copy(src, out.begin());
      });
    }
    // Spread is fixed point with 12 fraction bits: saturation 100 gives 4096, meaning 1. Intensity
    // 64 gives an amplitude of 1024.
    const std::int64_t amplitude = intensity * intensity / 4, spread = saturation * 4096 / 100;
    const double coverage = coverage_percent * 0.01;
    const auto& table = gaussian_noise_table();
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto src = source_row(context, row);
      const std::uint32_t py = context.y + row;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const ColorBgra p = src[i];
        // Keyed by absolute position, so a pixel gets the same noise whichever region it is
        // rendered in.
        const std::uint64_t f = pixel_key(context.x + static_cast<std::uint32_t>(i), py, seed);
        // Stream 0 decides coverage. The hash stays below 1, so full coverage skips no pixel.
        if (noise_hash(f, 0) > coverage) {
          out[i] = p;
          continue;
        }
        // noise_hash · 16384 truncated is the top 14 bits of the mix.
        const auto draw = [&](std::uint64_t k) -> std::int64_t { return table[noise_mix(f, k) >> 50]; };
        // Separate stream numbers keep the three draws apart from each other and from the coverage
        // draw.
        const std::int64_t nr = draw(golden_gamma), ng = draw(2 * golden_gamma), nb = draw(3 * golden_gamma);
        // The weights add up to 16384, so the shift yields a weighted mean, the gray part of the
        // noise.
        const std::int64_t y = (4899 * nr + 9618 * ng + 1867 * nb) >> 14;
        const auto channel = [&](std::int64_t n, std::uint8_t c) {
          // Spread 0 leaves only the gray part, 4096 gives each channel its own draw, and more
          // exaggerates the difference. Adding 32768 rounds to nearest. At intensity 64, a gray
          // draw of 4096, one standard deviation, shifts the channel by 64.
          const std::int64_t offset = ((y + (((n - y) * spread) >> 12)) * amplitude + 32768) >> 16;
          return static_cast<std::uint8_t>(std::clamp<std::int64_t>(offset + c, 0, 255));
        };
        out[i] = {channel(nb, p.b), channel(ng, p.g), channel(nr, p.r), p.a};
      }
    });
  }
};

}  // namespace

std::span<const std::int32_t, gaussian_table_size> gaussian_noise_table() {
  static const Table table = build_gaussian_table();
  return table;
}

bool gaussian_noise_table_built() { return table_built.load(); }

const Effect& add_noise_effect() {
  static const AddNoise effect;
  return effect;
}

}  // namespace kyr_effects::detail
