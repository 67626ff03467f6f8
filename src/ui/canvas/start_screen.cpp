// The canvas area with no image open.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <variant>

#include "app/commands/command_queue.hpp"
#include "app/commands/shortcuts.hpp"
#include "app/frame_layout.hpp"
#include "app/start_screen_layout.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/text_fit.hpp"
#include "ui/theme.hpp"

namespace brelva::ui::canvas {

using kyr_core::RectF;

namespace {

constexpr ImU32 primary_text = IM_COL32(0xEC, 0xEC, 0xF0, 255);
constexpr ImU32 secondary_text = IM_COL32(0xA8, 0xA8, 0xAE, 255);
constexpr ImU32 muted = IM_COL32(0x92, 0x92, 0x98, 255);

// Draws one unwrapped line centred on centre_x with its top at y, then moves y down by the
// measured height, so calls made one after another stack. The text goes to ImGui as a begin and an
// end pointer, because a string_view need not end in a null.
void centred_text(ImDrawList& draw, float size, ImU32 colour, float centre_x, float& y, std::string_view text) {
  ImFont* font = ImGui::GetFont();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  draw.AddText(font, size, ImVec2(centre_x - extent.x / 2, y), colour, text.data(), text.data() + text.size());
  y += extent.y;
}

// IsItemHovered asks about the item submitted last, so this has to follow its button directly. A
// command with no shortcut bound gets no tooltip.
void shortcut_tooltip(const AppState& state, const Command& command) {
  if (!ImGui::IsItemHovered()) return;
  if (const std::optional<KeyChord> chord = cached_command_shortcut(state.shortcut_bindings, command))
    ImGui::SetTooltip("%s", shortcut_text(*chord).c_str());
}

void start_screen_buttons(const AppState& state, float left, float width, float y) {
  // The 210 is two buttons of 100 and the gap of 10. In a width of 400 they start 95 in from the
  // left; in less than 210 they start at the left edge and run over on the right.
  ImGui::SetCursorScreenPos(ImVec2(left + std::max(width - 210.0f, 0.0f) / 2.0f, y));
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0x0A, 0x84, 0xFF, 255));
  if (ImGui::Button("New Image\u2026", ImVec2(100, 0))) queue_command(file_command::New{});
  // Popping a colour submits no item, so the tooltip call below still asks about this button.
  ImGui::PopStyleColor();
  shortcut_tooltip(state, file_command::New{});
  ImGui::SameLine(0, 10);
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0x30, 0x30, 0x33, 255));
  if (ImGui::Button("Open\u2026", ImVec2(100, 0))) queue_command(file_command::Open{});
  ImGui::PopStyleColor();
  shortcut_tooltip(state, file_command::Open{});
}

// Text in a theme style, cut with "…" to fit the width, centred; returns
// the line's height.
float fitted_text(ImDrawList& draw, TextStyle style, ImU32 colour, float left, float width, float y,
                  std::string_view text) {
  // The style may have no font, in which case the current one stands in. Its nominal size serves
  // both as the drawing size and as the returned line height.
  ImFont* font = text_font(style);
  if (!font) font = ImGui::GetFont();
  const float size = font->FontSize;
  const std::string shown = fit_text_end(font, size, text, width).text;
  // Measured on the cut text, not the full one, or a shortened name would sit too far to the left.
  const float shown_width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()).x;
  draw.AddText(font, size, ImVec2(left + (width - shown_width) / 2, y), colour, shown.data(),
               shown.data() + shown.size());
  return size;
}

// The picture scaled to fit the box (small ones enlarged too) and centred; a
// placeholder while it is on its way, struck through when no picture of the
// file could be made.
void tile_picture(ImDrawList& draw, ImVec2 box, ImVec2 box_end, const TileTexture* texture, bool failed) {
  const ImVec2 mid((box.x + box_end.x) / 2, (box.y + box_end.y) / 2);
  // An empty texture takes the placeholder path too, which also keeps the divisions below from
  // meeting a zero.
  if (texture && texture->width > 0 && texture->height > 0) {
    const float w = static_cast<float>(texture->width), h = static_cast<float>(texture->height);
    // The smaller ratio makes both sides fit. In a box of 120 by 78, a picture of 240 by 100 gets
    // min(0.5, 0.78) and is drawn 120 by 50, with 14 free above and below.
    const float s = std::min((box_end.x - box.x) / w, (box_end.y - box.y) / h);
    draw.AddImage(reinterpret_cast<ImTextureID>(texture->handle()), ImVec2(mid.x - w * s / 2, mid.y - h * s / 2),
                  ImVec2(mid.x + w * s / 2, mid.y + h * s / 2));
    return;
  }
  draw.AddRect(ImVec2(mid.x - 12, mid.y - 10), ImVec2(mid.x + 12, mid.y + 10), muted, 3.0f, 0, 1.5f);
  draw.AddTriangleFilled(ImVec2(mid.x - 9, mid.y + 7), ImVec2(mid.x - 2, mid.y - 2), ImVec2(mid.x + 5, mid.y + 7),
                         muted);
  if (!failed) return;
  constexpr ImU32 warning = IM_COL32(0xFF, 0x9F, 0x0A, 255);
  // A wider stroke in the colour of an idle tile goes first, leaving a dark edge of 1.5 on either
  // side of the orange line.
  draw.AddLine(ImVec2(mid.x - 16, mid.y + 14), ImVec2(mid.x + 16, mid.y - 14), IM_COL32(0x30, 0x30, 0x33, 255), 5.0f);
  draw.AddLine(ImVec2(mid.x - 16, mid.y + 14), ImVec2(mid.x + 16, mid.y - 14), warning, 2.0f);
}

// Lays the tiles out in one row of the current window, whose draw list it fills. n must not exceed
// the number of recent files, as it bounds the index into them.
void recent_image_tiles(AppState& state, float row_width, std::size_t n, TileTextureMaker* thumbnails) {
  const float total = recent_row_width(n);
  // Centres a row that fits: 440 of tiles in a width of 600 leave 80 in front. A wider row starts
  // at zero and is reached by scrolling.
  const float lead = round_to_32nd(std::max((row_width - total) / 2.0f, 0.0f));
  // A path must not be built from a null pointer, so an unset HOME becomes an empty optional.
  const char* home_env = std::getenv("HOME");
  const std::optional<std::filesystem::path> home =
      home_env ? std::optional<std::filesystem::path>(home_env) : std::nullopt;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Submitted even when the lead is zero, because the first tile's SameLine needs an item to stand
  // beside.
  ImGui::Dummy(ImVec2(lead, recent_tile_height));
  for (std::size_t i = 0; i < n; ++i) {
    const std::filesystem::path& path = state.recent_files[i];
    ImGui::SameLine(0, i == 0 ? 0.0f : recent_tile_gap);
    // Read before the button is submitted, which moves the cursor on; the whole tile is drawn
    // relative to this point.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Every button carries the same name, so the index is what gives each tile an ID of its own.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("recent", ImVec2(recent_tile_width, recent_tile_height));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    draw.AddRectFilled(at, ImVec2(at.x + recent_tile_width, at.y + recent_tile_height),
                       hovered ? IM_COL32(0x3A, 0x3A, 0x3D, 255) : IM_COL32(0x30, 0x30, 0x33, 255), 8.0f);
    const ImVec2 box(at.x + 8, at.y + 8);
    const ImVec2 box_end(box.x + 120, box.y + 78);
    draw.AddRectFilled(box, box_end, IM_COL32(0x3A, 0x3A, 0x3A, 255), 4.0f);
    draw.PushClipRect(box, box_end, true);
    // Squares of 6 fill the box exactly, 13 rows of 20. Those with an even sum of row and column
    // are drawn; the others show the fill beneath.
    for (int r = 0; r * 6 < 78; ++r)
      for (int c = 0; c * 6 < 120; ++c)
        if ((r + c) % 2 == 0)
          draw.AddRectFilled(ImVec2(box.x + static_cast<float>(c) * 6, box.y + static_cast<float>(r) * 6),
                             ImVec2(box.x + static_cast<float>(c + 1) * 6, box.y + static_cast<float>(r + 1) * 6),
                             IM_COL32(0x4C, 0x4C, 0x4C, 255));
    draw.PopClipRect();
    const ThumbnailSlot* slot = state.recent_thumbnails.find(path);
    const bool failed = slot && std::holds_alternative<ThumbnailSlot::Failed>(slot->state);
    tile_picture(draw, box, box_end, state.recent_thumbnails.texture(path, thumbnails), failed);
    // Drawn after the picture, which would otherwise cover the frame where it reaches the edge.
    draw.AddRect(box, box_end, IM_COL32(0x3D, 0x3D, 0x41, 255), 4.0f);
    const float text_top = box_end.y + 4;
    const float name_height = fitted_text(draw, TextStyle::Body, primary_text, box.x, recent_tile_width - 16, text_top,
                                          recent_file_name(path));
    fitted_text(draw, TextStyle::Small, secondary_text, box.x, recent_tile_width - 16, text_top + name_height,
                recent_folder_text(path, home));
    // The lines in the tile may be cut short, so the tooltip gives the whole path.
    if (hovered) long_text_tooltip(failed ? path.native() + "\nNo picture of this file could be made." : path.native());
    if (clicked) queue_command(file_command::OpenRecent{i});
  }
}

}  // namespace

void start_screen(AppState& state, RectF area, TileTextureMaker* thumbnails) {
  // The list of recent files may be longer than the number of tiles shown here.
  const std::size_t n = std::min(state.recent_files.size(), start_screen_max_tiles);
  const RectF block = start_screen_block(area, n);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float centre = (block.left + block.right) / 2.0f;
  float y = block.top;
  // A picture frame with a plus: the icon of an empty canvas.
  draw.AddRect(ImVec2(centre - 20, y + 4), ImVec2(centre + 20, y + 36), muted, 5.0f, 0, 2.5f);
  draw.AddLine(ImVec2(centre, y + 12), ImVec2(centre, y + 28), muted, 2.5f);
  draw.AddLine(ImVec2(centre - 8, y + 20), ImVec2(centre + 8, y + 20), muted, 2.5f);
  // The icon occupies a square of 40, with a gap of 6 below it. Shapes on the draw list do not
  // move ImGui's layout cursor, so y keeps the position and the widgets are placed from it
  // explicitly.
  y += 40 + 6;
  centred_text(draw, 17.0f, primary_text, centre, y, "No image open");
  centred_text(draw, ImGui::GetFontSize(), secondary_text, centre, y, "Drop images here to open them");
  y += 14;
  start_screen_buttons(state, block.left, block.width(), y);
  // The buttons were given a height of 0, which ImGui takes as the frame height.
  y += ImGui::GetFrameHeight();
  if (n == 0) return;
  y += 20;
  centred_text(draw, ImGui::GetFontSize() * 0.85f, IM_COL32(0x8E, 0x8E, 0x93, 255), centre, y, "RECENT");
  y += 6;
  ImGui::SetCursorScreenPos(ImVec2(block.left, y));
  // The extra height leaves room for the horizontal scrollbar, so it does not cover the tiles.
  // EndChild has to be called whatever BeginChild returns.
  ImGui::BeginChild("recent_images", ImVec2(block.width(), recent_tile_height + ImGui::GetStyle().ScrollbarSize), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  recent_image_tiles(state, block.width(), n, thumbnails);
  ImGui::EndChild();
}

}  // namespace brelva::ui::canvas
