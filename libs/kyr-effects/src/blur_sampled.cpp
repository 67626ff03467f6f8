// Zoom, Radial, Motion and Fragment blur: alpha-weighted averages of samples
// at positions computed from the pixel's place in the whole source. Offsets,
// centres and per-column steps are worked out once per render; the rows only
// fetch and add.
#include "blur_sampled.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "builtins.hpp"
#include "frame.hpp"
#include "fx_math.hpp"
#include "kyr_core/cpu.hpp"
#include "kyr_core/warp.hpp"

namespace kyr_effects::detail {

namespace {

// The alpha-weighted sums of the samples of one pixel.
struct CountedSampleSums {
  // Plain sums, not averages: a holds Σ alpha, b, g and r hold Σ colour · alpha, and n counts the
  // samples. The member order matters, because FragmentBlur fills the struct by position.
  std::int64_t a = 0, b = 0, g = 0, r = 0, n = 0;

  // A transparent sample adds nothing to the colour sums but still raises n, so it lowers the
  // averaged alpha without darkening the colour.
  void add(ColorBgra p) {
    const std::int64_t alpha = p.a;
    a += alpha;
    b += p.b * alpha;
    g += p.g * alpha;
    r += p.r * alpha;
    ++n;
  }
};

std::uint8_t clamp_byte(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// Zoom and Radial: transparent below an alpha sum of 1, else colour / A and A / n.
ColorBgra average(const CountedSampleSums& s) {
  // An alpha sum of at least 1 implies at least one sample, so both divisors are non-zero past
  // this test. Divisions truncate: an opaque sample with blue 200 and a transparent one give b =
  // 51000, a = 255, n = 2, hence blue 200 and alpha 127.
  if (s.a < 1) return {};
  return {clamp_byte(s.b / s.a), clamp_byte(s.g / s.a), clamp_byte(s.r / s.a), clamp_byte(s.a / s.n)};
}

// Motion and Fragment: transparent without samples, colour 0 without alpha.
ColorBgra average_counted(const CountedSampleSums& s) {
  // Must come before the alpha test, whose branch already divides by n.
  if (s.n == 0) return {};
  if (s.a <= 0) return {0, 0, 0, clamp_byte(s.a / s.n)};
  return {clamp_byte(s.b / s.a), clamp_byte(s.g / s.a), clamp_byte(s.r / s.a), clamp_byte(s.a / s.n)};
}

// For settings under which no sample would leave its pixel. Unlike averaging, a straight copy also
// keeps the colour bytes of pixels with alpha 0.
std::optional<Surface> copy_rows(const RenderContext& context) {
  return map_rows(
      context, [](std::span<const ColorBgra> src, std::span<ColorBgra> out) { std::ranges::copy(src, out.begin()); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Zoom Blur

namespace {

// One step towards the centre, in wrapping 64-bit arithmetic: amounts and
// offsets outside the dialog's ranges must not overflow.
std::int64_t zoom_step(std::int64_t d, std::int32_t amount) { return wrap_sub64(d, wrap_mul64(d >> 4, amount) >> 10); }

// The sample index of a 16.16 position, or −1 outside 0 … size − 1.
std::int32_t zoom_index(std::int64_t centre, std::int64_t d, std::uint32_t size) {
  // Adding 32768, half a pixel in 16.16, before the shift rounds to the nearest pixel: position
  // 2.5 is 163840, plus 32768 is 196608, which gives index 3. The shift rounds down, so positions
  // left of the first pixel come out negative and are rejected rather than folded onto index 0.
  const std::int64_t i = wrap_add64(wrap_add64(centre, 32768), d) >> 16;
  return i >= 0 && i < size ? static_cast<std::int32_t>(i) : -1;
}

}  // namespace

// The two axes shrink towards the centre independently, so a sample's column depends only on the
// output column and its row only on the output row. That lets the columns be tabulated here once
// for the whole render, while zoom_rows works out the rows once per output row.
ZoomPlan zoom_plan(const Surface& src, std::uint32_t x, std::uint32_t width, std::int32_t amount, double ox,
                   double oy) {
  const std::int64_t W = src.width(), H = src.height();
  ZoomPlan plan;
  plan.amount = amount;
  plan.x = x;
  plan.width = width;
  // W · 32768 is half the width in 16.16, so offset 0 puts the centre mid-picture and ±1 on an
  // edge. For W = 100 and ox = 0, cx is 3276800, which is column 50.
  plan.cx = wrap_add64(saturate_i64(ox * static_cast<double>(W) * 32768), W * 32768);
  plan.cy = wrap_add64(saturate_i64(oy * static_cast<double>(H) * 32768), H * 32768);
  // One run of `width` entries per step, so step k of output column c sits at k · width + c.
  // zoom_row_plain indexes with the same formula.
  plan.columns.resize(zoom_steps * width);
  for (std::uint32_t c = 0; c < width; ++c) {
    std::int64_t d = wrap_sub64((std::int64_t{x} + c) * 65536, plan.cx);
    for (std::size_t k = 0; k < zoom_steps; ++k) {
      // d carries over from step to step, so each step shrinks what the last one left, by about
      // amount / 16384 of it. With amount 10 and d = 6553600 (100 pixels), the first step takes
      // off 409600 · 10 >> 10 = 4000, about 0.06 of a pixel.
      d = zoom_step(d, amount);
      plan.columns[k * width + c] = zoom_index(plan.cx, d, src.width());
    }
  }
  return plan;
}

// Entry k belongs with step k of plan.columns: both axes must take the same steps in the same
// order, or the pairs would no longer lie on the line towards the centre.
std::array<std::int32_t, zoom_steps> zoom_rows(const Surface& src, const ZoomPlan& plan, std::uint32_t sy) {
  std::array<std::int32_t, zoom_steps> rows;
  std::int64_t d = wrap_sub64(std::int64_t{sy} * 65536, plan.cy);
  for (std::size_t k = 0; k < zoom_steps; ++k) {
    d = zoom_step(d, plan.amount);
    rows[k] = zoom_index(plan.cy, d, src.height());
  }
  return rows;
}

// Writes only the columns from `begin` to plan.width − 1 and leaves earlier entries of `out`
// alone. `out` must hold at least plan.width pixels, and the plan must have been made for this
// same source.
void zoom_row_plain(const Surface& src, const ZoomPlan& plan, std::uint32_t sy, std::span<ColorBgra> out,
                    std::size_t begin) {
  const std::array<std::int32_t, zoom_steps> rows = zoom_rows(src, plan, sy);
  const std::size_t width = plan.width;
  const auto centre = src.row(sy);
  for (std::size_t c = begin; c < width; ++c) {
    CountedSampleSums s;
    // The pixel itself is counted first, so n is at least 1 even when every step falls outside the
    // picture.
    s.add(centre[plan.x + c]);
    for (std::size_t k = 0; k < zoom_steps; ++k) {
      const std::int32_t u = plan.columns[k * width + c];
      // A step outside the source on either axis is left out of n too, so the picture's borders do
      // not fade towards transparent.
      if (rows[k] < 0 || u < 0) continue;
      s.add(src.row(static_cast<std::uint32_t>(rows[k]))[static_cast<std::size_t>(u)]);
    }
    out[c] = average(s);
  }
}

namespace {

// The settings become a ZoomPlan once per render, and the row callback only reads it, so the
// result of a row does not depend on the order in which rows are done.
class ZoomBlur final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    // The order of this list fixes the indexes that render passes to param_int and param_vector;
    // the two must change together.
    return {{IntParam{0, 100, 10}, "Zoom amount"}, {PanParam{2}, "Offset"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t amount = param_int(context.values, 0);
    const VectorValue offset = param_vector(context.values, 1);
    if (amount == 0) return copy_rows(context);
    const ZoomPlan plan = zoom_plan(context.source, context.x, context.width, amount, offset.x, offset.y);
    const bool avx2 = kyr_core::cpu_features().avx2;
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      if (avx2)
        zoom_row_avx2(context.source, plan, context.y + row, out);
      else
        zoom_row_plain(context.source, plan, context.y + row, out);
    });
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Radial Blur

namespace {

// An offset from the blur's centre in 16.16 fixed point, not a position in the picture; the centre
// is added back when a sample is fetched.
struct Point {
  std::int32_t x, y;
};

// A small-angle turn by s (16.16 radians) with cosine ≈ 1 − s²/2, all in
// wrapping 32-bit arithmetic with arithmetic shifts.
Point turn(Point p, std::int32_t s, std::int32_t s2) {
  // Part of each shift comes before the product to keep it small: (y >> 8) · s >> 8 is y · s /
  // 2^16. As s2 is s² >> 11, (x >> 14) · s2 >> 8 amounts to x · s² / 2^33, the s²/2 term for an s
  // in 16.16. Both results use the old x and y, since p is not changed in between.
  return {wrap_sub32(wrap_sub32(p.x, wrap_mul32(p.y >> 8, s) >> 8), wrap_mul32(p.x >> 14, s2) >> 8),
          wrap_sub32(wrap_add32(p.y, wrap_mul32(p.x >> 8, s) >> 8), wrap_mul32(p.y >> 14, s2) >> 8)};
}

// The quality sets the number of steps; the dialog offers 1 … 5. Below 1 the
// step count would be 0 and the turn per step a division by it, so a missing
// or mistyped value reads as 1; above 5 the steps grow with the fourth power
// of the quality, so it is capped there.
constexpr std::int32_t radial_quality_min = 1, radial_quality_max = 5;

// Averages each pixel with samples along an arc through it, walked both ways from the pixel around
// the centre. The cost per pixel is 2 · steps + 1 samples, which is 273 at quality 2 and 2751 at
// quality 5.
class RadialBlur final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{AngleParam{0, 360, 2}, "Angle"},
            {PanParam{2}, "Center"},
            {IntParam{radial_quality_min, radial_quality_max, 2}, "Quality"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const double angle = param_f64(context.values, 0);
    const VectorValue centre = param_vector(context.values, 1);
    const std::int32_t q = std::clamp(param_int(context.values, 2), radial_quality_min, radial_quality_max);
    if (angle == 0.0) return copy_rows(context);
    const RadialPlan plan = radial_plan(context.source, angle, centre.x, centre.y, q);
    const kyr_core::CpuFeatures cpu = kyr_core::cpu_features();
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      if (cpu.avx512f)
        radial_row_avx512(context.source, plan, context.x, context.y + row, out);
      else if (cpu.avx2)
        radial_row_avx2(context.source, plan, context.x, context.y + row, out);
      else
        radial_row_plain(context.source, plan, context.x, context.y + row, out);
    });
  }

  // Expects q already clamped to at least 1, because plan.steps is a divisor below.
  static RadialPlan radial_plan(const Surface& src, double angle, double ox, double oy, std::int32_t q) {
    // The sizes shifted in 32 bits, as the fixed-point centre has them.
    const auto w15 = static_cast<std::int32_t>(src.width() << 15), h15 = static_cast<std::int32_t>(src.height() << 15);
    RadialPlan plan;
    plan.cx = wrap_add32(saturate_i32(ox * static_cast<double>(w15)), w15);
    plan.cy = wrap_add32(saturate_i32(oy * static_cast<double>(h15)), h15);
    // Gives 31 steps at quality 1, 136 at 2 and 1375 at 5.
    plan.steps = q * q * (q * q + 30);
    const std::int32_t fr = saturate_i32(angle * std::numbers::pi * 65536 / 181);
    // The division truncates, so the arc may end slightly short. Angle 2 at quality 2 gives fr of
    // about 2275, and 2275 / 136 leaves s = 16, a total of 2176 each way. A tiny angle can make s
    // zero, and then both walks stay on the pixel.
    plan.s = fr / plan.steps;
    // The square is the same for s and −s, so one s2 serves both directions. For small steps it is
    // zero (16² >> 11), and the turn then has no cosine term.
    plan.s2 = wrap_mul32(plan.s, plan.s) >> 11;
    return plan;
  }
};

}  // namespace

void radial_row_plain(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                      std::span<ColorBgra> out) {
  const std::int64_t W = src.width(), H = src.height();
  const auto centre = src.row(sy);
  // The vertical offset from the centre is the same for the whole row; only the horizontal one is
  // worked out per pixel.
  const std::int32_t fy = wrap_sub32(static_cast<std::int32_t>(sy << 16), plan.cy);
  for (std::size_t c = 0; c < out.size(); ++c) {
    const auto sx = static_cast<std::uint32_t>(x + c);
    CountedSampleSums s;
    s.add(centre[sx]);
    const Point start{wrap_sub32(static_cast<std::int32_t>(sx << 16), plan.cx), fy};
    // Two walks start at the pixel and turn in opposite directions. Each step turns the previous
    // result, so rounding accumulates along the arc, and computing a point directly from its step
    // number would give other bytes.
    Point p1 = start, p2 = start;
    for (std::int32_t k = 0; k < plan.steps; ++k) {
      p1 = turn(p1, plan.s, plan.s2);
      p2 = turn(p2, -plan.s, plan.s2);
      for (const Point p : {p1, p2}) {
        // Back from an offset to a picture position, with half a pixel added so that the shift
        // rounds to the nearest column.
        const std::int32_t u = wrap_add32(wrap_add32(p.x, plan.cx), 32768) >> 16;
        const std::int32_t v = wrap_add32(wrap_add32(p.y, plan.cy), 32768) >> 16;
        // Column 0 and row 0 never take part, as the sampler has always had it.
        if (u >= 1 && u < W && v >= 1 && v < H)
          s.add(src.row(static_cast<std::uint32_t>(v))[static_cast<std::size_t>(u)]);
      }
    }
    out[c] = average(s);
  }
}

// ---------------------------------------------------------------------------
// Motion Blur

std::vector<MotionOffset> motion_offsets(double angle, bool centered, std::int32_t distance) {
  // Angle 0 gives θ = π, so the line runs to the left of the pixel. The sine is negated because
  // rows are numbered downwards.
  const double theta = (angle + 180) * 2 * std::numbers::pi / 360;
  const auto d = static_cast<double>(distance);
  const auto ex = static_cast<float>(std::cos(theta) * d), ey = static_cast<float>(-(d * std::sin(theta)));
  MotionOffset start{0, 0}, end{ex, ey};
  if (centered) {
    start = {ex * -0.5f, ey * -0.5f};
    end = {ex * 0.5f, ey * 0.5f};
  }
  // Distance 10 gives 33 taps and so 16 offsets, about two thirds of a pixel apart. The sum is
  // taken in 64 bits so that a huge distance cannot overflow.
  const std::int64_t taps = 3 * std::int64_t{distance} + 3;
  // Catches distances of 0 and below, which leave a single sample on the pixel itself. From
  // distance 1 on, count is at least 3, so the division by count − 1 is sound.
  if (taps < 4) return {{0, 0}};
  const std::int64_t count = taps / 2;
  std::vector<MotionOffset> offsets(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    // t runs from exactly 0 to exactly 1, so both ends of the line are sampled.
    const float t = static_cast<float>(i) / static_cast<float>(count - 1);
    offsets[static_cast<std::size_t>(i)] = {start.x + (end.x - start.x) * t, start.y + (end.y - start.y) * t};
  }
  return offsets;
}

namespace {

// Rounded half away from zero and clamped to 0 … 255.
std::uint8_t round_byte(float v) {
  // Written as a negation so that NaN also gives 0 instead of reaching the integer conversion.
  // With the next test, the value converted lies between 0.5 and 254.5, so adding 1 cannot pass
  // 255.
  if (!(v >= 0.5f)) return 0;
  if (v >= 254.5f) return 255;
  const auto whole = static_cast<std::int32_t>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f));
}

}  // namespace

void motion_row_plain(const Surface& src, std::span<const MotionOffset> offsets, std::uint32_t x, std::uint32_t sy,
                      std::span<ColorBgra> out) {
  // The last pixel's index, not the size: positions are accepted only between the first and last
  // pixel centres.
  const float max_x = static_cast<float>(src.width()) - 1, max_y = static_cast<float>(src.height()) - 1;
  const auto fy = static_cast<float>(sy);
  for (std::size_t c = 0; c < out.size(); ++c) {
    const auto fx = static_cast<float>(x + c);
    CountedSampleSums s;
    for (const MotionOffset o : offsets) {
      const float px = fx + o.x, py = fy + o.y;
      // Samples off the picture are skipped and not counted, so edges keep their opacity. The
      // negated form also drops NaN positions.
      if (!(px >= 0 && py >= 0 && px <= max_x && py <= max_y)) continue;
      const kyr_core::PremulSum t = kyr_core::sample_bilinear(src, px + 0.5f, py + 0.5f);
      ColorBgra p{};
      // The sampler's colours are premultiplied, so dividing by its alpha gives the plain colour
      // that add expects. Each sample is rounded to bytes before it is summed; rounding only at
      // the end would change the output.
      if (t.a > 0) p = {round_byte(t.b / t.a), round_byte(t.g / t.a), round_byte(t.r / t.a), round_byte(t.a)};
      s.add(p);
    }
    // A pixel whose line of samples lies wholly outside the source (a corner
    // the line only touches there) keeps its own value rather than turning
    // transparent.
    out[c] = s.n == 0 ? src.at(x + static_cast<std::uint32_t>(c), sy) : average_counted(s);
  }
}

namespace {

// The dialog offers distances up to 200; the sample list grows with the
// distance, so larger values are capped there.
constexpr std::int32_t motion_distance_max = 200;

// The line of offsets is the same for every pixel, so it is built once per render and shared by
// all rows.
class MotionBlur final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{AngleParam{-180, 180, 25}, "Angle"},
            {BoolParam{true}, "Centered"},
            {IntParam{1, motion_distance_max, 10}, "Distance"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const double angle = param_f64(context.values, 0);
    const bool centered = param_bool(context.values, 1);
    // Only the upper end is capped here; motion_offsets deals with zero and negative distances
    // itself.
    const std::int32_t distance = std::min(param_int(context.values, 2), motion_distance_max);
    const std::vector<MotionOffset> offsets = motion_offsets(angle, centered, distance);
    const bool avx2 = kyr_core::cpu_features().avx2;
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      if (avx2)
        motion_row_avx2(context.source, offsets, context.x, context.y + row, out);
      else
        motion_row_plain(context.source, offsets, context.x, context.y + row, out);
    });
  }
};

// ---------------------------------------------------------------------------
// Fragment

struct FragmentScratch {
  // One sum per output column and channel, for the row in hand. 32 bits are enough thanks to the
  // cap on fragments: 50 · 255 · 255 is 3251250.
  std::vector<std::uint32_t> a, b, g, r, n;
};

// Kept per thread so that rows reuse the capacity of earlier ones without sharing sums between
// threads.
thread_local FragmentScratch fragment_scratch;

// The dialog offers up to 50 fragments; each is one sample per pixel and one
// entry of the offset list, so larger counts are capped there.
constexpr std::int32_t fragment_count_max = 50;

// Averages several copies of the picture, each shifted by whole pixels to a point on a circle, so
// no interpolation is needed. Copies that land on the same offset each count.
class FragmentBlur final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{IntParam{2, fragment_count_max, 4}, "Fragments"},
            {IntParam{0, 100, 8}, "Distance"},
            {AngleParam{0, 360, 0}, "Rotation"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const std::int32_t count = std::min(param_int(context.values, 0), fragment_count_max);
    const auto d = static_cast<double>(param_int(context.values, 1));
    const double rotation = param_f64(context.values, 2);
    std::vector<std::array<std::int64_t, 2>> offsets;
    // A count of 0 or below leaves the list empty; no column then gets a sample and the output is
    // transparent.
    if (count > 0) {
      // Spreads the copies evenly round the circle. Four fragments at distance 8 and rotation 0
      // give the offsets (8, 0), (0, −8), (−8, 0) and (0, 8).
      const double step = 2 * std::numbers::pi / count, theta0 = (rotation - 90) * std::numbers::pi / 180;
      for (std::int32_t i = 0; i < count; ++i) {
        const double theta = theta0 + step * i;
        offsets.push_back(
            {saturate_i32(std::round(-d * std::sin(theta))), saturate_i32(std::round(-d * std::cos(theta)))});
      }
    }
    const Surface& src = context.source;
    const std::int64_t W = src.width(), H = src.height();
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      FragmentScratch& s = fragment_scratch;
      const std::size_t n = out.size();
      // The scratch still holds the previous row's sums, so it has to be zeroed for every row, and
      // resized in case the width differs.
      for (auto* v : {&s.a, &s.b, &s.g, &s.r, &s.n}) v->assign(n, 0);
      const std::int64_t sy = std::int64_t{context.y} + row, x0 = context.x;
      for (const auto& [ox, oy] : offsets) {
        // The offset is where the copy moves to, so the source pixel is found by subtracting it. A
        // copy whose row falls outside the source adds neither colour nor count.
        const std::int64_t v = sy - oy;
        if (v < 0 || v >= H) continue;
        // Output columns c with 0 ≤ x0 + c − ox < W.
        const std::int64_t lo = std::clamp<std::int64_t>(ox - x0, 0, static_cast<std::int64_t>(n));
        // Using lo as the lower bound keeps the range empty, not reversed, when the copy misses
        // these columns. With W = n = 100, x0 = 0 and ox = 8, the columns are 8 to 99 and read
        // source columns 0 to 91.
        const std::int64_t hi = std::clamp<std::int64_t>(W + ox - x0, lo, static_cast<std::int64_t>(n));
        const ColorBgra* p = src.row(static_cast<std::uint32_t>(v)).data();
        const std::int64_t shift = x0 - ox;
        for (std::int64_t c = lo; c < hi; ++c) {
          const ColorBgra q = p[c + shift];
          const std::uint32_t alpha = q.a;
          s.a[c] += alpha;
          s.b[c] += q.b * alpha;
          s.g[c] += q.g * alpha;
          s.r[c] += q.r * alpha;
          s.n[c] += 1;
        }
      }
      // Columns that no copy reached have n = 0 and become transparent, whereas Motion Blur keeps
      // the source pixel in that case.
      for (std::size_t c = 0; c < n; ++c) out[c] = average_counted({s.a[c], s.b[c], s.g[c], s.r[c], s.n[c]});
    });
  }
};

}  // namespace

#if !defined(__x86_64__)
// The render methods name the vector forms on every target, so other processors need these
// definitions too; they forward to the plain forms.
void radial_row_avx512(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                       std::span<ColorBgra> out) {
  radial_row_plain(src, plan, x, sy, out);
}
void zoom_row_avx2(const Surface& src, const ZoomPlan& plan, std::uint32_t sy, std::span<ColorBgra> out) {
  zoom_row_plain(src, plan, sy, out);
}
void radial_row_avx2(const Surface& src, const RadialPlan& plan, std::uint32_t x, std::uint32_t sy,
                     std::span<ColorBgra> out) {
  radial_row_plain(src, plan, x, sy, out);
}
void motion_row_avx2(const Surface& src, std::span<const MotionOffset> offsets, std::uint32_t x, std::uint32_t sy,
                     std::span<ColorBgra> out) {
  motion_row_plain(src, offsets, x, sy, out);
}
#endif

// The effect is built on the first call, which C++ makes safe across threads, and lives until the
// program ends. Callers share this one object and must not delete it; it has no data members, so
// concurrent renders have no state in it to disturb.
const Effect& zoom_blur_effect() {
  static const ZoomBlur effect;
  return effect;
}

const Effect& radial_blur_effect() {
  static const RadialBlur effect;
  return effect;
}

const Effect& motion_blur_effect() {
  static const MotionBlur effect;
  return effect;
}

const Effect& fragment_blur_effect() {
  static const FragmentBlur effect;
  return effect;
}

}  // namespace kyr_effects::detail
