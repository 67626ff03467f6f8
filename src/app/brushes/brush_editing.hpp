#pragma once
// The value rules of the brush editor: the tip choices and
// their names, the starting values of a mode, the output and sensor names and
// pickers, and the dynamic "+ Add dynamic" appends.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_brush/preset.hpp"

namespace brelva {

struct AppState;

// A bitmap tip offered by the Shape menu, named after the first preset that has it.
struct TipChoice {
  std::string name;
  kyr_brush::TipShape tip;
};
// Built-in presets first, then the library; a tip whose image objects are already listed is skipped.
std::vector<TipChoice> tip_choices(const AppState& state);
// "Round", "Square", "{} tip" of the first choice with equal content, else "Image".
std::string tip_display_name(const kyr_brush::TipShape& tip, const std::vector<TipChoice>& choices);

// Mode 0 Paint, 1 Smudge (length 0.85, rate 0.7), 2 Color mix (wetness 0.5, charge 0.3, smear 0.3).
kyr_brush::BrushMode brush_mode_with_defaults(std::size_t index);

inline constexpr std::array<kyr_brush::Output, 8> all_outputs{
    kyr_brush::Output::Size,      kyr_brush::Output::Opacity, kyr_brush::Output::Flow,
    kyr_brush::Output::Angle,     kyr_brush::Output::Roundness, kyr_brush::Output::Scatter,
    kyr_brush::Output::ColorMix,  kyr_brush::Output::Strength};
inline constexpr std::array<kyr_brush::Sensor::Kind, 8> all_sensors{
    kyr_brush::Sensor::Kind::Pressure, kyr_brush::Sensor::Kind::TiltElevation,
    kyr_brush::Sensor::Kind::TiltDirection, kyr_brush::Sensor::Kind::Rotation,
    kyr_brush::Sensor::Kind::Direction, kyr_brush::Sensor::Kind::Speed,
    kyr_brush::Sensor::Kind::Fade, kyr_brush::Sensor::Kind::Random};
std::string_view output_name(kyr_brush::Output output);
std::string_view sensor_name(kyr_brush::Sensor::Kind kind);
// Another kind replaces the sensor (a new Fade over 200 px); the current kind keeps it.
kyr_brush::Sensor choose_sensor(kyr_brush::Sensor current, kyr_brush::Sensor::Kind kind);
// Pressure → the first output no dynamic uses (Size when all are used), a straight curve.
void add_dynamic(kyr_brush::BrushPreset& preset);

}  // namespace brelva
