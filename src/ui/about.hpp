#pragma once
// The About sheet's header row and its scrolling list of open-source notices.

#include <optional>
#include <string>
#include <string_view>

namespace brelva {
// The licence notices of the libraries and fonts the program carries.
std::string_view open_source_notice();
}  // namespace brelva

namespace brelva::ui {

// "0.1.0 (build)".
std::string about_version_text();
// The icon (a Dear ImGui texture id) at 72 × 72 points when there is one,
// then the product name as a heading over the version line.
void about_header(std::optional<void*> icon);
// The notice in a vertical scroll area at most 180 points high.
void about_licenses_list();

}  // namespace brelva::ui
