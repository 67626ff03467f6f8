/*
 * Turns pointer positions into parameter values and edits the point lists and levels behind the
 * effect sheet. The functions keep no state: configuration, graph position and grab are passed in.
 * For curves, curve_value_at and curve_screen convert between screen and value, and the grab,
 * remove and drag functions build on them. Dragging relies on each list being sorted by input with
 * no input twice, which adding, removing and dragging all preserve.
 */
#include "app/effects/effect_controls.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/core/overloaded.hpp"

namespace brelva {

namespace {

using kyr_effects::CurvePoint;
using kyr_effects::CurvesConfig;

// Compared with a strict less-than, so a pointer at exactly this distance misses.
constexpr float grab_distance = 7.0f;

// Clamping comes before the cast, because converting a float outside 0 to 255 to a byte is
// undefined.
std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

// Measures on the screen, not in curve values, so the reach does not depend on how values are
// scaled.
bool near(const CurveGraph& graph, CurvePoint point, float px, float py) {
  const auto [x, y] = curve_screen(graph, point);
  return std::hypot(x - px, y - py) < grab_distance;
}

// The first point of the edited lists within reach, in list order.
std::optional<CurveGrab> hit(const CurvesConfig& curves, std::span<const std::size_t> channels,
                             const CurveGraph& graph, float px, float py) {
  // Where points of several lists overlap, the channel listed first wins, even if a later one is
  // closer to the pointer.
  for (const std::size_t channel : channels) {
    const std::vector<CurvePoint>& points = curves.points[channel];
    for (std::size_t i = 0; i < points.size(); ++i)
      if (near(graph, points[i], px, py)) return CurveGrab{channel, i};
  }
  return std::nullopt;
}

}  // namespace

// 177 is odd and so shares no factor with 256, which is why the seeds run through all 256 values
// before one repeats. The counter wraps at a multiple of 256, so the sequence carries on unbroken
// there.
std::int32_t next_reseed(std::uint32_t& reseed_count) {
  ++reseed_count;
  return static_cast<std::int32_t>((static_cast<std::uint64_t>(reseed_count) * 177u) % 256u);
}

double dial_angle(double dx, double dy, double min, double max) {
  // dy is negated because screen y grows downwards. A pointer straight below the centre gives -90,
  // which becomes 270 for a range starting at 0 but stays -90 for one starting at -180.
  double angle = std::atan2(-dy, dx) * 180.0 / std::numbers::pi;
  if (angle < 0.0 && min >= 0.0) angle += 360.0;
  return std::round(std::clamp(angle, min, max));
}

kyr_effects::VectorValue pan_value(double px, double py, double left, double top, double width, double height,
                                   double range) {
  const auto axis = [range](double offset, double extent) {
    // Clamped before scaling, so a pointer outside the box gives the end of the range. At three
    // quarters of the width with a range of 2: 0.75 * 2 - 1 = 0.5, and the value is 1.
    return std::clamp(offset / extent * 2.0 - 1.0, -1.0, 1.0) * range;
  };
  return {axis(px - left, width), axis(py - top, height)};
}

bool value_suits_control(const kyr_effects::ParamValue& value, const kyr_effects::ParamSpec& spec) {
  // The parameter's kind selects the check and the value's held type answers it. There is no
  // catch-all case, so a kind added to the variant stops the build until it is handled here.
  return std::visit(Overloaded{[&](const kyr_effects::IntParam&) { return std::holds_alternative<std::int32_t>(value); },
                               [&](const kyr_effects::SeedParam&) { return std::holds_alternative<std::int32_t>(value); },
                               [&](const kyr_effects::DoubleParam&) { return std::holds_alternative<double>(value); },
                               [&](const kyr_effects::AngleParam&) { return std::holds_alternative<double>(value); },
                               [&](const kyr_effects::BoolParam&) { return std::holds_alternative<bool>(value); },
                               [&](const kyr_effects::ChoiceParam&) {
                                 return std::holds_alternative<kyr_effects::ChoiceValue>(value);
                               },
                               [&](const kyr_effects::PanParam&) {
                                 return std::holds_alternative<kyr_effects::VectorValue>(value);
                               }},
                    spec.kind);
}

std::vector<std::size_t> curves_edited_channels(const CurvesConfig& curves, const std::array<bool, 3>& ticked) {
  // The ticks do not matter in this mode. Otherwise they select by index: ticks on the first and
  // third give {0, 2}, and no ticks give an empty list.
  if (curves.mode == kyr_effects::CurveMode::Luminosity) return {0};
  std::vector<std::size_t> channels;
  for (std::size_t i = 0; i < 3; ++i)
    if (ticked[i]) channels.push_back(i);
  return channels;
}

CurvePoint curve_value_at(const CurveGraph& graph, float px, float py) {
  // The graph is 256 wide but values end at 255, hence the scaling. A pointer 128 right of the
  // left edge gives 127.5, rounded to 128. Output is measured up from the bottom edge.
  return {to_byte((px - graph.left) / 256.0f * 255.0f), to_byte((graph.bottom - py) / 256.0f * 255.0f)};
}

std::pair<float, float> curve_screen(const CurveGraph& graph, CurvePoint point) {
  return {graph.left + static_cast<float>(point.input) / 255.0f * 256.0f,
          graph.bottom - static_cast<float>(point.output) / 255.0f * 256.0f};
}

std::optional<CurveGrab> curves_grab_or_add(CurvesConfig& curves, std::span<const std::size_t> channels,
                                            const CurveGraph& graph, float px, float py) {
  // Tried first, so pressing on an existing point picks it up instead of adding another beside it.
  if (std::optional<CurveGrab> grabbed = hit(curves, channels, graph, px, py)) return grabbed;
  if (channels.empty()) return std::nullopt;
  const CurvePoint value = curve_value_at(graph, px, py);
  const auto by_input = [](CurvePoint a, CurvePoint b) { return a.input < b.input; };
  for (const std::size_t channel : channels) {
    std::vector<CurvePoint>& points = curves.points[channel];
    // Two points at one input would leave no order between them, so a list that already has this
    // input keeps its own point and output.
    if (std::ranges::any_of(points, [&](CurvePoint p) { return p.input == value.input; })) continue;
    points.push_back(value);
    // The index of a point must give its place from left to right, since curves_drag takes the
    // neighbours from it.
    std::ranges::sort(points, by_input);
  }
  const std::vector<CurvePoint>& first = curves.points[channels.front()];
  // Sorting may have moved the new point, so it is looked up by input. If the first list already
  // had a point there, that one is grabbed, even when it is far from the pointer vertically.
  const auto found = std::ranges::find_if(first, [&](CurvePoint p) { return p.input == value.input; });
  if (found == first.end()) return std::nullopt;
  return CurveGrab{channels.front(), static_cast<std::size_t>(found - first.begin())};
}

bool curves_remove_near(CurvesConfig& curves, std::span<const std::size_t> channels, const CurveGraph& graph,
                        float px, float py) {
  const std::optional<CurveGrab> found = hit(curves, channels, graph, px, py);
  if (!found) return false;
  std::vector<CurvePoint>& points = curves.points[found->channel];
  // Only the first hit is considered: when that is an end point nothing is removed, even if an
  // inner point is also in reach.
  if (found->index == 0 || found->index + 1 == points.size()) return false;
  points.erase(points.begin() + static_cast<std::ptrdiff_t>(found->index));
  return true;
}

void curves_drag(CurvesConfig& curves, CurveGrab grab, const CurveGraph& graph, float px, float py) {
  std::vector<CurvePoint>& points = curves.points[grab.channel];
  // The grab may be older than the list, for instance when points were removed since.
  if (grab.index >= points.size()) return;
  CurvePoint value = curve_value_at(graph, px, py);
  if (grab.index == 0) {
    value.input = 0;
  } else if (grab.index + 1 == points.size()) {
    value.input = 255;
  } else {
    // The neighbours' inputs differ by at least 2, so the bounds never cross.
    const int low = points[grab.index - 1].input + 1;
    // With neighbours at 100 and 103 the input may be 101 or 102, so a pointer at 150 gives 102.
    // As points cannot pass each other, the grabbed index stays right for the whole drag.
    const int high = points[grab.index + 1].input - 1;
    value.input = static_cast<std::uint8_t>(std::clamp<int>(value.input, low, high));
  }
  points[grab.index] = value;
}

// One set of values stands for all ticked channels, so where they differ the lowest ticked index
// is shown.
std::optional<LevelValues> levels_first_ticked(const kyr_effects::LevelsConfig& levels,
                                               const std::array<bool, 3>& ticked) {
  for (std::size_t c = 0; c < 3; ++c)
    if (ticked[c])
      return LevelValues{levels.in_low[c], levels.in_high[c], levels.out_low[c], levels.out_high[c], levels.gamma[c]};
  return std::nullopt;
}

void levels_write_ticked(kyr_effects::LevelsConfig& levels, const std::array<bool, 3>& ticked, LevelValues values) {
  // The low value is kept and the high one gives way: 200 with 150 becomes 200 with 201. At a low
  // of 255 there is no room above, so both end at 255. The sum is an int and does not wrap.
  values.in_high = std::max<std::uint8_t>(values.in_high, std::min(values.in_low + 1, 255));
  values.out_high = std::max<std::uint8_t>(values.out_high, std::min(values.out_low + 1, 255));
  for (std::size_t c = 0; c < 3; ++c) {
    // Unticked channels keep their values, while ticked ones that differed before all become
    // equal.
    if (!ticked[c]) continue;
    levels.in_low[c] = values.in_low;
    levels.in_high[c] = values.in_high;
    levels.out_low[c] = values.out_low;
    levels.out_high[c] = values.out_high;
    levels.gamma[c] = values.gamma;
  }
}

}  // namespace brelva
