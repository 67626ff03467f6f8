/*
 * Steps the pen width along a fixed ladder, finds brush presets by slot number, turns a tolerance
 * into an integer and writes the tool settings out as text. The text is built in layers: the
 * `debug_text` for the whole environment calls those for its parts, and these take the words for
 * enum values from `variant_name`. The two pen steps change the environment and the mutable `slot`
 * lends out a preset to change; the rest only reads.
 */
#include "kyr_tools/environment.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "kyr_core/check.hpp"

namespace kyr_tools {

namespace {

// 1 … 15 by 1, 20 … 100 by 5, 125 … 500 by 25.
constexpr std::array<float, 48> pen_width_ladder = [] {
  // The three runs give 15 + 17 + 16 = 48 steps, exactly the array's size. A changed run needs a
  // changed size: spare entries would stay 0 at the end, where the step down looks first.
  std::array<float, 48> steps{};
  std::size_t i = 0;
  for (int w = 1; w <= 15; ++w) steps[i++] = static_cast<float>(w);
  for (int w = 20; w <= 100; w += 5) steps[i++] = static_cast<float>(w);
  for (int w = 125; w <= 500; w += 25) steps[i++] = static_cast<float>(w);
  return steps;
}();

std::string color_text(kyr_core::ColorBgra c) {
  return fmt::format("ColorBgra {{ b: {}, g: {}, r: {}, a: {} }}", c.b, c.g, c.r, c.a);
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

void Environment::step_pen_width_up() {
  // NaN compares false with each step, so the loop would leave it as it is; it goes to the top
  // here. Widths above 500 come back to 500 here too.
  if (std::isnan(pen_width) || pen_width >= 475.0f) {
    pen_width = 500.0f;
    return;
  }
  // The first step strictly above the width wins, so a width between steps snaps onto the ladder:
  // 17 goes to 20, and 100 to 125.
  for (const float step : pen_width_ladder) {
    if (step > pen_width) {
      pen_width = step;
      return;
    }
  }
}

void Environment::step_pen_width_down() {
  // Widths below 1 are raised to 1 here, so stepping down from 0.5 gives 1.
  if (std::isnan(pen_width) || pen_width <= 2.0f) {
    pen_width = 1.0f;
    return;
  }
  // A width beyond the ladder first lands on its top; without this the loop would do the same, as
  // 500 is the first step below it.
  if (pen_width > 500.0f) {
    pen_width = 500.0f;
    return;
  }
  // Searched from the widest step, the first one strictly below is the nearest: 17 goes to 15, and
  // 500 to 475.
  for (auto it = pen_width_ladder.rbegin(); it != pen_width_ladder.rend(); ++it) {
    if (*it < pen_width) {
      pen_width = *it;
      return;
    }
  }
}

const kyr_brush::BrushPreset& BrushSlots::slot(std::uint8_t slot) const {
  switch (slot) {
    case 0: return paint;
    case 1: return erase;
    case 2: return clone;
    case 3: return recolor;
    case 4: return smudge;
    // Slots run from 0 to 4; any other number ends in a panic, so callers check bytes from outside
    // first.
    default: kyr_core::panic("brush slot out of range");
  }
}

kyr_brush::BrushPreset& BrushSlots::slot(std::uint8_t slot) {
  // Casting the const away is sound since this overload runs on a non-const object, and the slot
  // numbering stays in one place.
  return const_cast<kyr_brush::BrushPreset&>(static_cast<const BrushSlots&>(*this).slot(slot));
}

std::int32_t integer_tolerance(float tolerance) {
  // Squaring gives small tolerances finer steps: 0.5 becomes 64 and 1 becomes 256, while 0.1 gives
  // 2.56, cut to 2.
  return static_cast<std::int32_t>(std::trunc(tolerance * tolerance * 256.0f));
}

std::string_view variant_name(CombineMode mode) {
  constexpr std::array<std::string_view, 5> names{"Replace", "Union", "Exclude", "Intersect", "Xor"};
  // The enum's value is the index, here and in the tables below, so the words must keep the enum's
  // order. A value past the end makes `at` throw `std::out_of_range`.
  return names.at(static_cast<std::size_t>(mode));
}

std::string_view variant_name(FloodMode mode) { return mode == FloodMode::Global ? "Global" : "Local"; }

std::string_view variant_name(SelectionDrawMode::Kind kind) {
  constexpr std::array<std::string_view, 3> names{"Normal", "FixedRatio", "FixedSize"};
  return names.at(static_cast<std::size_t>(kind));
}

std::string_view variant_name(Resampling resampling) {
  return resampling == Resampling::NearestNeighbor ? "NearestNeighbor" : "Bilinear";
}

std::string_view variant_name(ShapeDrawType type) {
  constexpr std::array<std::string_view, 3> names{"Outline", "Interior", "Both"};
  return names.at(static_cast<std::size_t>(type));
}

std::string_view variant_name(DashStyle dash) {
  constexpr std::array<std::string_view, 5> names{"Solid", "Dash", "DashDot", "DashDotDot", "Dot"};
  return names.at(static_cast<std::size_t>(dash));
}

std::string_view variant_name(LineCap cap) {
  constexpr std::array<std::string_view, 4> names{"Flat", "Arrow", "ArrowFilled", "Rounded"};
  return names.at(static_cast<std::size_t>(cap));
}

std::string_view variant_name(GradientType type) {
  constexpr std::array<std::string_view, 5> names{"Linear", "LinearReflected", "LinearDiamond", "Radial", "Conical"};
  return names.at(static_cast<std::size_t>(type));
}

std::string_view variant_name(PickerBehavior behavior) {
  constexpr std::array<std::string_view, 3> names{"NoToolSwitch", "SwitchToLastTool", "SwitchToPencil"};
  return names.at(static_cast<std::size_t>(behavior));
}

std::string_view variant_name(TextAlignment alignment) {
  constexpr std::array<std::string_view, 3> names{"Left", "Center", "Right"};
  return names.at(static_cast<std::size_t>(alignment));
}

std::string_view variant_name(LineJoin join) {
  constexpr std::array<std::string_view, 3> names{"Miter", "Round", "Bevel"};
  return names.at(static_cast<std::size_t>(join));
}

std::string debug_text(SelectionDrawMode mode) {
  // The normal mode leaves out width and height, which the other modes print after their name.
  if (mode.kind == SelectionDrawMode::Kind::Normal) return "Normal";
  return fmt::format("{}({}, {})", variant_name(mode.kind), mode.width, mode.height);
}

std::string debug_text(FillStyle style) {
  // No hatch means a solid fill.
  if (!style.hatch) return "Solid";
  return fmt::format("Hatch({})", style.hatch->name());
}

std::string debug_text(const FontInfo& font) {
  return fmt::format(
      "FontInfo {{ family: \"{}\", size: {}, bold: {}, italic: {}, underline: {}, alignment: {}, outline: {}, "
      "outline_width: {}, outline_color: [{}, {}, {}, {}], outline_join: {} }}",
      font.family, font.size, bool_text(font.bold), bool_text(font.italic), bool_text(font.underline),
      variant_name(font.alignment), bool_text(font.outline), font.outline_width, font.outline_color.b,
      font.outline_color.g, font.outline_color.r, font.outline_color.a, variant_name(font.outline_join));
}

std::string debug_text(const BrushSlots& slots) {
  // Only the preset's name is written; the two dots stand for its other settings.
  const auto preset = [](const kyr_brush::BrushPreset& p) { return fmt::format("BrushPreset {{ name: \"{}\", .. }}", p.name); };
  return fmt::format("BrushSlots {{ paint: {}, erase: {}, clone: {}, recolor: {}, smudge: {} }}", preset(slots.paint),
                     preset(slots.erase), preset(slots.clone), preset(slots.recolor), preset(slots.smudge));
}

std::string debug_text(const Environment& env) {
  // Arguments are matched to the braces by position, so a new setting goes in at the same place in
  // both lists. Doubled braces print as single ones.
  return fmt::format(
      "Environment {{ primary: {}, secondary: {}, pen_width: {}, stroke_smoothing: {}, antialiasing: {}, "
      "alpha_blending: {}, combine_mode: {}, flood_mode: {}, tolerance: {}, selection_draw_mode: {}, "
      "resampling: {}, brush: {}, shape_draw_type: {}, dash: {}, start_cap: {}, end_cap: {}, installed_fonts: {}, "
      "vector_shapes: {}, gradient: {}, gradient_alpha_only: {}, font: {}, picker_behavior: {}, brushes: {} }}",
      color_text(env.primary), color_text(env.secondary), env.pen_width, env.stroke_smoothing,
      bool_text(env.antialiasing), bool_text(env.alpha_blending), variant_name(env.combine_mode),
      variant_name(env.flood_mode), env.tolerance, debug_text(env.selection_draw_mode),
      variant_name(env.resampling), debug_text(env.brush), variant_name(env.shape_draw_type),
      variant_name(env.dash), variant_name(env.start_cap), variant_name(env.end_cap),
      bool_text(env.installed_fonts), bool_text(env.vector_shapes), variant_name(env.gradient),
      bool_text(env.gradient_alpha_only), debug_text(env.font), variant_name(env.picker_behavior),
      debug_text(env.brushes));
}

}  // namespace kyr_tools
