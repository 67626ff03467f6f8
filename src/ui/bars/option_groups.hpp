#pragma once
// The option groups of one tool or one family of tools in the tool options
// bar. Each writes the settings field it shows; each ends with a separator.
// The row continues after every item.

#include <span>
#include <string>
#include <string_view>

#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool_kind.hpp"

namespace brelva {
struct AppState;
}

namespace brelva::ui {

// The bar's pieces: a vertical separator, a grey option label, and a 28 × 24
// toggle whose tooltip is its label (unless `tip` is false); true on a click.
void option_separator();
void option_label(std::string_view text);
bool toggle_button(std::string_view label, char32_t glyph, bool selected, std::string_view id = {}, bool tip = true);

void draw_mode_group(kyr_tools::Environment& env);
void flood_group(kyr_tools::Environment& env);
void tolerance_slider(kyr_tools::Environment& env);
void sampling_group(kyr_tools::Environment& env);
void text_group(kyr_tools::Environment& env);
// The text tool's font list: one row for each family that holds `search`
// in any case; a click sets `family`.
void font_family_rows(std::span<const std::string> families, std::string_view search, std::string& family);
void draw_type_group(kyr_tools::Environment& env);
void vector_and_dash_group(kyr_tools::Environment& env, bool vector_toggle);
void caps_group(kyr_tools::Environment& env);
void fill_group(kyr_tools::Environment& env);
void gradient_group(kyr_tools::Environment& env);
void after_click_group(kyr_tools::Environment& env);
// The slot preset's preview and name; a click opens the preset grid, whose
// pick is queued as a command.
void brush_button(kyr_tools::Environment& env, kyr_tools::ToolKind kind, AppState& state);
void brush_settings_group(kyr_tools::Environment& env, kyr_tools::ToolKind kind);
void smoothing_group(kyr_tools::Environment& env);

}  // namespace brelva::ui
