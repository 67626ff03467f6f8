#pragma once
// The live, undoable shape of the shape tools and the Line / Curve tool. In
// raster mode every update repaints the target from its pixels as they were at
// the press, so the previous drawing goes away by itself; in vector mode the
// shape lives in a layer made for the gesture or is appended to the vector
// mask being edited.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_brush/tip.hpp"
#include "kyr_content/content.hpp"
#include "kyr_core/raster.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_doc/snapshot.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/stroke_edit.hpp"

namespace kyr_tools {

struct ToolContext;

// One coverage to paint in raster mode, in layer pixels.
struct ShapePaint {
  kyr_core::CoveragePatch coverage;
  PaintMode mode;
};

// The dash lengths of a style for a pen width; empty for a solid line.
std::vector<double> dash_lengths(DashStyle dash, float pen_width);
// The raster stroke of a pen width and dash style: miter joins, limit 4, butt caps.
kyr_core::RasterStroke shape_raster_stroke(float pen_width, DashStyle dash);

// Same length and, pairwise, the same antialias flag, path elements, fill and
// stroke, every number compared exactly.
bool shapes_equal(std::span<const kyr_content::Shape> a, std::span<const kyr_content::Shape> b);

// The path of vector shape elements in image pixels, as the rasteriser takes it.
std::vector<kyr_content::PathElement> path_elements(const kyr_core::RasterPath& path);

// The path of a shape tool over its gesture's points, in image pixels (kind 0
// rectangle, 1 rounded rectangle, 2 ellipse, 3 freeform; shift squares the
// box); none for no points or a box with non-finite or huge sides.
std::optional<kyr_core::RasterPath> shape_path(std::uint8_t kind, std::span<const kyr_core::PointF> points,
                                               bool shift);

class ShapeEdit {
 public:
  struct Raster {
    kyr_doc::Snapshot snapshot;
    kyr_core::RectI last_bounds;
    kyr_core::RectI touched;
  };
  struct Vector {
    // The mask's shapes at the press; none when the edit made its own layer.
    std::optional<std::vector<kyr_content::Shape>> saved_shapes;
    kyr_content::Affine transform;
    std::size_t layer = 0;
  };

  // The target of the active layer, or in vector mode (outside a vector mask)
  // a new empty vector layer named title just above it; none when nothing can
  // be drawn on.
  static std::optional<ShapeEdit> begin(ToolContext& ctx, std::string_view title);

  bool is_raster() const { return std::holds_alternative<Raster>(kind_); }
  // Repaints a raster edit's target with these paints over its pre-edit pixels.
  void paint_raster(ToolContext& ctx, std::span<const ShapePaint> paints, bool alpha_blending);
  // Puts the shapes (image pixels) into a vector edit's target.
  void apply_vector(ToolContext& ctx, std::span<const kyr_content::Shape> shapes);

  void commit(ToolContext& ctx, std::string_view title) &&;
  void cancel(ToolContext& ctx) &&;

 private:
  explicit ShapeEdit(std::variant<Raster, Vector> kind) : kind_(std::move(kind)) {}

  std::variant<Raster, Vector> kind_;
};

}  // namespace kyr_tools
