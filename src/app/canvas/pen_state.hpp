#pragma once
// What the application knows of the pen: this frame's samples, the newest
// sample and the newest press or drag with the frame they came in, and what
// the pen has shown it can report. Filled by the raw-input hook at the start
// of every frame, read by the canvas. UI thread only.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/events.hpp"

namespace brelva {

struct PenState {
  // Raised once per frame, also when no sample came.
  std::uint64_t frame_counter = 0;
  // This frame's samples in arrival order, positions in interface points.
  std::vector<PenSample> pen_samples;
  // How many of `pen_samples` the canvas has paired with pointer positions.
  std::size_t samples_consumed = 0;
  std::optional<std::pair<PenSample, std::uint64_t>> last_sample;
  // The newest press or drag; a release takes its pressure and tilt.
  std::optional<std::pair<PenSample, std::uint64_t>> stroke_sample;
  float max_pressure = 0.0f;
  std::uint32_t pressing_samples = 0;
  bool tablet_seen = false;
  bool tilt_seen = false;
  bool rotation_seen = false;
  bool eraser_seen = false;
};

// Starts the frame's pen state: the counter rises, the frame's samples are emptied.
void begin_pen_frame(PenState& pen);
// Completes one sample from the tablet (a pen that never reported pressure
// paints at full pressure; a release takes the stroke's pressure and tilt) and queues it.
void take_pen_sample(PenState& pen, PenSample sample);

}  // namespace brelva
