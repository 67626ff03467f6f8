/*
 * Draws the status bar from right to left, so that whatever sits on the left knows how much room
 * remains. The active document's fields go first, and their left edge is handed on as the limit
 * for a Stop button, a progress line, or the tool message or hint. Nothing here changes the
 * application state: clicks queue commands. What must outlast a frame, such as when a message
 * first showed, is kept in the ImGui window's state storage. Fields are placed in window
 * coordinates, while the message and progress lines work in screen coordinates.
 */
#include "ui/bars/status_bar.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <string>

#include "app/bar_texts.hpp"
#include "app/commands/command_queue.hpp"
#include "app/core/shell_utils.hpp"
#include "app/frame_layout.hpp"
#include "ui/bars/bar_items.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/text_fit.hpp"
#include "ui/theme.hpp"
#include "ui/work_progress.hpp"

namespace brelva::ui {

namespace {

constexpr std::uint32_t hint_grey = palette::rgb(0x929298);
constexpr float glyph_points = 11.0f;
constexpr float field_gap = 8.0f;
constexpr float glyph_gap = 4.0f;
constexpr std::array<std::uint32_t, 6> zoom_levels{25, 50, 100, 200, 400, 800};

// Items placed leftwards from the row's right edge, centred vertically.
struct RightToLeft {
  // Left edge of what has been placed so far, in window coordinates; the next item ends here.
  float x;
  float mid_y;

  // Places an item of `width` and returns its left edge.
  void place(float width, float height) {
    x -= width;
    ImGui::SetCursorPos(ImVec2(x, mid_y - height / 2.0f));
  }
  // A field: its text, then (to its left) its glyph. True when the text was clicked.
  bool field(const std::string& text, std::optional<char32_t> glyph, const char* tooltip) {
    place(text_width(text), ImGui::GetTextLineHeight());
    coloured_label(text, palette::secondary_text);
    bool clicked = false;
    // The hover and click tests ask about the last item, so they must run before the glyph is
    // placed. Only the text is a click target, and a field without a tooltip never reports a
    // click.
    if (tooltip) {
      if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", tooltip);
      }
      clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    }
    if (glyph) {
      x -= glyph_gap;
      ImFont* font = icon_font(glyph_points);
      const std::string glyph_text = icon_text(*glyph);
      place(text_width(glyph_text, font, glyph_points), glyph_points);
      glyph_label(*glyph, glyph_points, palette::secondary_text);
    }
    return clicked;
  }
};

void status_zoom_menu() {
  for (const std::uint32_t percent : zoom_levels)
    if (ImGui::MenuItem(fmt::format("{}%", percent).c_str())) queue_command(view_command::SetZoomPercent{percent});
  ImGui::Separator();
  if (ImGui::MenuItem("Zoom to Window")) queue_command(view_command::ZoomToWindow{});
}

// The document's fields, right to left; returns the left edge of the last one.
float document_fields(const AppState& state, const DocumentWindow& window, RightToLeft row) {
  // The row is a copy, so only the returned edge tells the caller what was used. With a right edge
  // of 800, a 30 wide zoom text starts at 770; a size field then leaves 8, puts a 60 wide text at
  // 702 and, 4 further left, an 11 wide glyph at 687.
  for (const StatusField& field : status_fields(state)) {
    switch (field.kind) {
      case StatusFieldKind::Zoom:
        if (row.field(field.text, std::nullopt, "Zoom. Click for zoom levels.")) ImGui::OpenPopup("status_zoom");
        // Runs on every frame, not just on the click, because ImGui keeps a popup open only while
        // it is submitted.
        if (ImGui::BeginPopup("status_zoom")) {
          status_zoom_menu();
          ImGui::EndPopup();
        }
        break;
      case StatusFieldKind::View:
        row.x -= field_gap;
        if (row.field(field.text, icon::rotate_cw, "The view is turned or mirrored. Click to reset it.")) {
          queue_command(view_command::ResetRotation{});
          // The mirror command is a toggle, so it is queued only for a mirrored view; otherwise
          // the reset would mirror a view that was merely turned.
          if (window.view.mirror) queue_command(view_command::ToggleMirror{});
        }
        break;
      case StatusFieldKind::Size:
        row.x -= field_gap;
        if (row.field(field.text, icon::image, "Image size. Click to resize.")) queue_command(image_command::Resize{});
        break;
      case StatusFieldKind::Pointer:
        row.x -= field_gap;
        row.field(field.text, icon::mouse_pointer_2, nullptr);
        break;
      case StatusFieldKind::Selection: {
        row.x -= field_gap;
        row.field(field.text, icon::square_dashed, nullptr);
        // Under one fixed key: a changed size is logged once, for the record of a session.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID logged = ImGui::GetID("status_selection_logged");
        const int hash = static_cast<int>(ImHashStr(field.text.c_str()));
        // The bar is redrawn every frame, so the stored hash keeps an unchanged size from being
        // logged again. It stays when the selection goes, so the same size coming back is not
        // logged either.
        if (storage->GetInt(logged, 0) != hash) {
          storage->SetInt(logged, hash);
          log_debug_record(fmt::format("selection size {}", field.text), "brelva::ui::status_bar");
        }
        break;
      }
    }
  }
  return row.x;
}

// The tool's message for five seconds after it first shows, then the hint.
std::string message_or_hint(const AppState& state, Toolkit& toolkit) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID text_key = ImGui::GetID("status_message_since_text");
  const ImGuiID time_key = ImGui::GetID("status_message_since_time");
  const ImGuiID set_key = ImGui::GetID("status_message_since_set");
  // Clearing the flag lets the same text count as new when it returns after a pause without a
  // status.
  if (!state.status) {
    storage->SetBool(set_key, false);
    return std::string(tool_hint(state.tool_kind));
  }
  const double now = ImGui::GetTime();
  // Messages are told apart by hash alone, so repeating the same text without a gap does not
  // restart its five seconds.
  const int hash = static_cast<int>(ImHashStr(state.status->c_str()));
  double start = now;
  if (storage->GetBool(set_key, false) && storage->GetInt(text_key, 0) == hash) {
    start = static_cast<double>(storage->GetFloat(time_key, static_cast<float>(now)));
  } else {
    storage->SetBool(set_key, true);
    storage->SetInt(text_key, hash);
    storage->SetFloat(time_key, static_cast<float>(now));
  }
  // A message first shown at 12.0 has 1.5 seconds left at 15.5 and gives way to the hint at 17.0.
  // The repaint request brings that frame about even when no input arrives.
  const double remaining = start + 5.0 - now;
  if (remaining > 0.0) {
    toolkit.request_repaint_after(remaining);
    return *state.status;
  }
  return std::string(tool_hint(state.tool_kind));
}

// One line from the bar's left edge to `right`, cut with "…"; the whole text as tooltip when cut.
void message_line(const std::string& text, float right) {
  ImFont* font = text_font(TextStyle::Small);
  if (!font) font = ImGui::GetFont();
  const float points = font->FontSize;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
  // Never below one point, even when the fields have taken the whole row.
  const float width = std::max(right - left - field_gap, 1.0f);
  const float top = ImGui::GetWindowPos().y + (status_bar_height - points) / 2.0f;
  ImGui::SetCursorScreenPos(ImVec2(left, top));
  // Reserves the line's rectangle as an item, which gives the hover test something to ask about.
  ImGui::Dummy(ImVec2(width, points));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, hint_grey);
  const bool cut = fitted_text_line(painter, ImVec2(left, top), width, text);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (cut && ImGui::IsItemHovered()) long_text_tooltip(text);
  // The cursor goes back to where it was, so drawing the line does not shift what the caller lays
  // out next.
  ImGui::SetCursorScreenPos(start);
}

// The work's bar, at most 160 points, right of its text, which is cut with
// "…" to leave the bar its room; both between the left edge and `right`.
void work_line(const TabWork& work, float right) {
  const float left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
  const float room = std::max(right - left - field_gap, 1.0f);
  // With left 10 and right 410 the room is 392, so the bar is 160 wide and runs from 242 to 402,
  // while the text ends at 234. Below 320 points of room the bar takes half of it.
  const float bar_width = std::min(160.0f, room / 2.0f);
  const float bar_height = 12.0f;
  message_line(work.text, right - bar_width - field_gap);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(right - field_gap - bar_width,
                                   ImGui::GetWindowPos().y + (status_bar_height - bar_height) / 2.0f));
  work_progress_bar(work.fraction, ImVec2(bar_width, bar_height));
  ImGui::SetCursorScreenPos(start);
}

}  // namespace

// The fields come first because their left edge bounds the rest. A series wins over the tab's own
// work, and the message or hint shows only when there is neither.
void status_bar(const AppState& state, Toolkit& toolkit, const TabWork* work, const TabWork* series) {
  const float right = ImGui::GetWindowContentRegionMax().x;
  float last = right;
  if (const DocumentWindow* window = state.active_window())
    last = document_fields(state, *window, RightToLeft{right, status_bar_height / 2.0f});
  if (series) {
    // Stop at the work's right end: the files not yet opening are let go.
    const float height = status_bar_height - 6.0f;
    // Measures the visible word only; the part of the button's label after ## serves just as its
    // ID.
    const float width = text_width("Stop") + 2.0f * ImGui::GetStyle().FramePadding.x;
    last -= field_gap + width;
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(last, (status_bar_height - height) / 2.0f));
    if (ImGui::Button("Stop##open_series", ImVec2(width, height))) queue_command(file_command::StopOpening{});
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open no more of these files");
    ImGui::SetCursorPos(start);
    // The limit now lies left of the button; adding the window position turns it into the screen
    // coordinate that the line functions expect.
    work_line(*series, ImGui::GetWindowPos().x + last);
  } else if (work)
    work_line(*work, ImGui::GetWindowPos().x + last);
  else
    message_line(message_or_hint(state, toolkit), ImGui::GetWindowPos().x + last);
}

}  // namespace brelva::ui
