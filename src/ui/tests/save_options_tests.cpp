#include "ui/save_options.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "headless_imgui.hpp"

namespace brelva::ui {
namespace {

struct SaveOptionsBody : HeadlessUiTest {
  // The height the body takes in a window of its own.
  float body_height(kyr_io::SaveOptions options) {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("body");
    const float top = ImGui::GetCursorPosY();
    save_options_body(options, "File size: 1 KB", false, "");
    const float height = ImGui::GetCursorPosY() - top;
    line = ImGui::GetTextLineHeightWithSpacing();
    field_row = ImGui::GetFrameHeightWithSpacing();
    ImGui::End();
    ImGui::Render();
    return height;
  }
  float line = 0.0f;
  float field_row = 0.0f;
};

// A format without options starts straight with the size line, with no blank row above it.
TEST_F(SaveOptionsBody, AFormatWithoutOptionsShowsOnlyTheSizeLine) {
  const float without = body_height(kyr_io::SaveOptions{});
  EXPECT_FLOAT_EQ(without, line);
  const float jpeg = body_height(kyr_io::default_save_options(kyr_io::ImageFormat::Jpeg));
  EXPECT_GT(jpeg, field_row + line);
}

}  // namespace
}  // namespace brelva::ui
