// Texts of a megabyte (a planted stored record, a file handed over by another
// program) fitted to their places: what each place draws, and what the frame
// holds, is what a short text gives.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "../../app/tests/fake_toolkit.hpp"
#include "app/shell/tab_work.hpp"
#include "headless_imgui.hpp"
#include "kyr_core/utf8.hpp"
#include "ui/bars/status_bar.hpp"
#include "ui/bars/toolbar.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/canvas/focus.hpp"
#include "ui/text_fit.hpp"
#include "ui/toasts.hpp"

namespace brelva::ui {
namespace {

constexpr std::size_t megabyte = std::size_t{1} << 20;

float drawn_width(std::string_view text) {
  return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

struct LongTexts : HeadlessUiTest {};

TEST_F(LongTexts, FittingKeepsTheStartThatFitsWhateverFollows) {
  ImGui::NewFrame();
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const std::string start = "/home/\u00e9l\u00e8ve/pictures/";
  struct Case {
    std::string text;
    float width;
  };
  const Case cases[] = {{start + std::string(megabyte, 'a'), 120.0f},
                        {start + std::string(2000, 'a'), 120.0f},
                        {start + std::string(megabyte, 'a'), 1.0f},
                        // Two-byte characters are never cut in half.
                        {start + kyr_core::utf8_lossy(std::string(megabyte, '\xe9')), 90.0f}};
  std::vector<std::string> shown;
  for (const Case& c : cases) {
    const FittedText fitted = fit_text_end(font, size, c.text, c.width);
    EXPECT_TRUE(fitted.cut);
    shown.push_back(fitted.text);
    ASSERT_TRUE(fitted.text.ends_with("\u2026"));
    const std::string head = fitted.text.substr(0, fitted.text.size() - 3);
    EXPECT_TRUE(c.text.starts_with(head));
    EXPECT_TRUE(kyr_core::is_valid_utf8(fitted.text));
    // The ellipsis alone stands for a text where nothing fits.
    if (head.empty()) continue;
    EXPECT_LE(drawn_width(fitted.text), c.width + 0.01f);
  }
  EXPECT_EQ(shown[0], shown[1]) << "the text past the width changed what shows";
  EXPECT_EQ(shown[2], "\u2026");

  const FittedText whole = fit_text_end(font, size, "short.png", 200.0f);
  EXPECT_EQ(whole.text, "short.png");
  EXPECT_FALSE(whole.cut);
  // One line: a line break ends it.
  const FittedText broken = fit_text_end(font, size, "first\nsecond", 200.0f);
  EXPECT_EQ(broken.text, "first\u2026");
  EXPECT_TRUE(broken.cut);
  ImGui::EndFrame();
}

// Every place a path, a name or a message of a megabyte reaches at start-up or
// while a file opens, in one frame: the recent cards with their tooltip, the
// opening tab with its tooltip and its panel, the status bar's message and a
// notice. The frame stays within a few thousand vertices, as with short texts.
TEST_F(LongTexts, AFrameOfMegabyteTextsDrawsWhatFits) {
  AppState state = default_editor_state();
  const std::string name = std::string(megabyte, 'n') + ".png";
  const std::string folder = "/" + std::string(megabyte, 'f');
  state.recent_files = {"/pictures/" + name, folder + "/a.png"};
  OpeningFile& file = state.begin_opening("/pictures/" + name);
  file.progress->start(10);
  state.status = "Opened " + folder + " in full";
  state.notices.push_back("Brelva could not read " + folder + ".");
  testing::FakeToolkit toolkit;
  std::vector<Toast> toasts;
  const std::vector<TabWork> work{{0, "Opening " + name + "\u2026", 0.5f}};

  // The pointer over the tabs, the cards and the status bar, for their tooltips.
  std::vector<ImVec2> pointers;
  for (float y : {19.0f, 400.0f, 440.0f, 480.0f, 520.0f, 560.0f, 790.0f})
    for (float x = 20.0f; x < 1280.0f; x += 60.0f) pointers.emplace_back(x, y);
  int tooltips = 0;
  for (const ImVec2 pointer : pointers) {
    ImGui::GetIO().MousePos = pointer;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 38));
    ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    document_tabs(state, toolbar(state, false), work);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(0, 40));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    canvas::start_screen(state, {0, 40, 1000, 740}, nullptr);
    no_image_notice(state);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(0, 780));
    ImGui::SetNextWindowSize(ImVec2(1280, 24));
    ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    status_bar(state, toolkit, pointer.x < 640.0f ? &work[0] : nullptr);
    ImGui::End();
    toast_step({0, 40, 1000, 740}, state, toasts, toolkit);
    ImGui::Render();

    int vertices = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) vertices += data->CmdLists[l]->VtxBuffer.Size;
    EXPECT_LT(vertices, 40000) << pointer.x << "," << pointer.y;
    for (const ImGuiWindow* window : GImGui->Windows) {
      if (!window->Active) continue;
      EXPECT_LT(window->Size.y, 820.0f) << window->Name;
      if (window->Flags & ImGuiWindowFlags_Tooltip) ++tooltips;
    }
  }
  EXPECT_GT(tooltips, 0);
}

}  // namespace
}  // namespace brelva::ui
