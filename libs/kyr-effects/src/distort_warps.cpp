// Distortions that map every output pixel through a closed-form warp and
// average several sub-pixel samples: Polar Inversion, Tile Reflection and
// Twist.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "builtins.hpp"
#include "distort_sampling.hpp"
#include "frame.hpp"
#include "trig_batch.hpp"

namespace kyr_effects::detail {

namespace {

constexpr std::int32_t max_quality = 5;

// The sample-grid order of Polar Inversion and Twist.
std::uint32_t grid_order(std::int32_t quality) {
  // Clamping before the cast keeps a negative quality from turning into a huge unsigned order: -3
  // gives 1, and 9 gives 5.
  return static_cast<std::uint32_t>(std::clamp(quality, 1, max_quality));
}

// A choice index, or 0 when the value is not a choice.
std::uint32_t choice_index(std::span<const ParamValue> values, std::size_t position) {
  // get_if also gives null for a value of another type, so a list that is too short or holds
  // something else here reads as the first choice.
  const auto* choice = position < values.size() ? std::get_if<ChoiceValue>(&values[position]) : nullptr;
  return choice ? choice->index : 0;
}

// PolarInversion::render casts the chosen index straight to EdgeMode, so these names must stay in
// the order of that enum's values.
constexpr std::array<std::string_view, 3> edge_options{"Clamp", "Reflect", "Wrap"};

// Scales each sample point's distance d from a centre by k = amount * (r2 / d² - 1) + 1. Points on
// the circle of radius half stay where they are, amount 0 makes k equal 1 so that points map to
// themselves, and amount 1 gives the plain inversion r2 / d².
class PolarInversion final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{DoubleParam{-4, 4, 1}, "Amount"},
            {PanParam{2}, "Offset"},
            {ChoiceParam{edge_options, 2}, "Edge behavior"},
            {IntParam{1, max_quality, 2}, "Quality"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const double amount = param_f64(context.values, 0);
    const VectorValue offset = param_vector(context.values, 1);
    // The min keeps the cast within the three listed modes, whatever index arrives.
    const auto mode = static_cast<EdgeMode>(std::min(choice_index(context.values, 2), 2u));
    const std::vector<SampleOffset> offsets = supersample_offsets(grid_order(param_int(context.values, 3)));
    const kyr_core::RectI bounds = context.env.selection_bounds;
    const double half = static_cast<double>(std::min(bounds.width, bounds.height)) / 2, r2 = half * half;
    // Offsets -1, 0 and 1 put the centre on the selection's left edge, middle and right edge: with
    // x 10 and width 200, offset 0 gives 110.
    const double cx = ((offset.x + 1) * bounds.width) * 0.5 + bounds.x;
    const double cy = ((offset.y + 1) * bounds.height) * 0.5 + bounds.y;
    const Surface& src = context.source;
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const double y = context.y + row;
      const auto place = [&](std::size_t i, std::uint32_t j) -> SamplePoint {
        const double x = static_cast<double>(context.x) + static_cast<double>(i);
        const double dx = (x - cx) + offsets[j].x, dy = (y - cy) - offsets[j].y;
        // With amount 1 and half 100, a point 50 away gets k = 10000 / 2500 = 4 and is read from
        // 200 away.
        const double k = amount * (r2 / (dx * dx + dy * dy) - 1) + 1;
        return {static_cast<float>(cx + dx * k), static_cast<float>(cy + dy * k)};
      };
      const auto sample = [&](SamplePoint p) { return sample_with_edge(src, p.x, p.y, mode); };
      supersample_row(out, static_cast<std::uint32_t>(offsets.size()), place, sample);
    });
  }
};

// Turns each sample point into a tile frame, shifts both coordinates by a multiple of their
// tangent, and turns the result back. The tangent repeats every pi, which kt stretches to one
// tile, so each tile bends the picture in the same way; the shift is 0 in the middle of a tile and
// grows steeply toward its edges.
class TileReflection final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{AngleParam{-180, 180, 30}, "Angle"},
            {DoubleParam{1, 800, 40}, "Tile size"},
            {DoubleParam{-100, 100, 8}, "Curvature"},
            {IntParam{1, max_quality, 2}, "Quality"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const double angle = param_f64(context.values, 0);
    const auto tile = static_cast<float>(param_f64(context.values, 1));
    const auto curvature = static_cast<float>(param_f64(context.values, 2));
    const std::int32_t quality = std::min(param_int(context.values, 3), max_quality);
    // Quality 1 or less takes order 1, and higher values take one more than asked: 2 gives 3, and
    // 5 gives 6. Handling the low values first keeps the cast from seeing a negative number.
    const std::vector<SampleOffset> offsets =
        supersample_offsets(quality <= 1 ? 1u : static_cast<std::uint32_t>(quality) + 1);
    const auto s = static_cast<float>(std::sin(angle * -0.017453292519943295));
    const auto c = static_cast<float>(std::cos(angle * -0.017453292519943295));
    const float kt = std::numbers::pi_v<float> / tile;
    // Squares the curvature but keeps its sign, so that it can bend either way: 8 gives 6.4 and -8
    // gives -6.4.
    const float kc = curvature * std::fabs(curvature) / 10;
    const Surface& src = context.source;
    const float cx = static_cast<float>(src.width()) * 0.5f, cy = static_cast<float>(src.height()) * 0.5f;
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto y = static_cast<float>(context.y + row);
      const auto samples = static_cast<std::uint32_t>(offsets.size());
      // Per run: both tile-frame coordinates of every sample point, then all
      // their tangents at once, then the bent points.
      std::array<float, 2 * max_run_points> frame, angles, tangents;
      // Fills points pixel by pixel, with the samples of one pixel side by side. Each sample takes
      // two slots in the arrays, so a run may hold no more than max_run_points samples.
      const auto place_run = [&](std::size_t start, std::size_t end, std::span<SamplePoint> points) {
        std::size_t n = 0;
        for (std::size_t i = start; i < end; ++i) {
          const auto x = static_cast<float>(context.x + static_cast<std::uint32_t>(i));
          for (const SampleOffset o : offsets) {
            const float dx = (x - cx) + o.x, dy = (y - cy) - o.y;
            const float u = c * dx + s * dy, v = c * dy - s * dx;
            // u goes to the even slot and v to the odd one; the loop after the tangents reads them
            // back as 2 * p and 2 * p + 1.
            frame[n] = u, angles[n++] = kt * u;
            frame[n] = v, angles[n++] = v * kt;
          }
        }
        tan_to_float_many(angles.data(), tangents.data(), n);
        for (std::size_t p = 0; p < points.size(); ++p) {
          const float ub = frame[2 * p] + kc * tangents[2 * p], vb = frame[2 * p + 1] + kc * tangents[2 * p + 1];
          // The inverse of the rotation that gave u and v, so with curvature 0 a point returns to
          // its place apart from rounding.
          points[p] = {cx + (ub * c - s * vb), cy + (ub * s + c * vb)};
        }
      };
      const auto sample = [&](SamplePoint p) { return sample_bilinear_wrapped(src, p.x, p.y); };
      supersample_runs(out, samples, place_run, sample);
    });
  }
};

// Turns each sample point about a centre by an angle that is greatest there and fades to nothing
// at size times half the picture's shorter side. Points farther out keep their angle.
class Twist final : public Effect {
 public:
  std::vector<ParamSpec> params() const override {
    return {{DoubleParam{-200, 200, 30}, "Amount"},
            {DoubleParam{0.01, 2, 1}, "Size"},
            {PanParam{2}, "Offset"},
            {IntParam{1, max_quality, 2}, "Quality"}};
  }

  RenderOutcome render(const RenderContext& context) const override {
    const double amount = param_f64(context.values, 0), size = param_f64(context.values, 1);
    const VectorValue offset = param_vector(context.values, 2);
    const std::vector<SampleOffset> offsets = supersample_offsets(grid_order(param_int(context.values, 3)));
    // The amount is squared with its sign kept, then negated: 30 gives -900, which after the
    // division by 100 below is a turn of -9 radians at the centre.
    const double k = -amount * std::fabs(amount), inv_size = 1 / size;
    const Surface& src = context.source;
    const float hw = static_cast<float>(src.width()) * 0.5f, hh = static_cast<float>(src.height()) * 0.5f;
    const float cx = hw + hw * static_cast<float>(offset.x), cy = hh + hh * static_cast<float>(offset.y);
    const double inv_r = 1 / static_cast<double>(std::min(hw, hh));
    const auto samples = static_cast<std::uint32_t>(offsets.size());
    return render_rows(context, [&](std::uint32_t row, std::span<ColorBgra> out) {
      const auto y = static_cast<float>(context.y + row);
      // Per run: the turned angle and distance of every sample point, then all
      // their sines and cosines at once (estimates, used where they give the
      // plain floats).
      std::array<double, max_run_points> angles, sines, cosines;
      std::array<float, max_run_points> lengths;
      const auto place_run = [&](std::size_t start, std::size_t end, std::span<SamplePoint> points) {
        std::size_t n = 0;
        for (std::size_t i = start; i < end; ++i) {
          const auto x = static_cast<float>(context.x + static_cast<std::uint32_t>(i));
          for (const SampleOffset o : offsets) {
            const float dx = (x - cx) + o.x, dy = (y - cy) + o.y;
            const float d = std::hypot(dx, dy);
            // t falls from 1 at the centre to 0 at the rim, and its cube makes the turn fade out
            // smoothly. With size 1, a shorter half side of 100 and d 50, t is 0.5 and f is 0.125,
            // so amount 30 turns the point by -1.125 radians.
            const double t = 1 - (inv_size * d) * inv_r;
            const double f = t < 0 ? 0 : t * (t * t);
            angles[n] = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) + (k * f) / 100;
            lengths[n++] = d;
          }
        }
        sincos_many(angles.data(), sines.data(), cosines.data(), n);
        for (std::size_t p = 0; p < n; ++p) {
          // An error in a sine or cosine is multiplied by the distance, so the tolerance grows
          // with d. A point that fails the check on either coordinate is worked out again from the
          // same angle with std::cos and std::sin.
          const double d = lengths[p], vx = cosines[p] * d, vy = sines[p] * d, bound = 1e-13 * d;
          if (rounds_alike(vx, bound) && rounds_alike(vy, bound))
            points[p] = {cx + static_cast<float>(vx), cy + static_cast<float>(vy)};
          else
            points[p] = {cx + static_cast<float>(std::cos(angles[p]) * d),
                         cy + static_cast<float>(std::sin(angles[p]) * d)};
        }
      };
      const auto sample = [&](SamplePoint p) { return sample_bilinear_clamped(src, p.x, p.y); };
      supersample_runs(out, samples, place_run, sample);
    });
  }
};

}  // namespace

// The static is built on the first call, and C++ makes that safe when threads race to it. The
// class has no fields, so all renders can share the one object; the two functions below work the
// same way.
const Effect& polar_inversion_effect() {
  static const PolarInversion effect;
  return effect;
}

const Effect& tile_reflection_effect() {
  static const TileReflection effect;
  return effect;
}

const Effect& twist_effect() {
  static const Twist effect;
  return effect;
}

}  // namespace kyr_effects::detail
