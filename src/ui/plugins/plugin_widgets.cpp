/*
 * Draws a frame of a two-text plugin editor, with the status colours, spinner and clickable
 * diagnostic rows it is built from. EditorState carries the work between frames: a clicked row
 * leaves a jump there, the next frame turns it into a tab, a byte offset and keyboard focus, and
 * the text widget's callback places the cursor once the widget is active. Under the text stands
 * either a check's result or the problems found while typing. The button row comes last and
 * decides whether the editor stays open.
 */
#include "ui/plugins/plugin_widgets.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/core/events.hpp"
#include "app/toolkit.hpp"
#include "kyr_core/log.hpp"
#include "ui/palette.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {

void coloured_text(std::uint32_t hex, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, palette::rgb(hex));
  // Both ends are passed because a string_view need not end in a zero byte.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

namespace {

void strong_text(std::uint32_t hex, std::string_view text) {
  ImFont* font = text_font(TextStyle::Button);
  // The font may be null; push and pop are then both skipped, which keeps ImGui's font stack
  // balanced.
  if (font) ImGui::PushFont(font);
  coloured_text(hex, text);
  if (font) ImGui::PopFont();
}

// Puts the cursor where a jump asked, once the widget is active.
int place_cursor(ImGuiInputTextCallbackData* data) {
  auto* editor = static_cast<EditorState*>(data->UserData);
  // ImGui sends this callback only while the widget is active, so the request waits in the editor
  // state until focus has arrived.
  if (editor->cursor_to_place && data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
    // The buffer may be shorter than the text the offset was taken from: offset 50 in 30 bytes
    // becomes 30.
    const int offset = static_cast<int>(std::min<std::size_t>(*editor->cursor_to_place, data->BufTextLen));
    // Equal selection ends select nothing, so the next typed key inserts instead of replacing
    // text.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = offset;
    editor->cursor_to_place.reset();
  }
  return 0;
}

// The 20-row monospace editor on the text; its id keeps each tab's cursor,
// selection and undo apart.
void plugin_code_editor(std::string& text, int tab, EditorState& editor) {
  ImFont* mono = text_font(TextStyle::Monospace);
  if (mono) ImGui::PushFont(mono);
  ImGui::PushID("plugin_editor");
  ImGui::PushID(tab);
  // Twenty rows where the space allows; the area around it is at most 320 points high.
  const float rows = ImGui::GetTextLineHeight() * 20.0f + ImGui::GetStyle().FramePadding.y * 2.0f;
  const float height = std::min(rows, ImGui::GetContentRegionAvail().y);
  ImGui::InputTextMultiline("##code", &text, ImVec2(-1.0f, height),
                            ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_CallbackAlways, place_cursor,
                            &editor);
  // Window tests type into the editor only once it has taken the keyboard.
  if (ImGui::IsItemActivated())
    kyr_core::log_debug("brelva::plugins", fmt::format("plugin editor: typing in {}", source_file_name(static_cast<SourceTab>(tab))));
  ImGui::PopID();
  ImGui::PopID();
  if (mono) ImGui::PopFont();
}

// A long text can have thousands of problems: only the rows in view are drawn.
template <typename Row>
void for_visible_diagnostics(std::span<const kyr_plugins::Diagnostic> diagnostics, Row row) {
  // The clipper works out which rows are in view from the height of one, so rows are expected to
  // be equally tall.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(diagnostics.size()));
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) row(diagnostics[static_cast<std::size_t>(i)]);
}

bool tab_button(const char* label, bool selected) {
  ImFont* mono = text_font(TextStyle::Monospace);
  if (mono) ImGui::PushFont(mono);
  const ImVec2 size = ImGui::CalcTextSize(label);
  // Without a size the selectable would stretch over the rest of the line and leave no room for
  // its neighbour. The label is measured with the monospace font pushed, as it is drawn.
  const bool clicked = ImGui::Selectable(label, selected, 0, size);
  if (mono) ImGui::PopFont();
  return clicked;
}

void plugin_source_tabs(SourceTab& tab) {
  if (tab_button(source_file_name(SourceTab::EffectToml), tab == SourceTab::EffectToml)) tab = SourceTab::EffectToml;
  ImGui::SameLine();
  if (tab_button(source_file_name(SourceTab::EffectWgsl), tab == SourceTab::EffectWgsl)) tab = SourceTab::EffectWgsl;
  static constexpr std::string_view note = "Diagnostics are clickable; validation runs the smoke render too";
  ImFont* small = text_font(TextStyle::Small);
  if (small) ImGui::PushFont(small);
  // Measured under the small font, since the width sets the right-aligned start: in content ending
  // at 600, a note 250 wide starts at 350.
  const float width = ImGui::CalcTextSize(note.data(), note.data() + note.size()).x;
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  coloured_text(plugin_notice_colour, note);
  if (small) ImGui::PopFont();
}

// Validate at the left; Cancel and Save Plugin at the right. False once the editor closes.
bool validate_or_save_plugin(EditorState& editor, GalleryState& gallery, PluginStore& store) {
  if (secondary_button("Validate")) start_gallery_check(editor, store.link);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Both widths are needed before either button is drawn, to right-align the pair, and must agree
  // with what the button helpers draw. With content ending at 500, widths of 90 and 72 and a
  // spacing of 8, Cancel starts at 330.
  const float save_width = std::max(72.0f, ImGui::CalcTextSize("Save Plugin").x + ImGui::GetStyle().FramePadding.x * 2);
  const float cancel_width = std::max(72.0f, ImGui::CalcTextSize("Cancel").x + ImGui::GetStyle().FramePadding.x * 2);
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(),
                           ImGui::GetWindowContentRegionMax().x - save_width - cancel_width - spacing));
  if (secondary_button("Cancel")) {
    gallery.clear_message();
    return false;
  }
  ImGui::SameLine();
  // The result is negated: a true from the save closes the editor, a false leaves it open.
  if (accent_button("Save Plugin")) return !save_edited_plugin(gallery, editor, store);
  return true;
}

}  // namespace

std::uint32_t status_colour(const kyr_plugins::ValidationStatus& status) {
  using Status = kyr_plugins::ValidationStatus;
  if (std::holds_alternative<Status::Valid>(status.value)) return plugin_valid_colour;
  if (std::holds_alternative<Status::Invalid>(status.value)) return plugin_error_colour;
  // Whatever is neither Valid nor Invalid lands here, NotRun included.
  return plugin_warning_colour;
}

void spinner() {
  const float radius = ImGui::GetTextLineHeight() * 0.4f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Draw list shapes take no room in the layout, so the dummy reserves it for the arc.
  ImGui::Dummy(ImVec2(radius * 2.0f + 2.0f, ImGui::GetTextLineHeight()));
  // Time drives the angle at 6 radians a second, about one turn in 1.05 seconds; the arc spans 4.5
  // radians, some 258 degrees.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(ImVec2(at.x + radius + 1.0f, at.y + ImGui::GetTextLineHeight() / 2.0f), radius, start,
                  start + 4.5f, 16);
  draw->PathStroke(palette::secondary_text, 0, 2.0f);
}

void validating_indicator() {
  spinner();
  ImGui::SameLine();
  ImGui::TextUnformatted("Validating…");
}

std::optional<SourceJump> diagnostic_row(const kyr_plugins::Diagnostic& diagnostic) {
  const std::string text = kyr_plugins::diagnostic_text(diagnostic);
  const std::uint32_t colour =
      diagnostic.severity == kyr_plugins::Severity::Error ? plugin_error_colour : plugin_warning_colour;
  ImGui::PushStyleColor(ImGuiCol_Text, palette::rgb(colour));
  // The address serves as id, so two diagnostics with the same text stay separate rows. It must
  // not change between press and release, or the click is lost.
  ImGui::PushID(&diagnostic);
  const bool clicked = ImGui::Selectable(text.c_str(), false);
  ImGui::PopID();
  ImGui::PopStyleColor();
  const std::optional<SourceJump> jump = jump_of(diagnostic);
  if (jump && ImGui::IsItemHovered()) ImGui::SetTooltip("Show in the editor");
  // A click on a diagnostic without a location gives nothing either, as jump is empty then.
  return clicked ? jump : std::nullopt;
}

void plugin_diagnostics_list(std::span<const kyr_plugins::Diagnostic> diagnostics, std::optional<SourceJump>& jump) {
  for_visible_diagnostics(diagnostics, [&](const kyr_plugins::Diagnostic& diagnostic) {
    std::optional<SourceJump> clicked = diagnostic_row(diagnostic);
    if (clicked && !jump) jump = clicked;
  });
}

void plugin_status_line(const kyr_plugins::ValidationReport* report, bool check_running,
                        std::optional<SourceJump>& jump) {
  // Tested first, so an earlier report that is still held stays hidden while a new check runs.
  if (check_running) {
    validating_indicator();
    return;
  }
  if (!report) return;
  const auto* not_run = std::get_if<kyr_plugins::ValidationStatus::NotRun>(&report->status.value);
  strong_text(status_colour(report->status), not_run
                                                 ? fmt::format("Passes the checks; not run: {}", not_run->reason)
                                                 : std::string(status_word(report->status)));
  for_visible_diagnostics(report->diagnostics, [&](const kyr_plugins::Diagnostic& diagnostic) {
    if (std::optional<SourceJump> clicked = diagnostic_row(diagnostic)) jump = clicked;
  });
}

bool plugin_source_editor(EditorState& editor, GalleryState& gallery, PluginStore& store, Toolkit& toolkit) {
  // Polled before drawing, so the status area and the repaint request below see the state it
  // leaves.
  poll_gallery_check(editor);
  plugin_source_tabs(editor.tab);
  bool focus = false;
  if (editor.jump) {
    // Reading the request also empties it; left in place, it would pull tab and cursor back on
    // each frame.
    const SourceJump jump = *std::exchange(editor.jump, std::nullopt);
    editor.tab = jump.tab;
    const std::string& text = jump.tab == SourceTab::EffectToml ? editor.plugin.manifest : editor.plugin.shader;
    // ImGui counts the cursor in UTF-8 bytes, so the character index is converted: in "é=1"
    // character 2 starts at byte 3.
    editor.cursor_to_place = byte_offset_of_char(text, jump_index(text, jump.line, jump.column));
    focus = true;
  }
  const int tab = static_cast<int>(editor.tab);
  // Each tab gets its own child window, and so its own scroll state. The tab number plus one
  // serves as the pointer value, so that tab 0 is not null.
  ImGui::BeginChild(ImGui::GetID(reinterpret_cast<void*>(static_cast<std::intptr_t>(tab + 1))), ImVec2(0.0f, 320.0f),
                    false, ImGuiWindowFlags_NoScrollbar);
  // Aims at the next widget submitted, so it has to stand right before the text editor.
  if (focus) ImGui::SetKeyboardFocusHere(0);
  plugin_code_editor(editor.tab == SourceTab::EffectToml ? editor.plugin.manifest : editor.plugin.shader, tab, editor);
  ImGui::EndChild();

  // The texts as typed are compiled (no GPU) so their problems show at once;
  // a check of exactly these texts shows instead once it has run.
  refresh_typing_diagnostics(editor);
  ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
  // At most 110 points, leaving the button row inside the body.
  const float buttons = 8.0f + std::max(24.0f, ImGui::GetFrameHeight()) + ImGui::GetStyle().ItemSpacing.y * 3.0f;
  // With 60 points kept for the buttons, 200 left give the full 110, 120 give 60 and 70 give the
  // minimum of 40.
  ImGui::BeginChild("plugin_status", ImVec2(0.0f, std::clamp(ImGui::GetContentRegionAvail().y - buttons, 40.0f, 110.0f)),
                    false);
  std::optional<SourceJump> jump;
  // An edit to either text makes this false and brings the typing diagnostics back; undoing it
  // shows the report again while it is still held.
  const bool checked = editor.check && editor.checked_manifest == editor.plugin.manifest &&
                       editor.checked_shader == editor.plugin.shader;
  if (editor.job || checked) {
    plugin_status_line(editor.check ? &*editor.check : nullptr, editor.job.has_value(), jump);
  } else {
    plugin_diagnostics_list(editor.typing, jump);
  }
  ImGui::EndChild();
  // The text widget is already drawn for this frame, so the jump is kept for the start of the next
  // one.
  if (jump) editor.jump = jump;

  ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
  // Runs before the repaint test, since Validate may start a job in this very call.
  const bool open = validate_or_save_plugin(editor, gallery, store);
  // The spinner turns while the check runs; its worker wakes the window when done.
  if (open && editor.job) toolkit.request_repaint_after(0.1);
  return open;
}

}  // namespace brelva::ui
