#pragma once
// The Layer Properties sheet's effect on the document: the edited values are
// written into the layer while the sheet is open, OK records the whole edit
// as one step, Cancel puts the layer back. And the opacity's percent text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/sheets/sheets.hpp"

namespace brelva {

struct AppState;

// The opacity as a whole percentage of 255: "100%", "50%".
std::string format_opacity_percent(std::uint8_t opacity);
// Typed text with trailing "%" signs and blanks around it removed, held to
// 0–100 and scaled to 0–255 (halves away from zero); none when it is no number.
std::optional<std::uint8_t> parse_opacity_percent(std::string_view text);

// Each frame while the sheet is open: the layer shows the edited values. No
// history; false when the layer cannot be found.
bool preview_layer_properties(AppState& state, const LayerPropertiesSheet& sheet);
// OK: the edit becomes one history step, when anything differs from the start.
void commit_layer_properties(AppState& state, const LayerPropertiesSheet& sheet);
// Cancel: the layer as it was, no history.
void restore_layer_properties(AppState& state, const LayerPropertiesSheet& sheet);

}  // namespace brelva
