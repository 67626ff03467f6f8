// Mandelbrot Fractal, Julia Fractal and Clouds: pictures computed from the
// pixel's place in the whole source, so the rectangle only chooses which part
// of them is written.
#include "kyr_effects/render_fx.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "builtins.hpp"
#include "frame.hpp"
#include "fx_math.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/cpu.hpp"
#include "render_fx_kernels.hpp"

namespace kyr_effects {

namespace {

// The permutation published with the reference implementation of improved noise.
constexpr std::array<std::uint8_t, 256> permutation{
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The mask also wraps negative and large sums: −1 reads entry 255 and 256 reads entry 0.
constexpr std::uint32_t perm(std::int64_t i) { return permutation[static_cast<std::size_t>(i & 255)]; }

// The gradient of hash h at (x, y): ±u ± v with u ∈ {x, y} and v ∈ {y, x, 0},
// chosen by table and negated by multiplying by −1 (exact), so that no branch
// depends on the hash.
struct GradientTable {
  std::array<std::uint8_t, 16> u{}, v{};  // 0: x, 1: y, 2: 0
  // Signs for the two terms, taken from bits 0 and 1 of the hash.
  std::array<double, 16> su{}, sv{};
};

// Worked out at compile time. Hash 13, for example, takes u = y with sign −1 and v = 0, so the
// gradient is −y.
constexpr GradientTable gradient_table = [] {
  GradientTable t;
  for (std::uint32_t h = 0; h < 16; ++h) {
    t.u[h] = h < 8 ? 0 : 1;
    t.v[h] = h < 4 ? 1 : (h == 12 || h == 14) ? 0 : 2;
    t.su[h] = (h & 1) ? -1.0 : 1.0;
    t.sv[h] = (h & 2) ? -1.0 : 1.0;
  }
  return t;
}();

// Masking to four bits keeps the hash inside the 16-entry tables, so callers may pass a full
// permutation byte. The third choice is the constant 0 for gradients along a single axis.
inline double grad(std::uint32_t h, double x, double y) {
  h &= 15;
  const double choice[3] = {x, y, 0.0};
  return choice[gradient_table.u[h]] * gradient_table.su[h] + choice[gradient_table.v[h]] * gradient_table.sv[h];
}

// Weight 0 at t = 0 and 1 at t = 1, with zero slope at both, so no crease shows where cells meet.
inline double fade(double t) { return t * t * t * (t * (6 * t - 15) + 10); }

// The noise from the lattice hashes of the cell's corners, the position in the
// cell and its faded weights: what perlin_noise and Clouds' rows share.
inline double perlin_corners(std::int64_t a, std::int64_t b, double fx, double fy, double u, double v) {
  // a and b are the hashes of the left and right columns with the row index already added. They
  // may exceed 255, since perm masks them; adding 1 moves to the row below.
  const std::uint32_t aa = perm(a), ab = perm(a + 1), ba = perm(b), bb = perm(b + 1);
  const double g00 = grad(perm(aa), fx, fy), g10 = grad(perm(ba), fx - 1, fy);
  const double g01 = grad(perm(ab), fx, fy - 1), g11 = grad(perm(bb), fx - 1, fy - 1);
  // Blends along x on both rows first, then between the rows along y. At a corner the weights are
  // 0 or 1 and the gradient's offset is zero, so the noise is 0 there.
  const double e0 = g00 + u * (g10 - g00), e1 = g01 + u * (g11 - g01);
  return e0 + v * (e1 - e0);
}

}  // namespace

// Clouds takes the same steps but splits them: octave_axis does the column hashes and fades in
// advance. A change to the hashing here has to be made there as well. The sums are widened to 64
// bits so that extreme indices and seeds cannot overflow.
double perlin_noise(std::int32_t ix, std::int32_t iy, std::int32_t seed, double fx, double fy) {
  const std::int64_t xs = std::int64_t{ix} + seed;
  return perlin_corners(perm(xs) + std::int64_t{iy}, perm(xs + 1) + std::int64_t{iy}, fx, fy, fade(fx), fade(fy));
}

namespace detail {

// ---------------------------------------------------------------------------
// Fractals

FractalSamples fractal_samples(std::int32_t quality, double angle, std::uint32_t width, std::uint32_t height) {
  // Below 1 the sample pattern has no rows; above 5 the samples per pixel
  // grow with the square of the quality, so it is capped where the dialog stops.
  const std::int32_t q = std::clamp(quality, 1, 5);
  FractalSamples s;
  // Quality 2 gives 5 samples per pixel and quality 5 gives 26. The du and dv arrays must have
  // room for the largest count.
  s.count = q * q + 1;
  s.width = width;
  s.height = height;
  s.angle = angle * std::numbers::pi / 180;
  for (std::int32_t j = 0; j < s.count; ++j) {
    // With q = 2 the horizontal offsets are 0, 0.2, 0.4, 0.6, 0.8 and the vertical ones 0, 0.5, 0,
    // 0.5, 0: the first spread evenly while the second cycle through q rows.
    const double jq = static_cast<double>(j) / q;
    s.du[static_cast<std::size_t>(j)] = static_cast<double>(j) / s.count;
    s.dv[static_cast<std::size_t>(j)] = jq - std::trunc(jq);
  }
  return s;
}

namespace {

// The rotated sample point j of pixel (px, py).
struct Rotated {
  double r, cos_ta, sin_ta;
};

// Doubling the pixel index and subtracting the size puts the origin at the middle of the image.
// Both axes are divided by the height, so shapes keep their proportions: in an 800 × 600 source, u
// starts at about −1.33 and v at −1. A height of 0 must not reach this division.
Rotated rotated_sample(const FractalSamples& s, std::int64_t px, std::int64_t py, std::size_t j) {
  const auto w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  const double u = (static_cast<double>(2 * px) - w + s.du[j]) / h;
  const double v = (static_cast<double>(2 * py) - h + s.dv[j]) / h;
  // In polar form the rotation is a plain addition to the angle; callers multiply r back in to get
  // the coordinates.
  const double r = std::hypot(u, v), t = std::atan2(v, u);
  return {r, std::cos(t + s.angle), std::sin(t + s.angle)};
}

}  // namespace

// Iterates z = z² + c for each sample until the squared magnitude reaches bailout or n reaches
// cap. The magnitude stored belongs to the last z computed, which the callers need for smooth
// colouring. All the spans must be at least as long as in.cr.
void escape_plain(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  for (std::size_t i = 0; i < in.cr.size(); ++i) {
    double zr = in.zr[i], zi = in.zi[i];
    const double cr = in.cr[i], ci = in.ci[i];
    std::int32_t n = 0;
    for (;;) {
      // Tested before the step, so a start point already outside reports 0 steps.
      if (zr * zr + zi * zi >= bailout) break;
      // The new real part waits in nr because the imaginary part still needs the old zr.
      const double nr = zr * zr - zi * zi + cr;
      zi = 2 * zr * zi + ci;
      zr = nr;
      // Tested after the step, so a cap below 1 would still allow one iteration.
      if (++n >= cap) break;
    }
    out.steps[i] = n;
    out.magnitude[i] = zr * zr + zi * zi;
  }
}

namespace {

// Per pool thread, grown on demand: the samples of one row and their results.
struct FractalScratch {
  std::vector<double> zr, zi, cr, ci, magnitude;
  std::vector<std::int32_t> steps;

  // Resizes the arrays together, since the escape loops index them in step. Entries may hold
  // values from an earlier row, so callers fill in every input before iterating.
  void resize(std::size_t n) {
    for (auto* v : {&zr, &zi, &cr, &ci, &magnitude}) v->resize(n);
    steps.resize(n);
  }
  EscapeSamples samples() const { return {zr, zi, cr, ci}; }
  // The results are written through this view into the scratch, so it must be taken after resize,
  // which may move the storage.
  EscapeResults results() { return {steps, magnitude}; }
};

thread_local FractalScratch fractal_scratch;

// Picks the widest kernel the processor offers. AVX-512 is tested first because processors that
// have it also report AVX2, which would otherwise win.
void escape(const EscapeSamples& in, double bailout, std::int32_t cap, const EscapeResults& out) {
  const kyr_core::CpuFeatures cpu = kyr_core::cpu_features();
  if (cpu.avx512f)
    escape_avx512(in, bailout, cap, out);
  else if (cpu.avx2)
    escape_avx2(in, bailout, cap, out);
  else
    escape_plain(in, bailout, cap, out);
}

// Four contributions per sample, summed over a pixel's samples and divided by their count.
template <typename Value>
void average_samples(const FractalScratch& f, std::size_t count, std::span<ColorBgra> out, Value value) {
  const auto n = static_cast<std::uint32_t>(count);
  for (std::size_t c = 0; c < out.size(); ++c) {
    std::array<std::uint32_t, 4> sum{};
    // The samples of a pixel lie next to each other: with 5 samples, pixel 2 owns entries 10 to
    // 14. The fill loops of both fractals must keep this layout.
    for (std::size_t j = c * count; j < (c + 1) * count; ++j) {
      const std::array<std::uint8_t, 4> v = value(f.steps[j], f.magnitude[j]);
      for (std::size_t k = 0; k < 4; ++k) sum[k] += v[k];
    }
    // A sum is at most 26 · 255 = 6630, far inside 32 bits; the division drops the fraction.
    out[c] = {static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
              static_cast<std::uint8_t>(sum[2] / n), static_cast<std::uint8_t>(sum[3] / n)};
  }
}

}  // namespace

// Fills the scratch with the sample points of one row, iterates them together and averages their
// colours. The factor must be at least 1, since the cap divides by it.
void mandelbrot_row(const FractalSamples& s, std::int32_t factor, double zoom, bool invert, std::int64_t x,
                    std::int64_t py, std::span<ColorBgra> out) {
  // Zoom 0 gives a scale of 1 and zoom 10 gives 201, so a zoom of 0 does not divide by zero.
  const double z_scale = 20 * zoom + 1;
  const auto count = static_cast<std::size_t>(s.count);
  FractalScratch& f = fractal_scratch;
  f.resize(out.size() * count);
  for (std::size_t c = 0; c < out.size(); ++c) {
    for (std::size_t j = 0; j < count; ++j) {
      const Rotated p = rotated_sample(s, x + static_cast<std::int64_t>(c), py, j);
      const std::size_t i = c * count + j;
      f.zr[i] = f.zi[i] = 0;
      // The offsets are added after the scaling, so zooming closes in on the fixed point (−0.7,
      // −0.29).
      f.cr[i] = p.r * p.cos_ta / z_scale - 0.7;
      f.ci[i] = p.r * p.sin_ta / z_scale - 0.29;
    }
  }
  // The iteration stops once n · factor reaches 1024.
  const auto cap = static_cast<std::int32_t>((std::int64_t{1024} + factor - 1) / factor);
  // The bailout must match the constant in the colouring below, where the logarithm term is 1 for
  // a magnitude of exactly 100000.
  escape(f.samples(), 100000, cap, f.results());
  const auto fd = static_cast<double>(factor);
  // Subtracting the logarithm term smooths the jumps between whole step counts. With factor 1, 10
  // steps and a magnitude of 100000, the value is 64 + (10 − 1) = 73.
  average_samples(f, count, out, [&](std::int32_t n, double m) {
    // 1 / ln(100000).
    const double value = 64 + fd * (static_cast<double>(n) - std::log(m) * 0.08685889638065036);
    // The channels are staggered: as the value grows, alpha rises from 0, blue from 256, green
    // from 512 and red from 768.
    return std::array<std::uint8_t, 4>{truncate_byte(value - 256), truncate_byte(value - 512),
                                       truncate_byte(value - 768), truncate_byte(value)};
  });
  // Runs on the averaged pixels and leaves alpha alone, so transparent areas stay transparent.
  if (invert) {
    for (ColorBgra& p : out)
      p = {static_cast<std::uint8_t>(255 - p.b), static_cast<std::uint8_t>(255 - p.g),
           static_cast<std::uint8_t>(255 - p.r), p.a};
  }
}

// Works like mandelbrot_row, but here the constant c is fixed and the pixel supplies the starting
// z.
void julia_row(const FractalSamples& s, double factor, double zoom, std::int64_t x, std::int64_t py,
               std::span<ColorBgra> out) {
  const double k = static_cast<double>(s.height) / static_cast<double>(s.width);
  // At the bailout magnitude of 10000 the quotient in the colouring is 2, which the − 2 cancels,
  // leaving factor · n. A magnitude of 10⁸ gives 1 and so takes one step off.
  const double log_limit = 2 * std::log(10000.0);
  const auto count = static_cast<std::size_t>(s.count);
  FractalScratch& f = fractal_scratch;
  f.resize(out.size() * count);
  for (std::size_t c = 0; c < out.size(); ++c) {
    for (std::size_t j = 0; j < count; ++j) {
      const Rotated p = rotated_sample(s, x + static_cast<std::int64_t>(c), py, j);
      const double rc = p.r * p.cos_ta, rs = p.r * p.sin_ta;
      const std::size_t i = c * count + j;
      // Together the two lines multiply the point by 1 + k · i and divide it by the zoom. In a
      // square image k is 1, which turns the picture by a further 45 degrees and scales the
      // coordinates by √2. The zoom must not be 0.
      f.zr[i] = (rc - k * rs) / zoom;
      f.zi[i] = (rs + k * rc) / zoom;
      f.cr[i] = 0.3125;
      f.ci[i] = 0.03;
    }
  }
  escape(f.samples(), 10000, 256, f.results());
  average_samples(f, count, out, [&](std::int32_t n, double m) {
    const double value = factor * (n + log_limit / std::log(m) - 2);
    // Blue and red have changed places compared with Mandelbrot: red rises from 256 and blue from
    // 768.
    return std::array<std::uint8_t, 4>{truncate_byte(value - 768), truncate_byte(value - 512),
                                       truncate_byte(value - 256), truncate_byte(value)};
  });
}

namespace {

class MandelbrotFractal final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{1, 10, 1}, "Factor"},
            {DoubleParam{0, 100, 10}, "Zoom"},
            {AngleParam{-180, 180, 0}, "Angle"},
            {IntParam{1, 5, 2}, "Quality"},
            {BoolParam{false}, "Invert colors"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    // A factor below 1 would never end the iteration of a point inside the set.
    const std::int32_t factor = std::max(param_int(context.values, 0), 1);
    const double zoom = param_f64(context.values, 1);
    // Built once before the rows, which then share it read-only. It takes the size of the source
    // and not of the rectangle, so a partial render matches the same area of a full one.
    const FractalSamples s = fractal_samples(param_int(context.values, 3), param_f64(context.values, 2),
                                             context.source.width(), context.source.height());
    const bool invert = param_bool(context.values, 4);
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      mandelbrot_row(s, factor, zoom, invert, context.x, std::int64_t{context.y} + row, out);
    });
  }
};

class JuliaFractal final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{DoubleParam{1, 10, 4}, "Factor"},
            {DoubleParam{0.1, 50, 1}, "Zoom"},
            {AngleParam{-180, 180, 0}, "Angle"},
            {IntParam{1, 5, 2}, "Quality"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const double factor = param_f64(context.values, 0), zoom = param_f64(context.values, 1);
    const FractalSamples s = fractal_samples(param_int(context.values, 3), param_f64(context.values, 2),
                                             context.source.width(), context.source.height());
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      julia_row(s, factor, zoom, context.x, std::int64_t{context.y} + row, out);
    });
  }
};

// ---------------------------------------------------------------------------
// Clouds

constexpr std::array<std::string_view, kyr_core::blend_mode_count> blend_mode_labels{
    "Normal",  "Multiply",   "Additive", "Color Burn", "Color Dodge", "Reflect", "Glow",
    "Overlay", "Difference", "Negation", "Lighten",    "Darken",      "Screen",  "Xor"};

// At most 12 octaves: the loop stops once the octave index passes 10.
constexpr std::size_t max_octaves = 12;

// Where each octave samples the lattice along one axis, for every pixel of
// that axis: the cell index (low 8 bits), the position inside the cell and its
// faded weight; along x also the cell's two hashed columns for the octave's seed.
struct OctaveAxis {
  // Entries are stored octave by octave: pixel i of octave j is at j · count + i.
  std::vector<std::int32_t> cell;
  std::vector<double> frac, faded;
  std::vector<std::uint32_t> hash0, hash1;
};

// With octaves at 0 there is no noise, and Clouds then uses an even mix of the two colours.
struct CloudsPlan {
  std::size_t octaves = 0;
  std::array<double, max_octaves> amplitude{};
  std::array<std::uint32_t, max_octaves> divisor{};
  std::int32_t seed = 0;
};

// The octaves Scale and Roughness give: the divisor halves each octave, the
// amplitude shrinks by the roughness, and the loop ends at a divisor of 0,
// after octave 11, or once the amplitude is 0.03 or less.
CloudsPlan clouds_plan(std::int32_t scale, double roughness, std::int32_t seed) {
  CloudsPlan plan;
  // The permutation lookup keeps just the low 8 bits, so dropping the rest here changes nothing.
  plan.seed = seed & 0xFF;
  // A scale below 1 would give a zero or wrapped divisor, so the plan stays empty.
  if (scale < 1) return plan;
  auto d = static_cast<std::uint32_t>(scale);
  double amplitude = 1;
  // Scale 250 with roughness 0.5 gives divisors 250, 125, 62, 31, 15, 7 and amplitudes from 1 down
  // to 0.03125. The next amplitude, about 0.016, ends the loop with 6 octaves.
  for (std::uint32_t j = 0;; ++j) {
    plan.amplitude[j] = amplitude;
    plan.divisor[j] = d;
    plan.octaves = j + 1;
    d /= 2;
    // The test on j keeps the index inside the arrays: octave 11 fills the last of the 12 entries.
    if (d == 0 || j > 10) break;
    amplitude *= roughness;
    // The negated comparison also stops on a NaN amplitude.
    if (!(amplitude > 0.03)) break;
  }
  return plan;
}

// 2 · p − size in wrapping 32-bit integers, divided by the octave's divisor,
// moved by 65536.
void octave_axis(const CloudsPlan& plan, std::int64_t first, std::size_t count, std::uint32_t size, bool hashed,
                 OctaveAxis& axis) {
  const std::size_t n = plan.octaves * count;
  axis.cell.resize(n);
  axis.frac.resize(n);
  axis.faded.resize(n);
  if (hashed) {
    axis.hash0.resize(n);
    axis.hash1.resize(n);
  }
  for (std::size_t j = 0; j < plan.octaves; ++j) {
    // Mixing in the octave index gives the octaves different hashes, so they do not repeat one
    // pattern at several sizes.
    const std::int64_t seed = static_cast<std::int64_t>(j) ^ plan.seed;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t centred =
          wrap_sub32(wrap_mul32(2, static_cast<std::int32_t>(first + static_cast<std::int64_t>(i))),
                     static_cast<std::int32_t>(size));
      // The shift makes the value positive, so the cast below rounds down, as long as the quotient
      // is above −65536. For −100 with divisor 250, f is 65535.6: cell 255, fraction 0.6. As 65536
      // is a multiple of 256, the low 8 bits of the cell are unaffected.
      const double f = static_cast<double>(centred) / plan.divisor[j] + 65536;
      const auto whole = static_cast<std::int64_t>(f);
      const std::size_t k = j * count + i;
      axis.cell[k] = static_cast<std::int32_t>(whole & 0xFF);
      axis.frac[k] = f - static_cast<double>(whole);
      axis.faded[k] = fade(axis.frac[k]);
      if (hashed) {
        // These match the two column lookups in perlin_noise; the row's cell index is added later,
        // per pixel.
        axis.hash0[k] = perm(axis.cell[k] + seed);
        axis.hash1[k] = perm(axis.cell[k] + seed + 1);
      }
    }
  }
}

struct CloudsScratch {
  OctaveAxis rows;
  std::vector<ColorBgra> clouds;
};

// Kept per thread because rows may run in parallel; the buffers are reused between rows.
thread_local CloudsScratch clouds_scratch;

class Clouds final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{2, 1000, 250}, "Scale"},
            {DoubleParam{0, 1, 0.5}, "Roughness"},
            {ChoiceParam{blend_mode_labels, 0}, "Blend mode"},
            {SeedParam{}, "Seed"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t scale = param_int(context.values, 0);
    const double roughness = param_f64(context.values, 1);
    // A missing value or one of another type leaves the pointer null, which selects index 0; a
    // larger index is limited to the last mode.
    const auto* choice = context.values.size() > 2 ? std::get_if<ChoiceValue>(&context.values[2]) : nullptr;
    const auto mode = static_cast<kyr_core::BlendMode>(
        std::min<std::uint32_t>(choice ? choice->index : 0, kyr_core::blend_mode_count - 1));
    const CloudsPlan plan = clouds_plan(scale, roughness, param_int(context.values, 3));
    const ColorBgra primary = context.env.primary, secondary = context.env.secondary;
    // With Normal mode and two opaque colours the clouds hide the source completely, so they are
    // written straight to the output without a blend.
    const bool direct = mode == kyr_core::BlendMode::Normal && primary.a == 255 && secondary.a == 255;

    OctaveAxis columns;
    // The x axis is the same for all rows, so its cells, weights and hashes are computed once and
    // then read by each row.
    octave_axis(plan, context.x, context.width, context.source.width(), true, columns);
    const auto lerp = [](std::uint8_t p, std::uint8_t s, double v) {
      return truncate_byte(static_cast<double>(p) + v * (static_cast<double>(s) - static_cast<double>(p)));
    };

    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      CloudsScratch& scratch = clouds_scratch;
      // A count of 1 makes octave j's entry sit at index j. No hashes are needed, since the
      // columns already carry them.
      octave_axis(plan, std::int64_t{context.y} + row, 1, context.source.height(), false, scratch.rows);
      std::span<ColorBgra> clouds = out;
      if (!direct) {
        scratch.clouds.resize(out.size());
        clouds = scratch.clouds;
      }
      const std::size_t n = out.size();
      for (std::size_t c = 0; c < n; ++c) {
        double v = 0.5;
        if (plan.octaves > 0) {
          double sum = 0;
          for (std::size_t j = 0; j < plan.octaves; ++j) {
            // perlin_noise of the octave's cell, from the hashes and weights worked out per axis.
            const std::size_t k = j * n + c;
            // Widened to 64 bits so that it can be added to the unsigned column hashes as a signed
            // index.
            const std::int64_t y_cell = scratch.rows.cell[j];
            sum += plan.amplitude[j] * perlin_corners(columns.hash0[k] + y_cell, columns.hash1[k] + y_cell,
                                                      columns.frac[k], scratch.rows.frac[j], columns.faded[k],
                                                      scratch.rows.faded[j]);
          }
          // Moves the noise from around −1 … 1 to 0 … 1. The amplitudes can add up to more than 1,
          // as in 1 + 0.5 + 0.25, so v may leave that range and lerp then extrapolates.
          v = (sum + 1) * 0.5;
        }
        clouds[c] = {lerp(primary.b, secondary.b, v), lerp(primary.g, secondary.g, v), lerp(primary.r, secondary.r, v),
                     lerp(primary.a, secondary.a, v)};
      }
      if (!direct) {
        const auto src = source_row(context, row);
        // The source has to be in the output first, because blend_row uses it as the backdrop and
        // lays the clouds over it in place.
        std::ranges::copy(src, out.begin());
        kyr_core::blend_row(mode, out, clouds, 255);
      }
    });
  }
};

}  // namespace

const Effect& mandelbrot_fractal_effect() {
  static const MandelbrotFractal effect;
  return effect;
}

const Effect& julia_fractal_effect() {
  static const JuliaFractal effect;
  return effect;
}

const Effect& clouds_effect() {
  static const Clouds effect;
  return effect;
}

}  // namespace detail

}  // namespace kyr_effects
