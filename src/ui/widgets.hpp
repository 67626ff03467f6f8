#pragma once
// The small drawing routines that give every bar, panel and sheet the same
// look: icon buttons, the two dialog buttons, tooltips naming a command's
// current shortcut, section headings, the small text button and the
// segmented control. They keep no state; they act on the current Dear ImGui
// window, and each leaves its widget as the last item, so the caller can ask
// ImGui about it afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/number_text.hpp"
#include "app/sheets/resize_summary.hpp"
#include "kyr_settings/settings.hpp"

struct ImVec2;

namespace brelva::ui {

// The bindings tooltips take shortcuts from, kept for the calling thread;
// the frame hands them over once per frame.
void use_shortcut_bindings(const kyr_settings::ShortcutMap& bindings);
// "{label}  {key}" with the current bindings, or the label alone.
std::string tooltip_text(std::string_view label, const ShortcutSource& hint);

// Plain never shows a selected state; Toggle shows it in grey, Accent in blue.
enum class IconStyle : std::uint8_t { Plain, Toggle, Accent };

struct ButtonResult {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
};

// A flat button of exactly `width` × `height` points showing one icon glyph;
// a disabled one reacts to nothing. `id` tells apart buttons with one glyph.
ButtonResult icon_button(std::string_view id, char32_t code_point, IconStyle style, bool selected, bool enabled,
                         float width, float height, float glyph_size);
// The default and the other buttons of a dialog, at least 72 × 24 points.
bool accent_button(std::string_view label);
// The width either takes for the label, so a row can be laid out from the right.
float dialog_button_width(std::string_view label);
bool secondary_button(std::string_view label);
// A bar filled to the fraction with the label centred on it, in a font
// whose line is the bar's height, so the bar never cuts the label.
void labelled_progress_bar(float fraction, ImVec2 size, std::string_view label);
// A hover tooltip on the last item: the label and the command's current
// shortcut. Shown over a disabled item too.
void command_tooltip(std::string_view label, const ShortcutSource& hint);
// The label in upper case, small, grey and strong.
void section_heading(std::string_view text);
// Segment and tab widths: each label at 12 points plus 24, at least 44, rounded up.
std::vector<float> text_widths(std::span<const std::string> labels);
// The width of one laid-out line in the 12-point interface font.
float label_width(std::string_view text, float points);

// A 20-point-high text button in an 11-point font with no background until
// hovered, and a tooltip naming the action and its shortcut.
ButtonResult small_button_with_command_tip(std::string_view label, std::string_view tip, const ShortcutSource& hint);
ButtonResult small_button_with_tip(std::string_view label, std::string_view tip);
// A row of segments in one rounded box, one shown selected; one result per
// label. The caller stores a clicked index as its new selection.
std::vector<ButtonResult> segmented_control(std::string_view key, std::span<const std::string> labels,
                                            std::optional<std::size_t> selected);

// What the opacity field did this frame. A press on it counts as the start
// of a drag; typed values change it while it is active too.
struct SliderResult {
  bool changed = false;
  bool drag_started = false;
  bool dragging = false;
  bool drag_stopped = false;
};
// "Opacity" in small grey type and a 0–255 number field as wide as the row
// allows (at least 40 points): a drag changes it, a click types into it.
SliderResult layer_opacity_row(std::uint8_t& opacity);

}  // namespace brelva::ui
