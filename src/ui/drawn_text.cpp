// Every text Dear ImGui draws, in a field, a tab, a list or a label, reaches a
// draw list through ImDrawList::AddText, which the link redirects here (see
// the --wrap options on brelva-ui): the one place that sees which characters
// the interface is about to draw, so that the glyphs the atlas lacks are
// added before the frame shows their fallback. The toolkit has no hook of its
// own for a missing glyph.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string_view>

#include "ui/theme.hpp"

namespace {

std::string_view text_between(const char* begin, const char* end) {
  if (!begin) return {};
  return {begin, end ? static_cast<std::size_t>(end - begin) : std::strlen(begin)};
}

}  // namespace

// The toolkit's own definitions, under the names the link gives them.
extern "C" {
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList* list, const ImFont* font,
                                                                         float size, const ImVec2& at, ImU32 colour,
                                                                         const char* begin, const char* end,
                                                                         float wrap_width, const ImVec4* clip);
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* list, const ImVec2& at, ImU32 colour,
                                                     const char* begin, const char* end);

// ImDrawList::AddText(const ImFont*, float, const ImVec2&, ImU32, const char*, const char*, float, const ImVec4*)
void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList* list, const ImFont* font,
                                                                         float size, const ImVec2& at, ImU32 colour,
                                                                         const char* begin, const char* end,
                                                                         float wrap_width, const ImVec4* clip) {
  brelva::ui::note_drawn_text(font ? font : list->_Data->Font, text_between(begin, end));
  __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, at, colour, begin, end,
                                                                      wrap_width, clip);
}

// ImDrawList::AddText(const ImVec2&, ImU32, const char*, const char*), in the draw list's current font.
void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* list, const ImVec2& at, ImU32 colour,
                                                     const char* begin, const char* end) {
  brelva::ui::note_drawn_text(list->_Data->Font, text_between(begin, end));
  __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(list, at, colour, begin, end);
}
}
