/*
 * Builds the tool options bar as one row: a header with the tool's icon and name, then the option
 * groups that the tool kind calls for, in a fixed order. Each piece leaves the cursor on the same
 * line for the next, so the order of the calls is the order on screen. Selection mode, brush width
 * and percentages are written straight into the value they show, while antialiasing, alpha
 * blending and transforms are queued as commands. An angle being edited is held in ImGui's state
 * storage until the edit ends.
 */
#include "ui/bars/tool_options_bar.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <string>

#include "app/commands/command_queue.hpp"
#include "app/frame_layout.hpp"
#include "ui/bars/bar_items.hpp"
#include "ui/bars/option_groups.hpp"
#include "ui/bars/tools_panel.hpp"
#include "ui/icons.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

using kyr_tools::CombineMode;
using kyr_tools::Environment;
using kyr_tools::ToolKind;

constexpr float group_spacing = 8.0f;

// The tools that get the brush button, width, brush settings, smoothing and antialiasing. The
// pencil is not among them and is named separately where it needs a group.
bool is_painting(ToolKind kind) {
  return kind == ToolKind::Paintbrush || kind == ToolKind::Eraser || kind == ToolKind::CloneStamp ||
         kind == ToolKind::Recolor || kind == ToolKind::Smudge;
}
// Both ends are included. The result rests on the order of the tool kinds, so moving or inserting
// a kind can change which tools get a group.
bool in_range(ToolKind kind, ToolKind first, ToolKind last) { return kind >= first && kind <= last; }

void header(ToolKind kind) {
  ImGui::SetCursorPosY((options_bar_height - 24.0f) / 2.0f);
  // The SameLine that follows adds one group spacing, so the dummy is that much narrower and the
  // icon starts exactly at the row margin. This counts on the item spacing pushed by
  // tool_options_bar.
  ImGui::Dummy(ImVec2(options_row_margin - group_spacing, 24.0f));
  ImGui::SameLine();
  glyph_label(tool_icon(kind), 14.0f, palette::primary_text);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  coloured_label(ToolKind::display_name(kind), palette::primary_text);
  ImGui::SameLine();
  option_separator();
}

struct ModeButton {
  CombineMode mode;
  char32_t glyph;
  std::string_view name;
  // Empty when the mode has no key and mouse shortcut; the tooltip then shows the label alone.
  std::string_view modifier;
  std::string_view drag;
};

void selection_modes(Environment& env) {
  // The modifiers go by their names, as the keyboard shows them.
  static constexpr std::array<ModeButton, 5> buttons{{
      {CombineMode::Replace, icon::square, "Replace", "", ""},
      {CombineMode::Union, icon::squares_unite, "Add (union)", "Ctrl", "drag"},
      {CombineMode::Exclude, icon::squares_subtract, "Subtract", "Alt", "drag"},
      {CombineMode::Intersect, icon::squares_intersect, "Intersect", "Alt", "right drag"},
      {CombineMode::Xor, icon::squares_exclude, "Invert (xor)", "Ctrl", "right drag"},
  }};
  for (const ModeButton& button : buttons) {
    const std::string label = fmt::format("Selection mode: {}", button.name);
    // The built-in tooltip is switched off, since command_tooltip below supplies one with the
    // shortcut.
    if (toggle_button(label, button.glyph, env.combine_mode == button.mode, label, false))
      env.combine_mode = button.mode;
    if (button.modifier.empty())
      command_tooltip(label, std::monostate{});
    else
      command_tooltip(label, FixedKeyText{fmt::format("({} + {})", button.modifier, button.drag)});
    // The five buttons touch.
    ImGui::SameLine(0.0f, button.mode == CombineMode::Xor ? group_spacing : 0.0f);
  }
  option_separator();
}

// Shows the angle in degrees, then the quarter turns and flips. It adds no separator, so the
// caller places one before or after it. The ID scope keeps its storage keys and widgets apart from
// the rest of the bar.
void transform_row(float rotation) {
  ImGui::PushID("transform_row");
  option_label("Angle");
  // Rounds to the two decimals shown, so 12.3456 becomes 12.35. A tiny negative angle would round
  // to minus zero and read as -0.00, which the helper prevents.
  const float shown = static_cast<float>(without_minus_zero(std::round(rotation * 100.0f) / 100.0f, 2));
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID held_key = ImGui::GetID("angle_held"), value_key = ImGui::GetID("angle_value");
  // The incoming rotation does not follow the edit while it runs, so the held value is used
  // instead; otherwise every frame would throw the drag back to the old angle.
  float value = storage->GetBool(held_key, false) ? storage->GetFloat(value_key, shown) : shown;
  ImGui::SetNextItemWidth(72.0f);
  drag_number("##angle", value, 0.5f, {-180.0, 180.0}, "%.2f\u00b0");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Angle of the top edge, counter-clockwise (Shift + right-drag snaps to 15\u00b0)");
  if (ImGui::IsItemActive()) {
    // The tool turns only when the edit ends, by one command.
    storage->SetBool(held_key, true);
    storage->SetFloat(value_key, value);
  } else if (ImGui::IsItemDeactivated()) {
    storage->SetBool(held_key, false);
    // An edit that ends within half a hundredth of the shown angle queues nothing. The command
    // takes whole hundredths of a degree, so 12.34 is sent as 1234.
    if (std::fabs(value - shown) >= 0.005f)
      queue_command(tool_command::Transform{
          TransformOp{TransformOp::SetAngle{static_cast<std::int32_t>(std::round(value * 100.0f))}}});
  }
  ImGui::SameLine();
  struct Button {
    char32_t glyph;
    std::string_view label;
    TransformOp op;
  };
  const std::array<Button, 4> buttons{{
      {icon::rotate_ccw, "Rotate 90\u00b0 Counter-clockwise", TransformOp{TransformOp::Quarter{false}}},
      {icon::rotate_cw, "Rotate 90\u00b0 Clockwise", TransformOp{TransformOp::Quarter{true}}},
      {icon::flip_horizontal_2, "Flip Horizontal", TransformOp{TransformOp::Flip{kyr_doc::FlipDirection::Horizontal}}},
      {icon::flip_vertical_2, "Flip Vertical", TransformOp{TransformOp::Flip{kyr_doc::FlipDirection::Vertical}}},
  }};
  for (const Button& button : buttons) {
    // Unlike the angle, each of these acts at once on the click, and none is ever drawn as
    // selected.
    if (toggle_button(button.label, button.glyph, false)) queue_command(tool_command::Transform{button.op});
    ImGui::SameLine();
  }
  ImGui::PopID();
}

// Offers steps of 1 up to 15, of 5 from 20 to 100 and of 25 from 125 to 500. The mark needs an
// exact match, so a width between the steps, such as 17, marks no entry.
void pen_width_menu(Environment& env) {
  const auto entry = [&](float width) {
    if (ImGui::Selectable(fmt::format("{}", static_cast<int>(width)).c_str(), env.pen_width == width))
      env.pen_width = width;
  };
  for (int w = 1; w <= 15; ++w) entry(static_cast<float>(w));
  for (int w = 20; w <= 100; w += 5) entry(static_cast<float>(w));
  for (int w = 125; w <= 500; w += 25) entry(static_cast<float>(w));
}

void brush_width_row(Environment& env) {
  option_label("Brush width");
  // The unit shown is the unit typed: "300 px" reads as it does in New Image.
  ImGui::SetNextItemWidth(64.0f);
  drag_number("##pen_width", env.pen_width, 0.25f, {1.0, 500.0}, "%.0f px");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Brush width in pixels. [ and ] step it down and up.");
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::SetNextItemWidth(14.0f);
  // Applies to the next window, which is the combo's list, so it must come before BeginCombo. It
  // caps the height and lets the long list scroll.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 320.0f));
  if (ImGui::BeginCombo("##pen_width_menu", nullptr, ImGuiComboFlags_NoPreview)) {
    pen_width_menu(env);
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  option_separator();
}

void antialiasing_toggle(const Environment& env) {
  // The label changes with the state, so a fixed ID is passed to keep it the same button. The
  // setting is only read here; the queued command switches it.
  if (toggle_button(env.antialiasing ? "Antialiasing enabled" : "Antialiasing disabled", icon::radius, env.antialiasing,
                    "antialiasing"))
    queue_command(tool_command::ToggleAntialiasing{});
  ImGui::SameLine();
}

void alpha_blending_toggle(const Environment& env) {
  if (toggle_button(env.alpha_blending ? "Alpha blending: Normal" : "Alpha blending: Overwrite", icon::layers_2,
                    env.alpha_blending, "alpha_blending"))
    queue_command(tool_command::ToggleAlphaBlending{});
  ImGui::SameLine();
}

}  // namespace

void percent_field(std::string_view label, float& value, std::string_view tooltip) {
  option_label(label);
  // The value is a fraction, shown as a whole percentage: 0.256 reads as 26%. It is written back
  // only on an edit, so merely showing it does not round the stored value. The ID comes from the
  // label, so labels must differ within one ID scope.
  double shown = std::round(value * 100.0f);
  ImGui::SetNextItemWidth(52.0f);
  const std::string id = fmt::format("##{}", label);
  if (drag_number(id.c_str(), shown, 0.5f, {0.0, 100.0}, "%.0f%%")) value = static_cast<float>(shown / 100.0);
  // A string_view need not end in a null character, so its length is passed along.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
  ImGui::SameLine();
}

void tool_options_bar(const ToolOptionsInput& input) {
  const ToolKind kind = input.kind;
  Environment& env = input.environment;
  // Every way out of this function must pop this once, including the two early returns.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(group_spacing, ImGui::GetStyle().ItemSpacing.y));
  header(kind);
  if (kind == ToolKind::RectangleSelect || kind == ToolKind::LassoSelect || kind == ToolKind::EllipseSelect ||
      kind == ToolKind::MagicWand)
    selection_modes(env);
  if (kind == ToolKind::RectangleSelect) {
    draw_mode_group(env);
    ImGui::PopStyleVar();
    return;
  }
  if (kind == ToolKind::MagicWand || kind == ToolKind::PaintBucket) flood_group(env);
  if (kind == ToolKind::MoveSelectedPixels) sampling_group(env);
  // Without a rotation there is nothing to turn, and the angle row is left out.
  if ((kind == ToolKind::MoveSelectedPixels || kind == ToolKind::MoveSelection) && input.rotation) {
    transform_row(*input.rotation);
    option_separator();
  }
  if (kind == ToolKind::Text) text_group(env);
  if (in_range(kind, ToolKind::Rectangle, ToolKind::EditPath)) draw_type_group(env);
  // Path editing gets the dash options but not the vector toggle.
  if (in_range(kind, ToolKind::LineCurve, ToolKind::EditPath)) vector_and_dash_group(env, kind != ToolKind::EditPath);
  if (kind == ToolKind::LineCurve) caps_group(env);
  if (kind == ToolKind::PaintBucket || kind == ToolKind::Text ||
      in_range(kind, ToolKind::Rectangle, ToolKind::EditPath))
    fill_group(env);
  if (kind == ToolKind::Gradient) gradient_group(env);
  if (kind == ToolKind::ColorPicker) {
    after_click_group(env);
    ImGui::PopStyleVar();
    return;
  }
  if (kind == ToolKind::Recolor) {
    tolerance_slider(env);
    option_separator();
  }
  if (is_painting(kind)) brush_button(env, kind, input.state);
  if (is_painting(kind) || in_range(kind, ToolKind::LineCurve, ToolKind::FreeformShape)) brush_width_row(env);
  if (is_painting(kind)) {
    brush_settings_group(env, kind);
    smoothing_group(env);
  }
  // The same range that gets the brush width above; it stops at the freeform shape, so path
  // editing is not matched by it.
  const bool lines = in_range(kind, ToolKind::LineCurve, ToolKind::FreeformShape);
  if (kind == ToolKind::LassoSelect || kind == ToolKind::EllipseSelect || kind == ToolKind::PaintBucket ||
      is_painting(kind) || kind == ToolKind::Text || lines)
    antialiasing_toggle(env);
  if (kind == ToolKind::Gradient || kind == ToolKind::Paintbrush || kind == ToolKind::Eraser ||
      kind == ToolKind::Pencil || kind == ToolKind::Text || lines)
    alpha_blending_toggle(env);
  // A text being edited has its angle at the end of the row, so the fields
  // before it stay where they were: a click aimed at one still finds it.
  if (kind == ToolKind::Text && input.rotation) {
    option_separator();
    transform_row(*input.rotation);
  }
  ImGui::PopStyleVar();
}

}  // namespace brelva::ui
