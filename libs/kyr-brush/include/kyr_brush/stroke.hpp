#pragma once
// The brush engine's state for one stroke: the preset's dynamics prepared for
// fast evaluation, the pen and motion state, and the emission of dabs.

#include <cstdint>
#include <optional>
#include <vector>

#include "kyr_brush/pen.hpp"
#include "kyr_brush/preset.hpp"
#include "kyr_brush/tip.hpp"
#include "kyr_core/spline.hpp"

namespace kyr_brush {

// One dab, the dynamics applied.
struct Dab {
  PenState pen;
  // Layer pixels, scatter applied.
  kyr_core::PointF position;
  // The image of an animated tip; 0 for other tips.
  std::uint64_t image_index = 0;
  // Diameter in pixels.
  float size = 0;
  // Degrees in [0, 360).
  float angle = 0;
  float roundness = 1;
  float hardness = 1;
  float opacity = 1;
  float flow = 1;
  // 0 paint colour … 1 other colour.
  float color_mix = 0;
  // Signed offsets in each colour component.
  float hue_jitter = 0;
  float saturation_jitter = 0;
  float value_jitter = 0;
  float strength = 1;

  TipParams tip_params() const { return {position, image_index, size, angle, roundness, hardness}; }
  friend bool operator==(const Dab&, const Dab&) = default;
};

// A preset dynamic with its curve sampled into a table.
struct CompiledDynamic {
  Sensor sensor;
  Output output = Output::Size;
  kyr_core::CurveTable table;
};

// All dynamics evaluated for one dab; 1.0 (or absent) where nothing drives a property.
struct DynamicFactors {
  std::optional<float> angle;
  float size = 1;
  float opacity = 1;
  float flow = 1;
  float roundness = 1;
  float scatter = 1;
  float strength = 1;
  std::optional<float> color_mix;
};

// A first dab held back until the stroke has a direction.
struct PendingDab {
  kyr_core::PointF position;
  PenState pen;
};

// Every field of a stroke that placing dabs changes; the preset and its
// dynamics, which may hold large tip images, stay as the stroke made them.
struct StrokeMotion {
  std::optional<PenState> previous_sample;
  kyr_core::PointF position;
  std::optional<PenState> current_sample;
  std::optional<PendingDab> pending_first_dab;
  std::uint64_t random_state = 0;
  // Smoothed movement, for the Direction sensor.
  kyr_core::PointD direction_vector;
  std::uint64_t dab_counter = 0;
  // Diameter before dynamics.
  float base_size = 0;
  // Distance along the path to the next dab.
  float spacing_step = 0;
  // Pixels travelled.
  float distance = 0;
  // Smoothed pointer speed in pixels per second.
  float speed = 0;
  // Degrees in [0, 360).
  float direction = 0;
};

struct BrushStroke : StrokeMotion {
  // A stroke of `preset` at the tool's pen width; stroke_number counts the
  // strokes the tool has started, this one included, and seeds the randomness.
  BrushStroke(BrushPreset preset, float pen_width, std::uint64_t stroke_number);

  // The first point: empties dabs, then emits the first dab there, or keeps it
  // pending when the preset needs a direction.
  void begin(std::vector<Dab>& dabs, kyr_core::PointF position, const PenState& sample);
  // Appends the preset's count of dabs at the position (fewer when too small).
  void emit_dab(std::vector<Dab>& dabs, kyr_core::PointF position, const PenState& sample);
  // With advance false the Random sensor draws nothing and its dynamics are skipped.
  DynamicFactors evaluate_dynamics(const PenState& sample, bool advance);

  // Whether the first dab waits for the stroke to move.
  bool waits_for_direction() const;
  // xorshift64*: the next 64-bit output, and a uniform value in [0, 1) from it.
  std::uint64_t next_random();
  float next_uniform();

  // What placing dabs changed, kept aside, lets a stretch be painted and the
  // stroke go on as if it had not been.
  const StrokeMotion& motion() const { return *this; }
  void resume(const StrokeMotion& motion) { static_cast<StrokeMotion&>(*this) = motion; }

  BrushPreset preset;
  std::vector<CompiledDynamic> dynamics;
};

}  // namespace kyr_brush
