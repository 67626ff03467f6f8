/*
 * Turns pen samples into dabs spaced along the path, and each dab into a mask, a colour and
 * coverage settings. place_dabs walks the points segment by segment and keeps its progress in the
 * BrushStroke, so spacing, direction and speed carry over from one call to the next. dab_masks
 * then renders the dabs' shapes, in parallel when there are enough of them. dab_color and
 * dab_coverage_params supply the colour and the CoverageParams with which a mask can be added to a
 * CoverageMap.
 */
#include "kyr_brush/engine.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kyr_core/parallel.hpp"

namespace kyr_brush {

namespace {

// Degrees in [0, 360) from a double-precision angle, stored as f32.
float wrap_degrees_f64(double degrees) {
  // fmod keeps the sign of its argument, so -90 stays -90 and needs the full turn added to become
  // 270.
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360.0;
  const auto f = static_cast<float>(r);
  // A tiny negative angle ends up just under 360 as a double and rounds to 360.0f as a float,
  // which would break the half-open range.
  return f >= 360.0f ? 0.0f : f;
}

// The pen state at fraction t from `from` to `to`.
PenState interpolate_pen(const PenState& from, const PenState& to, float t) {
  PenState pen;
  pen.time = from.time + (to.time - from.time) * static_cast<double>(t);
  pen.pressure = from.pressure + (to.pressure - from.pressure) * t;
  // The shorter way round the circle.
  float delta = std::fmod(to.twist - from.twist + 540.0f, 360.0f);
  // The 540 is a full turn plus the 180 taken off below, which puts delta in [-180, 180): from 350
  // to 10 gives 200, then 20, so the twist goes forward through 0.
  if (delta < 0) delta += 360.0f;
  delta -= 180.0f;
  pen.twist = wrap_degrees(from.twist + delta * t);
  // Without a tilt at both ends there is nothing to blend, so the end state's tilt is used, even
  // if it is empty.
  if (from.tilt && to.tilt)
    pen.tilt = Tilt{from.tilt->x + (to.tilt->x - from.tilt->x) * t, from.tilt->y + (to.tilt->y - from.tilt->y) * t};
  else
    pen.tilt = to.tilt;
  pen.device = to.device;
  return pen;
}

// The distance to the next dab after an emit_dab that began at dab index `first`.
float next_step(const BrushStroke& stroke, const std::vector<Dab>& dabs, std::size_t first) {
  // emit_dab may have added no dab, in which case the base size stands in.
  const float size = dabs.size() > first ? dabs.back().size : stroke.base_size;
  // The minimum of half a pixel keeps the loop in place_dabs moving forward when the size or
  // spacing is 0.
  return std::max(stroke.preset.spacing * size, 0.5f);
}

}  // namespace

// `dabs` is cleared first and holds only this call's dabs. With `start`, the stroke begins at
// last_input before the points are followed.
void place_dabs(BrushStroke& stroke, std::vector<Dab>& dabs, const StrokePoint& last_input,
                std::span<const StrokePoint> points, bool start) {
  dabs.clear();
  if (start) stroke.begin(dabs, last_input.position, last_input.pen);
  for (const StrokePoint& point : points) {
    if (!stroke.current_sample) {
      stroke.begin(dabs, point.position, point.pen);
      continue;
    }
    const kyr_core::PointF from = stroke.position;
    const PenState current = *stroke.current_sample;
    const kyr_core::PointF delta{point.position.x - from.x, point.position.y - from.y};
    const float d = std::sqrt(delta.x * delta.x + delta.y * delta.y);
    // A segment this short has no usable direction, and the dab loop divides by d. The point's pen
    // state is dropped with it.
    if (d <= 1e-6f) {
      stroke.position = point.position;
      continue;
    }

    // The pen state follows the samples with a lag that shrinks with distance.
    PenState smoothed = point.pen;
    if (const auto& prev = stroke.previous_sample) {
      // A move of 1 pixel takes up about 39% of the pressure change, a move of 10 pixels over 99%.
      // Time, twist and device are taken from the point without lag.
      const float k = 1.0f - std::exp(-0.5f * d);
      smoothed.pressure = prev->pressure + (point.pen.pressure - prev->pressure) * k;
      if (prev->tilt && point.pen.tilt)
        smoothed.tilt = Tilt{prev->tilt->x + (point.pen.tilt->x - prev->tilt->x) * k,
                             prev->tilt->y + (point.pen.tilt->y - prev->tilt->y) * k};
    }
    stroke.previous_sample = smoothed;
    stroke.current_sample = smoothed;
    stroke.position = point.position;

    // Older movement fades over half the base size, which counts as at least 2 pixels: with base
    // size 20, a 10-pixel move keeps about 37% of the old vector. This steadies the direction
    // against small jitters.
    const double decay = std::exp(-static_cast<double>(d) / (0.5 * std::max(static_cast<double>(stroke.base_size), 2.0)));
    stroke.direction_vector.x = stroke.direction_vector.x * decay + delta.x;
    stroke.direction_vector.y = stroke.direction_vector.y * decay + delta.y;
    stroke.direction = wrap_degrees_f64(std::atan2(stroke.direction_vector.y, stroke.direction_vector.x) * 180.0 /
                                        std::numbers::pi);

    if (stroke.pending_first_dab) {
      const PendingDab pending = *stroke.pending_first_dab;
      const float ex = point.position.x - pending.position.x;
      const float ey = point.position.y - pending.position.y;
      const float e = std::sqrt(ex * ex + ey * ey);
      // The first dab waits until the pen is a quarter of the base size away from it, within 1 to
      // 8 pixels: 5 for size 20. By then stroke.direction comes from real movement.
      if (e < std::clamp(0.25f * stroke.base_size, 1.0f, 8.0f)) continue;
      stroke.pending_first_dab.reset();
      const std::size_t first = dabs.size();
      stroke.emit_dab(dabs, pending.position, pending.pen);
      const float remaining = std::max(next_step(stroke, dabs, first) - e, 0.0f);
      if (remaining > d) {
        stroke.spacing_step = remaining - d;
        stroke.distance += d;
        continue;
      }
      stroke.spacing_step = remaining;
    }

    const double dt = smoothed.time - current.time;
    // Samples with nearly equal times would give a huge or infinite speed, so they leave it alone.
    // Otherwise speed moves 30% of the way: from 0, a distance of 10 in a dt of 0.01 gives 300.
    if (dt > 0.0001) stroke.speed += (static_cast<float>(d / dt) - stroke.speed) * 0.3f;

    // spacing_step is what the previous segment left over. With 3 left, d = 10 and steps of 4,
    // dabs fall at 3 and 7, and the next segment starts with 4 - 3 = 1 to go.
    float offset = stroke.spacing_step;
    float step = stroke.spacing_step;
    float last = 0;
    bool first_dab = true;
    while (offset <= d) {
      // Updated before emit_dab, so the stroke holds the dab's own distance when it is called.
      stroke.distance += first_dab ? offset : step;
      first_dab = false;
      const float t = offset / d;
      const kyr_core::PointF at{from.x + delta.x * t, from.y + delta.y * t};
      const std::size_t first = dabs.size();
      stroke.emit_dab(dabs, at, interpolate_pen(current, smoothed, t));
      step = next_step(stroke, dabs, first);
      stroke.spacing_step = step;
      last = offset;
      offset += step;
    }
    // Adds the stretch after the last dab, so the segment contributes d in total however many dabs
    // it held.
    stroke.distance += d - last;
    stroke.spacing_step = step - (d - last);
  }
}

// masks[i] belongs to dabs[i]. The vector only grows, to reuse its buffers, so entries past
// dabs.size() may be left from an earlier call and must not be read.
void dab_masks(const TipShape& tip, std::span<const Dab> dabs, bool antialias, kyr_core::RectI clip,
               std::vector<PositionedMask>& masks) {
  if (masks.size() < dabs.size()) masks.resize(dabs.size());
  const auto one = [&](std::size_t i) { tip_mask(tip, dabs[i].tip_params(), antialias, clip, masks[i]); };
  if (dabs.empty()) return;
  // Small dabs go to the pool in groups, each worth the hand-over.
  const float size = std::isfinite(dabs[0].size) ? std::clamp(dabs[0].size, 0.0f, 1e4f) : 0.0f;
  const float area = (size + 3) * (size + 3);
  // Sized from the first dab alone: size 13 gives an area of 256 and groups of 32, while large
  // dabs go one per group.
  const auto group = static_cast<std::uint32_t>(std::clamp(8192.0f / area, 1.0f, 1e6f));
  if (dabs.size() <= group) {
    for (std::size_t i = 0; i < dabs.size(); ++i) one(i);
    return;
  }
  // Each index writes only its own mask, which works because the vector was resized beforehand.
  kyr_core::parallel_rows(static_cast<std::uint32_t>(dabs.size()), group, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) one(i);
  });
}

bool preset_varies_color(const BrushPreset& preset) {
  return preset.color.hue > 0 || preset.color.saturation > 0 || preset.color.value > 0 ||
         std::ranges::any_of(preset.dynamics, [](const Dynamic& d) { return d.output == Output::ColorMix; });
}

namespace {

std::uint8_t unit_to_byte(float x) { return static_cast<std::uint8_t>(std::clamp(std::round(x * 255.0f), 0.0f, 255.0f)); }

// Blends linear colours weighted by alpha and divides by the mixed alpha, so a fully transparent
// colour lowers the opacity without tinting the result.
kyr_core::ColorBgra mix_colors(kyr_core::ColorBgra c1, kyr_core::ColorBgra c2, float m) {
  // Written as a negation so that NaN also returns c1.
  if (!(m > 0)) return c1;
  if (m >= 1) return c2;
  const auto& table = srgb_to_linear_table();
  const float a1 = c1.a / 255.0f;
  const float a2 = c2.a / 255.0f;
  const float a = a1 + (a2 - a1) * m;
  // Guards the division by a in `channel`.
  if (a <= 1e-6f) return kyr_core::transparent;
  const auto channel = [&](std::uint8_t v1, std::uint8_t v2) {
    const float p1 = a1 * table[v1];
    return linear_to_srgb8((p1 + (a2 * table[v2] - p1) * m) / a);
  };
  return {channel(c1.b, c2.b), channel(c1.g, c2.g), channel(c1.r, c2.r),
          static_cast<std::uint8_t>(std::min(std::round(std::min(a, 1.0f) * 255.0f), 255.0f))};
}

// Converts to hue, saturation and value, shifts them and converts back. Hue is in turns, so pure
// green is 1/3 and a shift of 1/3 makes it blue. Alpha is unchanged.
kyr_core::ColorBgra jitter_color(kyr_core::ColorBgra c, float dh, float ds, float dv) {
  const float r = c.r / 255.0f, g = c.g / 255.0f, b = c.b / 255.0f;
  const float v = std::max({r, g, b});
  const float chroma = v - std::min({r, g, b});
  // Grey has no hue and keeps 0, which is red, so raising its saturation tints it from there.
  float h = 0;
  if (chroma > 0) {
    if (v == r) {
      h = std::fmod((g - b) / chroma, 6.0f);
      if (h < 0) h += 6.0f;
      h /= 6.0f;
    } else if (v == g) {
      h = ((b - r) / chroma + 2.0f) / 6.0f;
    } else {
      h = ((r - g) / chroma + 4.0f) / 6.0f;
    }
  }
  const float sat = v > 0 ? chroma / v : 0.0f;

  float h2 = std::fmod(h + dh, 1.0f);
  if (h2 < 0) h2 += 1.0f;
  const float s2 = std::clamp(sat + ds, 0.0f, 1.0f);
  const float v2 = std::clamp(v + dv, 0.0f, 1.0f);

  const float sector_floor = std::floor(6.0f * h2);
  // Rounding can bring h2 up to exactly 1, which gives sector 6; the remainder turns that into 0.
  int sector = static_cast<int>(sector_floor) % 6;
  if (sector < 0) sector += 6;
  const float f = 6.0f * h2 - sector_floor;
  const float p = v2 * (1.0f - s2);
  const float q = v2 * (1.0f - s2 * f);
  const float t = v2 * (1.0f - s2 * (1.0f - f));
  // These are the values for sector 0, which the switch leaves in place.
  float rr = v2, gg = t, bb = p;
  switch (sector) {
    case 1: rr = q, gg = v2, bb = p; break;
    case 2: rr = p, gg = v2, bb = t; break;
    case 3: rr = p, gg = q, bb = v2; break;
    case 4: rr = t, gg = p, bb = v2; break;
    case 5: rr = v2, gg = p, bb = q; break;
    default: break;
  }
  return {unit_to_byte(bb), unit_to_byte(gg), unit_to_byte(rr), c.a};
}

}  // namespace

kyr_core::ColorBgra dab_color(kyr_core::ColorBgra c1, kyr_core::ColorBgra c2, const Dab& dab) {
  const kyr_core::ColorBgra mixed = mix_colors(c1, c2, dab.color_mix);
  // Skipping the conversion keeps the mixed colour exact, with no rounding from a trip through hue
  // and back.
  if (dab.hue_jitter == 0 && dab.saturation_jitter == 0 && dab.value_jitter == 0) return mixed;
  return jitter_color(mixed, dab.hue_jitter, dab.saturation_jitter, dab.value_jitter);
}

CoverageParams dab_coverage_params(Accumulate accumulate, const Dab& dab, std::optional<kyr_core::ColorBgra> color) {
  if (accumulate == Accumulate::BuildUp) return {true, color, dab.opacity * dab.flow, 1.0f};
  return {true, color, dab.flow, dab.opacity};
}

}  // namespace kyr_brush
