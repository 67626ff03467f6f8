/*
 * Applies the edits of one layer's properties using two sets of values in the sheet, the initial
 * and the edited ones. Previews write the edited set without history, then either a commit or a
 * restore ends the edit. Each of these finds the layer again by index and leaves the document
 * alone if it is gone. The opacity helpers convert between a byte and percent text.
 */
#include "app/sheets/layer_properties.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/core/number_text.hpp"
#include "app/state.hpp"

namespace brelva {

namespace {

kyr_doc::Layer* edited_layer(AppState& state, const LayerPropertiesSheet& sheet) {
  DocumentWindow* window = state.active_window();
  if (!window || sheet.layer_index >= window->document.layers.size()) return nullptr;
  return &window->document.layers[sheet.layer_index];
}

}  // namespace

std::string format_opacity_percent(std::uint8_t opacity) {
  // Several bytes can share a text: 127 and 128 both give 50%.
  return fmt::format("{}%", static_cast<int>(std::round(opacity / 255.0 * 100.0)));
}

std::optional<std::uint8_t> parse_opacity_percent(std::string_view text) {
  text = without_blanks(text);
  while (text.ends_with('%')) text = without_blanks(text.substr(0, text.size() - 1));
  if (text.starts_with('+')) text.remove_prefix(1);
  const std::expected<double, std::errc> percent = read_decimal(text);
  if (!percent) return std::nullopt;
  // Clamping first keeps the result within a byte, so 250 gives 255. 50 becomes 127.5 and rounds
  // to 128.
  return static_cast<std::uint8_t>(std::round(std::clamp(*percent, 0.0, 100.0) * 255.0 / 100.0));
}

bool preview_layer_properties(AppState& state, const LayerPropertiesSheet& sheet) {
  kyr_doc::Layer* layer = edited_layer(state, sheet);
  if (!layer) return false;
  // Without this comparison an idle sheet would mark the window changed on each call.
  if (layer->properties != sheet.edited) {
    layer->properties = sheet.edited;
    state.active_window()->mark_changed(ChangeScope::whole());
  }
  return true;
}

void commit_layer_properties(AppState& state, const LayerPropertiesSheet& sheet) {
  kyr_doc::Layer* layer = edited_layer(state, sheet);
  if (!layer) return;
  // A layer was found, so there is an active window.
  DocumentWindow& window = *state.active_window();
  layer->properties = sheet.edited;
  const UndoMark before(window.history);
  // The layer already holds the edited values, so the old ones are passed in from the sheet.
  document_operation_outcome(window, before,
                             window.document.record_layer_properties(window.history, sheet.layer_index, sheet.initial));
  window.mark_changed(ChangeScope::whole());
}

void restore_layer_properties(AppState& state, const LayerPropertiesSheet& sheet) {
  kyr_doc::Layer* layer = edited_layer(state, sheet);
  if (!layer) return;
  layer->properties = sheet.initial;
  state.active_window()->mark_changed(ChangeScope::whole());
}

}  // namespace brelva
