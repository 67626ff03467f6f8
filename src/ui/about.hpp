#pragma once
// The About sheet's header row and its scrolling list of open-source notices.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelva {
// One library's or font's notice: its package or source, then its text.
struct NoticeSection {
  std::string_view heading;
  std::string_view body;
};
// The licence notices of the libraries and fonts the program carries.
std::string_view open_source_notice();
// The same text notice by notice, in its order.
std::span<const NoticeSection> open_source_notice_sections();
}  // namespace brelva

namespace brelva::ui {

// "0.1.0 (build)".
std::string about_version_text();
// The icon (a Dear ImGui texture id) at 72 × 72 points when there is one,
// then the product name as a heading over the version line.
void about_header(std::optional<void*> icon);
// Which notices the list shows unfolded, and their lines as last wrapped.
struct NoticeListState {
  std::vector<bool> open;
  float wrap_width = 0.0f;
  std::vector<std::vector<std::string_view>> lines;
  bool at_end = false;
};

// The notices' headings in a vertical scroll area at most 180 points high,
// each unfolding its notice.
void about_licenses_list(NoticeListState& state);

}  // namespace brelva::ui
