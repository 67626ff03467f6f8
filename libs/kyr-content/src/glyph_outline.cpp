/*
 * Reads a glyph's outline through FreeType and replays it into a sink, scaled to the run's pixel
 * size. glyph_outline sets the variations, loads the glyph and starts the decomposition, whose
 * callbacks reach the sink through a Decomposer passed as the user pointer. FreeType's y already
 * points up, as the sink expects.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include <vector>

#include "kyr_content/fonts.hpp"
#include "kyr_content/text_layout.hpp"
#include "text_context.hpp"

namespace kyr_content {

namespace {

// FreeType hands out 26.6 coordinates at one pixel per font unit.
struct Decomposer {
  GlyphOutlineSink& sink;
  double scale;
  // FreeType reports no end of a contour, so this remembers that one is waiting for its close.
  bool open = false;

  double x(const FT_Vector* v) const { return static_cast<double>(v->x) * scale; }
  double y(const FT_Vector* v) const { return static_cast<double>(v->y) * scale; }
};

Decomposer& self(void* user) { return *static_cast<Decomposer*>(user); }

int move_to(const FT_Vector* to, void* user) {
  Decomposer& d = self(user);
  if (d.open) d.sink.close();
  d.sink.move_to(d.x(to), d.y(to));
  d.open = true;
  // Zero tells FreeType to go on; any other value would abort the decomposition.
  return 0;
}

int line_to(const FT_Vector* to, void* user) {
  Decomposer& d = self(user);
  d.sink.line_to(d.x(to), d.y(to));
  return 0;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  Decomposer& d = self(user);
  d.sink.quad_to(d.x(control), d.y(control), d.x(to), d.y(to));
  return 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  Decomposer& d = self(user);
  d.sink.cubic_to(d.x(c1), d.y(c1), d.x(c2), d.y(c2), d.x(to), d.y(to));
  return 0;
}

// Sets the run's design coordinates on the face, every other axis at its default.
void apply_variations(FT_Face face, const std::vector<FontVariation>& variations) {
  if (!FT_HAS_MULTIPLE_MASTERS(face)) return;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(face, &mm) != 0) return;
  std::vector<FT_Fixed> coords(mm->num_axis);
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    // Starting from the default clears coordinates that an earlier call may have left on the face.
    coords[i] = mm->axis[i].def;
    for (const FontVariation& v : variations)
      if (mm->axis[i].tag == v.tag) coords[i] = static_cast<FT_Fixed>(v.value * 65536.0f);
  }
  // Coordinates are 16.16 fixed point: a weight of 700 is passed as 45875200.
  FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
  FT_Done_MM_Var(face->glyph->library, mm);
}

}  // namespace

bool glyph_outline(const LayoutRun& run, std::uint32_t glyph, GlyphOutlineSink& sink) {
  if (!run.font) return false;
  FT_Face face = thread_text_context().ft_face(run.font, run.face_index);
  if (face == nullptr) return false;
  // Must come before the load, which computes the outline from the current coordinates.
  apply_variations(face, run.variations);
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  const FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
  // At 16 pixels and 1000 units per em, a point at 500 units arrives as 32000 and becomes 32000 ×
  // 16 / 1000 / 64 = 8 pixels.
  Decomposer d{sink, double{run.font_size} / face->units_per_EM / 64.0};
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &d) != 0) return false;
  // The last contour has no following move_to to close it.
  if (d.open) sink.close();
  return true;
}

}  // namespace kyr_content
