#pragma once
// Where a frame drew one glyph of a font: read back from its vertices.

#include <imgui.h>

#include <span>
#include <vector>

namespace brelva::ui {

struct GlyphQuad {
  ImVec2 min, max;
};

// A glyph quad is four vertices: top-left carries (U0, V0), bottom-right (U1, V1).
inline std::vector<GlyphQuad> glyph_quads(std::span<const ImDrawVert> vertices, const ImFont* font, ImWchar c) {
  const ImFontGlyph* glyph = font ? font->FindGlyphNoFallback(c) : nullptr;
  std::vector<GlyphQuad> quads;
  if (!glyph) return quads;
  for (std::size_t i = 0; i + 3 < vertices.size(); ++i) {
    const ImDrawVert& a = vertices[i];
    const ImDrawVert& c2 = vertices[i + 2];
    if (a.uv.x == glyph->U0 && a.uv.y == glyph->V0 && c2.uv.x == glyph->U1 && c2.uv.y == glyph->V1)
      quads.push_back({a.pos, c2.pos});
  }
  return quads;
}

}  // namespace brelva::ui
