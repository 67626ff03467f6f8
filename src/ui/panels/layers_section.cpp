/*
 * Draws the layer list, the opacity slider and the button row for the active document window, and
 * turns input into queued commands instead of editing the layers here. Each frame thumbnails are
 * refreshed first, then layers_list works out where every row lies and has layer_row draw those
 * needed. A row queues its own clicks but only reports dragging, because the drop target depends
 * on all row positions. Renames and opacity edits outlast a frame, so they sit in maps keyed by
 * ImGui ids built from the window id.
 */
#include "ui/panels/layers_section.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/canvas/layer_thumbnails.hpp"
#include "app/commands/command_queue.hpp"
#include "app/panels/layer_drop.hpp"
#include "app/state.hpp"
#include "app/toolkit.hpp"
#include "ui/canvas/focus.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "platform/text_field.hpp"
#include "ui/panels/layer_buttons.hpp"
#include "ui/panels/panel_text.hpp"
#include "ui/panels/thumbnail_textures.hpp"
#include "ui/visible_rows.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

constexpr std::uint32_t hover_fill = palette::rgb(0x3A3A3D);
constexpr std::uint32_t selected_fill = palette::rgb(0x1D4E89);
constexpr std::uint32_t dimmed_text = palette::rgb(0x929298);
constexpr std::uint32_t warning = palette::rgb(0xFF6B61);
constexpr float row_height = 38.0f;

// The text typed so far is kept here between frames, apart from the layer's name, which changes
// only through the Rename command.
struct LayerRename {
  std::size_t index = 0;
  std::string text;
};

// Per window: the rename in progress, and the layer's opacity before the
// current opacity edit started. Both live as long as the interface.
std::map<ImGuiID, LayerRename>& renames() {
  static std::map<ImGuiID, LayerRename> memory;
  return memory;
}
std::map<ImGuiID, std::uint8_t>& opacity_memory() {
  static std::map<ImGuiID, std::uint8_t> memory;
  return memory;
}

// GetID hashes the text with the current id stack, so the same text gives another key inside a
// PushID or another ImGui window. Make a key at the same level each time.
ImGuiID id_with_index(std::string_view text, std::uint64_t index) {
  return ImGui::GetID(fmt::format("{}{}", text, index).c_str());
}

// Draws a thumbnail texture fitted into the 40 × 30 slot over a checkerboard,
// with a thin grey or, highlighted, a 2-point blue border; none without a texture.
std::optional<ImRect> draw_thumbnail_frame(ImDrawList* painter, ImRect slot, const TileTexture* texture,
                                           bool highlighted) {
  if (!texture || texture->width == 0 || texture->height == 0) return std::nullopt;
  const float w = static_cast<float>(texture->width), h = static_cast<float>(texture->height);
  // The smaller ratio keeps the whole picture inside the slot: a texture of 80 × 30 gives min(0.5,
  // 1) = 0.5 and is drawn 40 × 15, centred. Small textures are enlarged the same way.
  const float s = std::min(slot.GetWidth() / w, slot.GetHeight() / h);
  const ImVec2 centre = slot.GetCenter();
  const ImRect image(centre.x - w * s / 2, centre.y - h * s / 2, centre.x + w * s / 2, centre.y + h * s / 2);
  painter->AddRectFilled(image.Min, image.Max, IM_COL32_WHITE);
  // The square counts are rounded up, so the last row and column can overrun the picture; the clip
  // cuts them off.
  painter->PushClipRect(image.Min, image.Max, true);
  const int rows = static_cast<int>(std::ceil(image.GetHeight() / 4.0f));
  const int columns = static_cast<int>(std::ceil(image.GetWidth() / 4.0f));
  // Starting at r % 2 shifts every second row by one square: row 0 fills columns 0, 2, 4 and row 1
  // fills 1, 3, 5.
  for (int r = 0; r < rows; ++r)
    for (int c = r % 2; c < columns; c += 2) {
      const ImVec2 min(image.Min.x + c * 4.0f, image.Min.y + r * 4.0f);
      painter->AddRectFilled(min, ImVec2(min.x + 4.0f, min.y + 4.0f), palette::rgb(0xBFBFBF));
    }
  painter->PopClipRect();
  painter->AddImage(reinterpret_cast<ImTextureID>(texture->handle()), image.Min, image.Max);
  const float width = highlighted ? 2.0f : 1.0f;
  // Growing the rectangle by half the stroke moves the border outwards, so that it covers little
  // of the picture.
  painter->AddRect(ImVec2(image.Min.x - width / 2, image.Min.y - width / 2),
                   ImVec2(image.Max.x + width / 2, image.Max.y + width / 2),
                   highlighted ? palette::accent : palette::border, 0.0f, 0, width);
  return image;
}

// A small click area over part of the row, on top of it; true when clicked.
bool overlay_button(std::string_view id, std::size_t index, ImRect rect, std::string_view tip) {
  // The cursor is saved and put back, so the area takes no room in the row's layout.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(rect.Min);
  // The id is a view that need not end in a null, hence the begin and end pointers; the index
  // keeps equal ids in different rows apart.
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::PushID(static_cast<int>(index));
  const bool clicked = ImGui::InvisibleButton("##area", rect.GetSize());
  ImGui::PopID();
  ImGui::PopID();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  ImGui::SetCursorScreenPos(cursor);
  return clicked;
}

// The badge is a 13-point square that grows up and left from the given corner, with the text
// centred in it.
void draw_badge(ImDrawList* painter, ImVec2 bottom_right, std::string_view text) {
  const ImVec2 min(bottom_right.x - 13.0f, bottom_right.y - 13.0f);
  painter->AddRectFilled(min, bottom_right, selected_fill, 3.0f);
  draw_label(painter, 10.0f, ImVec2(min.x + 6.5f, min.y + 6.5f), ImVec2(0.5f, 0.5f), palette::primary_text, text);
}

// Return or a click elsewhere queues the name typed, Escape drops it; a blank
// or unchanged name asks for nothing, so the tool's work stays pending.
void rename_field(const DocumentWindow& window, std::size_t index, ImGuiID key, ImRect rect) {
  LayerRename& state = renames()[key];
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::SetNextItemWidth(rect.GetWidth());
  // Must be the label passed to text_field, at the same id level, or the focus test below looks at
  // another item.
  const ImGuiID field = ImGui::GetID("##rename");
  // Focus is asked for only if the field is active neither now nor in the frame before, as when it
  // first appears. Asking while it is in use would disturb the typing.
  if (ImGui::GetActiveID() != field && ImGui::GetCurrentContext()->ActiveIdPreviousFrame != field)
    ImGui::SetKeyboardFocusHere();
  // The field edits a copy, which is stored back only while the rename goes on.
  std::string text = state.text;
  platform::text_field("##rename", text);
  const bool lost = ImGui::IsItemDeactivated();
  ImGui::SetCursorScreenPos(cursor);
  // Losing focus alone does not tell whether to keep the name, so Escape is read separately and
  // also ends the rename by itself.
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  if (!lost && !escape) {
    state.text = std::move(text);
    return;
  }
  // Erasing leaves the reference state dangling; from here on only the local text may be used.
  renames().erase(key);
  layer_command::Rename rename{index, std::move(text)};
  if (!escape && rename.changes(window.document.layers[index].properties.name)) queue_command(std::move(rename));
}

// What a row tells layers_list: dragging holds on each frame the pointer drags it, drag_stopped
// only on the frame it is let go.
struct RowResult {
  ImRect rect;
  bool dragging = false;
  bool drag_stopped = false;
};

// Lays the whole-row button first and the small areas over it, draws the pictures and the name,
// then queues commands for whichever part was hit. The rename key comes from the caller because an
// id made here would depend on the id stack at that point.
RowResult layer_row(DocumentWindow& window, std::size_t index, const LayerThumbnailCache* cache, ImGuiID rename_key) {
  const kyr_doc::Layer& layer = window.document.layers[index];
  const bool active = index == window.active_layer;
  const bool has_mask = layer.mask.has_value();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::PushID(static_cast<int>(index));
  // The overlap flag here and the call below let the eye, link and thumbnail areas take the
  // pointer from the row lying under them. Both mouse buttons are accepted, since a right click
  // opens the menu.
  ImGui::InvisibleButton("##layer_row", ImVec2(width, row_height),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_AllowItemOverlap);
  ImGui::SetItemAllowOverlap();
  ImGui::PopID();
  RowResult result{ImRect(origin, ImVec2(origin.x + width, origin.y + row_height))};
  const bool row_hovered = ImGui::IsItemHovered();
  const bool row_pressed = ImGui::IsItemActivated();
  const bool right_click = row_hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  // The second press of a double click activates the row again, so Select is queued on both
  // presses and Properties on the second.
  const bool double_click = row_pressed && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID drag_key = ImGui::GetID("layers_drag");
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    // Stored as index plus one because GetInt gives 0 for a missing key: layer 0 is kept as 1, and
    // 0 means that no row is dragged. A press without a drag stores nothing, so its release below
    // does not count as a drop.
    storage->SetInt(drag_key, static_cast<int>(index) + 1);
    result.dragging = true;
  } else if (ImGui::IsItemDeactivated() && storage->GetInt(drag_key) == static_cast<int>(index) + 1) {
    storage->SetInt(drag_key, 0);
    result.drag_stopped = true;
  }

  const float L = origin.x, R = origin.x + width, C = origin.y + row_height / 2;
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (active) painter->AddRectFilled(result.rect.Min, result.rect.Max, selected_fill, 6.0f);
  else if (row_hovered) painter->AddRectFilled(result.rect.Min, result.rect.Max, hover_fill, 6.0f);

  const bool visible = layer.properties.visible;
  draw_icon(painter, visible ? 0xE0BA : 0xE0BB, 13.0f, ImVec2(L + 16, C), ImVec2(0.5f, 0.5f),
            visible ? palette::primary_text : dimmed_text);
  const bool eye = overlay_button("layer_eye", index, ImRect(L + 5, C - 11, L + 27, C + 11),
                                  visible ? "Hide layer" : "Show layer");

  // The cache can be absent or hold fewer entries than there are layers. A null result leaves the
  // slot empty, and with no picture there is no thumbnail area to click.
  const auto texture_at = [&](bool mask) -> const TileTexture* {
    if (!cache) return nullptr;
    const auto& list = mask ? cache->mask_textures : cache->layer_textures;
    return index < list.size() ? list[index].get() : nullptr;
  };
  // The blue border shows which part is being edited. Without a mask there is no choice to show,
  // so such a layer keeps the grey one.
  const std::optional<ImRect> layer_image =
      draw_thumbnail_frame(painter, ImRect(L + 32, C - 15, L + 72, C + 15), texture_at(false),
                           active && has_mask && !window.editing_mask);
  bool link = false;
  std::optional<ImRect> mask_image;
  if (has_mask) {
    const bool linked = layer.mask->linked;
    draw_icon(painter, linked ? 0xE102 : 0xE19C, 10.0f, ImVec2(L + 79, C), ImVec2(0.5f, 0.5f),
              linked ? palette::secondary_text : dimmed_text);
    link = overlay_button("layer_link", index, ImRect(L + 72, C - 15, L + 86, C + 15), "Link or unlink the mask");
    mask_image = draw_thumbnail_frame(painter, ImRect(L + 86, C - 15, L + 126, C + 15), texture_at(true),
                                      active && window.editing_mask);
    if (mask_image) {
      if (std::holds_alternative<kyr_doc::LayerMask::Vector>(layer.mask->kind))
        draw_badge(painter, ImVec2(mask_image->Max.x - 1, mask_image->Max.y - 1), "\u2712");
      if (!layer.mask->enabled) {
        painter->AddLine(mask_image->Min, mask_image->Max, warning, 1.5f);
        painter->AddLine(ImVec2(mask_image->Min.x, mask_image->Max.y), ImVec2(mask_image->Max.x, mask_image->Min.y),
                         warning, 1.5f);
      }
    }
  }
  bool font_missing = false;
  if (const auto* text = std::get_if<kyr_doc::Layer::Text>(&layer.content)) {
    draw_badge(painter, ImVec2(L + 71, C + 14), "T");
    font_missing = text->font_missing;
  } else if (const auto* vector = std::get_if<kyr_doc::Layer::Vector>(&layer.content)) {
    draw_badge(painter, ImVec2(L + 71, C + 14), "\u2712");
    font_missing = vector->font_missing;
  }
  if (font_missing) draw_icon(painter, 0xE10B, 10.0f, ImVec2(L + 34, C - 14), ImVec2(0, 0), warning);

  // A mask adds the link area (72 to 86) and a second slot (86 to 126), which moves the name from
  // 82 to 136.
  const float name_x = has_mask ? L + 136 : L + 82;
  const auto rename = renames().find(rename_key);
  // Read before the menu runs, so choosing Rename shows the field from the next frame on; until
  // then the label is still drawn.
  const bool renaming = rename != renames().end() && rename->second.index == index;
  if (!renaming)
    draw_fitted_label(painter, 13.0f, ImVec2(name_x, C), std::max(R - 8.0f - name_x, 1.0f),
                      visible ? palette::primary_text : palette::secondary_text, layer.properties.name);

  const bool layer_thumb =
      layer_image && overlay_button("layer_thumb", index, *layer_image, "Edit the layer");
  const bool mask_thumb = mask_image && overlay_button("mask_thumb", index, *mask_image,
                                                       "Edit the mask (Shift-click: enable/disable, Alt-click: show)");
  using namespace layer_command;
  // The order gives the small areas precedence over the row, so one click is handled as a single
  // action.
  if (eye) {
    queue_command(ToggleVisibility{index});
  } else if (link) {
    // ToggleMaskLinked names no layer, so SelectPart is queued ahead of it to pick this one. The
    // mask toggles below rely on the same order.
    queue_command(SelectPart{index, LayerPart::Mask});
    queue_command(ToggleMaskLinked{});
  } else if (layer_thumb) {
    queue_command(SelectPart{index, LayerPart::Content});
  } else if (mask_thumb) {
    queue_command(SelectPart{index, LayerPart::Mask});
    if (ImGui::GetIO().KeyShift) queue_command(ToggleMaskEnabled{});
    else if (ImGui::GetIO().KeyAlt) queue_command(ToggleShowMask{});
  } else if (row_pressed || right_click) {
    // A right click selects too: the menu's Properties, Duplicate, Merge and Delete commands carry
    // no index and need this layer to be the active one.
    queue_command(Select{index});
    if (double_click) queue_command(Properties{});
  }

  const std::string menu = fmt::format("layer_menu{}", index);
  if (right_click) ImGui::OpenPopup(menu.c_str());
  if (ImGui::BeginPopup(menu.c_str())) {
    // One entry per window: starting a rename replaces one in progress on another row, along with
    // its typed text.
    if (ImGui::MenuItem("Rename")) renames()[rename_key] = {index, layer.properties.name};
    if (ImGui::MenuItem("Layer Properties\u2026")) queue_command(Properties{});
    if (ImGui::MenuItem("Duplicate Layer", nullptr, false, window.document.can_add_layers()))
      queue_command(Duplicate{});
    // Layer 0 is the bottom one and has nothing below to merge into; Delete needs two layers so
    // that one remains.
    if (ImGui::MenuItem("Merge Layer Down", nullptr, false, index != 0)) queue_command(MergeDown{});
    if (ImGui::MenuItem("Delete Layer", nullptr, false, window.document.layers.size() >= 2)) queue_command(Delete{});
    ImGui::EndPopup();
  }
  if (renaming) {
    ImGui::PushID(static_cast<int>(index));
    rename_field(window, index,  rename_key, ImRect(has_mask ? L + 132 : L + 78, C - 11, R - 4, C + 11));
    ImGui::PopID();
  }
  // The empty item at the row's lower edge adds the item spacing, so the cursor ends 38 + 2 = 40
  // points below the row's top, the pitch layers_list counts with.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + row_height));
  ImGui::Dummy(ImVec2(0, 0));
  return result;
}

// While a row is dragged, the pointer held at or past the list's top or
// bottom edge scrolls the list that way. True while it scrolls: the list
// needs frames with the pointer held still.
bool scroll_at_drag_edge(float pointer_y) {
  const float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowHeight();
  const float by = layer_drag_edge_scroll(pointer_y, top, bottom, ImGui::GetIO().DeltaTime);
  const float scroll = ImGui::GetScrollY();
  // Clamped to the scroll range, so at either end next equals scroll, the result is false and no
  // more frames are asked for.
  const float next = std::clamp(scroll + by, 0.0f, ImGui::GetScrollMaxY());
  if (next == scroll) return false;
  ImGui::SetScrollY(next);
  return true;
}

// Returns true while the list scrolls under a dragged row.
bool layers_list(DocumentWindow& window, const LayerThumbnailCache* cache) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  // Made once outside the rows' PushID calls, so that every row looks up the same entry.
  const ImGuiID rename_key = id_with_index("rename_layer", window.id);
  const std::size_t count = window.document.layers.size();
  // Reads the spacing pushed just above, so it must come after the push: 38 + 2 = 40.
  const float pitch = row_height + ImGui::GetStyle().ItemSpacing.y;
  // Rows top layer first, each where it would be were every row drawn.
  const float first_row = ImGui::GetCursorScreenPos().y;
  // Covers rows out of view as well, since layer_drop works from positions and not from drawn
  // items. With three layers, row 0 is layer 2 at first_row, row 1 is layer 1 at +40 and row 2 is
  // layer 0 at +80.
  std::vector<LayerRowSpan> spans;
  for (std::size_t row = 0; row < count; ++row) {
    const float y = first_row + static_cast<float>(row) * pitch;
    spans.push_back({count - 1 - row, y, y + row_height});
  }
  // Only the rows in view are drawn, but the row held by the pointer and
  // the one being renamed must be drawn every frame to stay alive.
  std::vector<std::size_t> kept;
  // The layer count can shrink during a rename; an index past the end is skipped because count - 1
  // - index would wrap around.
  if (const auto rename = renames().find(rename_key); rename != renames().end() && rename->second.index < count)
    kept.push_back(count - 1 - rename->second.index);
  const ImGuiID held = ImGui::GetActiveID();
  if (held != 0 && ImGui::GetCurrentContext()->ActiveIdWindow == ImGui::GetCurrentWindow())
    for (std::size_t i = 0; i < count; ++i) {
      // An id is a hash and cannot be turned back into an index, so each row's id is rebuilt and
      // compared. The PushID and the label must match those in layer_row.
      ImGui::PushID(static_cast<int>(i));
      const bool row_held = ImGui::GetID("##layer_row") == held;
      ImGui::PopID();
      if (row_held) kept.push_back(count - 1 - i);
    }
  std::optional<std::size_t> source;
  bool stopped = false;
  visible_rows(count, pitch, kept, [&](std::size_t row) {
    const std::size_t i = count - 1 - row;
    const RowResult result = layer_row(window, i, cache, rename_key);
    if (!source && (result.dragging || result.drag_stopped)) {
      source = i;
      stopped = result.drag_stopped;
    }
  });
  ImGui::PopStyleVar();
  // With no dragged row there is nothing to place, and without a valid pointer position a release
  // moves no layer.
  if (!source || !ImGui::IsMousePosValid()) return false;
  // Past the list's edges the pointer aims at the row showing at that edge.
  const float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowHeight();
  // The inner max keeps the upper bound from falling below top, which std::clamp requires, when
  // the list is less than a point high.
  const float pointer_y = std::clamp(ImGui::GetIO().MousePos.y, top, std::max(top, bottom - 1.0f));
  // Takes the real pointer position, not the clamped one. SetScrollY acts on the next frame, so
  // the spans still match the rows drawn in this one.
  const bool scrolling = !stopped && scroll_at_drag_edge(ImGui::GetIO().MousePos.y);
  const std::optional<LayerDrop> drop = layer_drop(spans, *source, pointer_y);
  if (!drop) return scrolling;
  // Only the release queues a Move; until then the target is just shown as a line.
  if (stopped) {
    queue_command(layer_command::Move{drop->from, drop->to});
    return false;
  }
  const ImVec2 min = ImGui::GetWindowPos();
  const float right = min.x + ImGui::GetWindowWidth();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, drop->line_y), ImVec2(right, drop->line_y), palette::accent,
                                      2.0f);
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return scrolling;
}

// Live opacity while the slider moves; the edit's last command carries the
// value from before the edit, so that it records one history entry.
void opacity_control(const DocumentWindow& window) {
  const std::uint8_t shown = window.document.layers[window.active_layer].properties.opacity;
  std::uint8_t value = shown;
  ImGui::BeginGroup();
  const SliderResult slider = layer_opacity_row(value);
  ImGui::EndGroup();
  const ImGuiID key = id_with_index("opacity_before", window.id);
  // A change made in a single frame without a drag is both the start and the end of its edit.
  const bool plain_change = slider.changed && !slider.dragging && !slider.drag_started;
  // Must be stored at the start: the live commands change the document's opacity, so shown no
  // longer holds the old value later in the drag.
  if (plain_change || slider.drag_started) opacity_memory()[key] = shown;
  // An empty started_from marks a live step. Dragging from 200 to 120 sends values such as 180 and
  // 150 without it, and the release sends 120 with 200.
  layer_command::SetOpacity set{window.active_layer, value, std::nullopt};
  if (plain_change || slider.drag_stopped) {
    // Extracting also removes the entry, so the next edit cannot pick up an old value; shown
    // stands in if nothing was stored.
    const auto stored = opacity_memory().extract(key);
    set.started_from = stored ? stored.mapped() : shown;
    // A click that changed nothing asks for nothing, so the tool's work stays pending.
    if (!slider.changed && shown == *set.started_from) return;
  } else if (!slider.changed) {
    return;
  }
  queue_command(set);
}

}  // namespace

void layers_section(AppState& state, const std::shared_ptr<UiLink>& link, Toolkit& toolkit) {
  DocumentWindow* window = state.active_window();
  if (!window) {
    no_image_notice(state);
    return;
  }
  const ThumbnailRefreshResult refresh = refresh_layer_thumbnails(
      *window, ImGui::GetTime(), ImGui::GetIO().DisplayFramebufferScale.x, thumbnail_texture_maker(), link);
  // The panel may get no further input, so a frame is asked for once the wait is over to try the
  // refresh again.
  if (refresh.outcome == ThumbnailRefresh::Throttled) toolkit.request_repaint_after(refresh.wait);
  // Packs window and revision into one number: window 1 at revision 4 gives 2^40 + 5. Adding 1
  // keeps revision 0 from giving a bare shifted id.
  if (refresh.outcome == ThumbnailRefresh::UpToDate)
    state.thumbnails_shown = (window->id << 40) ^ (window->pixel_revision + 1);
  // A document being changed on a worker takes no edits; its panel shows it as it was.
  ImGui::BeginDisabled(window->busy != nullptr);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  // Each row counts 40 points, so three layers give 120 and eight reach the limit of 320; beyond
  // that the list scrolls. The 2 must match the spacing layers_list pushes.
  const float list_height = std::min(320.0f, static_cast<float>(window->document.layers.size()) * (row_height + 2.0f));
  // The window id in the name gives each document its own child window, and with it its own scroll
  // position and drag state.
  const std::string scroll_id = fmt::format("layers_scroll{}", window->id);
  ImGui::BeginChild(scroll_id.c_str(), ImVec2(0, list_height), false);
  if (layers_list(*window, window->thumbnails.layers.get())) toolkit.request_repaint();
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0, 4.0f));
  // opacity_control indexes the layers with active_layer unchecked, so the range is tested here.
  if (window->active_layer < window->document.layers.size()) opacity_control(*window);
  ImGui::Dummy(ImVec2(0, 2.0f));
  layer_buttons_row(window->document.layers.size(), window->active_layer);
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
}

}  // namespace brelva::ui
