/*
 * Turns a tablet's raw axis reports into pen samples of pressure, tilt in degrees, rotation and
 * position. pen_device reads a device's valuators and records where its axes lie; pen_sample
 * scales each event by that record. An event may leave axes out, so the caller's PenMonitorState
 * carries the last values from one call to the next, and events have to come in order with the
 * same state.
 */
#include "platform/pen_monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace brelva::platform {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// The valuator labels the X tablet drivers use, for each kind of axis.
constexpr std::array<std::array<std::string_view, 3>, 4> axis_labels{{
    {"Abs Pressure", "", ""},
    {"Abs Tilt X", "", ""},
    {"Abs Tilt Y", "", ""},
    {"Abs Rz", "Abs Wheel", "Abs Z"},
}};

// 0 at the axis's minimum and 1 at its maximum, unclamped. pen_device takes only axes with max
// above min, so a present axis never divides by zero.
double share(const PenAxis& axis, double value) { return (value - axis.min) / (axis.max - axis.min); }

}  // namespace

std::optional<PenDevice> pen_device(int id, std::string_view name, std::string_view type,
                                    const std::vector<ValuatorInfo>& valuators) {
  PenDevice device;
  device.id = id;
  device.name = std::string(name);
  for (std::size_t kind = 0; kind < axis_labels.size(); ++kind) {
    // The first label in the list's order wins.
    for (const std::string_view label : axis_labels[kind]) {
      if (label.empty() || device.axes[kind].present()) continue;
      for (const ValuatorInfo& valuator : valuators)
        if (valuator.label == label && valuator.max > valuator.min) {
          device.axes[kind] = {valuator.number, valuator.min, valuator.max};
          break;
        }
    }
  }
  // Pressure is what makes a device a pen; tilt and rotation may be missing.
  if (!device.axes[Pressure].present()) return std::nullopt;
  device.eraser = lower(type) == "eraser" || lower(name).find("eraser") != std::string::npos;
  return device;
}

std::string format_valuator_fields(const std::map<int, double>& valuators) {
  std::string text;
  for (const auto& [number, value] : valuators) text += fmt::format("{}={} ", number, value);
  return text;
}

float normalize_pen_rotation(float degrees) {
  // fmod keeps the sign: -450 gives -90, which becomes 270.
  float r = std::fmod(degrees, 360.0f);
  if (r < 0.0f) r += 360.0f;
  // -0.00001 + 360 rounds to 360 in single precision.
  return r >= 360.0f ? 0.0f : r;
}

std::optional<PenSample> pen_sample(const PenDevice& device, const RecordedPenEvent& event, PenMonitorState& state) {
  using Kind = RecordedPenEvent::Kind;
  PenSample sample;
  sample.timestamp = event.time / 1000.0;
  if (event.kind == Kind::ProximityOut) {
    // The pen leaves where it was last seen, on whichever device; with no position yet there is
    // nothing to tell.
    if (!state.has_last_position) return std::nullopt;
    sample.x = state.last_x;
    sample.y = state.last_y;
    return sample;
  }

  switch (event.kind) {
    case Kind::ButtonPress:
    case Kind::ButtonRelease:
      // Other buttons leave here, before their axis values or position reach the state.
      if (event.button != 1 && event.button != 3) return std::nullopt;
      sample.phase = event.kind == Kind::ButtonPress ? PenPhase::Press : PenPhase::Release;
      break;
    case Kind::Motion: sample.phase = event.button_held ? PenPhase::Drag : PenPhase::Hover; break;
    case Kind::ProximityOut: break;
  }

  // Kept by device id, raw, so one device's values never fill in for another's.
  std::array<std::optional<double>, 4>& last = state.last_values[device.id];
  for (std::size_t kind = 0; kind < device.axes.size(); ++kind) {
    if (!device.axes[kind].present()) continue;
    if (const auto it = event.valuators.find(device.axes[kind].number); it != event.valuators.end())
      last[kind] = it->second;
  }
  const auto value = [&](PenAxisKind kind, double neutral) {
    return last[kind] ? share(device.axes[kind], *last[kind]) : neutral;
  };
  sample.pressure = static_cast<float>(std::clamp(value(Pressure, 1.0), 0.0, 1.0));
  // An axis from 0 to 2000 at 1500 has share 0.75, so 30 degrees; with no value yet, 0.5 gives
  // upright, 0.
  sample.tilt = std::pair{static_cast<float>((value(TiltX, 0.5) * 2.0 - 1.0) * 60.0),
                          static_cast<float>((value(TiltY, 0.5) * 2.0 - 1.0) * 60.0)};
  sample.rotation = normalize_pen_rotation(static_cast<float>(value(Rotation, 0.0) * 360.0));
  sample.end = device.eraser ? PenEnd::Eraser : PenEnd::Tip;
  sample.x = event.x;
  sample.y = event.y;
  state.has_last_position = true;
  state.last_x = event.x;
  state.last_y = event.y;
  return sample;
}

}  // namespace brelva::platform
