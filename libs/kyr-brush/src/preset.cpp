#include "kyr_brush/preset.hpp"

#include <algorithm>
#include <cmath>

namespace kyr_brush {

namespace {

// A non-finite value becomes `fallback`; then the value is clamped.
float clean(float value, float fallback, float lo, float hi) {
  if (!std::isfinite(value)) value = fallback;
  return std::clamp(value, lo, hi);
}

std::vector<kyr_core::PointF> linear_curve() { return {{0, 0}, {1, 1}}; }

}  // namespace

float wrap_degrees(float degrees) {
  float r = std::fmod(degrees, 360.0f);
  if (r < 0) r += 360.0f;
  // A tiny negative remainder plus 360 rounds up to 360 itself, which is
  // outside the range.
  return r >= 360.0f ? 0.0f : r;
}

BrushPreset BrushPreset::sanitize() const {
  BrushPreset p = *this;
  p.size = clean(p.size, 10.0f, 0.1f, 5000.0f);
  p.spacing = clean(p.spacing, 0.1f, 0.01f, 10.0f);
  p.hardness = clean(p.hardness, 1.0f, 0.0f, 1.0f);
  p.angle = std::isfinite(p.angle) ? wrap_degrees(p.angle) : 0.0f;
  p.roundness = clean(p.roundness, 1.0f, 0.01f, 1.0f);
  p.opacity = clean(p.opacity, 1.0f, 0.0f, 1.0f);
  p.flow = clean(p.flow, 1.0f, 0.0f, 1.0f);
  p.scatter = clean(p.scatter, 0.0f, 0.0f, 10.0f);
  p.count = std::clamp<std::uint8_t>(p.count, 1, 16);
  p.color.hue = clean(p.color.hue, 0.0f, 0.0f, 1.0f);
  p.color.saturation = clean(p.color.saturation, 0.0f, 0.0f, 1.0f);
  p.color.value = clean(p.color.value, 0.0f, 0.0f, 1.0f);
  if (p.airbrush) {
    if (std::isfinite(*p.airbrush) && *p.airbrush > 0)
      p.airbrush = std::min(*p.airbrush, 200.0f);
    else
      p.airbrush.reset();
  }
  if (!p.tip.is_round()) p.continuous = false;
  if (auto* smudge = std::get_if<BrushMode::Smudge>(&p.mode.kind)) {
    smudge->length = clean(smudge->length, 0.5f, 0.0f, 1.0f);
    smudge->rate = clean(smudge->rate, 0.5f, 0.0f, 1.0f);
  } else if (auto* mix = std::get_if<BrushMode::ColorMix>(&p.mode.kind)) {
    mix->wetness = clean(mix->wetness, 0.5f, 0.0f, 1.0f);
    mix->charge = clean(mix->charge, 0.5f, 0.0f, 1.0f);
    mix->smear = clean(mix->smear, 0.5f, 0.0f, 1.0f);
  }
  return p;
}

void BrushPreset::set_pressure_dynamic(Output output, bool enable) {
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
