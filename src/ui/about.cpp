#include "ui/about.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "kyr_core/log.hpp"
#include "ui/palette.hpp"
#include "ui/visible_rows.hpp"

namespace brelva::ui {

std::string about_version_text() { return fmt::format("0.1.0 ({})", BRELVA_BUILD_ID); }

void about_header(std::optional<void*> icon) {
  if (icon) {
    ImGui::Image(*icon, ImVec2(72, 72));
    ImGui::SameLine(0.0f, 8.0f);
  }
  ImGui::BeginGroup();
  // The heading style: the interface font drawn larger.
  ImGui::SetWindowFontScale(1.4f);
  ImGui::TextUnformatted("Brelva");
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, palette::secondary_text);
  ImGui::TextUnformatted(fmt::format("Version {}", about_version_text()).c_str());
  ImGui::PopStyleColor();
  ImGui::EndGroup();
}

void about_licenses_list(NoticeListState& state) {
  const std::span<const NoticeSection> sections = open_source_notice_sections();
  state.open.resize(sections.size());
  state.lines.resize(sections.size());
  const float row = ImGui::GetTextLineHeightWithSpacing();
  const float padding = ImGui::GetStyle().WindowPadding.y * 2.0f;
  const float height = std::clamp(static_cast<float>(sections.size()) * row + padding, 64.0f, 180.0f);
  ImGui::BeginChild("open_source_notice", ImVec2(0, height), false);
  // Each notice's lines are wrapped once for the list's width, then only the
  // rows in view are drawn: one text of them all would put every glyph above
  // the view into the list's vertices too, past what 16-bit indices reach.
  const float indent = ImGui::GetTreeNodeToLabelSpacing();
  const float width = std::max(ImGui::GetContentRegionAvail().x - indent, 32.0f);
  if (width != state.wrap_width) {
    state.wrap_width = width;
    for (std::vector<std::string_view>& lines : state.lines) lines.clear();
  }
  // A heading (no line) or a line of an unfolded notice.
  struct Row {
    std::uint32_t section;
    std::int32_t line;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    rows.push_back({static_cast<std::uint32_t>(i), -1});
    if (!state.open[i]) continue;
    if (state.lines[i].empty()) state.lines[i] = wrapped_lines(sections[i].body, width);
    for (std::size_t line = 0; line < state.lines[i].size(); ++line)
      rows.push_back({static_cast<std::uint32_t>(i), static_cast<std::int32_t>(line)});
  }
  bool last_drawn = false;
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), row);
  while (clipper.Step()) {
    last_drawn = last_drawn || clipper.DisplayEnd == static_cast<int>(rows.size());
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Row& at = rows[static_cast<std::size_t>(i)];
      if (at.line < 0) {
        const std::string_view heading = sections[at.section].heading;
        ImGui::SetNextItemOpen(state.open[at.section], ImGuiCond_Always);
        state.open[at.section] =
            ImGui::TreeNodeEx(reinterpret_cast<void*>(static_cast<std::uintptr_t>(at.section) + 1),
                              ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth, "%.*s",
                              static_cast<int>(heading.size()), heading.data());
      } else {
        const std::string_view line = state.lines[at.section][static_cast<std::size_t>(at.line)];
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
      }
    }
  }
  // The GUI tests wait for the end of the notices to come into view.
  const bool at_end = last_drawn && ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
  if (at_end && !state.at_end) {
    const Row& last = rows.back();
    kyr_core::log_debug("brelva::ui::about",
                        fmt::format("the open-source notices are shown to their end: {}",
                                    last.line < 0 ? sections[last.section].heading
                                                  : state.lines[last.section][static_cast<std::size_t>(last.line)]));
  }
  state.at_end = at_end;
  ImGui::EndChild();
}

}  // namespace brelva::ui
