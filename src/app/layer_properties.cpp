/*
 * Applies the layer properties sheet to its layer and converts opacity between a byte and percent
 * text. Preview writes the edited values without recording them; the sheet then ends in commit,
 * which records one undo step, or in restore, which puts the initial values back. Each looks the
 * layer up again by its index.
 */
#include "app/layer_properties.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/state.hpp"

namespace brelva {

namespace {

// Null when no window is active or the index is past the last layer, for instance after layers
// were removed.
kyr_doc::Layer* edited_layer(AppState& state, const LayerPropertiesSheet& sheet) {
  DocumentWindow* window = state.active_window();
  if (!window || sheet.layer_index >= window->document.layers.size()) return nullptr;
  return &window->document.layers[sheet.layer_index];
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string format_opacity_percent(std::uint8_t opacity) {
  // 128 gives 50.2 and shows as "50%".
  return fmt::format("{}%", static_cast<int>(std::round(opacity / 255.0 * 100.0)));
}

// "50%" gives 127.5, rounded to 128, which formats back to "50%". Numbers out of range are
// clamped, so "150" gives 255.
std::optional<std::uint8_t> parse_opacity_percent(std::string_view text) {
  while (!text.empty() && (blank(text.back()) || text.back() == '%')) text.remove_suffix(1);
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  // std::from_chars does not accept a leading plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double percent = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
  // Refuses leftovers, as in "50x", and the "inf" and "nan" that from_chars accepts.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(percent))
    return std::nullopt;
  return static_cast<std::uint8_t>(std::round(std::clamp(percent, 0.0, 100.0) * 255.0 / 100.0));
}

bool preview_layer_properties(AppState& state, const LayerPropertiesSheet& sheet) {
  kyr_doc::Layer* layer = edited_layer(state, sheet);
  if (!layer) return false;
  // Unchanged values cause no redraw.
  if (layer->properties != sheet.edited) {
    layer->properties = sheet.edited;
    state.active_window()->mark_changed(ChangeScope::whole());
  }
  return true;
}

void commit_layer_properties(AppState& state, const LayerPropertiesSheet& sheet) {
  kyr_doc::Layer* layer = edited_layer(state, sheet);
  if (!layer) return;
  DocumentWindow& window = *state.active_window();
  layer->properties = sheet.edited;
  const UndoMark before(window.history);
  // The layer already holds the edited values, so the initial ones are passed along for the undo
  // record.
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
