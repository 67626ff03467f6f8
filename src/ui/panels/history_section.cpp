#include "ui/panels/history_section.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>

#include "app/commands/command_queue.hpp"
#include "app/documents/history_rows.hpp"
#include "app/state.hpp"
#include "ui/canvas/focus.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/panels/panel_text.hpp"
#include "ui/visible_rows.hpp"

namespace brelva::ui {

namespace {

constexpr float history_row_height = 26.0f;

struct RowContext {
  std::size_t current = 0;
};

void history_row(const RowContext& context, std::size_t index, const HistoryRow& row) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::PushID(static_cast<int>(index));
  const bool clicked = ImGui::InvisibleButton("##history_row", ImVec2(width, history_row_height));
  ImGui::PopID();
  if (!row.note.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.note.c_str());
  const ImVec2 max(origin.x + width, origin.y + history_row_height);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const bool current = index == context.current;
  if (current)
    painter->AddRectFilled(origin, max, palette::rgb(0x1D4E89), 6.0f);
  else if (ImGui::IsItemHovered())
    painter->AddRectFilled(origin, max, palette::rgb(0x3A3A3D), 6.0f);
  const std::uint32_t colour = row.redo ? palette::rgb(0x929298) : palette::primary_text;
  const float middle = origin.y + history_row_height / 2;
  draw_icon(painter, row.glyph, 13.0f, ImVec2(origin.x + 14, middle), ImVec2(0.5f, 0.5f), colour);
  draw_label(painter, 13.0f, ImVec2(origin.x + 30, middle), ImVec2(0.0f, 0.5f), colour, row.title);
  if (clicked && !current) queue_command(edit_command::HistoryJump{index});
}

void history_list(const RowContext& context, const std::vector<HistoryRow>& rows) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1.0f));
  // The scroll to the current row comes from its number, so no row off view
  // needs drawing.
  visible_rows(rows.size(), history_row_height + 1.0f, {}, [&](std::size_t i) { history_row(context, i, rows[i]); });
  ImGui::PopStyleVar();
}

// The undo count each window's list showed last, to scroll only after a change.
std::map<std::uint64_t, std::size_t>& shown_positions() {
  static std::map<std::uint64_t, std::size_t> memory;
  return memory;
}

}  // namespace

void history_section(AppState& state) {
  const DocumentWindow* window = state.active_window();
  if (!window) {
    no_image_notice(state);
    return;
  }
  const std::size_t current = history_current_row(*window);
  const auto stored = shown_positions().find(window->id);
  const bool moved = stored == shown_positions().end() || stored->second != current;
  const RowContext context{current};

  // The list's height follows the room below it, never its row count, so a
  // new entry moves nothing below it (the Brushes grid stays under the pointer).
  const ImGuiWindow* inspector = ImGui::GetCurrentWindow();
  const float room = inspector->InnerRect.Max.y - ImGui::GetCursorScreenPos().y;
  const float height = static_cast<float>(history_visible_rows(room)) * 27.0f - 1.0f;
  const std::string scroll_id = fmt::format("history_scroll{}", window->id);
  // A list scrolled out of the inspector's view draws nothing: it follows
  // the current row once it shows again. Only the list scrolls: the
  // inspector around it stays where the user left it.
  if (ImGui::BeginChild(scroll_id.c_str(), ImVec2(0, height), false) && moved) {
    ImGui::SetScrollY(history_scroll_to_row(current, ImGui::GetScrollY(), ImGui::GetWindowHeight()));
    shown_positions()[window->id] = current;
  }
  history_list(context, history_rows(*window));
  ImGui::EndChild();
}

}  // namespace brelva::ui
