#include "kyr_core/raster.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kyr_core/check.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_core/late_library.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_core {

namespace {

// The functions of Cairo the rasteriser calls, bound at its first use: Cairo
// and the libraries it brings (pixman, the X rendering extensions) are not
// loaded and relocated at every start, before its first frame, which draws no path.
// clang-format off
#define KYR_LIBCAIRO_FUNCTIONS(X) \
  X(cairo_close_path) X(cairo_create) X(cairo_curve_to) X(cairo_destroy) X(cairo_fill) \
  X(cairo_image_surface_create) X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) \
  X(cairo_line_to) X(cairo_matrix_init) X(cairo_move_to) X(cairo_set_antialias) X(cairo_set_dash) \
  X(cairo_set_fill_rule) X(cairo_set_line_cap) X(cairo_set_line_join) X(cairo_set_line_width) \
  X(cairo_set_matrix) X(cairo_set_miter_limit) X(cairo_status) X(cairo_stroke) X(cairo_stroke_extents) \
  X(cairo_surface_destroy) X(cairo_surface_flush) X(cairo_surface_mark_dirty) X(cairo_surface_status)
// clang-format on

struct LibCairo {
#define KYR_LIBCAIRO_POINTER(name) decltype(&::name) name = nullptr;
  KYR_LIBCAIRO_FUNCTIONS(KYR_LIBCAIRO_POINTER)
#undef KYR_LIBCAIRO_POINTER
  std::string error;
};

const LibCairo& libcairo() {
  static const LibCairo bound = late_table<LibCairo>(
      KYR_CAIRO_SONAME, [](LateLibrary& library, LibCairo& table) { KYR_LIBCAIRO_FUNCTIONS(KYR_LATE_BIND) });
  return bound;
}
#undef KYR_LIBCAIRO_FUNCTIONS

}  // namespace

void RasterPathBuilder::move_to(PointF p) {
  if (!path_.verbs_.empty() && path_.verbs_.back() == PathVerb::Move) {
    path_.points_.back() = p;
  } else {
    path_.verbs_.push_back(PathVerb::Move);
    path_.points_.push_back(p);
  }
  last_move_ = p;
  subpath_open_ = true;
}

void RasterPathBuilder::start_segment() {
  if (subpath_open_) return;
  path_.verbs_.push_back(PathVerb::Move);
  path_.points_.push_back(last_move_);
  subpath_open_ = true;
}

void RasterPathBuilder::line_to(PointF p) {
  start_segment();
  path_.verbs_.push_back(PathVerb::Line);
  path_.points_.push_back(p);
}

void RasterPathBuilder::quad_to(PointF control, PointF p) {
  start_segment();
  path_.verbs_.push_back(PathVerb::Quad);
  path_.points_.insert(path_.points_.end(), {control, p});
}

void RasterPathBuilder::cubic_to(PointF control1, PointF control2, PointF p) {
  start_segment();
  path_.verbs_.push_back(PathVerb::Cubic);
  path_.points_.insert(path_.points_.end(), {control1, control2, p});
}

void RasterPathBuilder::close() {
  if (!path_.verbs_.empty() && path_.verbs_.back() != PathVerb::Close) path_.verbs_.push_back(PathVerb::Close);
  subpath_open_ = false;
}

std::optional<RasterPath> RasterPathBuilder::finish() && {
  if (path_.verbs_.size() < 2) return std::nullopt;
  constexpr float inf = std::numeric_limits<float>::infinity();
  RectF box{inf, inf, -inf, -inf};
  for (PointF p : path_.points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    box = {std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x), std::max(box.bottom, p.y)};
  }
  path_.bounds_ = box;
  return std::move(path_);
}

namespace {

struct Vec {
  double x = 0;
  double y = 0;
};

Vec lerp(Vec p, Vec q, double t) { return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t}; }
Vec mid(Vec p, Vec q) { return {(p.x + q.x) * 0.5, (p.y + q.y) * 0.5}; }

// Path to buffer pixels in double precision, so that large integer offsets stay exact.
struct Affine64 {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Vec map(PointF p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
};

Affine64 widen(const AffineF32& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

struct Box {
  double left, top, right, bottom;
  bool contains(const Box& o) const { return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom; }
};

// The path mapped into buffer pixels, quadratics raised to cubics: only Move,
// Line, Cubic and Close remain.
struct DevicePath {
  std::vector<PathVerb> verbs;
  std::vector<Vec> points;
  Box bounds{};  // every point, control points included
  bool finite = true;
};

DevicePath to_device(const RasterPath& path, const Affine64& m) {
  DevicePath out;
  out.verbs.reserve(path.verbs().size());
  out.points.reserve(path.points().size() + path.points().size() / 2);
  const auto points = path.points();
  std::size_t i = 0;
  Vec current, start;
  for (PathVerb verb : path.verbs()) {
    switch (verb) {
      case PathVerb::Move:
        current = start = m.map(points[i++]);
        out.points.push_back(current);
        break;
      case PathVerb::Line:
        current = m.map(points[i++]);
        out.points.push_back(current);
        break;
      case PathVerb::Quad: {
        // Degree elevation: this cubic traces exactly the same curve.
        const Vec control = m.map(points[i]), end = m.map(points[i + 1]);
        i += 2;
        out.points.push_back(lerp(current, control, 2.0 / 3.0));
        out.points.push_back(lerp(end, control, 2.0 / 3.0));
        out.points.push_back(end);
        current = end;
        verb = PathVerb::Cubic;
        break;
      }
      case PathVerb::Cubic:
        for (int k = 0; k < 3; ++k) out.points.push_back(m.map(points[i++]));
        current = out.points.back();
        break;
      case PathVerb::Close:
        current = start;
        break;
    }
    out.verbs.push_back(verb);
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  out.bounds = {inf, inf, -inf, -inf};
  for (Vec p : out.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      out.finite = false;
      return out;
    }
    out.bounds = {std::min(out.bounds.left, p.x), std::min(out.bounds.top, p.y), std::max(out.bounds.right, p.x),
                  std::max(out.bounds.bottom, p.y)};
  }
  return out;
}

// Cairo keeps device coordinates in 24.8 fixed point and silently wraps
// beyond ±2^23. Geometry farther than this from the tile being drawn is
// folded towards it (FoldingEmitter); strokes never reach farther than
// max_stroke_reach from their path, so tile, guard and reach stay in range.
constexpr double guard_margin = 1 << 21;
constexpr double max_stroke_reach = 1 << 20;
// Longest miter taken as it is; beyond it the spike would dwarf any image.
constexpr double max_miter_limit = 1e4;

void emit_plain(cairo_t* cr, const DevicePath& path, Vec origin) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return Vec{path.points[k].x - origin.x, path.points[k].y - origin.y}; };
  for (PathVerb verb : path.verbs) {
    switch (verb) {
      case PathVerb::Move: {
        const Vec p = at(i++);
        libcairo().cairo_move_to(cr, p.x, p.y);
        break;
      }
      case PathVerb::Line: {
        const Vec p = at(i++);
        libcairo().cairo_line_to(cr, p.x, p.y);
        break;
      }
      case PathVerb::Cubic: {
        const Vec c1 = at(i), c2 = at(i + 1), p = at(i + 2);
        i += 3;
        libcairo().cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
        break;
      }
      case PathVerb::Quad:
        break;  // raised to cubics by to_device
      case PathVerb::Close:
        libcairo().cairo_close_path(cr);
        break;
    }
  }
}

// Folds geometry outside a box onto the box: segments are split where they
// cross the lines of its edges and every point is clamped into it. Clamping
// is the identity inside and moves outside points straight towards the box,
// so winding numbers inside the box stay as they were, and within the box
// the path is unchanged. A cubic is kept as a cubic once its control points
// sit in one cell of the 3 × 3 grid the edges make, where clamping is affine.
class FoldingEmitter {
 public:
  FoldingEmitter(cairo_t* cr, Box box, Vec origin, bool fill) : cr_(cr), box_(box), origin_(origin), fill_(fill) {}

  void emit(const DevicePath& path) {
    std::size_t i = 0;
    for (PathVerb verb : path.verbs) {
      switch (verb) {
        case PathVerb::Move:
          end_subpath();
          start_ = current_ = path.points[i++];
          out(start_, Out::Move);
          open_ = true;
          break;
        case PathVerb::Line:
          line(current_, path.points[i]);
          current_ = path.points[i++];
          break;
        case PathVerb::Cubic:
          cubic(current_, path.points[i], path.points[i + 1], path.points[i + 2], 0);
          current_ = path.points[i + 2];
          i += 3;
          break;
        case PathVerb::Quad:
          break;
        case PathVerb::Close:
          line(current_, start_);
          libcairo().cairo_close_path(cr_);
          current_ = start_;
          open_ = false;
          break;
      }
    }
    end_subpath();
  }

 private:
  enum class Out { Move, Line };

  // A fill closes every subpath; the closing edge must be folded like any other.
  void end_subpath() {
    if (fill_ && open_) line(current_, start_);
    open_ = false;
  }

  Vec clamp(Vec p) const {
    return {std::clamp(p.x, box_.left, box_.right) - origin_.x, std::clamp(p.y, box_.top, box_.bottom) - origin_.y};
  }

  void out(Vec p, Out kind) {
    const Vec q = clamp(p);
    if (kind == Out::Move) {
      libcairo().cairo_move_to(cr_, q.x, q.y);
    } else {
      libcairo().cairo_line_to(cr_, q.x, q.y);
    }
  }

  // Where p→q crosses the edge lines, in order. Each crossing is measured
  // from its nearer end, so that a short stretch next to a far-away point
  // keeps its precision (1 − t would round to 0).
  void line(Vec p, Vec q) {
    struct Crossing {
      bool near_q;
      double fraction;  // of the way from the nearer end
    } crossings[4];
    int n = 0;
    auto cross = [&](double a, double b, double edge) {
      if (!((a < edge && b > edge) || (a > edge && b < edge))) return;
      const double t = (edge - a) / (b - a);
      crossings[n++] = t <= 0.5 ? Crossing{false, t} : Crossing{true, (edge - b) / (a - b)};
    };
    cross(p.x, q.x, box_.left);
    cross(p.x, q.x, box_.right);
    cross(p.y, q.y, box_.top);
    cross(p.y, q.y, box_.bottom);
    auto before = [](const Crossing& a, const Crossing& b) {
      if (a.near_q != b.near_q) return !a.near_q;
      return a.near_q ? a.fraction > b.fraction : a.fraction < b.fraction;
    };
    for (int k = 1; k < n; ++k)  // at most four: insertion order
      for (int j = k; j > 0 && before(crossings[j], crossings[j - 1]); --j) std::swap(crossings[j], crossings[j - 1]);
    for (int k = 0; k < n; ++k) {
      const Crossing& c = crossings[k];
      out(c.near_q ? lerp(q, p, c.fraction) : lerp(p, q, c.fraction), Out::Line);
    }
    out(q, Out::Line);
  }

  static bool one_cell(double v0, double v1, double v2, double v3, double lo, double hi) {
    const double min = std::min({v0, v1, v2, v3}), max = std::max({v0, v1, v2, v3});
    return max <= lo || min >= hi || (min >= lo && max <= hi);
  }

  void cubic(Vec p0, Vec p1, Vec p2, Vec p3, int depth) {
    if (one_cell(p0.x, p1.x, p2.x, p3.x, box_.left, box_.right) &&
        one_cell(p0.y, p1.y, p2.y, p3.y, box_.top, box_.bottom)) {
      const Vec c1 = clamp(p1), c2 = clamp(p2), end = clamp(p3);
      libcairo().cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
      return;
    }
    // Each halving at least halves the control polygon of a straddling piece,
    // so even coordinates near the limits of double run out well before this.
    const double spread = std::max(std::max({p0.x, p1.x, p2.x, p3.x}) - std::min({p0.x, p1.x, p2.x, p3.x}),
                                   std::max({p0.y, p1.y, p2.y, p3.y}) - std::min({p0.y, p1.y, p2.y, p3.y}));
    if (depth >= 400 || spread < 1e-6) {
      line(p0, p3);
      return;
    }
    const Vec p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
    const Vec p012 = mid(p01, p12), p123 = mid(p12, p23), m = mid(p012, p123);
    cubic(p0, p01, p012, m, depth + 1);
    cubic(m, p123, p23, p3, depth + 1);
  }

  cairo_t* cr_;
  Box box_;
  Vec origin_;
  bool fill_;
  Vec start_, current_;
  bool open_ = false;
};

// Sets the path of a tile whose top-left buffer pixel is origin.
void append_path(cairo_t* cr, const DevicePath& path, Vec origin, double tile_w, double tile_h, bool fill) {
  const Box guard{origin.x - guard_margin, origin.y - guard_margin, origin.x + tile_w + guard_margin,
                  origin.y + tile_h + guard_margin};
  if (guard.contains(path.bounds)) {
    emit_plain(cr, path, origin);
  } else {
    FoldingEmitter(cr, guard, origin, fill).emit(path);
  }
}

// Buffer pixels [x0, x1) × [y0, y1).
struct Window {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  RectI rect() const {
    if (empty()) return {};
    return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
            static_cast<std::uint32_t>(y1 - y0)};
  }
};

// Whole values in a range where sums of a few of them stay exact and cannot overflow.
constexpr double whole_limit = 0x1p52;
std::int64_t floor_clamped(double v) {
  if (!(v > -whole_limit)) return static_cast<std::int64_t>(-whole_limit);
  if (!(v < whole_limit)) return static_cast<std::int64_t>(whole_limit);
  return static_cast<std::int64_t>(std::floor(v));
}
std::int64_t ceil_clamped(double v) { return -floor_clamped(-v); }

// The buffer pixels that geometry within `reach` of box can touch, with a spare pixel on each side.
Window window_around(const Box& box, double reach, std::uint32_t width, std::uint32_t height) {
  return {std::max<std::int64_t>(floor_clamped(box.left - reach) - 1, 0),
          std::max<std::int64_t>(floor_clamped(box.top - reach) - 1, 0),
          std::min<std::int64_t>(ceil_clamped(box.right + reach) + 1, width),
          std::min<std::int64_t>(ceil_clamped(box.bottom + reach) + 1, height)};
}

struct Target {
  std::uint8_t* data;
  std::uint32_t width;  // also the row stride
  std::uint32_t height;
};

using DrawTile = FunctionRef<void(cairo_t* cr, Vec origin, double tile_w, double tile_h)>;

// Cairo refuses image surfaces beyond 32767 pixels a side; tiles also bound
// the scratch memory and spread large windows over the pool.
constexpr std::int64_t max_tile_width = 8192;
constexpr std::int64_t tile_pixels = std::int64_t{1} << 20;

void render_tile(Target target, std::int64_t x0, std::int64_t y0, int w, int h, DrawTile draw) {
  cairo_surface_t* surface = libcairo().cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  KYR_CHECK(libcairo().cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS, "out of memory");
  // Cairo's A8 rows are padded to its own stride; ours are exactly `width` bytes.
  std::uint8_t* pixels = libcairo().cairo_image_surface_get_data(surface);
  const int stride = libcairo().cairo_image_surface_get_stride(surface);
  auto target_row = [&](int r) { return target.data + (std::size_t(y0) + r) * target.width + std::size_t(x0); };
  for (int r = 0; r < h; ++r) std::memcpy(pixels + std::size_t(r) * stride, target_row(r), std::size_t(w));
  libcairo().cairo_surface_mark_dirty(surface);

  cairo_t* cr = libcairo().cairo_create(surface);
  draw(cr, Vec{double(x0), double(y0)}, w, h);
  const bool drawn = libcairo().cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  libcairo().cairo_destroy(cr);
  libcairo().cairo_surface_flush(surface);
  if (drawn) {
    for (int r = 0; r < h; ++r) std::memcpy(target_row(r), pixels + std::size_t(r) * stride, std::size_t(w));
  }
  libcairo().cairo_surface_destroy(surface);
}

void render_window(Target target, Window window, DrawTile draw) {
  // Without the library nothing is drawn: the user was told at the start (path_rasteriser_unavailable).
  if (!libcairo().error.empty()) return;
  const std::int64_t ww = window.x1 - window.x0, wh = window.y1 - window.y0;
  const std::int64_t tw = std::min(ww, max_tile_width);
  const std::int64_t th = std::min(wh, std::clamp<std::int64_t>(tile_pixels / tw, 64, max_tile_width));
  const std::int64_t cols = (ww + tw - 1) / tw, rows = (wh + th - 1) / th;
  parallel_rows(static_cast<std::uint32_t>(cols * rows), 1, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) {
      const std::int64_t x0 = window.x0 + (i % cols) * tw, y0 = window.y0 + (i / cols) * th;
      const int w = static_cast<int>(std::min(tw, window.x1 - x0)), h = static_cast<int>(std::min(th, window.y1 - y0));
      render_tile(target, x0, y0, w, h, draw);
    }
  });
}

cairo_antialias_t antialias_of(bool anti_alias) { return anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE; }

RectI fill_into(Target target, const RasterPath& path, FillRule rule, bool anti_alias, const Affine64& m) {
  const DevicePath device = to_device(path, m);
  if (!device.finite) return {};
  // Nothing of zero width or height has area to fill.
  if (!(device.bounds.right > device.bounds.left) || !(device.bounds.bottom > device.bounds.top)) return {};
  const Window window = window_around(device.bounds, 0, target.width, target.height);
  if (window.empty()) return {};
  render_window(target, window, [&](cairo_t* cr, Vec origin, double tile_w, double tile_h) {
    libcairo().cairo_set_antialias(cr, antialias_of(anti_alias));
    libcairo().cairo_set_fill_rule(cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    append_path(cr, device, origin, tile_w, tile_h, true);
    libcairo().cairo_fill(cr);
  });
  return window.rect();
}

// A stroke as Cairo takes it, once its parameters are known to be drawable.
struct StrokeSetup {
  double width;
  double miter_limit;
  double reach;  // farthest buffer distance of the outline from the path
  cairo_line_cap_t cap;
  cairo_line_join_t join;
  std::vector<double> dash;  // empty: undashed
  double dash_offset = 0;
};

// Dash lists Cairo refuses (negative or all-zero lengths) or cannot walk
// (non-finite values) leave the line undashed.
void set_dash(StrokeSetup& setup, const std::optional<StrokeDash>& dash) {
  if (!dash || dash->intervals.empty() || !std::isfinite(dash->offset)) return;
  double total = 0;
  for (float v : dash->intervals) {
    if (!std::isfinite(v) || v < 0) return;
    total += v;
  }
  if (!(total > 0)) return;
  setup.dash.assign(dash->intervals.begin(), dash->intervals.end());
  setup.dash_offset = dash->offset;
}

// None when the stroke draws nothing: a width that is not finite and
// positive, or a transform that flattens the plane or is not finite.
std::optional<StrokeSetup> stroke_setup(const RasterStroke& stroke, const Affine64& m) {
  if (!std::isfinite(stroke.width) || !(stroke.width > 0)) return std::nullopt;
  const double det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || det == 0) return std::nullopt;
  StrokeSetup setup;
  setup.cap = stroke.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
              : stroke.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                              : CAIRO_LINE_CAP_BUTT;
  setup.join = stroke.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
               : stroke.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                : CAIRO_LINE_JOIN_MITER;
  // A limit below 1 never allows a miter, like a NaN one.
  setup.miter_limit = std::isnan(stroke.miter_limit) ? 1.0 : std::clamp<double>(stroke.miter_limit, 1, max_miter_limit);
  // The pen is the circle of the width mapped through the linear part: an
  // ellipse whose longer half-axis is the largest singular value times the radius.
  const double sum = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  const double stretch = std::sqrt((sum + std::sqrt(std::max(sum * sum - 4 * det * det, 0.0))) / 2);
  double factor = stroke.cap == LineCap::Square ? std::sqrt(2.0) : 1.0;
  if (stroke.join == LineJoin::Miter) factor = std::max(factor, setup.miter_limit);
  setup.width = stroke.width;
  setup.reach = 0.5 * setup.width * stretch * factor;
  if (!std::isfinite(setup.reach)) return std::nullopt;
  // Wider strokes are drawn this wide: every image lies well inside either.
  if (setup.reach > max_stroke_reach) {
    setup.width *= max_stroke_reach / setup.reach;
    setup.reach = max_stroke_reach;
  }
  set_dash(setup, stroke.dash);
  return setup;
}

// Sets the stroke of a path already in buffer pixels: the linear part in
// effect when stroking makes width, caps, joins and dashes path-space lengths.
void set_stroke(cairo_t* cr, const StrokeSetup& setup, const Affine64& m) {
  cairo_matrix_t linear;
  libcairo().cairo_matrix_init(&linear, m.a, m.b, m.c, m.d, 0, 0);
  libcairo().cairo_set_matrix(cr, &linear);
  libcairo().cairo_set_line_width(cr, setup.width);
  libcairo().cairo_set_miter_limit(cr, setup.miter_limit);
  libcairo().cairo_set_line_cap(cr, setup.cap);
  libcairo().cairo_set_line_join(cr, setup.join);
  if (!setup.dash.empty())
    libcairo().cairo_set_dash(cr, setup.dash.data(), static_cast<int>(setup.dash.size()), setup.dash_offset);
}

RectI stroke_into(Target target, const RasterPath& path, const StrokeSetup& setup, bool anti_alias, const Affine64& m) {
  const DevicePath device = to_device(path, m);
  if (!device.finite) return {};
  const Window window = window_around(device.bounds, setup.reach, target.width, target.height);
  if (window.empty()) return {};
  render_window(target, window, [&](cairo_t* cr, Vec origin, double tile_w, double tile_h) {
    libcairo().cairo_set_antialias(cr, antialias_of(anti_alias));
    append_path(cr, device, origin, tile_w, tile_h, false);
    set_stroke(cr, setup, m);
    libcairo().cairo_stroke(cr);
  });
  return window.rect();
}

// The bounds of an untransformed stroke's outline.
struct Outline {
  Box box;
  bool exact;  // false: only the farthest the outline can reach
};

// Cairo measures the outline wherever its fixed-point range holds the path
// and the reach around it; none when the stroke has no outline.
std::optional<Outline> stroke_outline(const RasterPath& path, const StrokeSetup& setup) {
  constexpr double safe = 1 << 22;
  const RectF b = path.bounds();
  const double r = setup.reach;
  const Box reach{b.left - r, b.top - r, b.right + r, b.bottom + r};
  if (!Box{-safe, -safe, safe, safe}.contains(reach)) return Outline{reach, false};
  if (!libcairo().error.empty()) return Outline{reach, false};
  cairo_surface_t* surface = libcairo().cairo_image_surface_create(CAIRO_FORMAT_A8, 0, 0);
  cairo_t* cr = libcairo().cairo_create(surface);
  emit_plain(cr, to_device(path, Affine64{}), Vec{});
  set_stroke(cr, setup, Affine64{});
  Box box{};
  libcairo().cairo_stroke_extents(cr, &box.left, &box.top, &box.right, &box.bottom);
  const bool measured = libcairo().cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  libcairo().cairo_destroy(cr);
  libcairo().cairo_surface_destroy(surface);
  if (!measured) return Outline{reach, false};
  if (!(box.right > box.left) || !(box.bottom > box.top)) return std::nullopt;
  return Outline{box, true};
}

Target target_of(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height) {
  KYR_CHECK(buffer.size() == std::uint64_t{width} * height, "coverage buffer does not match its size");
  return {buffer.data(), width, height};
}

// The patch over [x0, x1) × [y0, y1) of the clip for geometry whose bounds
// are box: one spare pixel before it and up to two after it, so anti-aliased
// edges are never cut.
Window patch_window(double left, double top, double right, double bottom, RectI clip) {
  const std::int64_t fl = floor_clamped(left), ft = floor_clamped(top);
  return {std::max<std::int64_t>(fl - 1, clip.x), std::max<std::int64_t>(ft - 1, clip.y),
          std::min<std::int64_t>(fl + 2 + ceil_clamped(right - left), clip.right()),
          std::min<std::int64_t>(ft + 2 + ceil_clamped(bottom - top), clip.bottom())};
}

CoveragePatch make_patch(Window window) {
  CoveragePatch patch;
  const RectI r = window.rect();
  patch.data = PixelBuffer<std::uint8_t>(std::size_t{r.width} * r.height);
  patch.x = r.x;
  patch.y = r.y;
  patch.width = r.width;
  patch.height = r.height;
  return patch;
}

// Maps path coordinates to the patch's bytes.
Affine64 patch_transform(const CoveragePatch& patch) { return {1, 0, 0, 1, -double(patch.x), -double(patch.y)}; }

}  // namespace

RectI fill_path(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, const RasterPath& path,
                FillRule rule, bool anti_alias, const AffineF32& transform) {
  return fill_into(target_of(buffer, width, height), path, rule, anti_alias, widen(transform));
}

RectI stroke_path(std::span<std::uint8_t> buffer, std::uint32_t width, std::uint32_t height, const RasterPath& path,
                  const RasterStroke& stroke, bool anti_alias, const AffineF32& transform) {
  const Target target = target_of(buffer, width, height);
  const Affine64 m = widen(transform);
  const std::optional<StrokeSetup> setup = stroke_setup(stroke, m);
  if (!setup) return {};
  return stroke_into(target, path, *setup, anti_alias, m);
}

CoveragePatch fill_path_coverage(const RasterPath& path, bool anti_alias, RectI clip) {
  const RectF b = path.bounds();
  if (!(b.width() > 0) || !(b.height() > 0)) return {};
  const Window window = patch_window(b.left, b.top, b.right, b.bottom, clip);
  if (window.empty()) return {};
  CoveragePatch patch = make_patch(window);
  fill_into({patch.data.data(), patch.width, patch.height}, path, FillRule::NonZero, anti_alias,
            patch_transform(patch));
  return patch;
}

CoveragePatch stroke_path_coverage(const RasterPath& path, const RasterStroke& stroke, bool anti_alias, RectI clip) {
  const std::optional<StrokeSetup> setup = stroke_setup(stroke, Affine64{});
  if (!setup) return {};
  // Cairo strokes straight into coverage without handing out the outline: it
  // is measured first, so that the patch is placed around it as a fill's is.
  const std::optional<Outline> outline = stroke_outline(path, *setup);
  if (!outline) return {};
  const Box& b = outline->box;
  const Window window = patch_window(b.left, b.top, b.right, b.bottom, clip);
  if (window.empty()) return {};
  CoveragePatch patch = make_patch(window);
  stroke_into({patch.data.data(), patch.width, patch.height}, path, *setup, anti_alias, patch_transform(patch));
  // Without a measured outline, an outline that covers nothing shows only here.
  if (!outline->exact && std::ranges::all_of(patch.data, [](std::uint8_t v) { return v == 0; })) return {};
  return patch;
}

const std::string& path_rasteriser_unavailable() { return libcairo().error; }

Mask Mask::from_path(std::uint32_t width, std::uint32_t height, const RasterPath& path, bool anti_alias) {
  const RectF b = path.bounds();
  Mask mask(width, height);
  if (!(b.width() > 0) || !(b.height() > 0) || width == 0 || height == 0) return mask;
  const RectI window = fill_path(mask.data_mut(), width, height, path, FillRule::NonZero, anti_alias, {});
  // Only the window the rasteriser drew into can hold coverage.
  mask.set_bounds(tight_bounds(mask.data(), width, height, window));
  return mask;
}

Mask Mask::from_polygon(std::uint32_t width, std::uint32_t height, std::span<const PointF> points, bool anti_alias) {
  RasterPathBuilder builder;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i == 0) {
      builder.move_to(points[i]);
    } else {
      builder.line_to(points[i]);
    }
  }
  builder.close();
  const std::optional<RasterPath> path = std::move(builder).finish();
  if (!path) return Mask(width, height);
  return from_path(width, height, *path, anti_alias);
}

}  // namespace kyr_core
