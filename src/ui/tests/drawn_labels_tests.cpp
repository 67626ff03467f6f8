// Labels drawn straight into a draw list (the rulers', the progress bar's),
// read back from a headless frame with the interface fonts installed: which
// glyphs are drawn, where and how large.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../app/tests/fake_toolkit.hpp"
#include "app/canvas/ruler_scale.hpp"
#include "glyph_quads.hpp"
#include "headless_imgui.hpp"
#include "ui/canvas/canvas_draw.hpp"
#include "ui/theme.hpp"
#include "ui/toasts.hpp"
#include "ui/widgets.hpp"

namespace brelva::ui {
namespace {

struct DrawnLabels : HeadlessUiTest {
  AppState state = default_editor_state();
  std::vector<ImDrawVert> vertices;

  void SetUp() override {
    HeadlessUiTest::SetUp();
    install_fonts();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }

  // Rulers over a 600 × 300 area whose image origin sits 300 points in, so
  // both rulers carry values on either side of 0.
  void draw(float zoom) {
    DocumentWindow& window = state.add_untitled_document(800, 600);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 400));
    // As the canvas: no padding, so the window clips nothing of the rulers.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar(2);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const std::size_t first = static_cast<std::size_t>(list.VtxBuffer.Size);
    ViewTransform view;
    view.origin = {318.0f, 318.0f};
    view.zoom = zoom;
    canvas::draw_rulers(list, {0, 0, 600, 400}, {18, 18, 600, 400}, view, state, window);
    vertices.assign(list.VtxBuffer.begin() + static_cast<long>(first), list.VtxBuffer.end());
    ImGui::End();
    ImGui::Render();
  }

  // The bounds of the quads drawn from one glyph of the proportional font,
  // from their four corners (a label may be turned).
  std::vector<GlyphQuad> quads_of(ImWchar c) const {
    const ImFontGlyph* glyph = text_font_at(10.0f)->FindGlyphNoFallback(c);
    std::vector<GlyphQuad> quads;
    if (!glyph) return quads;
    for (std::size_t i = 0; i + 3 < vertices.size(); ++i) {
      if (vertices[i].uv.x != glyph->U0 || vertices[i].uv.y != glyph->V0 || vertices[i + 2].uv.x != glyph->U1 ||
          vertices[i + 2].uv.y != glyph->V1)
        continue;
      GlyphQuad q{vertices[i].pos, vertices[i].pos};
      for (std::size_t k = 1; k < 4; ++k) {
        q.min = ImVec2(std::min(q.min.x, vertices[i + k].pos.x), std::min(q.min.y, vertices[i + k].pos.y));
        q.max = ImVec2(std::max(q.max.x, vertices[i + k].pos.x), std::max(q.max.y, vertices[i + k].pos.y));
      }
      quads.push_back(q);
    }
    return quads;
  }
};

TEST_F(DrawnLabels, RulerValuesBelowZeroCarryTheirMinusSignAtTenPoints) {
  draw(1.0f);
  // Before the origin both rulers read -300, -200, -100: a minus before each.
  std::size_t minus_top = 0, minus_left = 0;
  for (const GlyphQuad& q : quads_of(u'-')) {
    // The minus is a one-pixel stroke of the atlas: shrunk far below a point it
    // fades out. The left ruler's labels are turned, so it stands upright there.
    EXPECT_GE(std::min(q.max.y - q.min.y, q.max.x - q.min.x), 0.9f);
    if (q.max.y <= 18.0f && q.min.x < 318.0f) ++minus_top;
    if (q.min.x < 18.0f && q.min.y < 318.0f && q.min.y > 18.0f) ++minus_left;
  }
  EXPECT_EQ(minus_top, 3u);
  EXPECT_EQ(minus_left, 3u);

  // The digits are set at 10 points of the proportional font.
  const ImFont* font = text_font_at(10.0f);
  const ImFontGlyph* zero = font->FindGlyphNoFallback(u'0');
  ASSERT_NE(zero, nullptr);
  const float expected = (zero->Y1 - zero->Y0) * text_draw_size(10.0f) / font->FontSize;
  const std::vector<GlyphQuad> zeros = quads_of(u'0');
  ASSERT_FALSE(zeros.empty());
  // Across the ruler for either ruler: the left one's labels are turned.
  for (const GlyphQuad& q : zeros)
    EXPECT_NEAR(q.min.x >= 18.0f ? q.max.y - q.min.y : q.max.x - q.min.x, expected, 0.01f);
  // A 10-point digit stands about 7 points tall; well above the 5 of a 10-pixel line.
  EXPECT_GT(expected, 6.5f);
}

// Every label of both rulers lies whole across its ruler's band: the left
// ruler is 18 points wide and "-200" at 10 points is wider than that.
TEST_F(DrawnLabels, RulerLabelsStandWhollyInsideTheirRulerAtEveryZoom) {
  const ImFont* font = text_font_at(10.0f);
  const std::string characters = "-.0123456789";
  for (const float zoom : {0.01f, 0.05f, 0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 3.0f, 8.0f, 30.0f, 64.0f}) {
    draw(zoom);
    std::vector<GlyphQuad> left, top;
    for (const char c : characters) {
      ASSERT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
      for (const GlyphQuad& q : quads_of(static_cast<ImWchar>(c))) {
        const ImVec2 centre((q.min.x + q.max.x) / 2, (q.min.y + q.max.y) / 2);
        if (centre.x < 18.0f && centre.y > 18.0f) left.push_back(q);
        if (centre.y < 18.0f && centre.x > 18.0f) top.push_back(q);
      }
    }
    for (const GlyphQuad& q : left) {
      EXPECT_GE(q.min.x, 0.0f) << zoom;
      EXPECT_LE(q.max.x, 18.0f) << zoom;
    }
    for (const GlyphQuad& q : top) {
      EXPECT_GE(q.min.y, 0.0f) << zoom;
      EXPECT_LE(q.max.y, 18.0f) << zoom;
    }
    // Every character of each label well inside the ruler is drawn: none
    // dropped for lying outside the band.
    const RulerSteps steps = ruler_steps(zoom);
    for (long k = -400; k <= 400; ++k) {
      const double v = static_cast<double>(k) * steps.major;
      const float p = 318.0f + static_cast<float>(v * zoom);
      if (p < 40.0f || p > 330.0f) continue;
      const std::size_t expected = ruler_label(v).size();
      // A label's glyphs lie nearer its tick than the next label's.
      const float reach = static_cast<float>(steps.major * zoom) / 2.0f;
      std::size_t in_left = 0, in_top = 0;
      for (const GlyphQuad& q : left)
        if (std::abs((q.min.y + q.max.y) / 2.0f - p) < reach) ++in_left;
      for (const GlyphQuad& q : top)
        if (std::abs((q.min.x + q.max.x) / 2.0f - p) < reach) ++in_top;
      EXPECT_EQ(in_left, expected) << "zoom " << zoom << " label " << ruler_label(v);
      EXPECT_EQ(in_top, expected) << "zoom " << zoom << " label " << ruler_label(v);
    }
  }
}

// A recent card's folder line and a toast's text are set in the theme's
// small and body text, at the size the fonts were made for.
TEST_F(DrawnLabels, RecentCardFoldersAndToastsUseTheThemesTextSizes) {
  state.recent_files = {"/tmp/pictures/a.png"};
  state.notices.push_back("Brelva could not read its stored settings.");
  testing::FakeToolkit toolkit;
  std::vector<Toast> toasts;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1000, 700));
  ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
  canvas::start_screen(state, {0, 0, 1000, 700}, nullptr);
  ImGui::End();
  toast_step({0, 0, 1000, 700}, state, toasts, toolkit);
  ImGui::Render();
  vertices.clear();
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    vertices.insert(vertices.end(), data->CmdLists[l]->VtxBuffer.begin(), data->CmdLists[l]->VtxBuffer.end());

  // Quads of the glyph drawn at the font's own size, and at any other.
  const auto sizes = [&](TextStyle style, ImWchar c) {
    const ImFont* font = text_font(style);
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
    std::pair<int, int> counts{0, 0};
    for (const GlyphQuad& q : glyph_quads(vertices, font, c))
      ++(std::abs((q.max.y - q.min.y) - (glyph->Y1 - glyph->Y0)) < 0.01f ? counts.first : counts.second);
    return counts;
  };
  EXPECT_GT(sizes(TextStyle::Small, u'p').first, 0) << "the folder line";
  EXPECT_EQ(sizes(TextStyle::Small, u'p').second, 0);
  EXPECT_GT(sizes(TextStyle::Body, u'B').first, 0) << "the toast";
  EXPECT_EQ(sizes(TextStyle::Body, u'B').second, 0);
}

TEST_F(DrawnLabels, AProgressBarsPercentageStandsWhollyInsideTheBar) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(320, 100));
  ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const std::size_t first = static_cast<std::size_t>(list.VtxBuffer.Size);
  labelled_progress_bar(0.99f, ImVec2(280, 14), "99%");
  const ImVec2 bar_min = ImGui::GetItemRectMin(), bar_max = ImGui::GetItemRectMax();
  vertices.assign(list.VtxBuffer.begin() + static_cast<long>(first), list.VtxBuffer.end());
  ImGui::End();
  ImGui::Render();

  ASSERT_FLOAT_EQ(bar_max.y - bar_min.y, 14.0f);
  std::size_t glyphs = 0;
  for (const ImWchar c : {u'9', u'%'}) {
    for (const GlyphQuad& q : glyph_quads(vertices, text_font(TextStyle::Small), c)) {
      ++glyphs;
      EXPECT_GE(q.min.y, bar_min.y);
      EXPECT_LE(q.max.y, bar_max.y);
      // Centred, so a bar filled almost to its end does not push it out.
      EXPECT_GT(q.min.x, bar_min.x + 100.0f);
      EXPECT_LT(q.max.x, bar_max.x - 100.0f);
    }
  }
  EXPECT_EQ(glyphs, 3u);
}

}  // namespace
}  // namespace brelva::ui
