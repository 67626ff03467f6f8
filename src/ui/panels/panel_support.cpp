/*
 * Draws a small grey caption and a coloured diagnostic line; the latter hands a clicked position
 * back to its caller instead of opening anything itself.
 */
#include "ui/panels/panel_support.hpp"

#include <imgui.h>

#include <string>

#include "ui/palette.hpp"
#include "ui/theme.hpp"

namespace brelva::ui {

void caption_label(std::string_view text) {
  ImFont* font = text_font(TextStyle::Body);
  if (!font) font = ImGui::GetFont();
  ImGui::PushFont(font);
  // The scale is relative to the font's own size: a 21-point font gets 0.5. It lasts for the whole
  // window, so it is set back to 1 below.
  ImGui::SetWindowFontScale(10.5f / font->FontSize);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::rgb(0x8E8E93));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 2));
}

std::optional<DiagnosticPosition> diagnostic_row(const kyr_plugins::Diagnostic& diagnostic) {
  const std::string text = kyr_plugins::diagnostic_text(diagnostic);
  const std::uint32_t colour =
      diagnostic.severity == kyr_plugins::Severity::Error ? palette::rgb(0xFF6B61) : palette::rgb(0xFFC44D);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  // Leaving here skips the hand cursor and tooltip, so a line without a target does not look
  // clickable.
  if (diagnostic.file == kyr_plugins::DiagnosticFile::Plugin || !diagnostic.location) return std::nullopt;
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("Show in the editor");
  }
  // A position is returned only on the frame of the click.
  if (!ImGui::IsItemClicked(ImGuiMouseButton_Left)) return std::nullopt;
  return DiagnosticPosition{static_cast<std::uint8_t>(diagnostic.file), diagnostic.location->line,
                            diagnostic.location->column};
}

}  // namespace brelva::ui
