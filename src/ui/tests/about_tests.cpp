#include "ui/about.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "headless_imgui.hpp"

namespace brelva::ui {
namespace {

TEST(About, NoticeNamesTheLinkedLibrariesAndTheVersionLine) {
  const std::string_view notice = open_source_notice();
  for (const char* package : {"libglfw3-dev", "libimgui-dev", "zlib1g-dev", "libpng-dev", "fonts-noto-core"})
    EXPECT_NE(notice.find(package), std::string_view::npos) << package;
  // Whole files, not just names.
  EXPECT_NE(notice.find("Copyright"), std::string_view::npos);
  EXPECT_TRUE(about_version_text().starts_with("0.1.0 ("));
  EXPECT_TRUE(about_version_text().ends_with(")"));
}

// The two fonts that do not come from Debian carry their licences too.
TEST(About, NoticeHoldsTheLicencesOfTheFetchedFonts) {
  const std::string_view notice = open_source_notice();
  const auto section_of = [&](std::string_view heading) {
    const std::size_t start = notice.find(heading);
    return start == std::string_view::npos ? std::string_view{} : notice.substr(start, 600);
  };
  const std::string_view icons = section_of("lucide-static");
  EXPECT_NE(icons.find("ISC License"), std::string_view::npos) << icons;
  EXPECT_NE(icons.find("Lucide"), std::string_view::npos) << icons;
  const std::string_view emoji = section_of("noto-emoji");
  EXPECT_NE(emoji.find("SIL Open Font License, Version 1.1"), std::string_view::npos) << emoji;
}

TEST(About, TheListScrollsInsideAt180Points) {
  create_headless_context(ImVec2(800, 600));
  float list_height = 0.0f;
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::Begin("About Brelva");
    about_header(std::nullopt);
    const float top = ImGui::GetCursorPosY();
    about_licenses_list();
    list_height = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_FLOAT_EQ(list_height, 180.0f);
  ImGui::DestroyContext();
}

}  // namespace
}  // namespace brelva::ui
