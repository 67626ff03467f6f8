#include "ui/theme.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <span>
#include <unordered_set>
#include <vector>

#include "kyr_content/fonts.hpp"
#include "kyr_core/log.hpp"
#include "kyr_core/utf8.hpp"
#include "ui/font_atlas_cache.hpp"
#include "ui/icons.hpp"

extern "C" {
extern const std::uint8_t brelva_symbol_font_begin[], brelva_symbol_font_end[];
}

namespace brelva::ui {

namespace {

constexpr const char* fonts_target = "brelva::ui::theme::fonts";

ImVec4 rgb(std::uint32_t hex, float alpha = 1.0f) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, alpha);
}

// Sizes of the text styles in points (the em of the font).
constexpr std::array<float, 5> style_points = {11.0f, 13.0f, 13.0f, 15.0f, 12.0f};
// The icon-only fonts, for glyphs drawn larger than the text around them.
constexpr std::array<float, 4> icon_points = {12.0f, 16.0f, 24.0f, 40.0f};

std::array<ImFont*, 5> text_fonts{};
std::array<ImFont*, 4> icon_fonts{};
// Line height per point of em, of the text fonts and of the icon font.
float text_line_per_point = 1.0f;
float icon_line_per_point = 1.0f;

// Dear ImGui sizes a font by its line height (ascender to descender) while
// the interface gives text sizes as the em; the factor between the two, from
// the font's own metrics. 1 when the font cannot be read.
float em_to_line_height(std::span<const std::uint8_t> font) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 1.0f;
  float factor = 1.0f;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face) == 0) {
    if (face->units_per_EM > 0)
      factor = static_cast<float>(face->ascender - face->descender) / static_cast<float>(face->units_per_EM);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return factor;
}

// Pairs of first and last code point, zero-terminated, as the atlas wants
// them; the icons are few and scattered, so each is its own range.
const ImWchar* icon_ranges() {
  static const std::vector<ImWchar> ranges = [] {
    std::vector<char32_t> points;
    for (const IconEntry& entry : icon_table) points.push_back(entry.code_point);
    std::sort(points.begin(), points.end());
    std::vector<ImWchar> out;
    for (char32_t point : points) {
      out.push_back(static_cast<ImWchar>(point));
      out.push_back(static_cast<ImWchar>(point));
    }
    out.push_back(0);
    return out;
  }();
  return ranges.data();
}

// Latin with its extensions (the degree and multiplication signs are in
// Latin-1), Greek (the gamma of Levels), the general punctuation (dashes,
// typographic quotes, the bullet, the ellipsis, the angle quotes) and the euro.
constexpr ImWchar text_ranges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x2000, 0x206F, 0x20AC, 0x20AC, 0};
// What the text font lacks: arrows, mathematical operators (≤, ≥) and the
// technical symbols of key names; from the symbol font.
constexpr ImWchar symbol_font_ranges[] = {0x2190, 0x23FF, 0};
// The Arabic block and its presentation forms (the atlas does no shaping, so
// the contextual forms are drawn from the presentation forms).
constexpr ImWchar arabic_ranges[] = {0x0600, 0x06FF, 0xFB50, 0xFDFF, 0xFE70, 0xFEFF, 0};
// The symbols and dingbats of the emoji font; the atlas holds 16-bit code
// points only, so the emoji above U+FFFF come in under code points of their own.
constexpr ImWchar emoji_ranges[] = {0x2600, 0x27BF, 0};

// Each emoji of the emoji font above U+FFFF is drawn under a private-use code
// point of its own (its slot), from a glyph rasterised here into the atlas;
// the icon font's code points lie below these.
constexpr char32_t first_emoji_slot = 0xF000;
constexpr char32_t last_emoji_slot = 0xF8FF;

// The emoji font's code points above U+FFFF, in order: the index of one is
// its slot. Its private planes hold no emoji and stay out.
const std::vector<char32_t>& astral_emoji() {
  static const std::vector<char32_t> points = [] {
    std::vector<char32_t> out;
    const std::span<const std::uint8_t> bytes = kyr_content::embedded_fonts()[2].bytes;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return out;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
      FT_UInt glyph = 0;
      for (FT_ULong cp = FT_Get_First_Char(face, &glyph); glyph != 0; cp = FT_Get_Next_Char(face, cp, &glyph))
        if (cp > 0xFFFF && cp < 0xF0000 && out.size() <= last_emoji_slot - first_emoji_slot) out.push_back(cp);
      FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return out;
  }();
  return points;
}

std::span<const std::uint8_t> symbol_font_bytes() { return {brelva_symbol_font_begin, brelva_symbol_font_end}; }

// A glyph placed into the atlas when text first asks for it: an emoji above
// U+FFFF, under its slot, or a character of the Basic Multilingual Plane
// outside the fonts' fixed ranges (Cyrillic, Hebrew, Thai, Devanagari, the
// CJK ideographs…). The emoji font has over a thousand emoji and the other
// scripts tens of thousands of characters, which rasterised at every text
// size would add seconds to the start-up, so the atlas holds only these.
struct AskedGlyph {
  ImWchar code = 0;     // the code point the atlas holds it under
  char32_t source = 0;  // the character in its font
};
// In the order asked; touched by the main thread only, once the first atlas is built.
std::vector<AskedGlyph> wanted_glyphs;
// The emoji by slot, and the other characters, once asked: each is looked
// for once, whether some font has it or not.
std::vector<bool> emoji_asked;
std::unordered_set<char32_t> characters_asked;
// How many of them, from the first, the atlas holds.
std::size_t glyphs_placed = 0;

// Room kept free in the atlas for the asked glyphs: each is rasterised into
// it at every text size and added to the fonts, and the texture uploaded
// again, at the cost of its own glyphs only. Filled shelf by shelf; once
// full, the atlas is built anew with more room.
struct GlyphRoom {
  int rect = -1;
  int x = 0, y = 0, shelf = 0;
};
GlyphRoom glyph_room;
// Glyphs the room takes beyond those asked for when the atlas is built.
constexpr std::size_t spare_glyphs = 48;
// The text fonts that take asked glyphs, and the line height each one's are rasterised at.
std::array<std::pair<ImFont*, float>, 4> asked_glyph_fonts{};

// The faces asked glyphs are drawn from, opened once each: the embedded
// fonts, then the installed ones fontconfig finds for a character.
class GlyphFaces {
 public:
  GlyphFaces() {
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  GlyphFaces(const GlyphFaces&) = delete;
  GlyphFaces& operator=(const GlyphFaces&) = delete;
  ~GlyphFaces() {
    for (auto& [key, face] : faces_)
      if (face) FT_Done_Face(face);
    if (library_) FT_Done_FreeType(library_);
  }

  // The face that draws `glyph` and the glyph's index in it; a null face where none has it.
  std::pair<FT_Face, FT_UInt> find(const AskedGlyph& glyph) {
    const std::span<const kyr_content::EmbeddedFont> embedded = kyr_content::embedded_fonts();
    if (glyph.code != glyph.source) return in(embedded_face(embedded[2].bytes), glyph.source);
    // In the order the text fonts merge them.
    for (const std::span<const std::uint8_t> bytes :
         {embedded[0].bytes, embedded[1].bytes, symbol_font_bytes(), embedded[2].bytes})
      if (const auto found = in(embedded_face(bytes), glyph.source); found.first) return found;
    const std::optional<kyr_content::InstalledFontFace> installed = kyr_content::installed_font_covering(glyph.source);
    if (!installed) return {};
    return in(installed_face(*installed), glyph.source);
  }

 private:
  static std::pair<FT_Face, FT_UInt> in(FT_Face face, char32_t cp) {
    const FT_UInt index = face ? FT_Get_Char_Index(face, cp) : 0;
    return index == 0 ? std::pair<FT_Face, FT_UInt>{} : std::pair{face, index};
  }
  FT_Face embedded_face(std::span<const std::uint8_t> bytes) {
    const auto [at, added] = faces_.try_emplace({reinterpret_cast<std::uintptr_t>(bytes.data()), {}}, nullptr);
    if (added && library_ &&
        FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &at->second) != 0)
      at->second = nullptr;
    return at->second;
  }
  FT_Face installed_face(const kyr_content::InstalledFontFace& font) {
    const auto [at, added] = faces_.try_emplace({font.index, font.file.string()}, nullptr);
    if (added && library_ &&
        FT_New_Face(library_, font.file.c_str(), static_cast<FT_Long>(font.index), &at->second) != 0)
      at->second = nullptr;
    return at->second;
  }

  FT_Library library_ = nullptr;
  // By the embedded font's address, or by an installed font's face index and file.
  std::map<std::pair<std::uintptr_t, std::string>, FT_Face> faces_;
};

GlyphFaces& glyph_faces() {
  static GlyphFaces faces;
  return faces;
}

// Rasterises glyph `index` of `face` into the room for every text font under
// `code`, as Dear ImGui's FreeType builder rasterises a merged font (sized by
// its line, hinted lightly); false when the room has no space left for it.
bool place_glyph(ImFontAtlas& atlas, FT_Face face, FT_UInt index, ImWchar code) {
  const ImFontAtlasCustomRect* room = atlas.GetCustomRectByIndex(glyph_room.rect);
  if (!room) return true;
  for (const auto& [font, line_height] : asked_glyph_fonts) {
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = static_cast<FT_Long>(static_cast<std::uint32_t>(line_height) * 64);
    if (FT_Request_Size(face, &request) != 0 ||
        FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      continue;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    const int width = static_cast<int>(bitmap.width), height = static_cast<int>(bitmap.rows);
    const int padding = atlas.TexGlyphPadding;
    if (glyph_room.x + width > room->Width)
      glyph_room.x = 0, glyph_room.y += glyph_room.shelf + padding, glyph_room.shelf = 0;
    if (glyph_room.y + height > room->Height) return false;
    const int left = room->X + glyph_room.x, top = room->Y + glyph_room.y;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint8_t a = bitmap.buffer[static_cast<std::ptrdiff_t>(y) * bitmap.pitch + x];
        const auto at = static_cast<std::size_t>((top + y) * atlas.TexWidth + left + x);
        if (atlas.TexPixelsAlpha8) atlas.TexPixelsAlpha8[at] = a;
        if (atlas.TexPixelsRGBA32) atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, a);
      }
    glyph_room.x += width + padding;
    glyph_room.shelf = std::max(glyph_room.shelf, height);
    // On the text's baseline, as the builder places a merged font's glyphs.
    const float x0 = static_cast<float>(face->glyph->bitmap_left);
    const float y0 = std::round(font->Ascent) - static_cast<float>(face->glyph->bitmap_top);
    const ImVec2 uv = atlas.TexUvScale;
    font->AddGlyph(nullptr, code, x0, y0, x0 + static_cast<float>(width), y0 + static_cast<float>(height),
                   static_cast<float>(left) * uv.x, static_cast<float>(top) * uv.y,
                   static_cast<float>(left + width) * uv.x, static_cast<float>(top + height) * uv.y,
                   static_cast<float>((face->glyph->advance.x + 63) / 64));
  }
  return true;
}

// Places the glyphs asked for since the atlas was last filled; false when the
// room ran out. A character no font has is dropped from them, and the fonts
// go on drawing their fallback for it.
bool place_wanted_glyphs(ImFontAtlas& atlas) {
  if (glyphs_placed == wanted_glyphs.size()) return true;
  bool room_left = true;
  while (glyphs_placed < wanted_glyphs.size()) {
    const AskedGlyph& glyph = wanted_glyphs[glyphs_placed];
    const auto [face, index] = glyph_faces().find(glyph);
    if (!face) {
      kyr_core::log_debug(fonts_target, fmt::format("no interface or installed font has U+{:04X}",
                                                    static_cast<std::uint32_t>(glyph.source)));
      wanted_glyphs.erase(wanted_glyphs.begin() + static_cast<std::ptrdiff_t>(glyphs_placed));
      continue;
    }
    if (!(room_left = place_glyph(atlas, face, index, glyph.code))) break;
    ++glyphs_placed;
  }
  for (const auto& entry : asked_glyph_fonts) entry.first->BuildLookupTable();
  return room_left;
}

// Places every glyph asked for into an atlas that holds none of them yet.
bool place_wanted_glyphs_afresh(ImFontAtlas& atlas) {
  glyphs_placed = 0;
  return place_wanted_glyphs(atlas);
}

// The atlas reads the embedded font where it lies. Dear ImGui copies the data
// of a font it is told it does not own, once for every size and merge (18 MiB
// for the interface's fonts, kept as long as the program runs, and a tenth of
// the atlas's build before the first frame): it is told it owns the data while
// the font is added, and told otherwise at once, so that it never frees memory
// of the program's image.
ImFont* add_font(ImFontAtlas& atlas, std::span<const std::uint8_t> bytes, float line_height, const ImWchar* ranges,
                 bool merge) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = true;
  config.MergeMode = merge;
  config.PixelSnapH = true;
  void* data = const_cast<std::uint8_t*>(bytes.data());
  ImFont* font = atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), line_height, &config, ranges);
  if (!atlas.ConfigData.empty() && atlas.ConfigData.back().FontData == data)
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

}  // namespace

void install_theme() {
  ImGuiIO& io = ImGui::GetIO();
  // Ctrl with 0, plus or minus belongs to the application, never to an interface zoom.
  io.FontAllowUserScaling = false;
  io.FontGlobalScale = 1.0f;
  io.ConfigInputTextCursorBlink = true;
  // A click without a drag on a number field starts typing in it, its text
  // selected; a drag still changes the value.
  io.ConfigDragClickToInputText = true;

  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = rgb(0xECECF0);
  c[ImGuiCol_TextDisabled] = rgb(0x929298);
  // Ordinary windows are the panels of the frame; popups and modal sheets
  // float above them in the window fill.
  c[ImGuiCol_WindowBg] = rgb(0x1E1E20);
  c[ImGuiCol_ChildBg] = rgb(0x1E1E20, 0.0f);
  c[ImGuiCol_PopupBg] = rgb(0x2A2A2C);
  c[ImGuiCol_Border] = rgb(0x3D3D41);
  c[ImGuiCol_BorderShadow] = rgb(0x000000, 0.0f);
  c[ImGuiCol_FrameBg] = rgb(0x121214);
  c[ImGuiCol_FrameBgHovered] = rgb(0x3A3A3D);
  c[ImGuiCol_FrameBgActive] = rgb(0x1B1B1B);
  c[ImGuiCol_TitleBg] = rgb(0x2B2B2D);
  c[ImGuiCol_TitleBgActive] = rgb(0x2B2B2D);
  c[ImGuiCol_TitleBgCollapsed] = rgb(0x2B2B2D);
  c[ImGuiCol_MenuBarBg] = rgb(0x2B2B2D);
  c[ImGuiCol_ScrollbarBg] = rgb(0x1E1E20, 0.0f);
  c[ImGuiCol_ScrollbarGrab] = rgb(0x4A4A4E);
  c[ImGuiCol_ScrollbarGrabHovered] = rgb(0x3A3A3D);
  c[ImGuiCol_ScrollbarGrabActive] = rgb(0x0A84FF);
  c[ImGuiCol_CheckMark] = rgb(0xECECF0);
  c[ImGuiCol_SliderGrab] = rgb(0x4A4A4E);
  c[ImGuiCol_SliderGrabActive] = rgb(0x0A84FF);
  c[ImGuiCol_Button] = rgb(0x303033);
  c[ImGuiCol_ButtonHovered] = rgb(0x3A3A3D);
  c[ImGuiCol_ButtonActive] = rgb(0x0A84FF);
  c[ImGuiCol_Header] = rgb(0x1D4E89);
  c[ImGuiCol_HeaderHovered] = rgb(0x3A3A3D);
  c[ImGuiCol_HeaderActive] = rgb(0x0A84FF);
  c[ImGuiCol_Separator] = rgb(0x353538);
  c[ImGuiCol_SeparatorHovered] = rgb(0x3A3A3D);
  c[ImGuiCol_SeparatorActive] = rgb(0x0A84FF);
  c[ImGuiCol_ResizeGrip] = rgb(0x4A4A4E, 0.0f);
  c[ImGuiCol_ResizeGripHovered] = rgb(0x3A3A3D);
  c[ImGuiCol_ResizeGripActive] = rgb(0x0A84FF);
  c[ImGuiCol_Tab] = rgb(0x303033);
  c[ImGuiCol_TabHovered] = rgb(0x3A3A3D);
  c[ImGuiCol_TabActive] = rgb(0x4A4A4E);
  c[ImGuiCol_TabUnfocused] = rgb(0x303033);
  c[ImGuiCol_TabUnfocusedActive] = rgb(0x4A4A4E);
  c[ImGuiCol_PlotLines] = rgb(0xA8A8AE);
  c[ImGuiCol_PlotLinesHovered] = rgb(0x0A84FF);
  c[ImGuiCol_PlotHistogram] = rgb(0x0A84FF);
  c[ImGuiCol_PlotHistogramHovered] = rgb(0x5AAAFF);
  c[ImGuiCol_TableHeaderBg] = rgb(0x303033);
  c[ImGuiCol_TableBorderStrong] = rgb(0x3D3D41);
  c[ImGuiCol_TableBorderLight] = rgb(0x353538);
  c[ImGuiCol_TableRowBg] = rgb(0x000000, 0.0f);
  c[ImGuiCol_TableRowBgAlt] = rgb(0x2A2A2C);
  c[ImGuiCol_TextSelectedBg] = rgb(0x1D4E89);
  c[ImGuiCol_DragDropTarget] = rgb(0x0A84FF);
  c[ImGuiCol_NavHighlight] = rgb(0x0A84FF);
  // The sheets dim the window themselves: the effect sheet leaves its image clear.
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);

  style.WindowRounding = 12.0f;
  style.WindowBorderSize = 1.0f;
  style.PopupRounding = 8.0f;
  style.PopupBorderSize = 1.0f;
  style.ChildRounding = 0.0f;
  style.FrameRounding = 6.0f;
  style.FrameBorderSize = 1.0f;
  style.GrabRounding = 6.0f;
  style.TabRounding = 6.0f;
  style.ScrollbarRounding = 6.0f;
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  style.ItemInnerSpacing = ImVec2(8.0f, 6.0f);
  style.FramePadding = ImVec2(8.0f, 3.0f);
  style.WindowPadding = ImVec2(12.0f, 12.0f);
  style.IndentSpacing = 14.0f;
  style.GrabMinSize = 12.0f;
  ImGui::GetStyle() = style;
}

namespace {

// What a first start's first frames draw, from the text font's ranges:
// Latin-1 (file names with accents), the dashes, quotes, bullet and ellipsis
// of the interface's own texts, the euro; and the replacement character,
// which no later atlas holds, as the fallback glyph, so that a frame drawing
// a character outside these is told by that glyph alone.
constexpr ImWchar first_screen_text_ranges[] = {0x0020, 0x007E, 0x00A0, 0x00FF, 0x2013, 0x2014, 0x2018, 0x201D,
                                                0x2022, 0x2022, 0x2026, 0x2026, 0x20AC, 0x20AC, 0xFFFD, 0xFFFD,
                                                0};
constexpr ImWchar no_ranges[] = {0};

// The fonts as added to an atlas, before they are published to the drawing code.
struct AddedFonts {
  std::array<ImFont*, 5> text{};
  std::array<ImFont*, 4> icons{};
  std::array<std::pair<ImFont*, float>, 4> asked_glyph_fonts{};
  int glyph_room = -1;
  float text_line_per_point = 1.0f;
  float icon_line_per_point = 1.0f;
};

// Adds the interface fonts to the cleared atlas, their room for asked glyphs
// sized for `glyph_count` glyphs and the spare ones; with `first_screen`, each with only
// the glyphs a first screen draws. The same calls with the same count add
// the same fonts and rectangles, which a kept atlas is read back into.
// Touches neither the published fonts nor any Dear ImGui context.
AddedFonts add_interface_fonts(ImFontAtlas& atlas, std::size_t glyph_count, bool first_screen) {
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;

  const std::span<const kyr_content::EmbeddedFont> embedded = kyr_content::embedded_fonts();
  const std::span<const std::uint8_t> sans = embedded[0].bytes;
  const std::span<const std::uint8_t> arabic = embedded[1].bytes;
  const std::span<const std::uint8_t> emoji = embedded[2].bytes;
  const std::span<const std::uint8_t> icons = icon_font_bytes();
  const std::span<const std::uint8_t> symbols = symbol_font_bytes();
  const float sans_factor = em_to_line_height(sans);
  const float symbol_factor = em_to_line_height(symbols);
  const float icon_factor = em_to_line_height(icons);
  AddedFonts added;
  added.text_line_per_point = sans_factor;
  added.icon_line_per_point = icon_factor;
  const auto ranges = [&](const ImWchar* all, const ImWchar* first) { return first_screen ? first : all; };

  // Body first: the first font of the atlas is the default one. Buttons
  // share it: the same family at the same size.
  constexpr std::array<TextStyle, 4> order = {TextStyle::Body, TextStyle::Small, TextStyle::Heading,
                                              TextStyle::Monospace};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TextStyle style = order[i];
    const float points = style_points[static_cast<std::size_t>(style)];
    ImFont* font = nullptr;
    const ImWchar* text = ranges(text_ranges, first_screen_text_ranges);
    if (style == TextStyle::Monospace) {
      // The toolkit's own monospaced font, as a fixed-pitch fallback.
      ImFontConfig config;
      config.SizePixels = points * sans_factor;
      font = atlas.AddFontDefault(&config);
      // Characters it lacks come from the proportional font.
      add_font(atlas, sans, points * sans_factor, text, true);
    } else {
      font = add_font(atlas, sans, points * sans_factor, text, false);
    }
    add_font(atlas, arabic, points * sans_factor, ranges(arabic_ranges, no_ranges), true);
    add_font(atlas, symbols, points * symbol_factor, ranges(symbol_font_ranges, no_ranges), true);
    add_font(atlas, emoji, points * sans_factor, ranges(emoji_ranges, no_ranges), true);
    // An icon code point inside any text draws from the icon font, last in line.
    add_font(atlas, icons, points * icon_factor, icon_ranges(), true);
    added.asked_glyph_fonts[i] = {font, points * sans_factor};
    added.text[static_cast<std::size_t>(style)] = font;
  }
  added.text[static_cast<std::size_t>(TextStyle::Button)] = added.text[static_cast<std::size_t>(TextStyle::Body)];
  for (std::size_t i = 0; i < icon_points.size(); ++i)
    added.icons[i] = add_font(atlas, icons, icon_points[i] * icon_factor, icon_ranges(), false);
  // Room for the glyphs asked for so far and `spare_glyphs` more, at the largest text size.
  const int glyph_size = static_cast<int>(style_points[static_cast<std::size_t>(TextStyle::Heading)] * sans_factor) + 1;
  constexpr int room_width = 512;
  const int per_shelf = room_width / (static_cast<int>(added.asked_glyph_fonts.size()) * (glyph_size + 1));
  const auto shelves = static_cast<int>((glyph_count + spare_glyphs) / static_cast<std::size_t>(per_shelf) + 1);
  added.glyph_room = atlas.AddCustomRectRegular(room_width, shelves * (glyph_size + 1));
  // Both atlases 1024 texels wide and, by a column kept, at least 2048 high,
  // the whole one's size: the shapes Dear ImGui draws from the white texel
  // and the line textures, packed first, then sample the same texture
  // coordinates in either, so a first screen's frames draw the same pixels.
  atlas.TexDesiredWidth = 1024;
  atlas.AddCustomRectRegular(1, 1025);
  return added;
}

// The atlas the published fonts live in holds the first screen's glyphs alone.
bool first_screen_fonts = false;

void publish_fonts(const AddedFonts& added, bool first_screen) {
  text_fonts = added.text;
  icon_fonts = added.icons;
  asked_glyph_fonts = added.asked_glyph_fonts;
  glyph_room = {added.glyph_room, 0, 0, 0};
  text_line_per_point = added.text_line_per_point;
  icon_line_per_point = added.icon_line_per_point;
  first_screen_fonts = first_screen;
}

void log_fonts_built(const ImFontAtlas& atlas, std::chrono::steady_clock::time_point start, std::string_view how) {
  const std::span<const kyr_content::EmbeddedFont> embedded = kyr_content::embedded_fonts();
  kyr_core::log_info(fonts_target,
                     fmt::format("interface font {} with {}, the symbol font and {}, icons from the embedded icon font",
                                 embedded[0].family, embedded[1].family, embedded[2].family));
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  kyr_core::log_debug(fonts_target,
                      fmt::format("font atlas {} x {}, {} fonts, {} glyphs asked for, {} in {:.1f} ms", atlas.TexWidth,
                                  atlas.TexHeight, atlas.Fonts.Size, wanted_glyphs.size(), how, took.count()));
}

// Fills the atlas with the interface fonts, remembers which is which, and
// rasterises it. Touches no Dear ImGui context.
void build_interface_fonts_into(ImFontAtlas& atlas) {
  const auto start = std::chrono::steady_clock::now();
  publish_fonts(add_interface_fonts(atlas, wanted_glyphs.size(), false), false);
  atlas.Build();
  place_wanted_glyphs_afresh(atlas);
  log_fonts_built(atlas, start, "built");
}

}  // namespace

void FontAtlasDelete::operator()(ImFontAtlas* atlas) const { IM_DELETE(atlas); }

void install_fonts() { build_interface_fonts_into(*ImGui::GetIO().Fonts); }

FontAtlasPtr build_interface_fonts() {
  FontAtlasPtr atlas(IM_NEW(ImFontAtlas)());
  // The window uploads the atlas's coverage as it is: no RGBA copy is made.
  build_interface_fonts_into(*atlas);
  return atlas;
}

FontAtlasPtr build_start_fonts(const std::optional<std::filesystem::path>& cache, std::optional<WholeFonts>& whole) {
  const auto start = std::chrono::steady_clock::now();
  FontAtlasPtr atlas(IM_NEW(ImFontAtlas)());
  whole.reset();
  const std::size_t glyph_count = wanted_glyphs.size();
  // Only the atlas of a start, before text has asked for any glyph, is kept:
  // that one is the same at every start of the same program.
  const bool kept = cache && glyph_count == 0;
  std::vector<std::uint8_t> key = kept ? font_atlas_maker_key() : std::vector<std::uint8_t>{};
  if (kept) {
    const AddedFonts added = add_interface_fonts(*atlas, glyph_count, false);
    if (restore_font_atlas(*atlas, *cache, key)) {
      publish_fonts(added, false);
      place_wanted_glyphs_afresh(*atlas);
      log_fonts_built(*atlas, start, "read back");
      return atlas;
    }
  }
  publish_fonts(add_interface_fonts(*atlas, glyph_count, true), true);
  atlas->Build();
  place_wanted_glyphs_afresh(*atlas);
  whole = WholeFonts{kept && !key.empty() ? cache : std::nullopt, std::move(key), glyph_count};
  log_fonts_built(*atlas, start, "built with the first screen's glyphs");
  return atlas;
}

std::vector<std::uint8_t> rasterise_whole_fonts(const WholeFonts& whole) {
  const auto start = std::chrono::steady_clock::now();
  // Dear ImGui counts this atlas's allocations into the context of the
  // window, whose thread may be drawing meanwhile: a figure its metrics
  // window alone shows. Nothing else of that context is read or written.
  ImFontAtlas atlas;
  add_interface_fonts(atlas, whole.glyph_count, false);
  atlas.Build();
  auto encoded = encode_font_atlas(atlas, whole.key);
  if (!encoded) {
    kyr_core::log_warn(fonts_target, fmt::format("the whole font atlas could not be made: {}", encoded.error()));
    return {};
  }
  if (whole.cache)
    if (auto written = write_font_atlas_file(*encoded, *whole.cache); !written)
      kyr_core::log_warn(fonts_target,
                         fmt::format("the font atlas is not kept for the next start: {}", written.error()));
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  kyr_core::log_debug(fonts_target, fmt::format("whole font atlas {} x {} rasterised and kept in {:.1f} ms",
                                                atlas.TexWidth, atlas.TexHeight, took.count()));
  return std::move(*encoded);
}

void take_whole_fonts(ImFontAtlas& atlas, const WholeFonts& whole, std::span<const std::uint8_t> encoded) {
  // Rasterised whole meanwhile, when the glyphs asked for outgrew their room.
  if (!first_screen_fonts) return;
  const auto start = std::chrono::steady_clock::now();
  // The fonts and their glyph room were added as the whole atlas's were: it
  // reads back into them, the fonts staying where the interface holds them.
  if (encoded.empty() || !restore_font_atlas(atlas, encoded, whole.key)) {
    build_interface_fonts_into(atlas);
    return;
  }
  first_screen_fonts = false;
  // The glyphs asked for meanwhile go into the new texture's room afresh.
  glyph_room = {glyph_room.rect, 0, 0, 0};
  if (!place_wanted_glyphs_afresh(atlas)) {
    build_interface_fonts_into(atlas);
    return;
  }
  log_fonts_built(atlas, start, "taken in whole");
}

bool draws_glyphs_the_fonts_lack(const ImFontAtlas& atlas, const ImDrawData& data) {
  if (!first_screen_fonts) return false;
  // Each text font's fallback is the replacement character, which it draws
  // for no character of its own; where a font lacks that too, nothing tells
  // a missing glyph, so every frame counts as lacking.
  std::vector<const ImFontGlyph*> fallbacks;
  for (const TextStyle style : {TextStyle::Body, TextStyle::Small, TextStyle::Heading, TextStyle::Monospace}) {
    const ImFont* font = text_fonts[static_cast<std::size_t>(style)];
    if (!font || font->ContainerAtlas != &atlas) continue;
    if (font->FallbackChar != IM_UNICODE_CODEPOINT_INVALID || !font->FallbackGlyph) return true;
    fallbacks.push_back(font->FallbackGlyph);
  }
  // Clipped at an edge, a glyph's corners move inside its square in the atlas.
  const auto within = [](const ImFontGlyph& glyph, ImVec2 uv) {
    return uv.x >= glyph.U0 && uv.x <= glyph.U1 && uv.y >= glyph.V0 && uv.y <= glyph.V1;
  };
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    for (const ImDrawCmd& command : list.CmdBuffer) {
      if (command.UserCallback || command.GetTexID() != atlas.TexID) continue;
      for (unsigned int i = 0; i < command.ElemCount; ++i) {
        const ImDrawIdx index = list.IdxBuffer[static_cast<int>(command.IdxOffset + i)];
        const ImVec2 uv = list.VtxBuffer[static_cast<int>(command.VtxOffset + index)].uv;
        for (const ImFontGlyph* glyph : fallbacks)
          if (within(*glyph, uv)) return true;
      }
    }
  }
  return false;
}

std::string interface_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const kyr_core::DecodedChar c = kyr_core::decode_utf8(text, i);
    if (c.length < 3) {
      out.append(text.substr(i, c.length));
    } else if (c.cp == 0xFE0E || c.cp == 0xFE0F) {
      // Text or emoji presentation: the interface has one of each.
    } else if (c.cp > 0xFFFF) {
      const std::vector<char32_t>& emoji = astral_emoji();
      const auto found = std::lower_bound(emoji.begin(), emoji.end(), c.cp);
      if (found == emoji.end() || *found != c.cp) {
        out.append(text.substr(i, c.length));
      } else {
        const auto slot = static_cast<std::size_t>(found - emoji.begin());
        if (emoji_asked.size() < emoji.size()) emoji_asked.resize(emoji.size());
        const char32_t code = first_emoji_slot + static_cast<char32_t>(slot);
        if (!emoji_asked[slot]) {
          emoji_asked[slot] = true;
          wanted_glyphs.push_back({static_cast<ImWchar>(code), c.cp});
        }
        kyr_core::append_utf8(out, code);
      }
    } else {
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

void note_drawn_text(const ImFont* font, std::string_view text) {
  // Most text is ASCII, which the fonts always hold.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
  // A first screen's atlas lacks most of the whole one's glyphs: a frame that
  // draws those waits for the whole atlas (draws_glyphs_the_fonts_lack), and
  // what that one lacks is asked for then.
  if (first_screen_fonts) return;
  if (std::ranges::none_of(asked_glyph_fonts, [font](const auto& entry) { return entry.first == font; })) return;
  for (std::size_t i = 0; i < text.size();) {
    const kyr_core::DecodedChar c = kyr_core::decode_utf8(text, i);
    i += c.length;
    // Controls draw nothing, the emoji slots are asked for by interface_text,
    // and the atlas holds 16-bit code points only.
    if (c.cp < 0xA0 || c.cp > 0xFFFF || (c.cp >= first_emoji_slot && c.cp <= last_emoji_slot)) continue;
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(c.cp)) || !characters_asked.insert(c.cp).second) continue;
    wanted_glyphs.push_back({static_cast<ImWchar>(c.cp), c.cp});
  }
}

void forget_asked_glyphs() {
  wanted_glyphs.clear();
  emoji_asked.clear();
  characters_asked.clear();
  glyphs_placed = 0;
}

bool interface_fonts_stale() { return glyphs_placed < wanted_glyphs.size(); }

bool refresh_interface_fonts(ImFontAtlas& atlas) {
  if (!interface_fonts_stale()) return false;
  const auto start = std::chrono::steady_clock::now();
  const std::size_t before = glyphs_placed;
  if (place_wanted_glyphs(atlas)) {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::string added;
    for (std::size_t i = before; i < glyphs_placed; ++i) kyr_core::append_utf8(added, wanted_glyphs[i].source);
    kyr_core::log_debug(fonts_target, fmt::format("{} glyphs added to the font atlas in {:.1f} ms: {}",
                                                  glyphs_placed - before, took.count(), added));
    return true;
  }
  // The room is full: the atlas is built anew with more of it.
  build_interface_fonts_into(atlas);
  // Only the coverage goes to the renderer: no RGBA copy of the atlas is made.
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  return true;
}

namespace {

// A font loaded into another context's atlas is freed with that context: only
// fonts of the current atlas are handed out (the pointers are compared, never read).
ImFont* current_atlas_font(ImFont* font) {
  if (!font || !ImGui::GetCurrentContext()) return nullptr;
  const ImVector<ImFont*>& fonts = ImGui::GetIO().Fonts->Fonts;
  return std::find(fonts.begin(), fonts.end(), font) != fonts.end() ? font : nullptr;
}

}  // namespace

ImFont* text_font(TextStyle style) { return current_atlas_font(text_fonts[static_cast<std::size_t>(style)]); }

ImFont* interface_font() {
  ImFont* font = text_font(TextStyle::Body);
  return font ? font : ImGui::GetFont();
}

ImFont* text_font_at(float points) {
  ImFont* chosen = nullptr;
  float chosen_points = 0.0f;
  float largest_points = 0.0f;
  ImFont* largest = nullptr;
  for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Heading}) {
    const float p = style_points[static_cast<std::size_t>(style)];
    if (p >= points && (!chosen || p < chosen_points)) chosen = text_font(style), chosen_points = p;
    if (!largest || p > largest_points) largest = text_font(style), largest_points = p;
  }
  return chosen ? chosen : largest;
}

float text_draw_size(float points) { return points * text_line_per_point; }
float icon_draw_size(float points) { return points * icon_line_per_point; }

ImFont* icon_font(float points) {
  for (std::size_t i = 0; i < icon_points.size(); ++i)
    if (icon_points[i] >= points) return current_atlas_font(icon_fonts[i]);
  return current_atlas_font(icon_fonts.back());
}

}  // namespace brelva::ui
