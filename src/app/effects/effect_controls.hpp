#pragma once
// What the effect sheet's controls do with a pointer position or a click,
// without drawing: the Reseed sequence, the angle dial, the pan box, and the
// point editing of the Curves and Levels editors. Positions are in points.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kyr_effects/effect.hpp"

namespace brelva {

// Raises the counter (wrapping) and gives the seed it stands for:
// 177, 98, 19, … through all 256 values.
std::int32_t next_reseed(std::uint32_t& reseed_count);

// The dial's angle for a pointer at (dx, dy) from its centre (y down):
// degrees counter-clockwise from the right, moved into 0–360 when the range
// starts at 0 or above, clamped to the range, rounded.
double dial_angle(double dx, double dy, double min, double max);

// The pan box's value for a pointer at (px, py) in a box at (left, top) of
// the size given; each coordinate in [−range, range], the top edge −range.
kyr_effects::VectorValue pan_value(double px, double py, double left, double top, double width, double height,
                                   double range);

// A value suits its parameter's control: Int for Int and Seed, Double for
// Double and Angle, and so on.
bool value_suits_control(const kyr_effects::ParamValue& value, const kyr_effects::ParamSpec& spec);

// ---- Curves: a graph of 256 × 256 points whose bottom-left corner is `origin`.

struct CurveGraph {
  float left = 0.0f;
  float bottom = 0.0f;
};

// The point being dragged: the channel's list and the index in it.
struct CurveGrab {
  std::size_t channel = 0;
  std::size_t index = 0;
  friend bool operator==(const CurveGrab&, const CurveGrab&) = default;
};

// The lists the editor edits: the first alone in Luminosity mode, in RGB mode
// those ticked (red, green, blue order).
std::vector<std::size_t> curves_edited_channels(const kyr_effects::CurvesConfig& curves,
                                                const std::array<bool, 3>& ticked);
// The (input, output) a pointer position stands for, each rounded and clamped to 0–255.
kyr_effects::CurvePoint curve_value_at(const CurveGraph& graph, float px, float py);
// Where a point is drawn.
std::pair<float, float> curve_screen(const CurveGraph& graph, kyr_effects::CurvePoint point);

// A primary click or a drag start: grabs the first point within 7 points,
// else adds the pointer's value to every edited list without a point at that
// input and grabs it in the first. None with no edited list.
std::optional<CurveGrab> curves_grab_or_add(kyr_effects::CurvesConfig& curves, std::span<const std::size_t> channels,
                                            const CurveGraph& graph, float px, float py);
// A secondary click: removes the first point within 7 points unless it is
// the first or last of its list. True when a point went.
bool curves_remove_near(kyr_effects::CurvesConfig& curves, std::span<const std::size_t> channels,
                        const CurveGraph& graph, float px, float py);
// Moves the grabbed point to the pointer's value; the end points keep their
// inputs (0 and 255) and inner points stay strictly between their neighbours.
void curves_drag(kyr_effects::CurvesConfig& curves, CurveGrab grab, const CurveGraph& graph, float px, float py);

// ---- Levels: ticked in the order blue, green, red.

struct LevelValues {
  std::uint8_t in_low = 0;
  std::uint8_t in_high = 255;
  std::uint8_t out_low = 0;
  std::uint8_t out_high = 255;
  float gamma = 1.0f;
};

// The values of the first ticked channel; none when nothing is ticked.
std::optional<LevelValues> levels_first_ticked(const kyr_effects::LevelsConfig& levels,
                                               const std::array<bool, 3>& ticked);
// Raises in_high above in_low and out_high above out_low (up to 255), then
// writes the values into every ticked channel.
void levels_write_ticked(kyr_effects::LevelsConfig& levels, const std::array<bool, 3>& ticked, LevelValues values);

}  // namespace brelva
