/*
 * Draws the editor for the brush held by the current tool and writes each change straight into
 * that preset in the frame it is made. The entry point settles the name first, fetches the slot
 * again, then passes one preset through the sections from top to bottom. The tip section decides
 * whether the brush is continuous, and the sections after it read that flag to leave out settings
 * that apply to single dabs. Text half typed and the open response curve outlive a frame in
 * function statics, so the code belongs to the UI thread.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include "app/brushes/brush_editing.hpp"
#include "app/core/shell_utils.hpp"
#include "app/state.hpp"
#include "platform/text_field.hpp"
#include "ui/icons.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

using kyr_brush::BrushMode;
using kyr_brush::BrushPreset;
using kyr_brush::TipShape;

// The palette holds packed words, while TextColored takes four floats.
ImVec4 color(std::uint32_t packed) { return ImGui::ColorConvertU32ToFloat4(packed); }

// Call it straight after the control it explains: the hover test is about the last item submitted.
// The "%s" keeps a percent sign in the text from being read as a format.
void hover_text(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// A grid of label and control rows, one per section.
bool begin_grid(const char* id) {
  // After false no table is open, so the caller must skip EndTable; after true it must call it.
  if (!ImGui::BeginTable(id, 2)) return false;
  // The same fixed width in every grid makes the controls of all sections start at one x.
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 78.0f);
  ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

// Leaves the cursor in the control column with the width set for one item, so the control has to
// be the next thing submitted.
void grid_label(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-1.0f);
}

void section(const char* heading) {
  ImGui::Dummy(ImVec2(0, 6));
  section_heading(heading);
}

// A fraction shown as a whole percentage, from `low` percent.
void percent_slider(const char* label, float& field, double low = 0.0) {
  // The field is written back only when the slider reports a change: a stored 0.333 shows as 33%
  // and stays 0.333 until someone moves or types it.
  grid_label(label);
  double percent = field * 100.0;
  if (slide_number(fmt::format("##{}", label).c_str(), percent, {low, 100.0}, "%.0f%%"))
    field = static_cast<float>(percent / 100.0);
}

// Spacing and Scatter: a slider over the fraction that shows and reads a whole percentage.
void percentage_value_slider(const char* label, float& field, float min, float max, bool logarithmic) {
  // Both sliders use the ids "##value" and "##typed"; the pushed label keeps them apart.
  grid_label(label);
  ImGui::PushID(label);
  float value = field;
  // The text has to end in its percent sign, because the last character is cut off and two are put
  // in its place: "25 %" becomes "25 %%", which prints as "25 %".
  const std::string text = percent_text(value);
  // The slider's format shows the text as it is: its "%" doubled.
  const std::string shown = text.substr(0, text.size() - 1) + "%%";
  // The format holds no number conversion, so Dear ImGui has nothing to round a dragged value by,
  // and typing into the slider is switched off in favour of the popup. On the logarithmic scale
  // the middle of 0.01 to 3.0 is about 0.17, which gives small values more room.
  if (ImGui::SliderFloat("##value", &value, min, max, shown.c_str(),
                         logarithmic ? ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoInput
                                     : ImGuiSliderFlags_NoInput))
    field = std::clamp(value, min, max);
  // A typed value: a right click opens a field that reads "25 %" and the like.
  if (ImGui::BeginPopupContextItem("type")) {
    // One buffer serves both sliders, since it is filled afresh whenever the popup appears, before
    // the input reads it.
    static char typed[32];
    // At most 31 characters are written, so the terminator lands at index 31 at the latest.
    if (ImGui::IsWindowAppearing()) fmt::format_to_n(typed, sizeof typed - 1, "{}", text).out[0] = '\0';
    if (ImGui::InputText("##typed", typed, sizeof typed, ImGuiInputTextFlags_EnterReturnsTrue)) {
      // The parsed number is taken as a fraction, so 5.0 typed for Spacing is stored as 3.0. Text
      // that cannot be read leaves the field alone, and the popup closes either way.
      if (std::optional<double> parsed = parse_percent(typed)) field = std::clamp(static_cast<float>(*parsed), min, max);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

// The typed text is kept here from frame to frame and reaches the brush only when the field is
// left. While "Ink 2" is typed over "Ink", the entry holds "Ink" as the name it belongs to and
// "Ink 2" as the text.
void name_row(AppState& state, BrushPreset& slot) {
  // The text being typed, per painting tool, with the name it was typed for.
  struct NameEditState {
    std::string for_name;
    std::string text;
  };
  static std::unordered_map<int, NameEditState> states;
  const int key = static_cast<int>(brush_working_tool(state.tool_kind).value);
  ImGui::TextColored(color(palette::secondary_text), "Name");
  ImGui::SameLine();
  std::string text = slot.name;
  // If the slot's name has changed since, the kept text belonged to another name and is passed
  // over.
  if (auto found = states.find(key); found != states.end() && found->second.for_name == slot.name)
    text = found->second.text;
  ImGui::SetNextItemWidth(-1.0f);
  platform::text_field("##brush_name", text);
  // The entry goes before the rename, so the next frame starts from whatever name the slot then
  // has. The rename comes last because `slot` may not be used after it.
  if (ImGui::IsItemDeactivated()) {
    states.erase(key);
    brush_rename(state, text);
  } else {
    states[key] = {slot.name, std::move(text)};
  }
}

void tip_section(AppState& state, BrushPreset& preset) {
  section("Tip");
  const std::vector<TipChoice> choices = tip_choices(state);
  // Sweeping goes with a round tip alone. This stands before the grid so that it holds even when
  // the grid is not drawn, and it clears the flag on the frame after Square is picked.
  if (!preset.tip.is_round()) preset.continuous = false;
  if (!begin_grid("tip_grid")) return;
  grid_label("Shape");
  if (ImGui::BeginCombo("##shape", tip_display_name(preset.tip, choices).c_str())) {
    if (ImGui::Selectable("Round", preset.tip.is_round())) preset.tip = TipShape{TipShape::Round{}};
    if (ImGui::Selectable("Square", std::holds_alternative<TipShape::Square>(preset.tip.kind)))
      preset.tip = TipShape{TipShape::Square{}};
    for (std::size_t i = 0; i < choices.size(); ++i) {
      // The index keeps the entries' ids distinct even when two tips have the same name.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(fmt::format("{} tip", choices[i].name).c_str(), choices[i].tip == preset.tip)) {
        preset.tip = choices[i].tip;
        // Cleared at once, so the checks further down already show the dab settings in this frame.
        preset.continuous = false;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (preset.tip.is_round()) {
    grid_label("Continuous");
    ImGui::Checkbox("##continuous", &preset.continuous);
    hover_text("Sweep the tip along the stroke instead of stamping dabs");
  }
  // The hidden settings keep their values and come back when Continuous is unticked.
  if (!preset.continuous) {
    if (std::holds_alternative<TipShape::Round>(preset.tip.kind) ||
        std::holds_alternative<TipShape::Square>(preset.tip.kind))
      percent_slider("Hardness", preset.hardness);
    percentage_value_slider("Spacing", preset.spacing, 0.01f, 3.0f, true);
    grid_label("Angle");
    // Out of range is clamped and not wrapped: 400 typed here gives 360, not 40.
    slide_number("##angle", preset.angle, {0.0, 360.0}, "%.0f\u00b0");
    // A stored preset below 1 % does not read back: no control writes one.
    percent_slider("Roundness", preset.roundness, 1.0);
  }
  ImGui::EndTable();
}

void mode_section(BrushPreset& preset) {
  section("Mode");
  static constexpr std::array<const char*, 3> names{"Paint", "Smudge", "Color mix"};
  // The variant's index picks the name and is also what a choice passes on, so `names` must follow
  // the order of the variant's alternatives and be as long.
  const std::size_t current = preset.mode.kind.index();
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::BeginCombo("##mode", names[current])) {
    // Choosing the current mode again changes nothing. Choosing another replaces the mode with its
    // defaults, so slider values set in the old one are lost.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (ImGui::Selectable(names[i], i == current) && i != current) preset.mode = brush_mode_with_defaults(i);
    ImGui::EndCombo();
  }
  hover_text(
      "Paint lays down color; Smudge drags the paint that is there; Color mix blends the brush color with it like "
      "wet paint");
  // Paint has no settings of its own; testing it first means no table is opened that would then
  // need closing.
  if (preset.mode.is_paint() || !begin_grid("mode_grid")) return;
  // Looked up after the combo, so a mode picked in this frame already shows its own sliders, which
  // write into the preset in place.
  if (auto* smudge = std::get_if<BrushMode::Smudge>(&preset.mode.kind)) {
    percent_slider("Length", smudge->length);
    percent_slider("Rate", smudge->rate);
  } else if (auto* mix = std::get_if<BrushMode::ColorMix>(&preset.mode.kind)) {
    percent_slider("Wetness", mix->wetness);
    percent_slider("Charge", mix->charge);
    percent_slider("Smear", mix->smear);
  }
  ImGui::EndTable();
}

void paint_section(BrushPreset& preset) {
  section("Paint");
  if (!begin_grid("paint_grid")) return;
  percent_slider("Opacity", preset.opacity);
  if (!preset.continuous) {
    percent_slider("Flow", preset.flow);
    grid_label("Build-up");
    bool build_up = preset.accumulate == kyr_brush::Accumulate::BuildUp;
    if (ImGui::Checkbox("##build_up", &build_up))
      preset.accumulate = build_up ? kyr_brush::Accumulate::BuildUp : kyr_brush::Accumulate::Wash;
    hover_text("Dabs keep adding past the opacity (otherwise a stroke builds up only to it)");
    percentage_value_slider("Scatter", preset.scatter, 0.0f, 5.0f, false);
    grid_label("Count");
    // The format has no decimals, so the count stays whole: 3.7 typed gives 4.
    slide_number("##count", preset.count, {1.0, 16.0}, "%.0f");
    grid_label("Airbrush");
    bool airbrush = preset.airbrush.has_value();
    // Unticking discards the rate, so ticking again starts from 20 a second and not from the
    // earlier rate.
    if (ImGui::Checkbox("##airbrush", &airbrush)) preset.airbrush = airbrush ? std::optional<float>(20.0f) : std::nullopt;
    hover_text("Keep painting while the pen rests");
    // Tested after the checkbox, so the rate is not read in the frame that removes it.
    if (preset.airbrush) {
      ImGui::SameLine();
      ImGui::SetNextItemWidth(-1.0f);
      drag_number("##airbrush_rate", *preset.airbrush, 0.25f, {1.0, 200.0}, "%.0f /s");
    }
  }
  ImGui::EndTable();
}

void jitter_section(BrushPreset& preset) {
  // Returns before the heading, so a continuous brush shows no empty section; the stored jitter is
  // left as it is.
  if (preset.continuous) return;
  section("Color jitter");
  if (!begin_grid("jitter_grid")) return;
  percent_slider("Hue", preset.color.hue);
  percent_slider("Saturation", preset.color.saturation);
  percent_slider("Brightness", preset.color.value);
  ImGui::EndTable();
}

void dynamics_section(BrushPreset& preset) {
  section("Dynamics");
  // The dynamic whose curve editor is open (UI thread only).
  static std::optional<std::size_t> open_curve;
  // A removal is noted in the loop and carried out after it: erasing at once would leave `dynamic`
  // dangling while the rest of its row is still drawn.
  std::optional<std::size_t> removal;
  for (std::size_t i = 0; i < preset.dynamics.size(); ++i) {
    kyr_brush::Dynamic& dynamic = preset.dynamics[i];
    ImGui::PushID(static_cast<int>(i));
    ImGui::SetNextItemWidth(78.0f);
    if (ImGui::BeginCombo("##dyn_output", output_name(dynamic.output).data())) {
      for (kyr_brush::Output output : all_outputs)
        if (ImGui::Selectable(output_name(output).data(), output == dynamic.output)) dynamic.output = output;
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    // Without the icon font the arrow is drawn as plain text.
    if (ImFont* icons = icon_font(11.0f)) {
      ImGui::PushFont(icons);
      ImGui::TextColored(color(palette::secondary_text), "%s", icon_text(icon::arrow_right).c_str());
      ImGui::PopFont();
    } else {
      ImGui::TextColored(color(palette::secondary_text), "->");
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(78.0f);
    if (ImGui::BeginCombo("##dyn_sensor", sensor_name(dynamic.sensor.kind).data())) {
      for (kyr_brush::Sensor::Kind kind : all_sensors)
        if (ImGui::Selectable(sensor_name(kind).data(), kind == dynamic.sensor.kind))
          dynamic.sensor = choose_sensor(dynamic.sensor, kind);
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    // Read before the button moves the cursor on, so the curve is painted exactly over the area
    // that takes the click.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A click on the open row's thumbnail closes its editor; on another row it moves the editor
    // there, so at most one is open.
    if (ImGui::InvisibleButton("curve_thumbnail", ImVec2(22, 18)))
      open_curve = open_curve == i ? std::nullopt : std::optional<std::size_t>(i);
    hover_text("Edit the response curve");
    draw_curve({at.x, at.y, 22, 18}, dynamic.curve, false, false, 0.0f);
    ImGui::SameLine();
    if (icon_button("remove_dynamic", icon::x, IconStyle::Plain, false, true, 20, 20, 12).clicked) removal = i;
    hover_text("Remove");
    if (dynamic.sensor.kind == kyr_brush::Sensor::Kind::Fade) {
      ImGui::TextColored(color(palette::secondary_text), "Fade over");
      ImGui::SameLine();
      ImGui::SetNextItemWidth(100.0f);
      drag_number("##fade_length", dynamic.sensor.fade_length, 1.0f, {1.0, 10000.0}, "%.0f px");
    }
    if (open_curve == i) {
      // The editor stops growing at 220 wide, where it is 132 high; in a panel 150 wide it is 150
      // by 90.
      const float w = std::min(ImGui::GetContentRegionAvail().x, 220.0f);
      curve_widget("dynamic_curve", dynamic.curve, false, w, 0.6f * w, 0.0f);
      ImGui::TextColored(color(palette::secondary_text),
                         "Sensor across, effect up. Click adds a point, right-click removes one.");
    }
    ImGui::PopID();
  }
  if (removal) {
    preset.dynamics.erase(preset.dynamics.begin() + static_cast<std::ptrdiff_t>(*removal));
    // Later rows move up after an erase: with row 2 open and row 0 removed, index 2 would now mean
    // the old row 3.
    open_curve.reset();
  } else if (open_curve && *open_curve >= preset.dynamics.size()) {
    // The index outlives a change of brush: 3, kept from a brush with four dynamics, has no row in
    // one with two.
    open_curve.reset();
  }
  // Called after the loop, when no reference into the list is held any more.
  if (small_button_with_tip("+ Add dynamic", "Let a pen sensor change part of the brush").clicked)
    add_dynamic(preset);
}

}  // namespace

void brush_editor(AppState& state) {
  // Must precede the slot lookup: a tool without a brush slot gets no editor.
  if (!brush_slot_of_tool(state.tool_kind)) return;
  ImGui::PushID("brush_editor");
  BrushPreset& slot = working_brush_slot(state);
  name_row(state, slot);
  // A rename may have replaced the slot.
  BrushPreset& preset = working_brush_slot(state);
  tip_section(state, preset);
  mode_section(preset);
  paint_section(preset);
  jitter_section(preset);
  dynamics_section(preset);
  ImGui::PopID();
}

}  // namespace brelva::ui
