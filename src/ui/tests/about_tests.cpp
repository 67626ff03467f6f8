#include "ui/about.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "draw_limits.hpp"
#include "headless_imgui.hpp"

#include "ui/visible_rows.hpp"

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
    NoticeListState notices;
    about_licenses_list(notices);
    list_height = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_FLOAT_EQ(list_height, 180.0f);
  ImGui::DestroyContext();
}

// Each notice is its heading and its body, in the text's order, and
// together they are the whole text.
TEST(About, NoticesComeOneByOneInTheTextsOrder) {
  const std::string_view notice = open_source_notice();
  const std::span<const NoticeSection> sections = open_source_notice_sections();
  ASSERT_GE(sections.size(), 4u);
  EXPECT_EQ(sections.front().heading, "libglfw3-dev");
  EXPECT_TRUE(sections.back().heading.starts_with("@expo-google-fonts/noto-emoji")) << sections.back().heading;
  std::string joined;
  for (const NoticeSection& section : sections) {
    EXPECT_FALSE(section.body.empty()) << section.heading;
    joined += fmt::format("{}\n\n{}\n\n", section.heading, section.body);
  }
  EXPECT_EQ(joined, notice);
}

TEST(About, WrappedLinesFitTheWidthAndKeepEveryWord) {
  create_headless_context(ImVec2(800, 600));
  ImGui::NewFrame();
  const std::string text = "Copyright (c) 2006-2024 someone.\n\n  Indented line\n" + std::string(300, 'x') +
                           " Permission is hereby granted, free of charge, to any person obtaining a copy\n\n\n";
  for (const float width : {40.0f, 120.0f, 360.0f}) {
    const std::vector<std::string_view> lines = wrapped_lines(text, width);
    std::string words, expected;
    for (const std::string_view line : lines) {
      // A line wider than the width holds one character that fits nowhere.
      if (line.size() > 1) {
        EXPECT_LE(ImGui::CalcTextSize(line.data(), line.data() + line.size()).x, width + 1.0f);
      }
      for (const char c : line) words += c == ' ' ? "" : std::string(1, c);
    }
    for (const char c : text) expected += c == ' ' || c == '\n' ? "" : std::string(1, c);
    EXPECT_EQ(words, expected) << width;
    EXPECT_EQ(std::ranges::count(lines, std::string_view()), 1) << width;  // the blank line stays a row
    EXPECT_FALSE(lines.back().empty()) << width;
  }
  ImGui::EndFrame();
  ImGui::DestroyContext();
}

struct AboutList : HeadlessUiTest {
  NoticeListState notices;
  std::vector<std::string> logged;

  // A frame of the list in a 380-point-wide window with the wheel turned
  // `notches` towards the end over it; whether the frame stayed within 16-bit indices.
  ::testing::AssertionResult frame(float notches) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(190, 150);
    io.MouseWheel = -notches;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(380, 400));
    ImGui::Begin("About Brelva", nullptr, ImGuiWindowFlags_NoDecoration);
    about_header(std::nullopt);
    about_licenses_list(notices);
    ImGui::End();
    return render_within_index_limit();
  }
};

// Dragged or wheeled anywhere, with every notice unfolded, the list draws
// only its rows in view: one wrapped text of them all overflowed the
// vertex indices once scrolled a little way and aborted the program.
TEST_F(AboutList, EveryNoticeUnfoldedScrollsToItsEndWithinTheIndexLimit) {
  notices.open.assign(open_source_notice_sections().size(), true);
  ASSERT_TRUE(frame(0));
  int frames = 0;
  for (; !notices.at_end && frames < 5000; ++frames) ASSERT_TRUE(frame(40)) << frames;
  EXPECT_TRUE(notices.at_end);
  EXPECT_GT(frames, 40);
  // The emoji font's licence is last, and its last line is in view.
  const std::vector<std::string_view>& last = notices.lines.back();
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last.back().find_first_not_of(' '), std::string_view::npos);
}

// Folded, the headings of the last notices come into view after a few
// notches of the wheel, and a click unfolds one.
TEST_F(AboutList, TheLastNoticesAreAFewNotchesAway) {
  ASSERT_TRUE(frame(0));
  int notches = 0;
  while (!notices.at_end && notches < 12) {
    ASSERT_TRUE(frame(1));
    ++notches;
  }
  EXPECT_TRUE(notices.at_end) << notches;
  EXPECT_FALSE(notices.open.back());
}

}  // namespace
}  // namespace brelva::ui
