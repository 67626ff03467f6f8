/*
 * Starts a stroke and turns pen samples into dabs. The constructor compiles the preset's curves
 * into tables and seeds the generator; begin then places the first dab or holds it back. For each
 * dab, sensor readings pass through their curves into factors, which emit_dab multiplies into the
 * preset's values. Sensors, scatter, tip choice and jitter share one random stream, so the order
 * of the draws is part of the result.
 */
#include "kyr_brush/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kyr_brush {

namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;

// The curve at s in [0, 1], linear between the 257 samples.
float curve_at(const kyr_core::CurveTable& table, float s) {
  const float x = 256.0f * s;
  const auto i = static_cast<std::size_t>(x);
  // At s = 1, x is 256 and there is no sample 257 to blend towards. Below that, s = 0.3 gives x =
  // 76.8, which lies 0.8 of the way from sample 76 to 77.
  if (i >= 256) return table.samples[256];
  return table.samples[i] + (x - static_cast<float>(i)) * (table.samples[i + 1] - table.samples[i]);
}

// NaN fails the comparison and becomes 0, so curve_at never converts a NaN or negative value to an
// index.
float clamp01(float v) { return v > 0 ? std::min(v, 1.0f) : 0.0f; }

// The sensor's reading, or none when the sample cannot provide it.
std::optional<float> read_sensor(BrushStroke& stroke, const Sensor& sensor, const PenState& sample, bool advance) {
  switch (sensor.kind) {
    case Sensor::Kind::Pressure:
      return sample.pressure;
    case Sensor::Kind::TiltElevation: {
      if (!sample.tilt) return std::nullopt;
      // The two tilt angles combine through their tangents into one lean from the vertical. A tilt
      // of 45 and 0 degrees gives 45 / 90 = 0.5.
      const double tx = std::tan(sample.tilt->x / degrees_per_radian);
      const double ty = std::tan(sample.tilt->y / degrees_per_radian);
      return static_cast<float>(std::atan(std::sqrt(tx * tx + ty * ty)) * degrees_per_radian / 90.0);
    }
    case Sensor::Kind::TiltDirection: {
      if (!sample.tilt) return std::nullopt;
      const double tx = std::tan(sample.tilt->x / degrees_per_radian);
      const double ty = std::tan(sample.tilt->y / degrees_per_radian);
      return wrap_degrees(static_cast<float>(std::atan2(ty, tx) * degrees_per_radian)) / 360.0f;
    }
    case Sensor::Kind::Rotation:
      if (sample.device != PointerKind::Pen && sample.device != PointerKind::Eraser) return std::nullopt;
      return sample.twist / 360.0f;
    case Sensor::Kind::Direction:
      return stroke.direction / 360.0f;
    case Sensor::Kind::Speed:
      return std::min(stroke.speed / 3000.0f, 1.0f);
    case Sensor::Kind::Fade:
      return std::min(stroke.distance / std::max(sensor.fade_length, 1.0f), 1.0f);
    case Sensor::Kind::Random:
      // Without advance the generator must stay untouched, so the dynamic is skipped rather than
      // drawn.
      if (!advance) return std::nullopt;
      return stroke.next_uniform();
  }
  return std::nullopt;
}

}  // namespace

BrushStroke::BrushStroke(BrushPreset preset_copy, float pen_width, std::uint64_t stroke_number)
    : preset(std::move(preset_copy)) {
  // The final | 1 keeps the state from being zero, which next_random could never leave. The same
  // stroke number repeats the same sequence.
  random_state = ((stroke_number ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull) | 1u;
  base_size = std::max(pen_width, 0.1f);
  dynamics.reserve(preset.dynamics.size());
  for (const Dynamic& d : preset.dynamics) dynamics.push_back({d.sensor, d.output, kyr_core::curve_lut(d.curve)});
}

// An xorshift step. The state is stored before the multiplication, which only scrambles the
// returned value.
std::uint64_t BrushStroke::next_random() {
  std::uint64_t x = random_state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  random_state = x;
  return x * 0x2545F4914F6CDD1Dull;
}

// The top 24 bits fit a float exactly, so the result lies in [0, 1) and never rounds up to 1.
float BrushStroke::next_uniform() { return static_cast<float>(next_random() >> 40) / 16777216.0f; }

bool BrushStroke::waits_for_direction() const {
  const bool direction_sensor = std::ranges::any_of(
      dynamics, [](const CompiledDynamic& d) { return d.sensor.kind == Sensor::Kind::Direction; });
  const auto* animated = std::get_if<TipShape::Animated>(&preset.tip.kind);
  return direction_sensor || (animated && animated->select == TipSelect::Angle);
}

void BrushStroke::begin(std::vector<Dab>& dabs, kyr_core::PointF at, const PenState& sample) {
  dabs.clear();
  previous_sample = sample;
  current_sample = sample;
  position = at;
  // A dab that depends on direction can't be settled from a single point. In this case dabs stays
  // empty and spacing_step is left unset here.
  if (waits_for_direction()) {
    pending_first_dab = PendingDab{at, sample};
    return;
  }
  emit_dab(dabs, at, sample);
  // The step follows the size of the dab just emitted, or base_size if it was too small to emit.
  // Spacing 0.25 at size 20 gives 5; the floor of 0.5 keeps the step above zero.
  spacing_step = std::max(preset.spacing * (dabs.empty() ? base_size : dabs.back().size), 0.5f);
}

DynamicFactors BrushStroke::evaluate_dynamics(const PenState& sample, bool advance) {
  DynamicFactors f;
  for (const CompiledDynamic& d : dynamics) {
    const std::optional<float> reading = read_sensor(*this, d.sensor, sample, advance);
    // A sensor without a reading leaves its output's factor as it was. Several dynamics on one
    // output multiply: 0.5 and 0.5 give 0.25.
    if (!reading) continue;
    const float y = curve_at(d.table, clamp01(*reading));
    switch (d.output) {
      case Output::Size:
        f.size *= y;
        break;
      case Output::Opacity:
        f.opacity *= y;
        break;
      case Output::Flow:
        f.flow *= y;
        break;
      case Output::Roundness:
        f.roundness *= y;
        break;
      case Output::Scatter:
        f.scatter *= y;
        break;
      case Output::Strength:
        f.strength *= y;
        break;
      case Output::Angle:
        // Unset differs from 0 here: the first reading is stored as it is, later ones multiply it,
        // and emit_dab uses the preset's angle alone if there was none.
        f.angle = f.angle ? *f.angle * y : y;
        break;
      case Output::ColorMix:
        f.color_mix = f.color_mix ? *f.color_mix * y : y;
        break;
    }
  }
  return f;
}

void BrushStroke::emit_dab(std::vector<Dab>& dabs, kyr_core::PointF at, const PenState& sample) {
  const int repetitions = std::max<int>(preset.count, 1);
  for (int rep = 0; rep < repetitions; ++rep) {
    // Evaluated per repetition, so a Random sensor gives each dab of the group its own value.
    const DynamicFactors f = evaluate_dynamics(sample, true);
    const float size = base_size * f.size;
    // Also drops NaN. A skipped dab draws no scatter or jitter and does not advance dab_counter.
    if (!(size > 0.05f)) continue;

    Dab dab;
    dab.pen = sample;
    dab.position = at;
    const float scatter = preset.scatter * f.scatter;
    if (scatter > 0) {
      // Separate statements fix the order of the draws, x before y. With scatter 0.5 and size 20
      // each offset lies within 10 of the point.
      const float u1 = next_uniform();
      const float u2 = next_uniform();
      dab.position.x += (2.0f * u1 - 1.0f) * scatter * size;
      dab.position.y += (2.0f * u2 - 1.0f) * scatter * size;
    }
    dab.angle = wrap_degrees(f.angle ? preset.angle + 360.0f * *f.angle : preset.angle);
    if (const auto* animated = std::get_if<TipShape::Animated>(&preset.tip.kind)) {
      // At least 1, so an empty image list gives index 0 instead of a division by zero.
      const std::uint64_t n = std::max<std::uint64_t>(animated->images.size(), 1);
      switch (animated->select) {
        case TipSelect::Incremental:
          dab.image_index = dab_counter % n;
          break;
        case TipSelect::Random:
          dab.image_index = next_random() % n;
          break;
        case TipSelect::Angle:
          // Direction 90 with 8 images picks 2; the min holds the index at the last image if
          // direction reaches 360.
          dab.image_index = std::min<std::uint64_t>(n - 1, static_cast<std::uint64_t>(direction / 360.0f * n));
          break;
        case TipSelect::Pressure:
          dab.image_index = std::min<std::uint64_t>(
              n - 1, static_cast<std::uint64_t>(std::round(clamp01(sample.pressure) * static_cast<float>(n - 1))));
          break;
      }
    }
    // An amount of 0 draws nothing, so switching a jitter on or off shifts every later draw of the
    // stroke.
    const auto jitter = [this](float amount) { return amount > 0 ? amount * (2.0f * next_uniform() - 1.0f) : 0.0f; };
    dab.hue_jitter = jitter(preset.color.hue);
    dab.saturation_jitter = jitter(preset.color.saturation);
    dab.value_jitter = jitter(preset.color.value);
    ++dab_counter;

    dab.size = size;
    dab.roundness = std::clamp(preset.roundness * f.roundness, 0.01f, 1.0f);
    dab.hardness = preset.hardness;
    dab.opacity = clamp01(preset.opacity * f.opacity);
    dab.flow = clamp01(preset.flow * f.flow);
    dab.color_mix = clamp01(f.color_mix.value_or(0.0f));
    dab.strength = clamp01(f.strength);
    dabs.push_back(dab);
  }
}

}  // namespace kyr_brush
