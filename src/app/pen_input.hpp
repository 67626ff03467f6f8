#pragma once
// The pen samples the raw-input pass hands to the canvas each frame.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_tools/pen.hpp"

namespace brelva {

// The pen samples of the current frame and what earlier frames taught about the pen.
struct PenInput {
  // Raised by every raw-input pass.
  std::uint64_t frame_counter = 0;
  // This frame's samples, in arrival order.
  std::vector<PenSample> samples;
  // The first sample not yet paired with a pointer position.
  std::size_t samples_consumed = 0;
  // The newest sample and the frame it came in.
  std::optional<std::pair<PenSample, std::uint64_t>> last_sample;
  // The newest press or drag sample and its frame.
  std::optional<std::pair<PenSample, std::uint64_t>> stroke_sample;
  float max_pressure = 0.0f;
  std::uint32_t pressing_samples = 0;
  bool tablet_seen = false;
  bool tilt_seen = false;
  bool rotation_seen = false;
  bool eraser_seen = false;
};

// The raw-input pass: a new frame's samples replace the last frame's.
void take_pen_samples(PenInput& pen, std::vector<PenSample>& samples);

// A right-button press held back until it proves to be a drag or a click.
struct PendingRightPress {
  kyr_tools::PenState pen;
  // Screen points.
  kyr_core::PointF point;
};

}  // namespace brelva
