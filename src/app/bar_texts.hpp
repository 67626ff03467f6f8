#pragma once
// The texts of the bars around the canvas, apart from drawing: shortened tab
// titles, the opacity and zoom field conversions, lengths in the chosen unit,
// and each tool's hint and shortcut hint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "kyr_settings/settings.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace brelva {

// A text of more than `limit` code points becomes its head, "…" and its tail,
// `limit` code points in all; then four spaces leave room for the close glyph.
std::string shorten_title_middle(std::string_view text, std::size_t limit);

// The digits of the zoom field read in order, everything else skipped; none
// without a digit, above 32 bits or for 0.
std::optional<std::uint32_t> parse_zoom_digits(std::string_view text);
// The shown zoom percentage: zoom × 100 rounded, halves away from zero.
std::uint32_t shown_zoom_percent(float zoom);

// A pixel count in the unit: whole pixels, or inches and centimetres with two decimals.
std::string unit_number_text(double count, double dpi, kyr_settings::LengthUnit unit);
std::string_view unit_name(kyr_settings::LengthUnit unit);
// "{}°" with the rotation, and ", mirrored" after it for a mirrored view.
std::string view_indicator_text(float rotation, bool mirror);

// The status bar's sentence for the tool.
std::string_view tool_hint(kyr_tools::ToolKind kind);
// "(Z)", or "(S; press S again for the next tool)" for a letter several tools share.
std::string tool_letter_hint(kyr_tools::ToolKind kind);

// The status bar's fields of the active image, right to left: zoom, the view
// turn (only when turned or mirrored), image size, pointer pixel (empty text
// off the image) and the selection's size (only with a selection).
enum class StatusFieldKind : std::uint8_t { Zoom, View, Size, Pointer, Selection };
struct StatusField {
  StatusFieldKind kind;
  std::string text;
  friend bool operator==(const StatusField&, const StatusField&) = default;
};
std::vector<StatusField> status_fields(const AppState& state);

}  // namespace brelva
