/*
 * Draws groups of tool settings as a row of Dear ImGui controls. A group shows the current values
 * of the environment and writes a change back while it is being drawn, so controls further along
 * the row already see it; a picked brush preset goes through the command queue instead. Groups
 * close with a separator that leaves the cursor on the same line, so they can be called one after
 * another. The list of installed fonts comes from a background job, which the font menu polls from
 * frame to frame until the answer is there.
 */
#include "ui/bars/option_groups.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/brushes/brush_library.hpp"
#include "app/commands/command_queue.hpp"
#include "app/core/jobs.hpp"
#include "app/core/shell_utils.hpp"
#include "app/panels/popup_model.hpp"
#include "kyr_content/fonts.hpp"
#include "ui/bars/bar_items.hpp"
#include "ui/bars/tool_options_bar.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/canvas/focus.hpp"
#include "ui/icons.hpp"
#include "ui/number_fields.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/text_fit.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

using kyr_tools::Environment;
using kyr_tools::SelectionDrawMode;

constexpr std::uint32_t hover_fill = palette::rgb(0x3A3A3D);
constexpr std::uint32_t swatch_fill = palette::rgb(0x1E1E20);

// A combo box of `width` (0 for the toolkit's) showing `preview`; true while its popup is open.
bool begin_combo(const char* id, float width, const std::string& preview, float max_height = 0.0f) {
  // Must come before the room is measured: the width counts for the next item only, and
  // CalcItemWidth below already reads it.
  if (width > 0.0f) ImGui::SetNextItemWidth(width);
  // The constraint falls on the next window begun, which is the combo's popup; longer lists scroll
  // inside it.
  if (max_height > 0.0f) ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, max_height));
  // A stored font family may be of any length: the preview holds what its field shows.
  const float room = ImGui::CalcItemWidth() - ImGui::GetFrameHeight() - 2.0f * ImGui::GetStyle().FramePadding.x;
  // The room is the field less its arrow button and both paddings: 96 wide with a frame height of
  // 24 and a padding of 4 leaves 64. The floor of 1 keeps a very narrow field from passing a
  // negative width.
  const std::string shown = fit_text_end(ImGui::GetFont(), ImGui::GetFontSize(), preview, std::max(room, 1.0f)).text;
  // EndCombo belongs to a true result only, so callers call it inside their open branch.
  return ImGui::BeginCombo(id, shown.c_str());
}

// Speaks about the item submitted last, so it has to follow its widget directly. The text is
// passed with its length because a view need not end in a zero.
void item_tooltip(std::string_view text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

// A combo over the variants of a plain enumeration: the n-th name sets the n-th variant.
template <typename Enum, std::size_t N>
void enum_combo(const char* id, float width, const std::array<std::string_view, N>& names, Enum& field,
                std::string_view tooltip = {}) {
  // A value past the last name shows the last one: with 3 names, 7 shows the third. No row is
  // marked then, and the field keeps its 7 until a row is picked.
  const auto current = static_cast<std::size_t>(field);
  const bool open = begin_combo(id, width, std::string(names[std::min(current, N - 1)]));
  // Comes before the early return, as the tooltip is wanted while the combo is closed.
  if (!tooltip.empty()) item_tooltip(tooltip);
  if (!open) return;
  for (std::size_t i = 0; i < N; ++i)
    if (ImGui::Selectable(std::string(names[i]).c_str(), i == current)) field = static_cast<Enum>(i);
  ImGui::EndCombo();
}

// The segment clicked, if any.
std::optional<std::size_t> segments(std::string_view key, std::span<const std::string> labels, std::size_t selected) {
  const std::vector<ButtonResult> results = segmented_control(key, labels, selected);
  ImGui::SameLine();
  // The index counts the labels in the order given. Callers cast it straight to their enumeration,
  // so labels and variants must keep the same order.
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i].clicked) return i;
  return std::nullopt;
}

// The names also serve as keys: selection_draw_mode_menu compares the shown name with its own row
// texts to mark the current row, so a text changed here has to change there too.
std::string draw_mode_name(SelectionDrawMode::Kind kind) {
  switch (kind) {
    case SelectionDrawMode::Kind::FixedRatio: return "Fixed Ratio";
    case SelectionDrawMode::Kind::FixedSize: return "Fixed Size";
    default: return "Normal";
  }
}

void selection_draw_mode_menu(SelectionDrawMode& mode, const std::string& shown) {
  // From Normal the fixed modes start at 1 : 1 and 100 × 100. Between the two fixed modes the
  // numbers are carried over: a ratio of 16 : 9 becomes a size of 16 × 9 pixels.
  const bool normal = mode.kind == SelectionDrawMode::Kind::Normal;
  if (ImGui::Selectable("Normal", shown == "Normal")) mode = SelectionDrawMode::normal();
  if (ImGui::Selectable("Fixed Ratio", shown == "Fixed Ratio"))
    mode = normal ? SelectionDrawMode::fixed_ratio(1, 1) : SelectionDrawMode::fixed_ratio(mode.width, mode.height);
  if (ImGui::Selectable("Fixed Size", shown == "Fixed Size"))
    mode = normal ? SelectionDrawMode::fixed_size(100, 100) : SelectionDrawMode::fixed_size(mode.width, mode.height);
}

std::string fill_name(const kyr_tools::FillStyle& fill) {
  return fill.hatch ? std::string(kyr_core::hatch_style_name(fill.hatch->index)) : std::string("Solid Color");
}

// A 16 × 16 swatch of the style's 8 × 8 pattern, then its name.
bool hatch_style_row(kyr_core::HatchStyle style, bool selected) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(at, ImVec2(at.x + 16.0f, at.y + 16.0f), swatch_fill);
  const kyr_core::HatchPattern& pattern = style.pattern();
  // Bit k of a row's value is column k, the lowest bit leftmost, and each set bit fills a 2 × 2
  // square. A row of 5 has bits 0 and 2 set, so it fills x from 0 to 2 and from 4 to 6.
  for (int row = 0; row < 8; ++row)
    for (int k = 0; k < 8; ++k)
      if (pattern[static_cast<std::size_t>(row)] >> k & 1)
        painter->AddRectFilled(ImVec2(at.x + 2.0f * static_cast<float>(k), at.y + 2.0f * static_cast<float>(row)),
                               ImVec2(at.x + 2.0f * static_cast<float>(k) + 2.0f,
                                      at.y + 2.0f * static_cast<float>(row) + 2.0f),
                               palette::primary_text);
  // Painting through the draw list does not move the cursor, so this reserves the swatch's space;
  // without it the name would be laid over the pattern.
  ImGui::Dummy(ImVec2(16.0f, 16.0f));
  ImGui::SameLine();
  // The row's identity comes from the style's index, so rows stay apart even if two styles had the
  // same name.
  ImGui::PushID(style.index);
  const bool chosen = ImGui::Selectable(std::string(kyr_core::hatch_style_name(style.index)).c_str(), selected);
  ImGui::PopID();
  return chosen;
}

// The installed families, listed once per run by a background job.
struct FontListJob {
  // Set when the job starts and never cleared, which is what keeps a later call from starting
  // another.
  std::optional<kyr_core::Receiver<std::vector<std::string>>> receiver;
  // Unset until the job has answered. An empty list is an answer as well, and is not asked for
  // again.
  std::optional<std::vector<std::string>> families;
};
FontListJob& font_list_job() {
  static FontListJob job;
  return job;
}

// Null until the list has arrived. The first call starts the job, calls after that poll its
// receiver, and once the families are stored they are returned directly. The pointer leads into a
// static object, so it stays good after the call.
const std::vector<std::string>* installed_families() {
  FontListJob& job = font_list_job();
  if (job.families) return &*job.families;
  if (!job.receiver)
    job.receiver = spawn_one_shot_job<std::vector<std::string>>(
        nullptr, [] { return std::optional(kyr_content::installed_font_families()); },
        [](const std::string&) { return std::vector<std::string>{}; });
  if (auto result = job.receiver->try_recv()) job.families = std::move(*result);
  return job.families ? &*job.families : nullptr;
}

// Finds the search text anywhere in the name, ignoring case: "SER" matches "Serif". An empty
// search matches every family, so an untouched field filters nothing.
bool family_matches(std::string_view family, std::string_view search) {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because tolower is undefined for negative values, which the bytes of
    // non-ASCII names would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  return lower(family).find(lower(search)) != std::string::npos;
}

}  // namespace

void font_family_rows(std::span<const std::string> families, std::string_view search, std::string& family) {
  // Pointers into the caller's list, used only during this call. The whole list is filtered in
  // each frame, because the clipper needs the number of matches before it can tell which rows are
  // in view.
  std::vector<const std::string*> shown;
  for (const std::string& name : families)
    if (family_matches(name, search)) shown.push_back(&name);
  // Thousands of families may be installed: only the rows in view are drawn.
  ImGuiListClipper clipper;
  // No row height is given, so the clipper measures it on the first row; the rows must therefore
  // all be equally high.
  clipper.Begin(static_cast<int>(shown.size()));
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& name = *shown[static_cast<std::size_t>(i)];
      if (ImGui::Selectable(name.c_str(), name == family)) family = name;
    }
}

namespace {

void font_family_menu(kyr_tools::FontInfo& font, bool& installed) {
  // Static because Dear ImGui edits the buffer in place and the text must last from one frame to
  // the next. It holds 127 bytes and the closing zero.
  static std::array<char, 128> search{};
  // Each opening starts with an empty search in a field that has the
  // keyboard; afterwards the field takes it only when clicked, so a click on
  // the box below keeps it.
  const bool opened = shown_anew(ImGui::GetID("font_search_shown"));
  if (opened) search.fill('\0');
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputTextWithHint("##font_search", "Search", search.data(), search.size());
  // The offset of -1 means the item just submitted, the search field, so this has to stay right
  // behind it.
  if (opened) ImGui::SetKeyboardFocusHere(-1);
  // The field eats Escape to give up the focus, so the popup would never see
  // the key: close it here.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    ImGui::CloseCurrentPopup();
    return;
  }
  ImGui::Checkbox("Use installed fonts", &installed);
  item_tooltip("Text in an installed font shows as saved, and can't be edited, on computers without that exact font");
  const auto entries = [&](std::span<const std::string> families) {
    font_family_rows(families, search.data(), font.family);
  };
  coloured_label("Bundled", palette::secondary_text);
  entries(default_font_families());
  // The installed families are asked for only past this point, so the background job does not
  // start before the box is ticked.
  if (!installed) return;
  coloured_label("Installed", palette::secondary_text);
  if (const std::vector<std::string>* families = installed_families()) {
    entries(*families);
  } else {
    ImGui::TextUnformatted("\u2026");
    ImGui::SameLine();
    ImGui::TextUnformatted("Finding fonts\u2026");
    // The job's result is picked up only when this menu is drawn, so frames have to keep coming
    // until it is there.
    canvas::request_repaint();
  }
}

// The straight outline colour edited through the colour button, written back only on a change.
void outline_colour(kyr_core::ColorBgra& colour) {
  float rgba[4] = {static_cast<float>(colour.r) / 255.0f, static_cast<float>(colour.g) / 255.0f,
                   static_cast<float>(colour.b) / 255.0f, static_cast<float>(colour.a) / 255.0f};
  if (ImGui::ColorEdit4("##outline_color", rgba,
                        ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_AlphaBar)) {
    const auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    // The colour takes blue first, hence the indices 2, 1, 0, 3. Rounding to the nearest brings
    // untouched channels back unchanged: 128 goes in as about 0.502 and comes out as 128.
    colour = kyr_core::ColorBgra{byte(rgba[2]), byte(rgba[1]), byte(rgba[0]), byte(rgba[3])};
  }
  item_tooltip("Outline color");
  ImGui::SameLine();
}

// The preset grid of the Brushes section, without its tag menus; a pick is
// queued for the slot and closes the popup, as Escape does.
void brush_preset_menu(AppState& state, const std::string& shown) {
  ImGui::Dummy(ImVec2(300.0f, 0.0f));
  BrushGridAction action = brush_preset_grid(state, shown, false);
  if (auto* pick = std::get_if<BrushGridAction::Pick>(&action.action)) {
    queue_command(tool_command::PickBrush{std::move(pick->preset)});
    ImGui::CloseCurrentPopup();
  } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace

// Uses the internal SeparatorEx because the public Separator draws a vertical line only within a
// horizontal layout such as a menu bar.
void option_separator() {
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}

// Lowers the text by the frame padding, so that it shares a baseline with the framed field that
// follows on the line.
void option_label(std::string_view text) {
  ImGui::AlignTextToFramePadding();
  coloured_label(text, palette::secondary_text);
  ImGui::SameLine();
}

// Only reports the click: `selected` sets the look, and the caller changes the value. With no id
// the label serves as one, so two buttons of the same label in one ID scope need ids of their own.
bool toggle_button(std::string_view label, char32_t glyph, bool selected, std::string_view id, bool tip) {
  const ButtonResult button =
      icon_button(id.empty() ? label : id, glyph, IconStyle::Toggle, selected, true, 28.0f, 24.0f, 16.0f);
  if (tip) command_tooltip(label, std::monostate{});
  return button.clicked;
}

void draw_mode_group(Environment& env) {
  SelectionDrawMode& mode = env.selection_draw_mode;
  const std::string shown = draw_mode_name(mode.kind);
  if (begin_combo("##draw_mode", 96.0f, shown)) {
    selection_draw_mode_menu(mode, shown);
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  // Read after the menu, so the fields appear in the frame in which a fixed mode is picked. Both
  // modes edit the same two numbers; only the format tells pixels from the terms of a ratio.
  if (mode.kind != SelectionDrawMode::Kind::Normal) {
    const char* format = mode.kind == SelectionDrawMode::Kind::FixedSize ? "%.0f px" : "%.0f";
    option_label("W");
    ImGui::SetNextItemWidth(64.0f);
    drag_number("##draw_w", mode.width, 1.0f, {1.0, 65535.0}, format);
    ImGui::SameLine();
    option_label("H");
    ImGui::SetNextItemWidth(64.0f);
    drag_number("##draw_h", mode.height, 1.0f, {1.0, 65535.0}, format);
    ImGui::SameLine();
  }
  option_separator();
}

void tolerance_slider(Environment& env) {
  percent_field("Tolerance", env.tolerance, "How different a color may be and still count as similar");
}

void flood_group(Environment& env) {
  // The position is the variant's number, cast both ways below: Contiguous is 0 and Global is 1.
  // Static, so the strings are not built anew for each frame.
  static const std::array<std::string, 2> labels{"Contiguous", "Global"};
  if (const auto clicked = segments("flood_mode", labels, static_cast<std::size_t>(env.flood_mode)))
    env.flood_mode = static_cast<kyr_tools::FloodMode>(*clicked);
  tolerance_slider(env);
  option_separator();
}

void sampling_group(Environment& env) {
  option_label("Sampling");
  // As wide as its longer name.
  const float width = ImGui::CalcTextSize("Nearest Neighbor").x + ImGui::GetStyle().FramePadding.x * 2.0f +
                      ImGui::GetFrameHeight();
  // begin_combo takes the same paddings and arrow button off this width again, which leaves the
  // room of the longer name itself.
  enum_combo("##sampling", width, std::array<std::string_view, 2>{"Nearest Neighbor", "Bilinear"}, env.resampling);
  ImGui::SameLine();
  option_separator();
}

void text_group(Environment& env) {
  kyr_tools::FontInfo& font = env.font;
  bool installed = env.installed_fonts;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const bool open = begin_combo("##font_family", 150.0f, font.family, 400.0f);
  if (open) {
    font_family_menu(font, installed);
    ImGui::EndCombo();
  } else {
    storage->SetBool(ImGui::GetID("font_search_open"), false);
  }
  // Written back whether or not the menu was open; with it closed the copy still holds the old
  // value.
  env.installed_fonts = installed;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(64.0f);
  drag_number("##font_size", font.size, 0.5f, {1.0, 1000.0}, "%.1f pt");
  item_tooltip("Font size");
  ImGui::SameLine();
  // The zero spacing sets the four buttons edge to edge, as one strip.
  const auto flip = [](std::string_view label, char32_t glyph, bool& field) {
    if (toggle_button(label, glyph, field)) field = !field;
    ImGui::SameLine(0.0f, 0.0f);
  };
  flip("Bold", icon::bold, font.bold);
  flip("Italic", icon::italic, font.italic);
  flip("Underline", icon::underline, font.underline);
  flip("Outline", icon::square_dashed, font.outline);
  // The empty item anchors a gap of 6 points behind the strip, whether the outline fields or the
  // alignment buttons come next.
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  ImGui::SameLine(0.0f, 0.0f);
  // Tested after the toggles, so the outline's fields come and go in the frame of the click.
  // Hiding them leaves the width, join and colour as they were.
  if (font.outline) {
    ImGui::SetNextItemWidth(64.0f);
    drag_number("##outline_width", font.outline_width, 0.1f, {0.5, 20.0}, "%.1f px");
    item_tooltip("Outline width");
    ImGui::SameLine(0.0f, 0.0f);
    enum_combo("##outline_join", 92.0f, std::array<std::string_view, 3>{"Miter", "Round", "Bevel"}, font.outline_join,
               "Corner style of the outline (miter keeps sharp serif corners crisp)");
    ImGui::SameLine(0.0f, 0.0f);
    outline_colour(font.outline_color);
    ImGui::SameLine(0.0f, 6.0f);
  }
  // Works like a set of radio buttons: a click stores the button's own value, so clicking the one
  // already pressed changes nothing and cannot leave the text without an alignment.
  const auto align = [&](std::string_view label, char32_t glyph, kyr_tools::TextAlignment value) {
    if (toggle_button(label, glyph, font.alignment == value)) font.alignment = value;
    ImGui::SameLine(0.0f, 0.0f);
  };
  align("Align Left", icon::text_align_start, kyr_tools::TextAlignment::Left);
  align("Center", icon::text_align_center, kyr_tools::TextAlignment::Center);
  align("Align Right", icon::text_align_end, kyr_tools::TextAlignment::Right);
  ImGui::SameLine();
  option_separator();
}

void draw_type_group(Environment& env) {
  // In the order of ShapeDrawType: a click on Both gives index 2, which is cast to the variant
  // numbered 2.
  static const std::array<std::string, 3> labels{"Outline", "Fill", "Both"};
  if (const auto clicked = segments("shape_draw_type", labels, static_cast<std::size_t>(env.shape_draw_type)))
    env.shape_draw_type = static_cast<kyr_tools::ShapeDrawType>(*clicked);
  option_separator();
}

void vector_and_dash_group(Environment& env, bool vector_toggle) {
  // Without the toggle the setting is only hidden; env.vector_shapes keeps its value.
  if (vector_toggle) {
    if (toggle_button("Create vector layer", icon::vector_square, env.vector_shapes)) env.vector_shapes = !env.vector_shapes;
    ImGui::SameLine();
  }
  // The names follow the numbering of the dash enumeration, so a new style needs its name at the
  // same position.
  enum_combo("##dash_style", 92.0f, std::array<std::string_view, 5>{"Solid", "Dash", "Dash Dot", "Dash Dot Dot", "Dot"},
             env.dash, "Dash style of the outline");
  ImGui::SameLine();
  option_separator();
}

void caps_group(Environment& env) {
  // One table for both ends: start and end cap store their choice as an index into it, and the
  // differing ids keep the two combos apart.
  static constexpr std::array<std::string_view, 4> names{"Flat", "Arrow", "Filled Arrow", "Rounded"};
  option_label("Start");
  enum_combo("##start_cap", 88.0f, names, env.start_cap);
  ImGui::SameLine();
  option_label("End");
  enum_combo("##end_cap", 88.0f, names, env.end_cap);
  ImGui::SameLine();
  option_separator();
}

void fill_group(Environment& env) {
  option_label("Fill");
  if (begin_combo("##fill_style", 170.0f, fill_name(env.brush), 420.0f)) {
    if (ImGui::Selectable("Solid Color", env.brush.is_solid())) env.brush = kyr_tools::FillStyle::solid();
    // The counter is a byte, so the number of styles must stay at or below 255; at 256 the counter
    // would wrap to 0 and the loop would not end.
    for (std::uint8_t i = 0; i < kyr_core::HatchStyle::count; ++i) {
      const kyr_core::HatchStyle style{i};
      // A solid fill has no hatch, and an empty optional equals no style, so none of these rows is
      // marked then.
      if (hatch_style_row(style, env.brush.hatch == style)) env.brush = kyr_tools::FillStyle::hatched(style);
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  option_separator();
}

void gradient_group(Environment& env) {
  enum_combo("##gradient_shape", 130.0f,
             std::array<std::string_view, 5>{"Linear", "Linear (Reflected)", "Linear (Diamond)", "Radial", "Conical"},
             env.gradient, "Gradient shape");
  ImGui::SameLine();
  // The index stands for a flag: Color is 0 and stores false, Transparency is 1 and stores true.
  static const std::array<std::string, 2> labels{"Color", "Transparency"};
  if (const auto clicked = segments("gradient_mode", labels, env.gradient_alpha_only ? 1 : 0))
    env.gradient_alpha_only = *clicked == 1;
  option_separator();
}

void after_click_group(Environment& env) {
  option_label("After click");
  enum_combo("##picker_behavior", 170.0f,
             std::array<std::string_view, 3>{"Do not switch tool", "Switch to previous tool", "Switch to Pencil tool"},
             env.picker_behavior);
  ImGui::SameLine();
  option_separator();
}

void brush_button(Environment& env, kyr_tools::ToolKind kind, AppState& state) {
  const kyr_brush::BrushPreset* slot = painting_slot(env, kind);
  // A tool without a painting slot gets neither button nor separator, so no gap shows in the row.
  if (!slot) return;
  // A copy, so the drawing and the name passed to the popup do not depend on the slot while the
  // preset grid works on the state.
  const kyr_brush::BrushPreset shown = *slot;
  ImGui::PushID("brush_button");
  // The invisible button takes the space, the clicks and the hovering; everything visible is
  // painted over its rectangle afterwards.
  const bool clicked = ImGui::InvisibleButton("##brush", ImVec2(150.0f, 24.0f));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(min, max, ImGui::IsItemHovered() ? hover_fill : palette::raised, 5.0f);
  painter->AddRect(min, max, palette::border, 5.0f, 0, 1.0f);
  draw_brush_preview(*painter, state, shown, ImVec2(min.x + 3.0f, min.y + 3.0f), ImVec2(min.x + 57.0f, min.y + 21.0f));
  ImFont* font = text_font(TextStyle::Body);
  if (!font) font = ImGui::GetFont();
  const float points = 11.5f;
  // The preview ends 57 points from the left and the name starts at 63. With 4 kept free on the
  // right, a button 150 wide leaves 150 - 4 - 63 = 83 points for the name.
  const std::string name = fit_text_end(font, points, shown.name, max.x - 4.0f - (min.x + 63.0f)).text;
  painter->AddText(font, points, ImVec2(min.x + 63.0f, (min.y + max.y) / 2.0f - points / 2.0f), palette::primary_text,
                   name.data(), name.data() + name.size());
  item_tooltip("Brush presets");
  // Opened under the same pushed ID as the BeginPopup below; outside that scope the equal name
  // would mean another popup.
  if (clicked) ImGui::OpenPopup("brush_presets");
  // Position and size go to the next window begun, so they are set after the tooltip, which is a
  // window too. The popup hangs from the button's lower left corner, and its height of 0 fits the
  // content.
  ImGui::SetNextWindowPos(ImVec2(min.x, max.y));
  ImGui::SetNextWindowSize(ImVec2(300.0f, 0.0f));
  if (ImGui::BeginPopup("brush_presets")) {
    brush_preset_menu(state, shown.name);
    ImGui::EndPopup();
  }
  ImGui::PopID();
  ImGui::SameLine();
  option_separator();
}

void brush_settings_group(Environment& env, kyr_tools::ToolKind kind) {
  // A pointer to the slot itself, not a copy as in brush_button: the fields below edit the preset
  // in place.
  kyr_brush::BrushPreset* preset = painting_slot(env, kind);
  if (!preset) return;
  percent_field("Opacity", preset->opacity, "Most a stroke covers");
  if (!preset->continuous) percent_field("Flow", preset->flow, "How much each dab adds");
  // Hardness is offered for round and square tips only, and like Flow it is left out for
  // continuous presets.
  const bool shaped = std::holds_alternative<kyr_brush::TipShape::Round>(preset->tip.kind) ||
                      std::holds_alternative<kyr_brush::TipShape::Square>(preset->tip.kind);
  if (shaped && !preset->continuous) percent_field("Hardness", preset->hardness, "Solid centre (100%) or soft edge");
  // The state is read from the preset in each frame and a click sets its opposite, so the button
  // holds no state of its own.
  const auto pressure = [&](std::string_view label, char32_t glyph, kyr_brush::Output output) {
    const bool on = has_pressure_dynamic(*preset, output);
    if (toggle_button(label, glyph, on)) preset->set_pressure_dynamic(output, !on);
    ImGui::SameLine();
  };
  pressure("Pressure changes the size", icon::pen_line, kyr_brush::Output::Size);
  pressure("Pressure changes the opacity", icon::droplet, kyr_brush::Output::Opacity);
  option_separator();
}

void smoothing_group(Environment& env) {
  option_label("Smoothing");
  ImGui::SetNextItemWidth(52.0f);
  // The value itself runs from 0 to 100, not from 0 to 1, and the doubled sign prints one: 35
  // shows as "35%".
  drag_number("##smoothing", env.stroke_smoothing, 0.5f, {0.0, 100.0}, "%.0f%%");
  item_tooltip("Steadies freehand strokes: the brush trails the pointer on a string");
  ImGui::SameLine();
  option_separator();
}

}  // namespace brelva::ui
