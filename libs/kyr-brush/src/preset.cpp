/*
 * Brings brush presets into range and builds the ready-made ones. Sanitizing works on a copy: the
 * field tables drive a first pass over the numbers, then come the rules for the airbrush, the tip
 * and the mode. The ready-made presets are returned as built, without that pass.
 */
#include "kyr_brush/preset.hpp"

#include <algorithm>
#include <cmath>

namespace kyr_brush {

namespace {

// A non-finite value becomes `fallback`; then the value is clamped.
float clean(float value, float fallback, float lo, float hi) {
  // Must precede the clamp, which would pass NaN through. An infinite value also becomes the
  // fallback, not the nearer bound.
  if (!std::isfinite(value)) value = fallback;
  return std::clamp(value, lo, hi);
}

std::vector<kyr_core::PointF> linear_curve() { return {{0, 0}, {1, 1}}; }

template <class Record, std::size_t N>
void clean_unit_fields(Record& record, const std::array<UnitField<Record>, N>& fields) {
  static const Record defaults;
  for (const UnitField<Record>& field : fields)
    record.*field.member = clean(record.*field.member, defaults.*field.member, 0.0f, 1.0f);
}

}  // namespace

// Maps into [0, 360): 725 gives 5 and -90 gives 270. NaN comes back as NaN, so sanitize tests for
// finite values first.
float wrap_degrees(float degrees) {
  float r = std::fmod(degrees, 360.0f);
  if (r < 0) r += 360.0f;
  // A tiny negative remainder plus 360 rounds up to 360 itself, which is
  // outside the range.
  return r >= 360.0f ? 0.0f : r;
}

BrushPreset BrushPreset::sanitize() const {
  static const BrushPreset defaults;
  BrushPreset p = *this;
  for (const PresetField& field : brush_preset_fields) {
    if (field.kind == PresetFieldKind::Number)
      p.*field.number = clean(p.*field.number, defaults.*field.number, field.low, field.high);
    else if (field.kind == PresetFieldKind::Angle)
      p.*field.number = std::isfinite(p.*field.number) ? wrap_degrees(p.*field.number) : defaults.*field.number;
  }
  p.count = std::clamp(p.count, min_preset_count, max_preset_count);
  clean_unit_fields(p.color, color_jitter_fields);
  if (p.airbrush) {
    // A rate of zero, below zero or not finite turns the airbrush off instead of being clamped.
    if (std::isfinite(*p.airbrush) && *p.airbrush > 0)
      p.airbrush = std::min(*p.airbrush, max_airbrush_rate);
    else
      p.airbrush.reset();
  }
  if (!p.tip.is_round()) p.continuous = false;
  if (auto* smudge = std::get_if<BrushMode::Smudge>(&p.mode.kind)) {
    clean_unit_fields(*smudge, smudge_fields);
  } else if (auto* mix = std::get_if<BrushMode::ColorMix>(&p.mode.kind)) {
    clean_unit_fields(*mix, color_mix_fields);
  }
  return p;
}

void BrushPreset::set_pressure_dynamic(Output output, bool enable) {
  // Removing first keeps a second call from adding a duplicate; enabling again also resets the
  // curve to linear.
  std::erase_if(dynamics, [output](const Dynamic& d) {
    return d.sensor.kind == Sensor::Kind::Pressure && d.output == output;
  });
  if (enable) dynamics.push_back({output, Sensor{Sensor::Kind::Pressure}, linear_curve()});
}

BrushPreset brush_preset_named_brush() { return BrushPreset{}; }

BrushPreset round_sweep_preset() {
  BrushPreset p;
  p.name = "Round Sweep";
  p.size = 2.0f;
  p.continuous = true;
  p.dynamics = {{Output::Size, Sensor{Sensor::Kind::Pressure}, linear_curve()}};
  return p;
}

BrushPreset smudge_soft_preset() {
  BrushPreset p;
  p.name = "Smudge Soft";
  p.size = 30.0f;
  p.spacing = 0.08f;
  p.hardness = 0.3f;
  p.mode = {BrushMode::Smudge{0.85f, 0.7f}};
  p.dynamics = {{Output::Strength, Sensor{Sensor::Kind::Pressure}, linear_curve()}};
  return p;
}

}  // namespace kyr_brush
