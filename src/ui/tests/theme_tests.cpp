#include "ui/theme.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "ui/icons.hpp"

namespace brelva::ui {
namespace {

// Every icon the interface names must be a glyph of the embedded font, read
// from the font's own character map, not from the table the code relies on.
TEST(IconFont, EveryIconOfTheTableIsAGlyphOfTheEmbeddedFont) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  const auto bytes = icon_font_bytes();
  ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
  EXPECT_STREQ(face->family_name, "lucide");
  std::set<char32_t> points;
  std::set<std::string_view> names;
  for (const IconEntry& entry : icon_table) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_GE(entry.code_point, 0xE000u);
    EXPECT_LE(entry.code_point, 0xEFFFu);
    EXPECT_NE(FT_Get_Char_Index(face, entry.code_point), 0u);
    EXPECT_TRUE(points.insert(entry.code_point).second) << "code point twice";
    EXPECT_TRUE(names.insert(entry.name).second) << "name twice";
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  EXPECT_EQ(icon_text(icon::save), "\xEE\x85\x8D");
}

struct ThemeContext : ::testing::Test {
  void SetUp() override { ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(); }
};

// The text styles and icon sizes of the current context's built atlas.
void expect_interface_fonts() {
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], text_font(TextStyle::Body));
  for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Button, TextStyle::Heading,
                          TextStyle::Monospace}) {
    const ImFont* font = text_font(style);
    ASSERT_NE(font, nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(u'A'), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(u'\u00D7'), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(u'\u2014'), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(u'\u0628'), nullptr);  // Arabic beh
    EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(icon::paintbrush)), nullptr);
  }
  EXPECT_LT(text_font(TextStyle::Small)->FontSize, text_font(TextStyle::Body)->FontSize);
  EXPECT_LT(text_font(TextStyle::Body)->FontSize, text_font(TextStyle::Heading)->FontSize);
  EXPECT_LT(icon_font(16)->FontSize, icon_font(40)->FontSize);
  EXPECT_EQ(icon_font(100), icon_font(40));
}

TEST_F(ThemeContext, FontsCarryTextArabicAndIconsInEveryTextStyle) {
  install_theme();
  install_fonts();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  expect_interface_fonts();
}

// Start-up rasterises the fonts on a worker while the window opens, before
// any context exists; the context made afterwards with that atlas has every
// font, and the atlas outlives it.
TEST(ThemeFonts, FontsBuiltOnAWorkerServeTheContextMadeLaterWithThem) {
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  std::future<FontAtlasPtr> building = std::async(std::launch::async, [] { return build_interface_fonts(); });
  FontAtlasPtr atlas = building.get();
  ASSERT_NE(atlas, nullptr);
  EXPECT_TRUE(atlas->IsBuilt());
  // Rasterised: the window uploads its coverage as it is.
  EXPECT_NE(atlas->TexPixelsAlpha8, nullptr);

  ImGui::CreateContext(atlas.get());
  EXPECT_EQ(ImGui::GetIO().Fonts, atlas.get());
  expect_interface_fonts();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(400, 300);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImFont* heading = text_font(TextStyle::Heading);
  ImGui::GetForegroundDrawList()->AddText(heading, heading->FontSize, ImVec2(10, 10), IM_COL32_WHITE,
                                          "Brelva \u2014 \u0628");
  ImGui::Render();
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGui::DestroyContext();
  EXPECT_TRUE(atlas->IsBuilt());
}

// The atlas reads the embedded fonts where they lie, never owning them: a
// copy of a font for each of its sizes and merges came to 18 MiB, kept as long
// as the program ran. Only the toolkit's own font, which it unpacks, is its own.
TEST(ThemeFonts, TheAtlasReadsTheEmbeddedFontsWithoutCopies) {
  FontAtlasPtr atlas = build_interface_fonts();
  std::set<const void*> sources;
  for (const ImFontConfig& config : atlas->ConfigData) {
    if (std::string_view(config.Name).starts_with("ProggyClean")) continue;
    EXPECT_FALSE(config.FontDataOwnedByAtlas);
    sources.insert(config.FontData);
  }
  EXPECT_GT(atlas->ConfigData.Size, 20);
  // Text, Arabic, emoji, symbols and icons.
  EXPECT_EQ(sources.size(), 5u);
  EXPECT_TRUE(sources.contains(icon_font_bytes().data()));
}

// Fonts belong to the atlas of the context that loaded them: a later context
// (each interface test makes its own) must never be handed the freed ones.
TEST(ThemeFonts, ALaterContextIsNeverHandedTheFontsOfAnEarlierOne) {
  ImGui::CreateContext();
  install_fonts();
  ImGui::DestroyContext();

  ImGui::CreateContext();
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const auto live = [&](const ImFont* font) {
    return font == nullptr || std::find(atlas.Fonts.begin(), atlas.Fonts.end(), font) != atlas.Fonts.end();
  };
  for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Heading, TextStyle::Monospace})
    EXPECT_TRUE(live(text_font(style)));
  for (float points : {12.0f, 16.0f, 40.0f}) EXPECT_TRUE(live(icon_font(points)));

  install_fonts();
  EXPECT_EQ(text_font(TextStyle::Body), atlas.Fonts[0]);
  EXPECT_NE(icon_font(16), nullptr);
  EXPECT_TRUE(live(icon_font(16)));
  ImGui::DestroyContext();
}

TEST_F(ThemeContext, ThemeSetsThePaletteAndLeavesTheInterfaceScaleAlone) {
  install_theme();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 window = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_WindowBg]);
  EXPECT_EQ(window, IM_COL32(0x1E, 0x1E, 0x20, 0xFF));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]), IM_COL32(0xEC, 0xEC, 0xF0, 0xFF));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ButtonActive]), IM_COL32(0x0A, 0x84, 0xFF, 0xFF));
  EXPECT_FLOAT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_FLOAT_EQ(style.ItemSpacing.y, 6.0f);
  EXPECT_FLOAT_EQ(style.FrameRounding, 6.0f);
  EXPECT_FALSE(ImGui::GetIO().FontAllowUserScaling);
}

// A first start's first frames draw from an atlas of fewer glyphs: each of
// them must be the whole atlas's glyph, placed, advanced and rasterised the
// same, and the shapes' white texel and line textures must lie where the whole
// atlas has them, so that those frames show what the whole atlas would.
TEST(FirstScreenFonts, HoldTheWholeAtlasGlyphsAndShapesAsTheWholeAtlasDoes) {
  std::optional<WholeFonts> whole;
  const FontAtlasPtr first = build_start_fonts(std::nullopt, whole);
  ASSERT_TRUE(whole);
  const FontAtlasPtr all = build_interface_fonts();
  ASSERT_EQ(first->TexWidth, all->TexWidth);
  ASSERT_EQ(first->TexHeight, all->TexHeight);
  EXPECT_EQ(first->TexUvWhitePixel.x, all->TexUvWhitePixel.x);
  EXPECT_EQ(first->TexUvWhitePixel.y, all->TexUvWhitePixel.y);
  EXPECT_EQ(std::memcmp(first->TexUvLines, all->TexUvLines, sizeof all->TexUvLines), 0);
  const auto coverage = [](const ImFontAtlas& atlas, const ImFontGlyph& glyph) {
    const int x0 = static_cast<int>(glyph.U0 * static_cast<float>(atlas.TexWidth) + 0.5f);
    const int y0 = static_cast<int>(glyph.V0 * static_cast<float>(atlas.TexHeight) + 0.5f);
    const int x1 = static_cast<int>(glyph.U1 * static_cast<float>(atlas.TexWidth) + 0.5f);
    const int y1 = static_cast<int>(glyph.V1 * static_cast<float>(atlas.TexHeight) + 0.5f);
    std::string texels;
    for (int y = y0; y < y1; ++y)
      texels.append(reinterpret_cast<const char*>(atlas.TexPixelsAlpha8) + y * atlas.TexWidth + x0,
                    static_cast<std::size_t>(x1 - x0));
    return texels;
  };
  ASSERT_EQ(first->Fonts.Size, all->Fonts.Size);
  for (int i = 0; i < all->Fonts.Size; ++i) {
    SCOPED_TRACE(i);
    const ImFont& small = *first->Fonts[i];
    const ImFont& whole_font = *all->Fonts[i];
    EXPECT_EQ(small.FontSize, whole_font.FontSize);
    EXPECT_EQ(small.Ascent, whole_font.Ascent);
    EXPECT_EQ(small.Descent, whole_font.Descent);
    EXPECT_EQ(small.EllipsisChar, whole_font.EllipsisChar);
    EXPECT_GT(small.Glyphs.Size, 0);
    for (const ImFontGlyph& glyph : small.Glyphs) {
      if (glyph.Codepoint == IM_UNICODE_CODEPOINT_INVALID) continue;
      SCOPED_TRACE(glyph.Codepoint);
      const ImFontGlyph* same = whole_font.FindGlyphNoFallback(static_cast<ImWchar>(glyph.Codepoint));
      ASSERT_NE(same, nullptr) << "a glyph the whole atlas lacks";
      EXPECT_EQ(glyph.AdvanceX, same->AdvanceX);
      EXPECT_EQ(glyph.X0, same->X0);
      EXPECT_EQ(glyph.Y0, same->Y0);
      EXPECT_EQ(glyph.X1, same->X1);
      EXPECT_EQ(glyph.Y1, same->Y1);
      EXPECT_EQ(coverage(*first, glyph), coverage(*all, *same));
    }
  }
}

// A frame laid out with the first screen's atlas tells whether it draws a
// character that atlas lacks (in place of which it would draw the fallback
// glyph), however the text is clipped; once the whole atlas is taken in, no
// frame lacks anything.
TEST(FirstScreenFonts, AFrameDrawingAGlyphTheyLackIsTold) {
  std::optional<WholeFonts> whole;
  const FontAtlasPtr first = build_start_fonts(std::nullopt, whole);
  ASSERT_TRUE(whole);
  ImGui::CreateContext(first.get());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(400, 300);
  io.DeltaTime = 1.0f / 60.0f;
  const auto lacks = [&](const std::string& text, TextStyle style, float clip_right) {
    ImGui::NewFrame();
    ImFont* font = text_font(style);
    ImGui::GetForegroundDrawList()->AddText(font, font->FontSize, ImVec2(10, 10), IM_COL32_WHITE, text.c_str(),
                                            nullptr, 0.0f, nullptr);
    ImGui::GetForegroundDrawList()->PushClipRect(ImVec2(0, 0), ImVec2(clip_right, 300));
    ImGui::GetForegroundDrawList()->AddText(font, font->FontSize, ImVec2(10, 40), IM_COL32_WHITE, text.c_str());
    ImGui::GetForegroundDrawList()->PopClipRect();
    ImGui::Render();
    return draws_glyphs_the_fonts_lack(*io.Fonts, *ImGui::GetDrawData());
  };
  struct Case {
    std::string text;
    TextStyle style;
    bool lacking;
  };
  const std::vector<Case> cases = {
      {"Open Recent", TextStyle::Body, false},
      {"Gr\u00f6\u00dfe caf\u00e9 \u2014 \u201cx\u201d \u2026 \u20ac", TextStyle::Heading, false},
      {"Undo " + icon_text(icon::save), TextStyle::Small, false},
      {"Code { }", TextStyle::Monospace, false},
      {"\u0393amma", TextStyle::Body, true},
      {"a \u2192 b", TextStyle::Small, true},
      {"\u0628", TextStyle::Heading, true},
      {"\u0141\u00f3d\u017a", TextStyle::Monospace, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lacks(c.text, c.style, 400.0f), c.lacking);
  }
  // Cut through the lacking glyph, its corners move inside its square.
  const float start = 10.0f + text_font(TextStyle::Body)->CalcTextSizeA(text_font(TextStyle::Body)->FontSize, 400.0f,
                                                                         0.0f, "ab")
                                  .x;
  EXPECT_TRUE(lacks("ab\u2192", TextStyle::Body, start + 2.0f));

  take_whole_fonts(*first, *whole, rasterise_whole_fonts(*whole));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(lacks(c.text, c.style, 400.0f));
  }
  ImGui::DestroyContext();
}

}  // namespace
}  // namespace brelva::ui
