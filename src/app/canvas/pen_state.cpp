/*
 * Completes tablet samples and queues them for the frame. begin_pen_frame has to run before the
 * frame's first take_pen_sample, since it raises the counter stored beside the newest samples and
 * empties the queue. The stroke sample and what the pen has shown it can report outlive the frame
 * and shape how later samples are completed.
 */
#include "app/canvas/pen_state.hpp"

#include <cmath>
#include <limits>

#include "kyr_core/log.hpp"

namespace brelva {

void begin_pen_frame(PenState& pen) {
  ++pen.frame_counter;
  pen.pen_samples.clear();
  pen.samples_consumed = 0;
}

void take_pen_sample(PenState& pen, PenSample sample) {
  const bool pressing = sample.phase == PenPhase::Press || sample.phase == PenPhase::Drag;
  if (sample.end != PenEnd::Absent) {
    pen.tablet_seen = true;
    // fmax takes the other value when one side is NaN.
    pen.max_pressure = std::fmax(pen.max_pressure, sample.pressure);
    if (sample.tilt && (sample.tilt->first != 0.0f || sample.tilt->second != 0.0f)) pen.tilt_seen = true;
    if (sample.rotation != 0.0f) pen.rotation_seen = true;
    if (sample.end == PenEnd::Eraser) pen.eraser_seen = true;
    if (pressing) {
      // Stops at the limit instead of wrapping to 0, so the count is 1 only once and the message
      // below cannot repeat.
      if (pen.pressing_samples < std::numeric_limits<std::uint32_t>::max()) ++pen.pressing_samples;
      // Some drivers report no pressure at all: paint at full pressure until one does.
      if (!(pen.max_pressure > 0.0f)) {
        // max_pressure already includes this sample, so the first nonzero reading passes
        // unchanged.
        sample.pressure = 1.0f;
        if (pen.pressing_samples == 1)
          kyr_core::log_info("pen", "the pen reports no pressure; painting at full pressure until it does");
      }
    }
  }
  if (sample.phase == PenPhase::Release) {
    if (pen.stroke_sample) {
      const PenSample& stroke = pen.stroke_sample->first;
      sample.pressure = stroke.pressure;
      if (stroke.tilt) sample.tilt = stroke.tilt;
    }
  } else if (sample.phase != PenPhase::Hover) {
    pen.stroke_sample.emplace(sample, pen.frame_counter);
  }
  pen.last_sample.emplace(sample, pen.frame_counter);
  pen.pen_samples.push_back(std::move(sample));
}

}  // namespace brelva
