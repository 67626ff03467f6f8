/*
 * Turns view, document and tool state into the short strings shown around the canvas, and reads a
 * typed zoom back into a number. The functions keep no state of their own. `status_fields` brings
 * several of them together: it takes the active window, sends its lengths through
 * `unit_number_text` with the document's dpi and the chosen unit, and adds the optional fields
 * only when they apply.
 */
#include "app/bar_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "app/core/number_text.hpp"
#include "kyr_core/utf8.hpp"

namespace brelva {

std::string shorten_title_middle(std::string_view text, std::size_t limit) {
  // The limit covers the cut text only; the four spaces come on top, so a result can be `limit` +
  // 4 code points long.
  std::string out = kyr_core::utf8_middle_cut(text, limit);
  out.append("    ");
  return out;
}

// Skipping other characters means a decimal point does not end the number: "150%" gives 150, but
// "12.5" gives 125. Leading zeros do no harm, so "007" gives 7.
std::optional<std::uint32_t> parse_zoom_digits(std::string_view text) {
  std::uint64_t number = 0;
  bool any = false;
  for (const char c : text) {
    if (c < '0' || c > '9') continue;
    any = true;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit total never grows past ten times the 32-bit maximum
    // plus nine and cannot wrap, however long the text is.
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (!any || number == 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::uint32_t shown_zoom_percent(float zoom) {
  // The clamp comes before the cast because converting a negative double to an unsigned integer is
  // undefined. A zoom of 0.125 is 12.5 percent and gives 13.
  return static_cast<std::uint32_t>(std::max(0.0, std::round(static_cast<double>(zoom) * 100.0)));
}

// `dpi` is pixels per inch and must not be zero for inches or centimetres; the pixel case ignores
// it. At 96 dpi, 192 pixels read "2.00" in inches and "5.08" in centimetres. The digit count given
// to `without_minus_zero` matches the decimals of the format beside it, so change both together.
std::string unit_number_text(double count, double dpi, kyr_settings::LengthUnit unit) {
  switch (unit) {
    case kyr_settings::LengthUnit::Inches:
      return fmt::format("{:.2f}", without_minus_zero(count / dpi, 2));
    case kyr_settings::LengthUnit::Centimeters:
      return fmt::format("{:.2f}", without_minus_zero(count / (dpi / 2.54), 2));
    default:
      return fmt::format("{:.0f}", without_minus_zero(count, 0));
  }
}

// The default matches the one in `unit_number_text`: a new unit has to be added to both, or its
// lengths appear as pixels. The views point to literals and stay valid for the whole run.
std::string_view unit_name(kyr_settings::LengthUnit unit) {
  switch (unit) {
    case kyr_settings::LengthUnit::Inches:
      return "in";
    case kyr_settings::LengthUnit::Centimeters:
      return "cm";
    default:
      return "px";
  }
}

std::string view_indicator_text(float rotation, bool mirror) {
  return fmt::format("{:.0f}\u00b0{}", without_minus_zero(rotation, 0), mirror ? ", mirrored" : "");
}

std::string_view tool_hint(kyr_tools::ToolKind kind) {
  // Indexed by the numeric value of the kind, so the sentences must stay in the order of the enum.
  // A missing last entry would still compile and leave an empty hint, while one too many is a
  // compile error.
  static constexpr std::array<std::string_view, kyr_tools::ToolKind::count> hints{
      "Click and drag to draw a rectangular selection. Hold shift to constrain to a square.",
      "Drag the selection to move. Drag the nubs to scale. Drag with right mouse button to rotate.",
      "Click and drag to draw the outline for a selection area.",
      "Drag the selection to move. Drag the nubs to scale. Drag with right mouse button to rotate.",
      "Click and drag to draw an elliptical selection. Hold shift to constrain to a circle.",
      "Left click to zoom in, right click to zoom out, middle click to slide",
      "Click to select an area of similar color.",
      "When zoomed in close, click and drag to navigate the image",
      "Left click to fill a region with the primary color, right click to fill with the secondary color",
      "Click and drag to start drawing. Holding shift constrains the angle. Right mouse button reverses colors.",
      "Left click to draw with primary color, right click to draw with secondary color",
      "Click and drag to erase a portion of the image",
      "Left click to draw freeform, one-pixel wide lines with the primary color, right click to use the secondary "
      "color",
      "Left click to set primary color, right click to set secondary color",
      "Hold Ctrl and left click to select an origin. Afterwards, left click and draw to copy",
      "Left click to replace the secondary color with the primary color.",
      "Click and drag to smear the paint along the stroke",
      "Left click to place the text cursor, and then type. Drag a nub to scale, drag outside a corner or right-drag "
      "to rotate, and hold Ctrl and drag to move the text.",
      "Left click to draw with primary color, right click to use secondary color",
      "Click and drag to draw a rectangle (right click for secondary color). Hold shift to constrain to a square.",
      "Click and drag to draw a rounded rectangle (right click for secondary color). Hold shift to constrain.",
      "Click and drag to draw an ellipse (right click for secondary color). Hold shift to constrain to a circle.",
      "Left click to draw a freeform shape with the primary color, right click to use the secondary color",
      "Drag a node of a vector layer's shapes to move it, click a path to add a node, Backspace deletes, Alt-click "
      "toggles smooth",
  };
  return hints[kind.value];
}

// Counts the tools that have this letter, the given one included, so a count of 1 means that no
// other tool shares it. The cast relies on the kinds being numbered from 0 to `count` - 1 without
// gaps.
std::string tool_letter_hint(kyr_tools::ToolKind kind) {
  const char letter = kyr_tools::ToolKind::letter(kind);
  std::size_t sharing = 0;
  for (std::uint8_t k = 0; k < kyr_tools::ToolKind::count; ++k)
    if (kyr_tools::ToolKind::letter(kyr_tools::ToolKind{static_cast<kyr_tools::ToolKind::Value>(k)}) == letter)
      ++sharing;
  if (sharing == 1) return fmt::format("({})", letter);
  return fmt::format("({}; press {} again for the next tool)", letter, letter);
}

// Without an active window the list is empty. The order of the pushes is the order of the fields,
// which the bar reads from right to left.
std::vector<StatusField> status_fields(const AppState& state) {
  std::vector<StatusField> fields;
  const DocumentWindow* window = state.active_window();
  if (!window) return fields;
  const CanvasView& view = window->view;
  const kyr_doc::Document& document = window->document;
  const auto in_unit = [&](double count) { return unit_number_text(count, document.dpi, state.units); };
  fields.push_back({StatusFieldKind::Zoom, fmt::format("{:.0f}%", static_cast<double>(view.zoom) * 100.0)});
  // Compares with exactly zero, so a turn of 0.2 degrees still gets a field although the text
  // shows whole degrees.
  if (view.rotation != 0.0f || view.mirror)
    fields.push_back({StatusFieldKind::View, view_indicator_text(view.rotation, view.mirror)});
  fields.push_back({StatusFieldKind::Size, fmt::format("{} \u00d7 {} {}", in_unit(document.width),
                                                       in_unit(document.height), unit_name(state.units))});
  const auto& pixel = state.canvas.pointer_pixel;
  // Pushed even when the pointer is off the image, with empty text, so the field keeps its place
  // in the list.
  fields.push_back({StatusFieldKind::Pointer,
                    pixel ? fmt::format("{}, {}", in_unit(pixel->first), in_unit(pixel->second)) : std::string()});
  if (document.selection) {
    const kyr_core::RectI bounds = document.selection->bounds();
    fields.push_back(
        {StatusFieldKind::Selection, fmt::format("{} \u00d7 {}", in_unit(bounds.width), in_unit(bounds.height))});
  }
  return fields;
}

}  // namespace brelva
