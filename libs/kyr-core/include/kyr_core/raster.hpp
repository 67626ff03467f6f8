#pragma once
// The anti-aliased path rasteriser: paths, strokes and 8-bit coverage.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_core/geometry.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/rect.hpp"

namespace kyr_core {

enum class PathVerb : std::uint8_t { Move, Line, Quad, Cubic, Close };

// A path of move, line, quadratic, cubic and close segments over float points.
// Made only by RasterPathBuilder, so it always has at least two elements and
// finite bounds.
class RasterPath {
 public:
  std::span<const PathVerb> verbs() const { return verbs_; }
  // The points of every verb in order: one for Move and Line, two for Quad,
  // three for Cubic, none for Close.
  std::span<const PointF> points() const { return points_; }
  // The box of every point, control points included.
  RectF bounds() const { return bounds_; }

  friend bool operator==(const RasterPath&, const RasterPath&) = default;

 private:
  friend class RasterPathBuilder;
  std::vector<PathVerb> verbs_;
  std::vector<PointF> points_;
  RectF bounds_;
};

// Every segment of the built path has a start point: a move right after a
// move replaces it; a segment with no open subpath starts one at the last
// move's point, or at (0, 0) before any move; a close is added only after an
// element that is not a close.
class RasterPathBuilder {
 public:
  void move_to(PointF p);
  void line_to(PointF p);
  void quad_to(PointF control, PointF p);
  void cubic_to(PointF control1, PointF control2, PointF p);
  void close();

  // None for fewer than two elements or non-finite bounds.
  std::optional<RasterPath> finish() &&;

 private:
  void start_segment();

  RasterPath path_;
  PointF last_move_;
  bool subpath_open_ = false;
};

enum class FillRule : std::uint8_t { NonZero, EvenOdd };
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct StrokeDash {
  std::vector<float> intervals;
  float offset = 0;
  friend bool operator==(const StrokeDash&, const StrokeDash&) = default;
};

struct RasterStroke {
  float width = 1;
  float miter_limit = 4;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  std::optional<StrokeDash> dash;
  friend bool operator==(const RasterStroke&, const RasterStroke&) = default;
};

// Coverage bytes of one rectangle placed in document coordinates. The empty
// patch has no bytes and all fields 0: nothing to paint.
struct CoveragePatch {
  PixelBuffer<std::uint8_t> data;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool is_empty() const { return data.empty(); }
  friend bool operator==(const CoveragePatch&, const CoveragePatch&) = default;
};

// The path filled with the non-zero rule, clipped to clip.
CoveragePatch fill_path_coverage(const RasterPath& path, bool anti_alias, RectI clip);
// The path's stroke outline (dashed first when the stroke has a dash), clipped to clip.
// A width that is not finite and positive gives the empty patch, and so does a
// stroke that covers nothing. A dash that cannot be drawn (a negative or
// non-finite length or offset, or lengths that add up to 0) leaves the line undashed.
CoveragePatch stroke_path_coverage(const RasterPath& path, const RasterStroke& stroke, bool anti_alias, RectI clip);

// The lower layer: coverage composited over a caller's buffer of `height` rows
// of `width` bytes as c + b·(255 − c)/255, so a zeroed buffer receives the
// coverage itself. The transform maps path coordinates to buffer pixels. Both
// return a rectangle outside which no byte was touched.
RectI fill_path(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, const RasterPath& path,
                FillRule rule, bool anti_alias, const AffineF32& transform);
// The stroke is built in path coordinates and then mapped, so its width, caps,
// joins and dashes scale with the transform (a non-uniform one draws thicker
// along the stretched axis). Width and dash are read as in stroke_path_coverage.
RectI stroke_path(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, const RasterPath& path,
                  const RasterStroke& stroke, bool anti_alias, const AffineF32& transform);

// Empty when the library the paths are drawn with is at hand, else why it
// could not be loaded, in the loader's words. It is loaded at the first call
// or the first path drawn, whichever comes first; without it every path draws
// nothing, so the program tells the user once, soon after its start.
const std::string& path_rasteriser_unavailable();

}  // namespace kyr_core
