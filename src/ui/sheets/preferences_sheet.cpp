// The preferences on four tabs. Every control writes straight into the
// application's state, which is stored with the settings; Done only closes.
// The Shortcuts tab records new key chords for commands.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/commands/command_text.hpp"
#include "app/shell/shortcut_editor.hpp"
#include "app/state.hpp"
#include "app/toolkit.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/panels/brush_preferences.hpp"
#include "ui/sheets/form_grid.hpp"
#include "ui/sheets/sheet_frame.hpp"
#include "ui/sheets/sheet_host.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

namespace {

// Shared by the window, the scrolling body, the key column of the shortcuts and the place of the
// Done button, which move together when it changes.
constexpr float content_width = 560.0f;
// Black with an alpha of 70 out of 255, about 27 percent. general_tab offers Reset only while the
// colour differs from this.
constexpr std::array<std::uint8_t, 4> default_grid_color{0, 0, 0, 70};

void secondary_label(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
  // Passed with its end, since a string_view need not finish with a null character.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

std::string_view unit_name(kyr_settings::LengthUnit unit) {
  switch (unit) {
    case kyr_settings::LengthUnit::Pixels: return "Pixels";
    case kyr_settings::LengthUnit::Inches: return "Inches";
    case kyr_settings::LengthUnit::Centimeters: return "Centimeters";
  }
  // Reached only by a value outside the enumerators, which then reads as pixels.
  return "Pixels";
}

void general_tab(AppState& state) {
  if (!begin_form_grid("preferences_general", 8.0f, 8.0f)) return;
  form_label("Units");
  ImGui::SetNextItemWidth(160.0f);
  if (ImGui::BeginCombo("##units", std::string(unit_name(state.units)).c_str())) {
    using kyr_settings::LengthUnit;
    for (LengthUnit unit : {LengthUnit::Pixels, LengthUnit::Inches, LengthUnit::Centimeters})
      if (ImGui::Selectable(std::string(unit_name(unit)).c_str(), unit == state.units)) state.units = unit;
    ImGui::EndCombo();
  }

  form_label("Pixel grid");
  std::array<float, 4> colour{};
  // The colour editor works on floats from 0 to 1. On the way back the value is clamped and 0.5 is
  // added, so the cut to a byte rounds: 70 becomes 0.2745 and returns as 70.5, cut to 70. The
  // bytes are written only when the editor reports a change.
  for (std::size_t i = 0; i < 4; ++i) colour[i] = state.grid_color[i] / 255.0f;
  if (ImGui::ColorEdit4("##grid_color", colour.data(),
                        ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                            ImGuiColorEditFlags_AlphaPreviewHalf | ImGuiColorEditFlags_AlphaBar))
    for (std::size_t i = 0; i < 4; ++i)
      state.grid_color[i] = static_cast<std::uint8_t>(std::clamp(colour[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Color of the pixel grid lines (View \u203a Pixel Grid)");
  if (state.grid_color != default_grid_color) {
    ImGui::SameLine();
    if (small_button_with_tip("Reset", "Translucent black").clicked) state.grid_color = default_grid_color;
  }

  form_label("Recent files");
  secondary_label(fmt::format("{} remembered", state.recent_files.size()));
  ImGui::SameLine();
  // This tab has two buttons called Clear; the pushed names give them different ImGui ids.
  ImGui::PushID("recent_files");
  if (small_button_with_tip("Clear", "Forget the recent files").clicked) state.clear_recent_files();
  ImGui::PopID();

  form_label("Recent colors");
  secondary_label(fmt::format("{} remembered", state.recent_colors.size()));
  ImGui::SameLine();
  ImGui::PushID("recent_colors");
  if (small_button_with_tip("Clear", "Forget the recent colors").clicked) state.recent_colors.clear();
  ImGui::PopID();
  end_form_grid();
}

// Draws the search, the messages and one line per matching command. Clicking a key cell only
// switches recording on or off in the sheet; the chord itself is taken by PreferencesDialog::ui at
// the start of a later frame.
void shortcuts_tab(AppState& state, PreferencesSheet& sheet) {
  ImGui::AlignTextToFramePadding();
  secondary_label("Search");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220.0f);
  ImGui::InputTextWithHint("##search", "Command name", &sheet.search);
  ImGui::SameLine();
  if (small_button_with_tip("Reset All", "Use the built-in shortcuts again").clicked)
    reset_all_shortcuts(state, sheet);
  secondary_label("Shortcuts the menu bar already uses can't be recorded; change those first.");
  if (sheet.conflict_message) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette::error_border);
    ImGui::TextUnformatted(sheet.conflict_message->c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));

  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The key cell is 110 wide and ends before the scroll bar, whose room is kept free even if none
  // is shown. With a scroll bar of 14 the column starts at 436.
  const float key_x = content_width - 110.0f - ImGui::GetStyle().ScrollbarSize;
  const std::string* group = nullptr;
  const std::vector<ShortcutEditorRow>& rows = shortcut_editor_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ShortcutEditorRow& row = rows[i];
    if (!row_matches_search(row, sheet.search)) continue;
    // A heading is drawn when the group differs from that of the last row shown, so a group
    // without matches gets none. Rows of one group must stand together, or its heading would
    // appear again.
    if (!group || *group != row.group) {
      group = &row.group;
      ImGui::Dummy(ImVec2(0.0f, 6.0f));
      // Without a small font the current one is pushed instead, so that the PopFont below has
      // something to pop in both cases.
      if (ImFont* small = text_font(TextStyle::Small)) ImGui::PushFont(small);
      else ImGui::PushFont(ImGui::GetFont());
      secondary_label(row.group);
      ImGui::PopFont();
    }
    // The index counts the full list and not just the matches, so a row keeps its id while the
    // search text changes.
    ImGui::PushID(static_cast<int>(i));
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette::primary_text);
    ImGui::TextUnformatted(row.label.c_str());
    ImGui::PopStyleColor();

    // Two separate questions: whether the user's bindings hold an entry for the command, and which
    // chord applies now. The first shows the button back to the built-in shortcut, the second the
    // one that removes the chord.
    const bool bound = state.shortcut_bindings.contains(command_text(row.command));
    const std::optional<KeyChord> current = current_shortcut(state.shortcut_bindings, row.command);
    if (bound) {
      // Counts back from the key column: two gaps, the 19 of the remove button and the 20 of this
      // one. With a spacing of 8 and the column at 436 it starts at 381 and the other at 409, so
      // the buttons line up even in rows that lack one of them.
      ImGui::SameLine(key_x - 2.0f * spacing - 19.0f - 20.0f);
      if (icon_button("builtin", icon::rotate_ccw, IconStyle::Plain, false, true, 20.0f, 20.0f, 12.0f).clicked)
        use_builtin_shortcut(state, row.command);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Use the built-in shortcut");
    }
    if (current) {
      ImGui::SameLine(key_x - spacing - 19.0f);
      if (icon_button("remove", icon::x, IconStyle::Plain, false, true, 19.0f, 19.0f, 11.0f).clicked)
        remove_shortcut(state, row.command);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove the shortcut");
    }
    ImGui::SameLine(key_x);
    // An empty recording equals no command, so at most the rows of the recorded command show the
    // prompt.
    const bool recording = sheet.recording == row.command;
    const std::string shown = recording ? std::string("Press keys\u2026") : current ? shortcut_text(*current) : "\u2014";
    if (ImGui::Selectable((shown + "##key").c_str(), recording, 0, ImVec2(110.0f, 20.0f)))
      toggle_recording(sheet, row.command);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click, then press the new shortcut (Escape cancels)");
    ImGui::PopID();
  }
}

class PreferencesDialog final : public Sheet {
 public:
  explicit PreferencesDialog(PreferencesSheet values) : values_(std::move(values)) {}
  std::string title() const override { return "Preferences"; }
  // The chord typed while a shortcut is recorded is the shortcut.
  bool takes_quit_chord() const override { return values_.recording.has_value(); }

  SheetOutcome ui(SheetEnv& env) override {
    AppState& state = env.app;
    bool key_taken = false;
    if (values_.recording) {
      // Runs before the window begins, so that the chord is taken before the sheet's widgets see
      // the keys. key_taken is kept for the Escape test further down, since the capture may
      // already have ended the recording.
      key_taken = capture_shortcut_key(state, values_, state.sheet_key_input);
      // Nothing else sees this frame's keys, the sheet's own Escape included.
      if (key_taken) forget_frame_keys();
    }
    // On false nothing is drawn and end_sheet_window is not called; the sheet stays open.
    if (!begin_sheet_window(title(), content_width)) return SheetKeep{};
    if (ImFont* heading = text_font(TextStyle::Heading)) ImGui::PushFont(heading);
    else ImGui::PushFont(ImGui::GetFont());
    ImGui::TextUnformatted("Preferences");
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.0f, 10.0f - ImGui::GetStyle().ItemSpacing.y));

    static const std::array<std::string, 4> tabs{"General", "Popup Palette", "Tablet", "Shortcuts"};
    const std::vector<ButtonResult> segments = segmented_control("preferences_tabs", tabs, values_.tab);
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (segments[i].clicked) {
        values_.tab = static_cast<std::uint8_t>(i);
        // Leaving the tab would hide the row being recorded while it still took the keys, so a
        // click on a segment ends the recording.
        values_.recording.reset();
      }
    ImGui::Dummy(ImVec2(0.0f, 12.0f - ImGui::GetStyle().ItemSpacing.y));

    // Leaves 240 points of the viewport for the rest, but gives the body at least 200: a height of
    // 800 allows 560, one of 400 allows 200.
    const float max_height = std::max(ImGui::GetMainViewport()->Size.y - 240.0f, 200.0f);
    // The storage and the key belong to the sheet's window, so both are fetched before BeginChild
    // makes the body the current window.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_key = ImGui::GetID("preferences_body_height");
    // The body takes the height measured in the last frame, or the maximum in its first one.
    // Content of 300 is thus drawn once at up to the maximum and then at 300; higher content
    // scrolls.
    const float last_height = storage->GetFloat(height_key, max_height);
    ImGui::BeginChild("preferences_body", ImVec2(content_width, std::min(last_height, max_height)));
    switch (values_.tab) {
      case 0: general_tab(state); break;
      case 1: popup_palette_preferences(state.popup); break;
      case 2: tablet_preferences(state); break;
      default: shortcuts_tab(state, values_); break;
    }
    // Measured inside the child after its content. The spacing ImGui adds behind the last item is
    // not part of the content and is taken off.
    const float height = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    storage->SetFloat(height_key, height);
    ImGui::EndChild();
    // A tab of another height: the sheet takes its size in the next frame, without waiting for input.
    if (height != last_height) env.toolkit.request_repaint();

    ImGui::Dummy(ImVec2(0.0f, 14.0f - ImGui::GetStyle().ItemSpacing.y));
    const float done_width = std::max(72.0f, ImGui::CalcTextSize("Done").x + ImGui::GetStyle().FramePadding.x * 2);
    // Moves the button so that its right edge meets the end of the content, which is why its width
    // is worked out beforehand.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + content_width - done_width);
    bool close = accent_button("Done");
    // An Escape that cancels a recording must not close the sheet as well. The recording may be
    // over by now, so key_taken is tested too.
    if (!close && !values_.recording && !key_taken) close = sheet_escape_pressed();
    // A quit waits for the sheet: a shortcut being recorded ends unbound.
    if (sheet_giving_way()) close = true;
    if (close) ImGui::CloseCurrentPopup();
    end_sheet_window();
    return close ? SheetOutcome{SheetClose{}} : SheetOutcome{SheetKeep{}};
  }

 private:
  // Marks the keys as released and drops the typed characters, so the search field does not
  // receive the chord as text.
  static void forget_frame_keys() {
    ImGuiIO& io = ImGui::GetIO();
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    io.InputQueueCharacters.resize(0);
  }

  PreferencesSheet values_;
};

}  // namespace

std::unique_ptr<Sheet> make_sheet(PreferencesSheet request) {
  return std::make_unique<PreferencesDialog>(std::move(request));
}

}  // namespace brelva::ui
