#pragma once
// The interface theme and fonts, installed once into the Dear ImGui context
// before the first frame: the palette, corner radii and spacing in the style,
// and one font per text style (the embedded Noto Sans with Noto Sans Arabic,
// the symbol font's arrows and signs, the monochrome emoji font's BMP
// symbols and the emoji text has asked for, and the icon font merged in),
// plus the icon font alone at a few sizes for icon buttons.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImDrawData;
struct ImFont;
struct ImFontAtlas;

namespace brelva::ui {

enum class TextStyle : std::uint8_t { Small, Body, Button, Heading, Monospace };

// Colours, radii, spacing and interaction options of the current context.
void install_theme();
// Adds the interface fonts to the current context's atlas, built with FreeType;
// Body becomes the default font.
void install_fonts();

struct FontAtlasDelete {
  void operator()(ImFontAtlas* atlas) const;
};
using FontAtlasPtr = std::unique_ptr<ImFontAtlas, FontAtlasDelete>;
// The same fonts in an atlas of their own, built and rasterised, for a
// context made later with it (`ImGui::CreateContext(atlas)`). Needs no
// context, so it may run on a worker while none exists; the atlas must
// outlive every context that uses it.
FontAtlasPtr build_interface_fonts();

// A first start's fonts come in two steps. Its first frames draw from an
// atlas of the glyphs a first screen shows (Latin-1, the interface's
// punctuation, the icons): a few hundred of the thousands, rasterised in a
// fraction of the time, beside the window's start. The whole atlas is made
// afterwards beside the frames and taken in between two of them; a frame that
// would draw a glyph the first atlas lacks waits for it and is laid out again.
struct WholeFonts {
  // Where the whole atlas is kept for the next start; none: kept nowhere.
  std::optional<std::filesystem::path> cache;
  std::vector<std::uint8_t> key;
  std::size_t glyph_count = 0;
};
// For a start: the atlas a previous start of this program kept in `cache`
// (see font_atlas_cache.hpp), read back instead of rasterised; where there
// is none, the first screen's atlas, and `whole` set for the rest.
FontAtlasPtr build_start_fonts(const std::optional<std::filesystem::path>& cache, std::optional<WholeFonts>& whole);
// On any thread: rasterises the whole atlas, keeps it for the next start and
// gives it encoded for take_whole_fonts; empty when it could not be encoded.
std::vector<std::uint8_t> rasterise_whole_fonts(const WholeFonts& whole);
// Between frames, on the context's thread: the atlas build_start_fonts made
// becomes the whole one (rasterised here if `encoded` does not read back),
// with the emoji asked for meanwhile; its texture must be uploaded again.
void take_whole_fonts(ImFontAtlas& atlas, const WholeFonts& whole, std::span<const std::uint8_t> encoded);
// Whether the laid-out frame draws a character the first screen's atlas
// lacks, in place of which it would draw the fallback glyph; false once the
// interface draws from a whole atlas.
bool draws_glyphs_the_fonts_lack(const ImFontAtlas& atlas, const ImDrawData& data);

// The text as the interface fonts draw it: an emoji above U+FFFF becomes the
// private-use code point its glyph has in the atlas (the atlas keeps 16-bit
// code points only), and the presentation selectors, which draw nothing, are
// left out. An emoji the atlas lacks is noted for refresh_interface_fonts.
std::string interface_text(std::string_view text);
// Notes the characters of text drawn in `font` that the atlas lacks, for
// refresh_interface_fonts: every text the interface draws passes through here
// (see drawn_text.cpp), so a name in any script is drawn from the frame after
// it first shows, or from the same frame laid out again.
void note_drawn_text(const ImFont* font, std::string_view text);
// Forgets the glyphs text has asked for, as a new process starts with none
// (a test that starts the fonts anew after other tests' texts).
void forget_asked_glyphs();
// Whether text drawn since the atlas was built asked for glyphs it lacks.
bool interface_fonts_stale();
// Between frames: adds the glyphs text has asked for to the atlas the
// interface fonts were built into (building it anew once the room kept for
// them is full). True when it did, so that the renderer uploads its texture again.
bool refresh_interface_fonts(ImFontAtlas& atlas);

// Valid once install_fonts has run.
ImFont* text_font(TextStyle style);
// The Body font; the context's own before the theme's fonts are installed.
ImFont* interface_font();
// The proportional text font at the smallest loaded size not below `points`
// (the largest otherwise): text drawn at a size of its own is scaled down
// from it, never up, so thin strokes such as a minus stay visible.
ImFont* text_font_at(float points);
// The size to hand Dear ImGui's drawing for text or icons of `points` em:
// its fonts are sized by line height.
float text_draw_size(float points);
float icon_draw_size(float points);
// The icon font at the smallest loaded size not below `points` (the largest
// otherwise); draw with that size to scale it.
ImFont* icon_font(float points);

}  // namespace brelva::ui
