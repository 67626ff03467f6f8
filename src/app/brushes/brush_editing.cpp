/*
 * Supplies the brush editor with its menu entries, display names and starting values, and changes
 * a preset only in `add_dynamic`. The list built by `tip_choices` is what `tip_display_name` later
 * searches to name a preset's tip.
 */
#include "app/brushes/brush_editing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/brushes/brush_library.hpp"
#include "app/state.hpp"

namespace brelva {

using kyr_brush::TipShape;

std::vector<TipChoice> tip_choices(const AppState& state) {
  std::vector<TipChoice> choices;
  for (const auto* list : {&state.builtin_brushes, &state.brush_library})
    for (const kyr_brush::BrushPreset& preset : *list) {
      // Round and square tips have fixed names in `tip_display_name`, so they are not listed here.
      if (preset.tip.is_round() || std::holds_alternative<TipShape::Square>(preset.tip.kind)) continue;
      // Compares image objects, not content, so equal images held in separate objects are both
      // listed; `tip_display_name` compares with == and takes the first match.
      if (std::ranges::any_of(choices, [&](const TipChoice& c) { return same_tip_objects(c.tip, preset.tip); }))
        continue;
      choices.push_back({preset.name, preset.tip});
    }
  return choices;
}

std::string tip_display_name(const TipShape& tip, const std::vector<TipChoice>& choices) {
  if (tip.is_round()) return "Round";
  if (std::holds_alternative<TipShape::Square>(tip.kind)) return "Square";
  for (const TipChoice& choice : choices)
    if (choice.tip == tip) return fmt::format("{} tip", choice.name);
  return "Image";
}

// Any index other than 1 or 2 gives Paint.
kyr_brush::BrushMode brush_mode_with_defaults(std::size_t index) {
  switch (index) {
    case 1: return {kyr_brush::BrushMode::Smudge{0.85f, 0.7f}};
    case 2: return {kyr_brush::BrushMode::ColorMix{0.5f, 0.3f, 0.3f}};
    default: return {kyr_brush::BrushMode::Paint{}};
  }
}

std::string_view output_name(kyr_brush::Output output) {
  // Indexed by the enum's numeric value, so the names must follow its order.
  static constexpr std::array<std::string_view, 8> names{"Size",      "Opacity", "Flow",  "Angle",
                                                         "Roundness", "Scatter", "Color", "Strength"};
  return names[static_cast<std::size_t>(output)];
}

std::string_view sensor_name(kyr_brush::Sensor::Kind kind) {
  static constexpr std::array<std::string_view, 8> names{"Pressure",  "Tilt",  "Tilt direction", "Rotation",
                                                         "Direction", "Speed", "Fade",           "Random"};
  return names[static_cast<std::size_t>(kind)];
}

// Picking the current kind again keeps its tuned value, but going from a Fade of 500 to Speed and
// back gives 200.
kyr_brush::Sensor choose_sensor(kyr_brush::Sensor current, kyr_brush::Sensor::Kind kind) {
  if (current.kind == kind) return current;
  return kind == kyr_brush::Sensor::Kind::Fade ? kyr_brush::Sensor::fade(200.0f) : kyr_brush::Sensor{kind, 0.0f};
}

void add_dynamic(kyr_brush::BrushPreset& preset) {
  // Stays Size if the search finds no free output. With Size and Flow in use, it picks Opacity.
  kyr_brush::Output output = kyr_brush::Output::Size;
  for (kyr_brush::Output candidate : all_outputs)
    if (std::ranges::none_of(preset.dynamics, [&](const kyr_brush::Dynamic& d) { return d.output == candidate; })) {
      output = candidate;
      break;
    }
  preset.dynamics.push_back({output, kyr_brush::Sensor{}, {{0.0f, 0.0f}, {1.0f, 1.0f}}});
}

}  // namespace brelva
