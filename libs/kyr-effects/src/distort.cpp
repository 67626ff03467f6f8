// Distortions that move pixels rather than recolour them: Bulge, Dents,
// Frosted Glass and Pixelate. Each works backwards from the output pixel to
// one or more source positions.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "builtins.hpp"
#include "distort_sampling.hpp"
#include "frame.hpp"
#include "noise.hpp"
#include "kyr_effects/render_fx.hpp"
#include "trig_batch.hpp"

namespace kyr_effects::detail {

namespace {

// The result for settings that change nothing: each row is copied byte for byte, with no sampling
// or rounding on the way.
std::optional<Surface> copy_rectangle(const RenderContext& context) {
  return map_rows(
      context, [](std::span<const ColorBgra> src, std::span<ColorBgra> out) { std::ranges::copy(src, out.begin()); });
}

// Inside a circle around the centre, each pixel reads the source at its own distance from the
// centre times a factor s. With amount 100, a pixel at half the radius has t = 0.5 and s = 0.75,
// so it reads from 0.375 of the radius and the middle looks magnified. With -200, s is 1.5 and the
// middle looks shrunk.
class Bulge final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{-200, 100, 45}, "Bulge"}, {PanParam{1}, "Offset"}};
  }
  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t amount = param_int(context.values, 0);
    const VectorValue offset = param_vector(context.values, 1);
    if (amount == 0) return copy_rectangle(context);
    const Surface& src = context.source;
    const float hw = static_cast<float>(src.width()) * 0.5f, hh = static_cast<float>(src.height()) * 0.5f;
    const float radius = std::min(hw, hh), k = static_cast<float>(amount) / 100.0f;
    // Offset (0, 0) is the middle of the source and 1 moves the centre by half a side, onto the
    // edge.
    const float cx = hw + hw * static_cast<float>(offset.x), cy = hh + hh * static_cast<float>(offset.y);
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto source = source_row(context, row);
      const float dy = static_cast<float>(context.y + row) - cy;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const float dx = static_cast<float>(context.x + static_cast<std::uint32_t>(i)) - cx;
        // t is 1 at the centre and 0 on the circle. There s would be 1, so the warp meets the
        // plain copy outside without a seam.
        const float t = 1 - std::hypot(dx, dy) / radius;
        if (t > 0) {
          const float s = 1 - t * (t * k);
          // Clamped, because a centre moved towards an edge can push the point past the source.
          out[i] = sample_bilinear_clamped(src, cx + dx * s, cy + dy * s);
        } else {
          out[i] = source[i];
        }
      }
    });
  }
};

// floor(v), without a library call where the integer conversion is exact.
double floor_of(double v) {
  // The negated test also sends values that are not a number to std::floor, since converting them
  // to an integer is undefined.
  if (!(std::fabs(v) < 0x1p62)) return std::floor(v);
  const auto whole = static_cast<double>(static_cast<std::int64_t>(v));
  // The conversion truncates towards zero, which is too high for negative fractions: -2.5 gives
  // -2, then -3.
  return whole > v ? whole - 1 : whole;
}

// floor(v) modulo 256 for any double; a value that is not finite gives 0.
std::int32_t lattice_cell(double floored) {
  // The mask wraps negative cells as well: -1 becomes 255, so the lattice repeats without a break
  // at 0.
  if (std::fabs(floored) < 0x1p62) return static_cast<std::int32_t>(static_cast<std::int64_t>(floored) & 255);
  if (!std::isfinite(floored)) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(std::fmod(floored, 256.0)) & 255);
}

// Moves every sample point by the same distance, dist, in a direction set by fractal noise at that
// point. Noise turns the direction but never alters the length, so where the noise is flat the
// picture just shifts; the dents show where it changes.
class Dents final : public Effect {
 public:
  // The sample count is the square of this, 25 points per pixel. It has to stay within
  // max_sample_order, which supersample_offsets checks.
  static constexpr std::int32_t max_quality = 5;
  // In range the octave count is at most 11; the cap only keeps values far out
  // of range (a huge roughness) from looping without end.
  static constexpr double max_passes = 64;

  std::vector<ParamSpec> params() const override {
    return {{DoubleParam{1, 200, 25}, "Scale"},       {DoubleParam{0, 200, 50}, "Refraction"},
            {DoubleParam{0, 100, 10}, "Roughness"},   {DoubleParam{0, 100, 10}, "Tension"},
            {IntParam{1, max_quality, 2}, "Quality"}, {SeedParam{}, "Seed"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const double scale = param_f64(context.values, 0), refraction = param_f64(context.values, 1);
    const double roughness = param_f64(context.values, 2), tension = param_f64(context.values, 3);
    const std::int32_t quality = std::clamp(param_int(context.values, 4), 1, max_quality);
    const std::int32_t seed = param_int(context.values, 5) & 255;
    if (refraction == 0) return copy_rectangle(context);

    const kyr_core::RectI bounds = context.env.selection_bounds;
    // Noise frequency per pixel, tied to the shorter side of the selection so that the pattern
    // keeps its proportions at other sizes. A side of 800 with scale 25 gives 400 / 400 / 25 =
    // 0.04.
    const double f = (400 / (static_cast<double>(std::min(bounds.width, bounds.height)) / 2)) / scale;
    // Dividing by f makes the shift grow with the dents: refraction 50 at f = 0.04 moves points by
    // 12.5 pixels.
    const double dist = (refraction / 100) / f;
    // Tension 10 makes a noise value of 1 one full turn.
    const double tau = tension * (2 * std::numbers::pi) / 10;
    const double persistence = roughness / 100;
    const double t = roughness / 10 + 1, o = std::floor(std::log(f) / -std::numbers::ln2);
    // Roughness asks for t octaves, but o, the number of times f can double before it passes 1,
    // limits them once it is at least 1. At f = 0.04, o is 4: roughness 50 asks for 6 and gets 4,
    // while roughness 10 keeps its 2.
    const double octaves = o >= 1 && t > o ? o : t;
    const double ceiling = std::ceil(octaves);
    // A count that is not a number fails the comparison and gives no passes, so the conversion to
    // int sees only values from 1 to 64.
    const int passes = ceiling >= 1 ? static_cast<int>(std::min(ceiling, max_passes)) : 0;
    const double cx = bounds.width / 2.0 + bounds.x, cy = bounds.height / 2.0 + bounds.y;
    const std::vector<SampleOffset> offsets = supersample_offsets(static_cast<std::uint32_t>(quality));

    // Sums octaves of Perlin noise, each at twice the frequency of the one before and weighted by
    // persistence. The sum is not normalised, so more roughness also widens the range of angles.
    const auto noise = [&](double dx, double dy) {
      double xs = dx * f, ys = dy * f, sum = 0, amplitude = 1, multiplier = 1, remaining = octaves;
      for (int pass = 0; pass < passes; ++pass) {
        // A rotation that keeps lengths. It is applied anew in each pass, so the lattice
        // directions of successive octaves do not line up.
        const double u = -0.6794413042615167 * ys - 0.7337298645028763 * xs;
        const double v = 0.6794413042615167 * xs - 0.7337298645028763 * ys;
        const double mu = multiplier * u, mv = multiplier * v;
        const double fu = floor_of(mu), fv = floor_of(mv);
        double term = amplitude * perlin_noise(lattice_cell(fu), lattice_cell(fv), seed, mu - fu, mv - fv);
        // The last octave counts by its fraction, so roughness changes the picture smoothly: 2.5
        // octaves run three passes with weights 1, 1 and 0.5.
        if (remaining < 1) term = term * remaining;
        sum += term;
        amplitude = persistence * amplitude;
        // Later octaves would be too faint to matter. With roughness 0 this ends the loop after
        // the first pass.
        if (amplitude < 0.001) break;
        multiplier = 2 * multiplier;
        remaining = remaining - 1;
        // The shift keeps the octaves from sharing a lattice point at the centre. It builds on the
        // unscaled u and v, because multiplier alone carries the frequency.
        xs = u + 499;
        ys = v + 506;
      }
      return sum;
    };

    const Surface& src = context.source;
    const auto samples = static_cast<std::uint32_t>(offsets.size());
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const double y = context.y + row;
      // Per run: the noise of every sample point, then all their sines and
      // cosines at once (estimates, used where they give the plain floats).
      std::array<double, max_run_points> dxs, dys, angles, sines, cosines;
      // A run has at most max_run_points samples, as supersample_runs sizes it: at quality 5 it is
      // 10 pixels with 250 points, so the arrays above suffice.
      const auto place_run = [&](std::size_t start, std::size_t end, std::span<SamplePoint> points) {
        std::size_t n = 0;
        for (std::size_t i = start; i < end; ++i) {
          const double x = static_cast<double>(context.x) + static_cast<double>(i);
          for (const SampleOffset o : offsets) {
            dxs[n] = (x - cx) + o.x, dys[n] = (y - cy) - o.y;
            angles[n] = tau * noise(dxs[n], dys[n]);
            ++n;
          }
        }
        sincos_many(angles.data(), sines.data(), cosines.data(), n);
        for (std::size_t p = 0; p < n; ++p) {
          const double dx = dxs[p], dy = dys[p];
          const double sx = cx + (dx - sines[p] * dist), sy = (dy + dist * cosines[p]) + cy;
          // An allowance for the error of the estimates, scaled to the size of the numbers in the
          // sums; the 1 keeps it above zero.
          const double bound =
              1e-13 * (std::fabs(dist) + std::fabs(cx) + std::fabs(cy) + std::fabs(dx) + std::fabs(dy) + 1);
          if (rounds_alike(sx, bound) && rounds_alike(sy, bound)) {
            points[p] = {static_cast<float>(sx), static_cast<float>(sy)};
          } else {
            // If either coordinate is in doubt, both are computed again from the library
            // functions, in the same order of operations as above.
            points[p] = {static_cast<float>(cx + (dx - std::sin(angles[p]) * dist)),
                         static_cast<float>((dy + dist * std::cos(angles[p])) + cy)};
          }
        }
      };
      const auto sample = [&](SamplePoint p) { return sample_with_edge(src, p.x, p.y, EdgeMode::Wrap); };
      supersample_runs(out, samples, place_run, sample);
    });
  }
};

// Each sample reads the source at a pseudo-random angle and radius around its pixel, and
// smoothness is the number of samples averaged. The draws are keyed by absolute position and seed,
// so a pixel's inputs do not depend on which rectangle is being rendered.
class FrostedGlass final : public Effect {
 public:
  static constexpr std::int32_t max_smoothness = 8;

  std::vector<ParamSpec> params() const override {
    return {{DoubleParam{0, 200, 3}, "Maximum scatter radius"},
            {DoubleParam{0, 200, 0}, "Minimum scatter radius"},
            {IntParam{1, max_smoothness, 2}, "Smoothness"},
            {SeedParam{}, "Seed"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const double maximum = param_f64(context.values, 0), minimum = param_f64(context.values, 1);
    const std::int32_t smoothness = std::clamp(param_int(context.values, 2), 1, max_smoothness);
    const auto seed = static_cast<std::uint32_t>(param_int(context.values, 3));
    const Surface& src = context.source;
    const double w = src.width(), h = src.height();
    // From any pixel, some edge is at least half the shorter side away, so the capped inner radius
    // still leaves points on the source to find. A maximum below the minimum makes span negative:
    // 10 and 4 give radii of 10 - 6 · u2.
    const double rmin = std::min(minimum, std::min(w, h) / 2), span = maximum - rmin;
    constexpr double two_pi = 2 * std::numbers::pi;
    // The plain search for a scatter point: the first of up to 31 attempts that
    // lands on the source, or the last one.
    const auto scatter = [&](std::uint64_t key, std::uint64_t k, double x, double y) -> SamplePoint {
      double sx = 0, sy = 0;
      for (std::uint64_t m = 0; m <= 30; ++m) {
        // Each sample owns 64 counters and 31 attempts use 62 of them, so no two samples of a
        // pixel share a draw.
        const double u1 = noise_hash(key, (64 * k + 2 * m) * golden_gamma);
        const double u2 = noise_hash(key, (64 * k + 2 * m + 1) * golden_gamma);
        const double angle = two_pi * u1, radius = rmin + span * u2;
        sx = x + std::cos(angle) * radius;
        sy = y + std::sin(angle) * radius;
        if (sx >= 0 && sx <= w && sy >= 0 && sy <= h) break;
      }
      return {static_cast<float>(sx), static_cast<float>(sy)};
    };
    const auto samples = static_cast<std::uint32_t>(smoothness);
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const std::uint32_t py = context.y + row;
      const double y = py;
      // Per run: the first attempts of every sample with all their sines and
      // cosines at once. A point clearly on the source whose floats are clear
      // is the plain search's answer; any other goes through the plain search.
      std::array<double, max_run_points> radii, angles, sines, cosines;
      const auto place_run = [&](std::size_t start, std::size_t end, std::span<SamplePoint> points) {
        std::size_t n = 0;
        for (std::size_t i = start; i < end; ++i) {
          const std::uint64_t key = pixel_key(context.x + static_cast<std::uint32_t>(i), py, seed);
          for (std::uint64_t k = 0; k < samples; ++k, ++n) {
            // Must match attempt m = 0 of scatter, counters 64k and 64k + 1; otherwise the two
            // paths would place different points.
            angles[n] = two_pi * noise_hash(key, 64 * k * golden_gamma);
            radii[n] = rmin + span * noise_hash(key, (64 * k + 1) * golden_gamma);
          }
        }
        sincos_many(angles.data(), sines.data(), cosines.data(), n);
        n = 0;
        for (std::size_t i = start; i < end; ++i) {
          const std::uint32_t px = context.x + static_cast<std::uint32_t>(i);
          const double x = px;
          for (std::uint64_t k = 0; k < samples; ++k, ++n) {
            const double sx = x + cosines[n] * radii[n], sy = y + sines[n] * radii[n];
            const double e = 1e-13 * (std::fabs(radii[n]) + std::fabs(sx) + std::fabs(sy) + 1);
            // The whole error interval has to lie on the source: a point just outside would make
            // the plain search go on to its next attempt.
            if (sx - e >= 0 && sx + e <= w && sy - e >= 0 && sy + e <= h && rounds_alike(sx, e) && rounds_alike(sy, e))
              points[n] = {static_cast<float>(sx), static_cast<float>(sy)};
            else
              points[n] = scatter(pixel_key(px, py, seed), k, x, y);
          }
        }
      };
      const auto sample = [&](SamplePoint p) {
        // float_bilinear has pixel centres at i + 0.5, hence the shift. Taps off the source add
        // nothing, so a point past the last column or row fades towards transparent.
        return premultiplied_to_pixel(float_bilinear(src, p.x + 0.5f, p.y + 0.5f));
      };
      supersample_runs(out, samples, place_run, sample);
    });
  }
};

// Fills each cell with the alpha-weighted mean of its four corner pixels; the pixels between them
// are not read. Cells are aligned to the source origin, not to the rectangle, so separately
// rendered rectangles fit together.
class Pixelate final : public Effect {
 public:
  std::vector<ParamSpec> params() const override { return {{IntParam{1, 100, 2}, "Cell size"}}; }
  RenderOutcome render(const RenderContext& context) const override {
    const std::int64_t cell = param_int(context.values, 0);
    // Also keeps zero and negative sizes away from the divisions below.
    if (cell < 2) return copy_rectangle(context);
    const Surface& src = context.source;
    const std::int64_t w = src.width(), h = src.height();
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const std::int64_t y = std::int64_t{context.y} + row;
      // Cells at the far edge are cut short: with cell 10 and height 35, row 33 has top 30 and
      // bottom 34.
      const std::int64_t top = cell * (y / cell), bottom = std::min(h, top + cell) - 1;
      const auto upper = src.row(static_cast<std::uint32_t>(top)), lower = src.row(static_cast<std::uint32_t>(bottom));
      const std::int64_t first = context.x, end = first + static_cast<std::int64_t>(out.size());
      for (std::int64_t x = first; x < end;) {
        const std::int64_t left = cell * (x / cell), right = std::min(w, left + cell) - 1;
        const auto l = static_cast<std::size_t>(left), r = static_cast<std::size_t>(right);
        const std::array<ColorBgra, 4> corners{upper[l], upper[r], lower[l], lower[r]};
        std::uint64_t t = 0, b = 0, g = 0, red = 0;
        for (const ColorBgra p : corners) {
          // 16384 is a quarter of 65536, so t is the mean alpha in 16.16 fixed point. Four opaque
          // corners give exactly 255; one opaque and three clear ones give 64 with the opaque
          // corner's colour.
          const std::uint64_t wa = std::uint64_t{16384} * p.a;
          t += wa;
          b += wa * p.b;
          g += wa * p.g;
          red += wa * p.r;
        }
        const std::uint64_t alpha = (t + 32768) >> 16;
        // An alpha of 0 covers t == 0, so the divisions are never by zero. A single corner of
        // alpha 1 also rounds to 0 and gives transparent black.
        const ColorBgra colour = alpha == 0
                                     ? ColorBgra{}
                                     : ColorBgra{static_cast<std::uint8_t>(b / t), static_cast<std::uint8_t>(g / t),
                                                 static_cast<std::uint8_t>(red / t), static_cast<std::uint8_t>(alpha)};
        // The first cell may begin left of the rectangle and the last may end beyond it; only the
        // overlap is filled.
        const std::int64_t stop = std::min(right + 1, end);
        std::fill(out.begin() + (x - first), out.begin() + (stop - first), colour);
        x = stop;
      }
    });
  }
};

}  // namespace

// The effects hold no state, so one shared instance serves every caller. It is built on the first
// call and the reference stays valid until the program ends.
const Effect& bulge_effect() {
  static const Bulge effect;
  return effect;
}

const Effect& dents_effect() {
  static const Dents effect;
  return effect;
}

const Effect& frosted_glass_effect() {
  static const FrostedGlass effect;
  return effect;
}

const Effect& pixelate_effect() {
  static const Pixelate effect;
  return effect;
}

}  // namespace kyr_effects::detail
