/*
 * Draws one row in two steps: toolbar() places both button groups and returns the screen gap
 * between them, and document_tabs() fills that gap. The tab step cuts the titles to fit, asks
 * tab_strip_layout for positions, submits the segments, then paints and hit-tests its own close
 * squares, tooltips and menus over them. Both must run in the same ImGui window, since they share
 * its position and row height. Clicks leave as queued commands. Between frames this code keeps the
 * strip's scroll and what it last followed, in the window's ImGui storage, and the last line
 * logged.
 */
#include "ui/bars/toolbar.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "app/bar_texts.hpp"
#include "app/commands/command_queue.hpp"
#include "app/shell/commands.hpp"
#include "app/tab_strip_layout.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/utf8.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"
#include "ui/toolbar_buttons.hpp"
#include "ui/widgets.hpp"
#include "ui/work_progress.hpp"

namespace brelva::ui {

namespace {

// toolbar() tests for this much room before each toggle, and toggle() then moves x by it, so both
// must use the same width.
constexpr float button_width = 28.0f;
constexpr float button_height = 24.0f;
constexpr float toolbar_glyph_points = 16.0f;
// The zoom field and its drop-down button.
constexpr float zoom_group_width = 58.0f;
// An entry is marked on an exact match alone, so a view at 150% marks none.
constexpr std::array<std::uint32_t, 15> zoom_menu_levels{3200, 2400, 1600, 1200, 800, 400, 200, 100,
                                                         66,   50,   33,   25,   16,  8,   1};
constexpr std::uint32_t close_hover_fill = palette::rgb(0x3A3A3D);

// Window-local y that centres an item in the row: a 24-point button in a 38-point window starts at
// 7. Callers that work in screen coordinates add the window's y.
float row_top(float height) { return (ImGui::GetWindowHeight() - height) / 2.0f; }

// SameLine on both sides keeps the separator and the button after it in the row; without them
// ImGui would start a new line.
void vertical_separator() {
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
}

void left_group(const AppState& state, bool has_active_document) {
  const CommandState enabled = command_state(state, std::nullopt);
  // Window-local start of the group; the other buttons follow by SameLine, so moving it moves the
  // tabs' left limit too.
  ImGui::SetCursorPos(ImVec2(76.0f, row_top(button_height)));
  toolbar_file_button(icon::file_plus, true, "New Image", file_command::New{});
  ImGui::SameLine();
  toolbar_file_button(icon::folder_open, true, "Open", file_command::Open{});
  ImGui::SameLine();
  toolbar_file_button(icon::save, has_active_document, "Save", file_command::Save{});
  vertical_separator();
  toolbar_edit_button(icon::undo_2, has_active_document && enabled.can_undo, "Undo", edit_command::Undo{});
  ImGui::SameLine();
  toolbar_edit_button(icon::redo_2, has_active_document && enabled.can_redo, "Redo", edit_command::Redo{});
  vertical_separator();
  toolbar_edit_button(icon::scissors, has_active_document, "Cut", edit_command::Cut{});
  ImGui::SameLine();
  toolbar_edit_button(icon::copy, has_active_document, "Copy", edit_command::Copy{});
  ImGui::SameLine();
  toolbar_edit_button(icon::clipboard_paste, has_active_document, "Paste", edit_command::Paste{});
}

// Draws a button whose right edge is x and leaves x where the next item to the left should end.
// With x = 992 and 8 points of spacing the button starts at 964 and x becomes 956. The label is
// the button's id as well as its tooltip, so each toggle needs its own.
void toggle(float& x, std::string_view label, char32_t glyph, bool selected, const Command& command) {
  x -= button_width;
  ImGui::SetCursorPos(ImVec2(x, row_top(button_height)));
  const ButtonResult button =
      icon_button(label, glyph, IconStyle::Toggle, selected, true, button_width, button_height, toolbar_glyph_points);
  command_tooltip(label, command);
  if (button.clicked) queue_command(command);
  x -= ImGui::GetStyle().ItemSpacing.x;
}

// The zoom field and its drop-down, right to left from x.
void zoom_group(float& x, const AppState& state, bool has_active_document) {
  const DocumentWindow* window = state.active_window();
  // Without a document the group is still drawn, but disabled and showing 100%.
  const std::uint32_t shown = has_active_document && window ? shown_zoom_percent(window->view.zoom) : 100;
  if (!has_active_document) ImGui::BeginDisabled();
  ImGui::PushID("zoom_group");
  const float height = ImGui::GetFrameHeight();
  constexpr float menu_width = 14.0f, field_width = zoom_group_width - menu_width;
  // The drop-down goes first because x runs leftward: from x = 958 it takes 944 to 958, and the
  // field 900 to 944.
  x -= menu_width;
  ImGui::SetCursorPos(ImVec2(x, row_top(height)));
  ImGui::SetNextItemWidth(menu_width);
  if (ImGui::BeginCombo("##zoom_menu", nullptr, ImGuiComboFlags_NoPreview)) {
    toolbar_zoom_menu(shown);
    ImGui::EndCombo();
  }
  x -= field_width;
  ImGui::SetCursorPos(ImVec2(x, row_top(height)));
  // While the field has focus the toolkit keeps the edited text itself, so
  // typing survives a zoom change under it.
  std::array<char, 32> text{};
  const std::string shown_text = fmt::format("{}%", shown);
  // Copies at most 31 characters into the zero-filled array, so the text always ends in a null.
  std::copy_n(shown_text.begin(), std::min(shown_text.size(), text.size() - 1), text.begin());
  ImGui::SetNextItemWidth(field_width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, ImGui::GetStyle().FramePadding.y));
  // A click selects the whole value, as in every number field, so typing replaces it.
  if (ImGui::InputText("##zoom_field", text.data(), text.size(),
                       ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
    // Runs on Enter, not on each keystroke; text that yields no percentage queues nothing.
    if (const auto percent = parse_zoom_digits(text.data())) queue_command(view_command::SetZoomPercent{*percent});
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  if (!has_active_document) ImGui::EndDisabled();
}

// The tabs' titles cut to the longest length at which they all fit, else to
// the length at which they scroll.
struct TabLabels {
  std::vector<std::string> labels;
  // One width per label, in the same order; document_tabs steps along the strip by them to place
  // its hit areas.
  std::vector<float> widths;
};

// Takes the first limit at which all tabs fit together. If none does, the strip will scroll, so it
// is enough that the widest single tab fits the scrolling view; when even the last limit is too
// long for that, its labels are used anyway.
TabLabels fit_tab_labels(const std::vector<std::string>& titles, ToolbarLimits limits) {
  TabLabels out;
  // Rebuilds labels and widths together, so out holds the limit tried last, and returns the total
  // width.
  const auto cut = [&](std::size_t limit) {
    out.labels.clear();
    for (const std::string& title : titles) out.labels.push_back(shorten_title_middle(title, limit));
    out.widths = text_widths(out.labels);
    float total = 0.0f;
    for (const float width : out.widths) total += width;
    return total;
  };
  for (const std::size_t limit : tab_title_limits)
    if (tabs_fit(cut(limit), limits.tabs_left_limit, limits.tabs_right_limit)) return out;
  const float view = scrolling_tabs_view_width(limits.tabs_left_limit, limits.tabs_right_limit);
  for (const std::size_t limit : scrolling_tab_title_limits) {
    cut(limit);
    // max needs at least one width, which holds because document_tabs returns early when there are
    // no tabs.
    if (std::ranges::max(out.widths) <= view) break;
  }
  return out;
}

// The right and bottom edges count as outside, so a point on the border between two tabs belongs
// to the right one alone.
bool contains(ImVec2 min, ImVec2 max, ImVec2 p) { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }

// Here i must index state.windows; the caller skips the tabs of opening files before it gets here.
void tab_menu(const AppState& state, std::size_t i) {
  const DocumentWindow& window = state.windows[i];
  if (ImGui::MenuItem("Close")) {
    // The Close command names no tab, so the tab is selected first; in the other order the image
    // shown before would be the one closed.
    queue_command(window_command::SelectDocument{i});
    queue_command(file_command::Close{});
  }
  if (ImGui::MenuItem("Close Others", nullptr, false, state.windows.size() > 1))
    queue_command(window_command::CloseOthers{i});
  ImGui::Separator();
  if (ImGui::MenuItem("Duplicate")) queue_command(window_command::DuplicateImage{i});
  const bool has_path = window.file_path.has_value();
  if (ImGui::MenuItem("Show in Folder", nullptr, false, has_path)) queue_command(window_command::RevealImage{i});
  if (ImGui::MenuItem("Copy Path", nullptr, false, has_path)) queue_command(window_command::CopyImagePath{i});
}

}  // namespace

// Submits only the entries, so the caller must have a combo or popup open around it.
void toolbar_zoom_menu(std::uint32_t shown_percent) {
  for (const std::uint32_t percent : zoom_menu_levels)
    if (ImGui::Selectable(fmt::format("{}%", percent).c_str(), percent == shown_percent))
      queue_command(view_command::SetZoomPercent{percent});
  ImGui::Separator();
  if (ImGui::Selectable("Window")) queue_command(view_command::ZoomToWindow{});
}

ToolbarLimits toolbar(const AppState& state, bool has_active_document) {
  ToolbarLimits limits;
  left_group(state, has_active_document);
  // Reads the last item submitted, the Paste button, so it must come before anything else is
  // drawn.
  limits.tabs_left_limit = ImGui::GetItemRectMax().x;

  // Right to left, up to the first item that would reach into the left group
  // or the room the tab strip's controls need: a window narrower than the bar
  // (a window manager may ignore the minimum size it asks for) loses the items
  // at the group's left end, which the menus hold too, rather than overlap.
  float x = ImGui::GetWindowContentRegionMax().x - 8.0f;
  // The limit is a screen x but x is window-local, so the window's position comes off: a group
  // ending at 400 in a window at 100 ends at local 300, and the strip's controls need their width
  // beyond that.
  const float stop = limits.tabs_left_limit - ImGui::GetWindowPos().x + tab_strip_controls_width;
  bool room = true;
  // Once one item fails, room stays false, so a narrower item further left, such as the separator,
  // is not squeezed in after it.
  const auto fits = [&](float width) { return room = room && x - width >= stop; };
  if (fits(button_width))
    toggle(x, "Inspector", icon::panel_right, state.inspector_visible, window_command::ToggleInspector{});
  if (fits(button_width)) toggle(x, "Tools", icon::panel_left, state.tools_visible, window_command::ToggleToolsPanel{});
  if (fits(1.0f + ImGui::GetStyle().ItemSpacing.x)) {
    x -= 1.0f;
    // Draw lists take screen coordinates, hence the window position added to the local x and y.
    ImGui::GetWindowDrawList()->AddLine(
        ImVec2(ImGui::GetWindowPos().x + x, ImGui::GetWindowPos().y + row_top(button_height)),
        ImVec2(ImGui::GetWindowPos().x + x, ImGui::GetWindowPos().y + row_top(button_height) + button_height),
        palette::separator);
    x -= ImGui::GetStyle().ItemSpacing.x;
  }
  if (fits(button_width)) toggle(x, "Rulers", icon::ruler, state.show_rulers, view_command::ToggleRulers{});
  if (fits(button_width)) toggle(x, "Pixel Grid", icon::grid_3x3, state.show_grid, view_command::ToggleGrid{});
  if (fits(zoom_group_width)) zoom_group(x, state, has_active_document);
  // After the zoom group this is the field's left edge; after a toggle it lies one item spacing
  // further left.
  limits.tabs_right_limit = ImGui::GetWindowPos().x + x;
  return limits;
}

namespace {

// A tooltip sized to its text in the frame it is drawn: an auto-sized one
// keeps the previous tab's width for a frame and cuts the new name to it.
void sized_tab_tooltip(std::string_view full) {
  const std::string text = kyr_core::utf8_middle_cut(full, kyr_core::shown_text_characters);
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  // Padding counts on both sides: text of 100 by 13 with 8 points of padding needs 116 by 29.
  ImGui::SetNextWindowSize(ImVec2(size.x + 2.0f * padding.x, size.y + 2.0f * padding.y));
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

// The list of every tab, the shown one marked, each under its whole name.
void tab_list(const std::vector<std::string>& titles, std::optional<std::size_t> shown) {
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Tabs may share a name; the index keeps their entries' ids apart.
    ImGui::PushID(static_cast<int>(i));
    const std::string text = kyr_core::utf8_middle_cut(titles[i], kyr_core::shown_text_characters);
    if (ImGui::Selectable(text.c_str(), shown == i)) queue_command(window_command::SelectDocument{i});
    ImGui::PopID();
  }
}

// The scroll the strip keeps between frames, and what it last brought into
// view: the shown tab follows when it, the number of tabs or the view changes,
// so switching, opening, closing and resizing never leave it hidden, while the
// wheel and the arrows move freely.
struct StripMemory {
  // Belongs to the current ImGui window, so this struct is built anew each frame rather than kept.
  ImGuiStorage* storage;
  // scroll and view are keys to floats, shown and count to ints; read each with the matching
  // getter.
  ImGuiID scroll, shown, count, view;
};

// GetID depends on the window and its id stack, so call this at the same depth every frame, or the
// stored values are not found.
StripMemory strip_memory() {
  return {ImGui::GetStateStorage(), ImGui::GetID("tab_strip_scroll"), ImGui::GetID("tab_strip_shown"),
          ImGui::GetID("tab_strip_count"), ImGui::GetID("tab_strip_view")};
}

ButtonResult strip_button(const char* id, char32_t glyph, float left, float top, float width, bool enabled) {
  ImGui::SetCursorScreenPos(ImVec2(left, top));
  return icon_button(id, glyph, IconStyle::Plain, false, enabled, width, 24.0f, 14.0f);
}

// Where the bar's right group and the shown tab are, once each time they
// move: window tests read it to tell that neither left the window.
void log_strip_places(const AppState& state, const TabStrip& strip, std::span<const float> widths,
                      ToolbarLimits limits) {
  if (!kyr_core::log_enabled(kyr_core::LogLevel::Debug, "brelva::ui::tabs")) return;
  // Kept across frames so that an unchanged layout is logged once. Positions are rounded to whole
  // points, so a smaller move may not show.
  static std::string last;
  const std::optional<std::size_t> shown = state.shown_tab();
  std::string line = fmt::format(
      "tab bar: window 0 to {:.0f}, {} tabs, {} opening, right group from {:.0f}, tabs seen {:.0f} to {:.0f}",
      ImGui::GetWindowPos().x + ImGui::GetWindowWidth(), state.tab_count(), state.opening.size(),
      limits.tabs_right_limit, strip.view_left, strip.view_right);
  if (shown && *shown < widths.size()) {
    // Adds up the widths before the tab: with first_left 200 and widths 80 and 90, tab 1 runs from
    // 280 to 370.
    float left = strip.first_left;
    for (std::size_t i = 0; i < *shown; ++i) left += widths[i];
    line += fmt::format(", shown tab {} at {:.0f} to {:.0f}", *shown, left, left + widths[*shown]);
  }
  if (line == last) return;
  last = line;
  kyr_core::log_debug("brelva::ui::tabs", line);
}

}  // namespace

// One index runs through titles, widths, segments, work and the select command: the open windows
// first, then the opening files. Keep that order in all of them.
void document_tabs(const AppState& state, ToolbarLimits limits, std::span<const TabWork> work) {
  const std::size_t n = state.tab_count();
  if (n == 0) return;
  const ImVec2 window_pos = ImGui::GetWindowPos();
  const float centre = window_pos.x + ImGui::GetWindowWidth() / 2.0f;

  std::vector<std::string> titles;
  titles.reserve(n);
  // The unsaved mark joins the title before the cut, so it counts towards the width and also shows
  // in the tooltip and the tab list.
  for (const DocumentWindow& window : state.windows)
    titles.push_back(window.name + (window.is_dirty() ? " \u2022" : ""));
  for (const OpeningFile& file : state.opening) titles.push_back(file.name);
  const TabLabels tabs = fit_tab_labels(titles, limits);
  const std::optional<std::size_t> shown = state.shown_tab();

  const float left_limit = limits.tabs_left_limit, right_limit = limits.tabs_right_limit;
  const StripMemory memory = strip_memory();
  // Starts from last frame's scroll; each change below lays the strip out again.
  TabStrip strip =
      tab_strip_layout(left_limit, right_limit, centre, tabs.widths, memory.storage->GetFloat(memory.scroll, 0.0f));
  // Too narrow a window for the strip's own controls: they would cover the
  // left group, and Ctrl+Tab still reaches every tab.
  if (strip.scrolls && strip.forward_arrow_left < strip.view_left) return;
  const float top = window_pos.y + row_top(24.0f);
  const ImGuiIO& io = ImGui::GetIO();
  // Pressing a tab makes it ImGui's active item; without this flag the window would then not count
  // as hovered, and the close square would miss the release.
  const bool window_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  if (strip.scrolls) {
    float scroll = strip.scroll;
    // No shown tab is stored as -1, and an empty storage reads as -2, so the first scrolling frame
    // always counts as a change.
    const int shown_key = shown ? static_cast<int>(*shown) : -1;
    const float view = strip.view_right - strip.view_left;
    if (memory.storage->GetInt(memory.shown, -2) != shown_key ||
        memory.storage->GetInt(memory.count, -1) != static_cast<int>(n) ||
        memory.storage->GetFloat(memory.view, -1.0f) != view) {
      if (shown) scroll = scroll_showing_tab(strip, tabs.widths, *shown);
      memory.storage->SetInt(memory.shown, shown_key);
      memory.storage->SetInt(memory.count, static_cast<int>(n));
      memory.storage->SetFloat(memory.view, view);
    }
    // Covers the arrows and the list button as well as the tabs, so the wheel works over all of
    // them.
    const bool over_strip =
        window_hovered && contains(ImVec2(strip.back_arrow_left, top),
                                   ImVec2(strip.list_left + tab_list_button_width, top + 24.0f), io.MousePos);
    if (over_strip && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f))
      scroll -= (io.MouseWheel + io.MouseWheelH) * tab_wheel_step;
    // Laid out again before the arrows, so that they are enabled or not by this frame's scroll.
    strip = tab_strip_layout(left_limit, right_limit, centre, tabs.widths, scroll);
    if (strip_button("##tabs_back", icon::chevron_left, strip.back_arrow_left, top, tab_arrow_width,
                     strip.scroll > 0.0f)
            .clicked)
      strip =
          tab_strip_layout(left_limit, right_limit, centre, tabs.widths, scroll_to_next_tab(strip, tabs.widths, false));
    // Comes after a step back has been laid out, so its state already matches the new scroll.
    if (strip_button("##tabs_forward", icon::chevron_right, strip.forward_arrow_left, top, tab_arrow_width,
                     strip.scroll < strip.max_scroll)
            .clicked)
      strip =
          tab_strip_layout(left_limit, right_limit, centre, tabs.widths, scroll_to_next_tab(strip, tabs.widths, true));
    const ButtonResult list =
        strip_button("##tabs_list", icon::chevron_down, strip.list_left, top, tab_list_button_width, true);
    if (list.hovered && !ImGui::IsPopupOpen("tab_list")) sized_tab_tooltip("All Tabs");
    if (list.clicked) ImGui::OpenPopup("tab_list");
    // The pivot (1, 0) hangs the list by its top right corner under the button, so it grows
    // leftward.
    ImGui::SetNextWindowPos(ImVec2(strip.list_left + tab_list_button_width, top + 24.0f), ImGuiCond_Appearing,
                            ImVec2(1.0f, 0.0f));
    if (ImGui::BeginPopup("tab_list")) {
      tab_list(titles, shown);
      ImGui::EndPopup();
    }
    // Stored last, to take in the wheel and both arrows.
    memory.storage->SetFloat(memory.scroll, strip.scroll);
  }
  log_strip_places(state, strip, tabs.widths, limits);

  // Tabs scrolled past an edge are cut off there, and neither hover nor click.
  ImGui::PushClipRect(ImVec2(strip.view_left, window_pos.y), ImVec2(strip.view_right, window_pos.y + 38.0f), true);
  ImGui::SetCursorScreenPos(ImVec2(strip.first_left, top));
  // Submitted before the loop so that the crosses and work lines are painted over the segments.
  const std::vector<ButtonResult> segments = segmented_control("image_tabs", tabs.labels, shown);
  // The hit tests below use the raw mouse position, which the clip rectangle does not limit, so
  // the view's edges are checked here.
  const bool over_view = io.MousePos.x >= strip.view_left && io.MousePos.x < strip.view_right;

  ImDrawList* painter = ImGui::GetWindowDrawList();
  float x = strip.first_left;
  for (std::size_t i = 0; i < n; ++i) {
    const ImVec2 seg_min(x, top), seg_max(x + tabs.widths[i], top + 24.0f);
    x += tabs.widths[i];
    const float mid_y = (seg_min.y + seg_max.y) / 2.0f;
    // A 20-point square set 4 points in from the tab's right edge: for a tab ending at 220 it
    // spans 196 to 216.
    const ImVec2 sq_min(seg_max.x - 24.0f, mid_y - 10.0f), sq_max(seg_max.x - 4.0f, mid_y + 10.0f);
    const bool over_square = window_hovered && over_view && contains(sq_min, sq_max, io.MousePos);
    const bool over_segment = window_hovered && over_view && contains(seg_min, seg_max, io.MousePos);
    // Gives end for a tab without work, which both the progress line and the tooltip test for.
    const auto job = std::ranges::find(work, i, &TabWork::tab);
    if (job != work.end()) tab_work_line(painter, seg_min, seg_max, job->fraction, i == shown);
    if (i == shown || over_segment || over_square) {
      if (over_square) painter->AddRectFilled(sq_min, sq_max, close_hover_fill, 4.0f);
      const std::string glyph = icon_text(icon::x);
      ImFont* font = icon_font(11.0f);
      if (!font) font = ImGui::GetFont();
      const ImVec2 size = font->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, glyph.c_str());
      painter->AddText(font, 11.0f,
                       ImVec2((sq_min.x + sq_max.x - size.x) / 2.0f, (sq_min.y + sq_max.y - size.y) / 2.0f),
                       palette::secondary_text, glyph.c_str());
    }
    if (over_square)
      sized_tab_tooltip("Close");
    else if (over_segment)
      sized_tab_tooltip(job == work.end()
                            ? titles[i]
                            : fmt::format("{} \u2014 {}", titles[i], work_progress_text(job->text, job->fraction)));

    // Press and release must both land in the square, so sliding off it cancels, and a press begun
    // on the title cannot close the tab.
    const bool close_clicked = over_square && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                               contains(sq_min, sq_max, io.MouseClickedPos[ImGuiMouseButton_Left]);
    // Tested before the segment's own click, because the square lies inside the segment and the
    // same release could otherwise just select the tab.
    if (close_clicked) {
      queue_command(window_command::SelectDocument{i});
      queue_command(file_command::Close{});
    } else if (segments[i].clicked) {
      queue_command(window_command::SelectDocument{i});
    } else if (over_segment && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
      // The middle button acts on the press, anywhere in the tab.
      queue_command(window_command::SelectDocument{i});
      queue_command(file_command::Close{});
    }
    // An opening file's tab has only its close button.
    if (i >= state.windows.size()) continue;
    // The index gives each tab a popup of its own, so only the clicked tab's menu opens.
    const std::string menu_id = fmt::format("tab_menu{}", i);
    if (over_segment && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup(menu_id.c_str());
    if (ImGui::BeginPopup(menu_id.c_str())) {
      tab_menu(state, i);
      ImGui::EndPopup();
    }
  }
  ImGui::PopClipRect();
}

}  // namespace brelva::ui
