/*
 * Draws the interface's buttons, headings, segmented rows and the opacity field on top of Dear
 * ImGui. Most custom controls submit an invisible button for the input, read its state, and then
 * paint fill and text over its rectangle through the window's draw list. Measuring and painting go
 * through the same size conversions, so text fits the box computed for it. Tooltips read a
 * per-thread copy of the shortcut bindings, which use_shortcut_bindings must have set on the same
 * thread for them to show.
 */
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/icons.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {

// Measures in the current font and leaves out anything after "##". With a padding of 8, a label 40
// wide needs 56 and gets the minimum of 72; one 80 wide gets 96.
float dialog_button_width(std::string_view label) {
  const std::string text(label);
  return std::max(72.0f, ImGui::CalcTextSize(text.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2);
}

namespace {

// A copy, so a tooltip never reads the bindings of an application object that is gone.
thread_local kyr_settings::ShortcutMap current_bindings;

constexpr std::uint32_t hover_fill = palette::rgb(0x3A3A3D);
constexpr std::uint32_t pressed_fill = palette::rgb(0x4A4A4E);
constexpr std::uint32_t selected_fill = palette::rgb(0x1D4E89);
constexpr std::uint32_t disabled_glyph = palette::rgb(0x929298);
constexpr std::uint32_t heading_grey = palette::rgb(0x8E8E93);

ImVec2 text_size(ImFont* font, float points, std::string_view text) {
  return font->CalcTextSizeA(text_draw_size(points), FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// `draw_size` is the size Dear ImGui draws with (text_draw_size / icon_draw_size).
void centred_text(ImDrawList* painter, ImFont* font, float draw_size, ImVec2 centre, std::uint32_t colour,
                  std::string_view text) {
  if (text.empty()) return;
  const ImVec2 size = font->CalcTextSizeA(draw_size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  painter->AddText(font, draw_size, ImVec2(centre.x - size.x / 2.0f, centre.y - size.y / 2.0f), colour, text.data(),
                   text.data() + text.size());
}

// Full Unicode case mapping ("ß" becomes "SS"); the text as it is when ICU refuses it.
std::string upper_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The pointer closes the case map on every return path.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() * 3 + 4, '\0');
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t written = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                              text.data(), length, &status);
  // On overflow ICU returns the length it needs, so the second call gets a buffer of exactly that
  // size. The status must be cleared first, as ICU functions do nothing when handed a failure. A
  // missing terminator is only a warning and passes the check below.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.resize(static_cast<std::size_t>(written));
    written = ucasemap_utf8ToUpper(map.get(), out.data(), written, text.data(), length, &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// A dialog button in the theme's colours.
bool dialog_button(std::string_view label, std::uint32_t fill, std::uint32_t stroke, bool strong) {
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  // All three states share one fill, so the button does not change colour under the pointer. The
  // pops below must match these five colours and two style variables.
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
  ImGui::PushStyleColor(ImGuiCol_Border, stroke);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::primary_text);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  // Null for an ordinary button, or when the theme has no such font; the current font then stays
  // in use.
  ImFont* font = strong ? text_font(TextStyle::Button) : nullptr;
  if (font) ImGui::PushFont(font);
  const std::string id(label);
  // The width is computed after the font is pushed, so it is measured in the font that draws the
  // label. The label is also the item's ID, so two buttons with the same label need different ID
  // scopes.
  const bool clicked = ImGui::Button(id.c_str(), ImVec2(dialog_button_width(label), std::max(24.0f, ImGui::GetFrameHeight())));
  if (font) ImGui::PopFont();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  return clicked;
}

}  // namespace

void use_shortcut_bindings(const kyr_settings::ShortcutMap& bindings) {
  // Comparing first avoids copying the whole map when nothing has changed.
  if (current_bindings != bindings) current_bindings = bindings;
}

std::string tooltip_text(std::string_view label, const ShortcutSource& hint) {
  return label_with_shortcut(label, hint, current_bindings);
}

ButtonResult icon_button(std::string_view id, char32_t code_point, IconStyle style, bool selected, bool enabled,
                         float width, float height, float glyph_size) {
  // Every button uses the same inner name, so the caller's id is what tells them apart within a
  // window.
  ImGui::PushID(id.data(), id.data() + id.size());
  const ImVec2 size(width, height);
  ButtonResult result;
  if (enabled) {
    result.clicked = ImGui::InvisibleButton("##icon", size);
    result.hovered = ImGui::IsItemHovered();
    result.held = ImGui::IsItemActive();
  } else {
    // A disabled button takes the same room but no input, so its result keeps its initial values.
    // It is still the last item, which lets a tooltip test its hover.
    ImGui::Dummy(size);
  }
  ImGui::PopID();
  // A button scrolled out of view has handled its input by now and only skips the painting.
  if (!ImGui::IsItemVisible()) return result;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  std::uint32_t glyph = palette::primary_text;
  // Without a value no background is painted.
  std::optional<std::uint32_t> fill;
  if (!enabled) {
    glyph = disabled_glyph;
  } else if (style == IconStyle::Plain || !selected) {
    // A Plain button ignores `selected` and keeps the bright glyph; an unselected one of another
    // style stays grey until the pointer is over it. Held is tested before hovered, because a
    // pressed button is usually both.
    const bool pale = style != IconStyle::Plain && !result.hovered;
    if (pale) glyph = palette::secondary_text;
    if (result.held) fill = pressed_fill;
    else if (result.hovered) fill = hover_fill;
  } else if (style == IconStyle::Accent) {
    // A selected Accent button keeps this fill whether or not it is hovered or held.
    fill = selected_fill;
  } else {
    // Selected in the remaining styles: the fill others show on hover is the resting state here,
    // and hover or press goes one step further.
    fill = result.hovered || result.held ? pressed_fill : hover_fill;
  }
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (fill) painter->AddRectFilled(min, max, *fill, 6.0f);
  ImFont* font = icon_font(glyph_size);
  if (!font) font = ImGui::GetFont();
  centred_text(painter, font, icon_draw_size(glyph_size), ImVec2((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f), glyph,
               icon_text(code_point));
  return result;
}

bool accent_button(std::string_view label) { return dialog_button(label, palette::accent, palette::accent, true); }

bool secondary_button(std::string_view label) {
  return dialog_button(label, palette::raised, palette::border, false);
}

void labelled_progress_bar(float fraction, ImVec2 size, std::string_view label) {
  // An empty overlay suppresses the percentage Dear ImGui would otherwise write on the bar.
  ImGui::ProgressBar(fraction, size, "");
  ImFont* font = text_font(TextStyle::Small);
  if (!font) font = ImGui::GetFont();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // Taken from the drawn rectangle, since `size` may hold zero or negative values that Dear ImGui
  // resolves itself. The label's line height equals the bar's height.
  const float draw_size = max.y - min.y;
  centred_text(ImGui::GetWindowDrawList(), font, draw_size, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2),
               ImGui::GetColorU32(ImGuiCol_Text), label);
}

void command_tooltip(std::string_view label, const ShortcutSource& hint) {
  // The flag lets the tooltip show on items disabled through Dear ImGui too. The text goes through
  // "%s", so a percent sign in a label is not read as a format.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tooltip_text(label, hint).c_str());
}

void section_heading(std::string_view text) {
  ImFont* font = text_font(TextStyle::Button);
  if (!font) font = ImGui::GetFont();
  const std::string upper = upper_case(text);
  constexpr float points = 10.5f;
  const ImVec2 size = text_size(font, points, upper);
  // Painting into the draw list does not move the cursor; the Dummy of the measured size below
  // reserves the room.
  ImGui::GetWindowDrawList()->AddText(font, text_draw_size(points), ImGui::GetCursorScreenPos(), heading_grey,
                                      upper.c_str());
  ImGui::Dummy(size);
}

// Uses interface_font, the font the segments and small buttons draw with, so callers must pass the
// same point size here as when drawing.
float label_width(std::string_view text, float points) { return text_size(interface_font(), points, text).x; }

std::vector<float> text_widths(std::span<const std::string> labels) {
  std::vector<float> widths;
  widths.reserve(labels.size());
  // A label 30.2 wide gives 54.2, rounded up to 55; one 10 wide gives 34 and is raised to 44. The
  // 12 points match the size segmented_control draws at.
  for (const std::string& label : labels) widths.push_back(std::ceil(std::max(label_width(label, 12.0f) + 24.0f, 44.0f)));
  return widths;
}

ButtonResult small_button_with_command_tip(std::string_view label, std::string_view tip, const ShortcutSource& hint) {
  ImFont* font = interface_font();
  const float width = std::ceil(label_width(label, 11.0f) + 10.0f);
  ButtonResult result;
  // The label is part of the ID, so equal labels in one ID scope would collide.
  const std::string id = fmt::format("{}##small", label);
  result.clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(width, 20.0f));
  result.hovered = ImGui::IsItemHovered();
  result.held = ImGui::IsItemActive();
  if (ImGui::IsItemVisible()) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    if (result.hovered || result.held) painter->AddRectFilled(min, max, result.held ? pressed_fill : hover_fill, 6.0f);
    centred_text(painter, font, text_draw_size(11.0f), ImVec2((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f),
                 palette::primary_text, label);
  }
  // Painting submits no item, so the button is still the one this tests for hover.
  command_tooltip(tip, hint);
  return result;
}

ButtonResult small_button_with_tip(std::string_view label, std::string_view tip) {
  return small_button_with_command_tip(label, tip, std::monostate{});
}

// Returns one result per label, in order, and leaves the selection to the caller. Without a
// selected index no segment is highlighted.
std::vector<ButtonResult> segmented_control(std::string_view key, std::span<const std::string> labels,
                                            std::optional<std::size_t> selected) {
  const std::vector<float> widths = text_widths(labels);
  float total = 0.0f;
  for (const float width : widths) total += width;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float top = origin.y, bottom = origin.y + 24.0f;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // The box is painted first so that the segments' fills lie on top of it.
  painter->AddRectFilled(origin, ImVec2(origin.x + total, bottom), palette::raised, 6.0f);
  painter->AddRect(ImVec2(origin.x + 0.5f, top + 0.5f), ImVec2(origin.x + total - 0.5f, bottom - 0.5f),
                   palette::border, 6.0f);
  ImGui::PushID(key.data(), key.data() + key.size());
  ImFont* font = interface_font();
  std::vector<ButtonResult> results;
  results.reserve(labels.size());
  float x0 = origin.x;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const float x1 = x0 + widths[i];
    ImGui::SetCursorScreenPos(ImVec2(x0, top));
    // The index separates the segments, so equal labels within one control do not clash.
    ImGui::PushID(static_cast<int>(i));
    ButtonResult result;
    result.clicked = ImGui::InvisibleButton("##segment", ImVec2(widths[i], 24.0f));
    result.hovered = ImGui::IsItemHovered();
    result.held = ImGui::IsItemActive();
    ImGui::PopID();
    const bool is_selected = selected == i;
    const ImVec2 inset_min(x0 + 2.0f, top + 2.0f), inset_max(x1 - 2.0f, bottom - 2.0f);
    if (is_selected) {
      painter->AddRectFilled(inset_min, inset_max, selected_fill, 4.0f);
    } else {
      if (result.hovered) painter->AddRectFilled(inset_min, inset_max, hover_fill, 4.0f);
      // A divider is drawn only between two unselected neighbours. Of three segments with the
      // first selected, only the line between the second and third remains; with the middle one
      // selected there is none.
      if (i + 1 < labels.size() && selected != i + 1)
        painter->AddLine(ImVec2(x1, top + 5.0f), ImVec2(x1, bottom - 5.0f), palette::border);
    }
    centred_text(painter, font, text_draw_size(12.0f), ImVec2((x0 + x1) / 2.0f, (top + bottom) / 2.0f),
                 is_selected ? palette::primary_text : palette::secondary_text, labels[i]);
    results.push_back(result);
    x0 = x1;
  }
  ImGui::PopID();
  // One item for the whole row, so the next widget follows the box.
  ImGui::SetCursorScreenPos(origin);
  // From here on the last item is the whole row, so a hover test by the caller covers all
  // segments, while the state of a single one is found only in the results.
  ImGui::Dummy(ImVec2(total, 24.0f));
  return results;
}

SliderResult layer_opacity_row(std::uint8_t& opacity) {
  ImFont* small = text_font(TextStyle::Small);
  if (small) ImGui::PushFont(small);
  // Lowers the label to the baseline of the framed field that follows on the same line.
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette::secondary_text), "Opacity");
  if (small) ImGui::PopFont();
  ImGui::SameLine();
  // Leaves 60 free to the right of the field but never makes it narrower than 40: 200 available
  // gives 140, and 80 gives 40.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 60.0f, 40.0f));
  SliderResult result;
  // A drag field, as the other number fields: a click starts typing, so the
  // digits typed after it reach the field rather than the tool shortcuts.
  result.changed = drag_number("##opacity", opacity, 1.0f, {0.0, 255.0}, "%.0f");
  // These three read the last item, so they must stay directly after the field. drag_stopped is
  // set on release even when the value did not change, so every start is matched by an end.
  result.drag_started = ImGui::IsItemActivated();
  result.dragging = ImGui::IsItemActive();
  result.drag_stopped = ImGui::IsItemDeactivated();
  return result;
}

}  // namespace brelva::ui
