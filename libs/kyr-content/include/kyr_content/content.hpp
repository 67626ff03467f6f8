#pragma once
// The editable content of text layers, vector layers and vector masks: plain
// values that are copied, compared and stored whole. The enumeration values
// are the ones the content hashes feed in; files store the variant names.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_core/color.hpp"
#include "kyr_core/raster.hpp"

namespace kyr_content {

using kyr_core::ColorBgra;
// The rasteriser's enumerations have the content model's variants and values.
using kyr_core::FillRule;
using kyr_core::LineJoin;
using StrokeCap = kyr_core::LineCap;

struct Point {
  double x = 0;
  double y = 0;
  friend constexpr bool operator==(Point, Point) = default;
};

// A 2 × 3 transform: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr Affine identity() { return {}; }
  constexpr Point map(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // √|a·d − b·c|: how much the transform scales areas' side lengths; renderers
  // pick their curve tolerances from it.
  double scale_factor() const { return std::sqrt(std::abs(a * d - b * c)); }

  friend constexpr bool operator==(const Affine&, const Affine&) = default;
};

// g ∘ t: t first, then g.
constexpr Affine compose(const Affine& g, const Affine& t) {
  Affine r;
  r.a = g.a * t.a + g.c * t.b;
  r.b = g.b * t.a + g.d * t.b;
  r.c = g.a * t.c + g.c * t.d;
  r.d = g.b * t.c + g.d * t.d;
  r.e = g.a * t.e + g.c * t.f + g.e;
  r.f = g.b * t.e + g.d * t.f + g.f;
  return r;
}

// One step of a path. Only the first point_count() points are meaningful; the
// constructors leave the others zero and equality ignores them.
struct PathElement {
  enum class Kind : std::uint8_t { MoveTo, LineTo, QuadTo, CurveTo, ClosePath };

  Kind kind = Kind::ClosePath;
  std::array<Point, 3> points{};

  static constexpr PathElement move_to(Point p) { return {Kind::MoveTo, {p}}; }
  static constexpr PathElement line_to(Point p) { return {Kind::LineTo, {p}}; }
  static constexpr PathElement quad_to(Point control, Point end) { return {Kind::QuadTo, {control, end}}; }
  static constexpr PathElement curve_to(Point control1, Point control2, Point end) {
    return {Kind::CurveTo, {control1, control2, end}};
  }
  static constexpr PathElement close_path() { return {Kind::ClosePath, {}}; }

  constexpr int point_count() const {
    switch (kind) {
      case Kind::MoveTo:
      case Kind::LineTo:
        return 1;
      case Kind::QuadTo:
        return 2;
      case Kind::CurveTo:
        return 3;
      case Kind::ClosePath:
        return 0;
    }
    return 0;
  }

  friend constexpr bool operator==(const PathElement& l, const PathElement& r) {
    if (l.kind != r.kind) return false;
    for (int i = 0; i < l.point_count(); ++i)
      if (l.points[i] != r.points[i]) return false;
    return true;
  }
};

struct Fill {
  ColorBgra color;
  FillRule rule = FillRule::NonZero;
  friend bool operator==(const Fill&, const Fill&) = default;
};

struct StrokeStyle {
  ColorBgra color;
  // Line width in source units; for a text outline, how far the outline reaches
  // beyond the glyph edge.
  double width = 1;
  LineJoin join = LineJoin::Miter;
  // At both ends of every open subpath and every dash.
  StrokeCap cap = StrokeCap::Butt;
  double miter_limit = 4;
  // Alternating dash and gap lengths in source units; empty means solid.
  std::vector<double> dash;
  friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

struct Shape {
  std::vector<PathElement> path;
  std::optional<Fill> fill;
  std::optional<StrokeStyle> stroke;
  bool antialias = true;
  friend bool operator==(const Shape&, const Shape&) = default;
};

// Painted in order, the first shape lowest.
struct VectorSource {
  std::vector<Shape> shapes;
  friend bool operator==(const VectorSource&, const VectorSource&) = default;
};

// The embedded font choice: the family "Noto Sans".
enum class TextFont : std::uint8_t { NotoSans };

enum class TextAlignment : std::uint8_t { Left, Center, Right };

// A font installed on the machine, pinned to the file it resolved to: a text
// refuses a changed file, or another machine's file under the same family.
struct InstalledFont {
  std::string family;
  // FNV-1a of the whole font file.
  std::uint64_t file_hash = 0;

  // The family with the hash of its file as installed here; none when it is
  // not installed or unreadable. "Noto Sans" always means the embedded font
  // and is never resolved.
  static std::optional<InstalledFont> resolve(std::string_view family);

  friend bool operator==(const InstalledFont&, const InstalledFont&) = default;
};

struct TextSource {
  // Lines are separated by U+000A to U+000D, U+0085, U+2028 and U+2029.
  std::string text;
  TextFont font = TextFont::NotoSans;
  // Takes the place of the embedded font when available and unchanged.
  std::optional<InstalledFont> installed;
  float size_px = 32;
  // A multiple of the font size.
  float line_height = 1.2f;
  TextAlignment alignment = TextAlignment::Left;
  bool underline = false;
  bool bold = false;
  bool italic = false;
  // Drawn around the glyphs, under the fill.
  std::optional<StrokeStyle> outline;
  ColorBgra fill{0, 0, 0, 255};
  bool antialias = true;
  // The layout's top-left corner in source coordinates, before the Affine.
  Point origin;

  friend bool operator==(const TextSource&, const TextSource&) = default;
};

}  // namespace kyr_content
