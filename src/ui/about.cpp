#include "ui/about.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "ui/palette.hpp"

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

void about_licenses_list() {
  const std::string_view notice = open_source_notice();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 64.0f);
  const ImVec2 text = ImGui::CalcTextSize(notice.data(), notice.data() + notice.size(), false, width);
  const float height = std::clamp(text.y + ImGui::GetStyle().WindowPadding.y * 2.0f, 64.0f, 180.0f);
  ImGui::BeginChild("open_source_notice", ImVec2(0, height), false);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(notice.data(), notice.data() + notice.size());
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
}

}  // namespace brelva::ui
