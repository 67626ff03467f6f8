/*
 * Draws the built-in presets and then the library's as one grid, three to a row, and reports what
 * the user chose as an action for the caller to carry out. The grid collects pointers to both
 * lists, visits the rows in view and lets each cell, or the tag menu opened on it, write into one
 * shared result. A cell is an invisible button with its picture, name and star painted over it.
 * The picture comes from the preview cache in the state and becomes a texture when it is first
 * drawn.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

#include "app/state.hpp"
#include "kyr_settings/brushes.hpp"
#include "platform/text_field.hpp"
#include "ui/canvas/gl_textures.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_panels.hpp"
#include "ui/text_fit.hpp"
#include "ui/theme.hpp"
#include "ui/visible_rows.hpp"

namespace brelva::ui {

namespace {

// The preview covers 2 to 36 from the top and the name is centred 8 above the bottom, at 42, so a
// lower cell would push the name into the picture.
constexpr float cell_height = 50.0f;
// Used for the cell width, the item spacing and the row pitch, which have to agree for the rows to
// land where they are counted.
constexpr float cell_gap = 4.0f;

// The tag menu of one cell.
void tag_menu(const AppState& state, const kyr_brush::BrushPreset& preset, BrushGridAction& result) {
  const auto& tags = state.brush_tags.tags;
  // Tags list brushes by name, so presets of the same name share their tags; a tag that is not
  // there counts as not held.
  const auto holds = [&](std::string_view tag) {
    const auto found = tags.find(tag);
    return found != tags.end() && std::ranges::find(found->second, preset.name) != found->second.end();
  };
  if (ImGui::Selectable(holds("Favorites") ? "Remove from Favorites" : "Add to Favorites"))
    result.action = BrushGridAction::ToggleTag{preset.name, "Favorites"};
  ImGui::Separator();
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette::secondary_text), "Tags");
  for (const std::string& tag : kyr_settings::brush_tag_names(state.brush_tags)) {
    // A copy read from the state each frame: the tick follows the tag itself, once the caller has
    // applied the toggle.
    bool checked = holds(tag);
    if (ImGui::Checkbox(tag.c_str(), &checked)) result.action = BrushGridAction::ToggleTag{preset.name, tag};
  }
  // Each brush keeps its own pending text while the menu is open (UI thread only).
  static std::unordered_map<ImGuiID, std::string> pending;
  // GetID mixes in the id stack, so the key belongs to this cell as well as to the name.
  const ImGuiID id = ImGui::GetID(fmt::format("new_tag\x1f{}", preset.name).c_str());
  std::string& text = pending[id];
  ImGui::SetNextItemWidth(140.0f);
  if (platform::text_field("##new_tag", text, ImGuiInputTextFlags_EnterReturnsTrue, "New tag\u2026")) {
    // Moved out first, because `text` refers into the entry that the erase destroys.
    std::string typed = std::move(text);
    pending.erase(id);
    // A blank name adds no tag and just closes the menu. Spaces around other text are passed on as
    // typed.
    if (typed.find_first_not_of(" \t\r\n\v\f") != std::string::npos)
      result.action = BrushGridAction::NewTag{preset.name, std::move(typed)};
    ImGui::CloseCurrentPopup();
  }
}

void preset_cell(AppState& state, const kyr_brush::BrushPreset& preset, std::size_t index, float width, bool selected,
                 bool context_menus, BrushGridAction& result) {
  // The index, unlike the name, is unique when a library brush is called the same as a built-in
  // one.
  ImGui::PushID(static_cast<int>(index));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The button comes first to claim the space and the click; what follows is painted through the
  // draw list and adds no items.
  const bool clicked = ImGui::InvisibleButton("brush_cell", ImVec2(width, cell_height));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + width, at.y + cell_height);
  if (selected || hovered) draw.AddRectFilled(at, end, selected ? palette::rgb(0x3A3A3D) : palette::raised, 5.0f);
  draw.AddRect(at, end, selected ? palette::accent : palette::border, 5.0f);
  draw_brush_preview(draw, state, preset, ImVec2(at.x + 2, at.y + 2), ImVec2(at.x + width - 2, at.y + 2 + 34));
  ImFont* font = text_font(TextStyle::Small);
  if (!font) font = ImGui::GetFont();
  // A name read from a brush file may be of any length.
  const std::string name = fit_text_end(font, 10.0f, preset.name, std::max(width - 4.0f, 1.0f)).text;
  // Measured after shortening, so the text that is shown is the text that is centred: 50 wide in a
  // cell of 80, it starts 15 in.
  const ImVec2 size = font->CalcTextSizeA(10.0f, FLT_MAX, 0.0f, name.data(), name.data() + name.size());
  draw.AddText(font, 10.0f, ImVec2(at.x + (width - size.x) / 2, end.y - 8 - size.y / 2),
               selected ? palette::primary_text : palette::secondary_text, name.data(), name.data() + name.size());
  const auto& tags = state.brush_tags.tags;
  // The star marks the brushes of the tag named by `popup_tag`; if there is no such tag, no cell
  // has one.
  if (const auto popup = tags.find(state.brush_tags.popup_tag);
      popup != tags.end() && std::ranges::find(popup->second, preset.name) != popup->second.end()) {
    const std::string mark = icon_text(icon::star);
    ImFont* icons = icon_font(10.0f);
    if (!icons) icons = font;
    const ImVec2 mark_size = icons->CalcTextSizeA(10.0f, FLT_MAX, 0.0f, mark.c_str());
    draw.AddText(icons, 10.0f, ImVec2(end.x - 4 - mark_size.x, at.y + 3), palette::rgb(0xFFCC33), mark.c_str());
  }
  if (hovered) long_text_tooltip(preset.name);
  if (clicked) result.action = BrushGridAction::Pick{preset};
  // Without `context_menus` the grid can only pick.
  if (context_menus && ImGui::BeginPopupContextItem("brush_tags")) {
    tag_menu(state, preset, result);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

}  // namespace

// Returns false, with nothing drawn, while the preview has no texture; the caller can simply ask
// again in a later frame.
bool draw_brush_preview(ImDrawList& draw, AppState& state, const kyr_brush::BrushPreset& preset, const ImVec2& min,
                        const ImVec2& max) {
  // The preview is sized in framebuffer pixels, so it stays sharp on a scaled display; a scale of
  // zero counts as 1.
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
  const auto [w, h] = brush_preview_pixel_size(max.x - min.x, max.y - min.y, scale);
  BrushPreviews::Entry& entry = state.brush_previews.request(preset, w, h);
  // Made once and kept in the entry, so later frames go straight to drawing.
  if (!entry.texture && entry.image)
    if (TileTextureMaker* maker = canvas::gl_tile_textures()) {
      const std::string name = fmt::format("brush-preview-{:x}", std::hash<std::string>{}(preset.name));
      entry.texture = maker->create(name, entry.image->width, entry.image->height, entry.image->rgba);
    }
  if (!entry.texture) return false;
  // The pair must enclose the image, or what the list draws next would be blended as premultiplied
  // too.
  canvas::begin_premultiplied(draw);
  draw.AddImage(reinterpret_cast<ImTextureID>(entry.texture->handle()), min, max);
  canvas::end_premultiplied(draw);
  return true;
}

BrushGridAction brush_preset_grid(AppState& state, std::string_view selected, bool context_menus) {
  BrushGridAction result;
  // The pointers stay good for the whole call because cells record an action and do not change the
  // lists.
  std::vector<const kyr_brush::BrushPreset*> presets;
  presets.reserve(state.builtin_brushes.size() + state.brush_library.size());
  for (const auto* list : {&state.builtin_brushes, &state.brush_library})
    for (const kyr_brush::BrushPreset& preset : *list) presets.push_back(&preset);
  // Two gaps separate three cells: 250 available gives 242 / 3, rounded down to 80.
  const float width = std::floor((ImGui::GetContentRegionAvail().x - 2 * cell_gap) / 3.0f);
  // Dear ImGui does not accept an item of zero width. Leaving before the pushes keeps its stacks
  // balanced.
  if (width < 1.0f) return result;
  ImGui::PushID("brush_grid");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(cell_gap, cell_gap));
  // Only the rows in view are drawn, and only their previews are asked for.
  visible_rows((presets.size() + 2) / 3, cell_height + cell_gap, {}, [&](std::size_t row) {
    // The last row may be short: 8 presets make 3 rows, and the third runs from 6 to 7.
    for (std::size_t i = row * 3; i < std::min(row * 3 + 3, presets.size()); ++i) {
      if (i % 3 != 0) ImGui::SameLine();
      preset_cell(state, *presets[i], i, width, presets[i]->name == selected, context_menus, result);
    }
  });
  ImGui::PopStyleVar();
  ImGui::PopID();
  return result;
}

}  // namespace brelva::ui
