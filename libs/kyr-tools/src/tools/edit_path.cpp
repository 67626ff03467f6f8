// Edit Path: drags the nodes and control handles of a vector layer's shapes or
// of the vector mask being edited. Every change rewrites the whole target from
// the working copy; the history gets one entry when the edit ends.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_doc/history_icon.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/edit_path.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/shape_edit.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

using kyr_content::Affine;
using kyr_content::PathElement;
using kyr_content::Point;
using kyr_content::Shape;
using Kind = PathElement::Kind;

namespace {

// Edits a private copy of the target's shapes: begin takes the copy at the first press, the edits
// change it, and apply writes it back whole after each change. A second, untouched copy serves
// finish, which hands it to the history, and abandon, which writes it back. Pointer positions
// arrive in image coordinates and are taken through the inverse transform, while the segment
// helpers find the nearest point on an outline and split it there. Selection and drag are indices
// into the copy, so deleting a node must clear both.
Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
double length(Point p) { return std::hypot(p.x, p.y); }
double squared_distance(Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

// The last stored point is where the element ends. A ClosePath has no end point of its own, so
// callers that may meet one test has_node first.
Point end_of(const PathElement& e) { return e.points[std::size_t(e.point_count() - 1)]; }
bool has_node(const PathElement& e) { return e.kind != Kind::ClosePath; }

kyr_core::PointF to_image(const Affine& t, Point p) {
  const Point q = t.map(p);
  return {static_cast<float>(q.x), static_cast<float>(q.y)};
}

double determinant(const Affine& t) { return t.a * t.d - t.b * t.c; }
// A transform that flattens the plane, such as a zero scale on one axis, has determinant 0 and no
// inverse. Check this before to_shape, which divides by the determinant.
bool invertible(const Affine& t) {
  const double det = determinant(t);
  return std::isfinite(det) && det != 0;
}
// Undoes the translation, then applies the inverse 2x2 matrix. With a = d = 2, b = c = 0, e = 10
// and f = 0, the image point (14, 6) becomes (4, 6) and then (8/4, 12/4) = (2, 3).
Point to_shape(const Affine& t, kyr_core::PointF p) {
  const double det = determinant(t);
  const double x = double(p.x) - t.e;
  const double y = double(p.y) - t.f;
  return {(t.d * x - t.c * y) / det, (-t.b * x + t.a * y) / det};
}

// The end of the nearest element before index that has a node.
std::optional<Point> previous_node(const std::vector<PathElement>& path, std::size_t index) {
  // The test runs before the decrement, so the unsigned index stops at 0 without wrapping, and the
  // element at index itself is not looked at.
  for (std::size_t i = index; i-- > 0;)
    if (has_node(path[i])) return end_of(path[i]);
  return std::nullopt;
}

// The point where the subpath holding index began: each subpath closes on itself.
std::optional<Point> subpath_start(const std::vector<PathElement>& path, std::size_t index) {
  for (std::size_t i = index; i-- > 0;)
    if (path[i].kind == Kind::MoveTo) return path[i].points[0];
  return std::nullopt;
}

// One segment as up to four control points from its start.
struct Segment {
  // Only p[0] to p[degree] are meaningful; the remaining slots stay at their defaults.
  std::array<Point, 4> p{};
  int degree = 1;

  // Each round replaces neighbouring points by their interpolation at t, leaving one point fewer,
  // until q[0] is the point on the curve.
  Point at(double t) const {
    std::array<Point, 4> q = p;
    for (int n = degree; n > 0; --n)
      for (int i = 0; i < n; ++i) q[std::size_t(i)] = lerp(q[std::size_t(i)], q[std::size_t(i + 1)], t);
    return q[0];
  }

  // The two exact halves at t (de Casteljau): the left one in `left`, the
  // right one returned.
  Segment split(double t, Segment& left) const {
    std::array<Point, 4> q = p;
    left.degree = degree;
    Segment right;
    right.degree = degree;
    left.p[0] = q[0];
    right.p[std::size_t(degree)] = q[std::size_t(degree)];
    for (int n = degree; n > 0; --n) {
      for (int i = 0; i < n; ++i) q[std::size_t(i)] = lerp(q[std::size_t(i)], q[std::size_t(i + 1)], t);
      // Every round yields one control point for each half. For a cubic, n = 3 fills left.p[1] and
      // right.p[2], and n = 1 fills left.p[3] and right.p[0] with the same point, so the halves
      // meet exactly.
      left.p[std::size_t(degree - n + 1)] = q[0];
      right.p[std::size_t(n - 1)] = q[std::size_t(n - 1)];
    }
    return right;
  }
};

// An element stores no start, so it is taken from the node before it. The result is empty for a
// MoveTo and for an element with no node before it.
std::optional<Segment> segment_of(const std::vector<PathElement>& path, std::size_t index) {
  const PathElement& e = path[index];
  if (e.kind == Kind::MoveTo) return std::nullopt;
  const std::optional<Point> from = previous_node(path, index);
  if (!from) return std::nullopt;
  Segment s;
  s.p[0] = *from;
  switch (e.kind) {
    case Kind::LineTo:
      s.p[1] = e.points[0];
      break;
    case Kind::QuadTo:
      s.degree = 2;
      s.p[1] = e.points[0];
      s.p[2] = e.points[1];
      break;
    case Kind::CurveTo:
      s.degree = 3;
      s.p[1] = e.points[0];
      s.p[2] = e.points[1];
      s.p[3] = e.points[2];
      break;
    case Kind::ClosePath: {
      const std::optional<Point> start = subpath_start(path, index);
      // An outline whose last node already lies on its start has no closing line on which a node
      // could be inserted.
      if (!start || *start == *from) return std::nullopt;
      s.p[1] = *start;
      break;
    }
    case Kind::MoveTo:
      break;
  }
  return s;
}

// The infinite default loses to any finite distance, so press can also use it as its starting
// value before a segment has been measured.
struct Nearest {
  double t = 0;
  double squared = std::numeric_limits<double>::infinity();
};

// The closest point of the segment to q over 0 ≤ t ≤ 1. A line is solved in
// closed form; a curve is sampled densely enough that each local minimum of
// the distance gets its own bracket, and every bracket is narrowed by golden
// section, so the global minimum (end points included) is found.
Nearest nearest_point(const Segment& s, Point q) {
  if (s.degree == 1) {
    const Point d = s.p[1] - s.p[0];
    const double len2 = d.x * d.x + d.y * d.y;
    // Projects q onto the line, and the clamp then keeps the result between the ends. For a line
    // from (0, 0) to (10, 0) and q = (3, 4), t is 30 / 100 = 0.3 and the squared distance 16. A
    // line of zero length takes t = 0 to avoid dividing by zero.
    double t = len2 > 0 ? ((q.x - s.p[0].x) * d.x + (q.y - s.p[0].y) * d.y) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return {t, squared_distance(s.at(t), q)};
  }
  constexpr int samples = 64;
  std::array<double, samples + 1> d{};
  for (int i = 0; i <= samples; ++i) d[std::size_t(i)] = squared_distance(s.at(double(i) / samples), q);
  Nearest best;
  // The samples themselves are candidates too. This keeps t = 0 and t = 1 exact, since the
  // midpoint of a narrowed bracket only comes close to an end.
  for (int i = 0; i <= samples; ++i) {
    const double here = d[std::size_t(i)];
    if (here < best.squared) best = {double(i) / samples, here};
  }
  for (int i = 0; i <= samples; ++i) {
    // The first and last samples have one neighbour and are compared with that one alone. The
    // bracket then reaches to the neighbouring samples, for instance from 0 to 1/64 for sample 0.
    const bool left_ok = i == 0 || d[std::size_t(i)] <= d[std::size_t(i - 1)];
    const bool right_ok = i == samples || d[std::size_t(i)] <= d[std::size_t(i + 1)];
    if (!left_ok || !right_ok) continue;
    double lo = double(std::max(i - 1, 0)) / samples;
    double hi = double(std::min(i + 1, samples)) / samples;
    // With this ratio one of the two inner points of a bracket is also an inner point of the next,
    // so each round needs only one new distance.
    constexpr double golden = 0.6180339887498949;
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
    double fa = squared_distance(s.at(a), q), fb = squared_distance(s.at(b), q);
    // The round limit ends the loop even where rounding keeps the bracket from shrinking to 1e-15.
    for (int k = 0; k < 80 && hi - lo > 1e-15; ++k) {
      if (fa <= fb) {
        hi = b;
        b = a;
        fb = fa;
        a = hi - golden * (hi - lo);
        fa = squared_distance(s.at(a), q);
      } else {
        lo = a;
        a = b;
        fa = fb;
        b = lo + golden * (hi - lo);
        fb = squared_distance(s.at(b), q);
      }
    }
    const double t = 0.5 * (lo + hi);
    const double here = squared_distance(s.at(t), q);
    if (here < best.squared) best = {t, here};
  }
  return best;
}

// p[0] is dropped because an element begins where the one before it ends. Whoever stores the
// result must keep that preceding end point in place.
PathElement element_of(const Segment& s) {
  switch (s.degree) {
    case 2:
      return PathElement::quad_to(s.p[1], s.p[2]);
    case 3:
      return PathElement::curve_to(s.p[1], s.p[2], s.p[3]);
    default:
      return PathElement::line_to(s.p[1]);
  }
}

// A line or quadratic from `from` as the cubic of the same shape.
PathElement segment_to_cubic(const PathElement& e, Point from) {
  switch (e.kind) {
    case Kind::LineTo: {
      // Control points at one and two thirds keep the line straight and evenly paced: from 0 to 9
      // they lie at 3 and 6.
      const Point d = e.points[0] - from;
      return PathElement::curve_to(from + d * (1.0 / 3), from + d * (2.0 / 3), e.points[0]);
    }
    case Kind::QuadTo: {
      const Point c = e.points[0], end = e.points[1];
      // Raises the degree without changing the curve: with from 0, control 6 and end 12, the
      // cubic's controls are 4 and 8.
      return PathElement::curve_to(from + (c - from) * (2.0 / 3), end + (c - end) * (2.0 / 3), end);
    }
    // Cubics, MoveTo and ClosePath come back unchanged, so convert can pass any element and check
    // the kind afterwards.
    default:
      return e;
  }
}

kyr_core::RectI canvas_rect(const kyr_doc::Document& document) { return {0, 0, document.width, document.height}; }

}  // namespace

// Handles come before nodes because press takes the first hit in range, so a handle lying over a
// node is the one grabbed. Only the selected node offers handles: the incoming one is the second
// control point of its own curve, the outgoing one the first control point of the next. The
// overlay draws from the same list, so the marks shown are the points that can be grabbed.
std::vector<EditPathTool::Hit> EditPathTool::hit_list() const {
  std::vector<Hit> hits;
  if (state_ == State::NodeSelected && selected_.shape < shapes_.size()) {
    const auto& path = shapes_[selected_.shape].path;
    const std::size_t i = selected_.element;
    if (i < path.size() && path[i].kind == Kind::CurveTo)
      hits.push_back({Part::InHandle, selected_.shape, i, path[i].points[1]});
    if (i + 1 < path.size() && path[i + 1].kind == Kind::CurveTo)
      hits.push_back({Part::OutHandle, selected_.shape, i, path[i + 1].points[0]});
  }
  for (std::size_t s = 0; s < shapes_.size(); ++s)
    for (std::size_t i = 0; i < shapes_[s].path.size(); ++i)
      if (has_node(shapes_[s].path[i])) hits.push_back({Part::Node, s, i, end_of(shapes_[s].path[i])});
  return hits;
}

// Makes sure an edit is open on the current layer and returns false, with a status message, when
// there is nothing to edit. An edit already open on this layer continues with its copies as they
// are.
bool EditPathTool::begin(ToolContext& ctx) {
  // Finishing sets the state to Idle, so the next test falls through and the shapes of the new
  // layer are loaded.
  if (state_ != State::Idle && layer_ != ctx.layer) finish(ctx);
  if (state_ != State::Idle) return true;
  kyr_doc::Document& doc = ctx.document;
  if (ctx.layer < doc.layers.size()) {
    const kyr_doc::Layer& l = doc.layers[ctx.layer];
    const auto* mask = l.mask ? std::get_if<kyr_doc::LayerMask::Vector>(&l.mask->kind) : nullptr;
    if (mask && ctx.editing_mask) {
      saved_shapes_ = mask->shapes.shapes;
      saved_transform_ = mask->transform;
      on_mask_ = true;
    } else if (const auto* v = std::get_if<kyr_doc::Layer::Vector>(&l.content)) {
      saved_shapes_ = v->source.shapes;
      saved_transform_ = v->transform;
      on_mask_ = false;
    } else {
      ctx.status = "Edit Path works on vector layers and vector masks";
      return false;
    }
  } else {
    ctx.status = "Edit Path works on vector layers and vector masks";
    return false;
  }
  // From here on only shapes_ changes; the saved copy has to stay as it was until finish or
  // abandon uses it.
  shapes_ = saved_shapes_;
  transform_ = saved_transform_;
  layer_ = ctx.layer;
  state_ = State::Editing;
  drag_.reset();
  return true;
}

// Tries three things in order: grab a handle or node, insert a node on the nearest outline within
// reach, or drop the selection. With Alt, hitting a node converts it and starts no drag.
void EditPathTool::press(ToolContext& ctx, const ToolInput& input) {
  if (!begin(ctx)) return;
  for (const Hit& hit : hit_list()) {
    // A corner's handles sit on its node; Alt there means the node, or a
    // corner could never be made smooth again.
    if (input.alt && hit.part != Part::Node && hit.point == end_of(shapes_[hit.shape].path[hit.element])) continue;
    // Compared in image coordinates, so the reach of a handle does not depend on the scale of the
    // transform.
    const kyr_core::PointF at = to_image(transform_, hit.point);
    if (std::hypot(at.x - input.position.x, at.y - input.position.y) > input.handle_radius) continue;
    if (hit.part == Part::Node) {
      state_ = State::NodeSelected;
      selected_ = {hit.shape, hit.element};
      if (input.alt)
        convert(ctx);
      else
        drag_ = Drag{Part::Node, selected_};
    } else {
      drag_ = Drag{hit.part, selected_};
    }
    return;
  }
  if (!invertible(transform_)) return;
  const Point q = to_shape(transform_, input.position);
  // Converts the radius to shape units with the square root of the area scale. At a uniform scale
  // of 2 the determinant is 4, so a radius of 8 becomes 4. The lower bound keeps a tiny scale from
  // giving an infinite tolerance.
  const double tolerance = double(input.handle_radius) / std::max(std::sqrt(std::abs(determinant(transform_))), 1e-9);
  std::optional<NodeRef> best;
  Nearest best_near;
  for (std::size_t s = 0; s < shapes_.size(); ++s)
    for (std::size_t i = 1; i < shapes_[s].path.size(); ++i) {
      const std::optional<Segment> seg = segment_of(shapes_[s].path, i);
      if (!seg) continue;
      const Nearest n = nearest_point(*seg, q);
      if (n.squared < best_near.squared) {
        best_near = n;
        best = NodeRef{s, i};
      }
    }
  // A press away from every outline only deselects; the edit stays open and the shapes are left
  // alone.
  if (!best || !(best_near.squared <= tolerance * tolerance)) {
    state_ = State::Editing;
    return;
  }
  auto& path = shapes_[best->shape].path;
  // Taken by value before the path changes, since the insertion shifts the elements from which it
  // was built.
  const Segment seg = *segment_of(path, best->element);
  const auto at = path.begin() + std::ptrdiff_t(best->element);
  if (path[best->element].kind == Kind::ClosePath) {
    // The new line goes in front of the ClosePath, which then closes from the new node to the
    // start, so the outline keeps its form.
    path.insert(at, PathElement::line_to(seg.at(best_near.t)));
  } else {
    Segment left;
    const Segment right = seg.split(best_near.t, left);
    *at = element_of(left);
    path.insert(at + 1, element_of(right));
  }
  state_ = State::NodeSelected;
  // In both cases the new node now sits at the index of the segment that was hit: either the
  // inserted line or the left half ends there.
  selected_ = *best;
  // The same press can go on to drag the new node without a second click.
  drag_ = Drag{Part::Node, selected_};
  apply(ctx);
}

// Toggles the selected node. A node whose two handles lie on one line through it becomes a corner
// by pulling both handles onto it; otherwise its adjoining segments become cubics with handles
// along a common tangent.
void EditPathTool::convert(ToolContext& ctx) {
  auto& path = shapes_[selected_.shape].path;
  const std::size_t i = selected_.element;
  const Point p = end_of(path[i]);
  const bool has_next = i + 1 < path.size();
  if (has_next && path[i].kind == Kind::CurveTo && path[i + 1].kind == Kind::CurveTo) {
    const Point in = p - path[i].points[1];
    const Point out = path[i + 1].points[0] - p;
    const double li = length(in), lo = length(out);
    // The cross product is compared with the product of the lengths, so the test depends on the
    // angle and not on the size of the shape. Handles of almost no length fail it, which sends a
    // corner on to the smoothing below.
    if (li > 1e-9 && lo > 1e-9 && std::abs(in.x * out.y - in.y * out.x) < 1e-6 * li * lo) {
      path[i].points[1] = p;
      path[i + 1].points[0] = p;
      apply(ctx);
      return;
    }
  }
  const std::optional<Point> q = previous_node(path, i);
  std::optional<Point> r;
  if (has_next && has_node(path[i + 1])) r = end_of(path[i + 1]);
  // Works on copies that are stored only once a direction is known, so the early returns below
  // leave the path untouched.
  PathElement n = q ? segment_to_cubic(path[i], *q) : path[i];
  std::optional<PathElement> m;
  if (has_next) m = segment_to_cubic(path[i + 1], p);
  Point direction;
  // The tangent runs parallel to the line between the two neighbours, or along the only segment at
  // an open end. With neighbours (0, 0) and (18, 0) and the node at (9, 12), each side is 15 long,
  // and a third of that puts the handles at (4, 12) and (14, 12).
  if (q && r)
    direction = *r - *q;
  else if (q)
    direction = p - *q;
  else if (r)
    direction = *r - p;
  else
    return;
  const double len = length(direction);
  // Neighbours in the same place give no direction, so the node stays as it is.
  if (len == 0 || !std::isfinite(len)) return;
  const Point u = direction * (1 / len);
  if (q && n.kind == Kind::CurveTo) n.points[1] = p - u * (length(p - *q) / 3);
  if (r && m && m->kind == Kind::CurveTo) m->points[0] = p + u * (length(*r - p) / 3);
  path[i] = n;
  if (m) path[i + 1] = *m;
  apply(ctx);
}

// Moves whatever the press grabbed to the pointer and applies it, for both drag and release. The
// grabbed point takes the pointer position itself, so no offset builds up between calls.
void EditPathTool::move_to(ToolContext& ctx, const ToolInput& input) {
  if (state_ == State::Idle || !drag_ || !invertible(transform_)) return;
  if (drag_->node.shape >= shapes_.size()) return;
  auto& path = shapes_[drag_->node.shape].path;
  const std::size_t i = drag_->node.element;
  if (i >= path.size()) return;
  const Point w = to_shape(transform_, input.position);
  const bool next_curve = i + 1 < path.size() && path[i + 1].kind == Kind::CurveTo;
  switch (drag_->part) {
    case Part::Node: {
      PathElement& n = path[i];
      if (!has_node(n)) return;
      // Read before the point is overwritten: both the shift d and the search for a repeated start
      // point below need the old position.
      const Point old = end_of(n);
      const Point d = w - old;
      n.points[std::size_t(n.point_count() - 1)] = w;
      // The node's own handles travel with it by the same shift, which keeps the tangents on both
      // sides.
      if (n.kind == Kind::CurveTo) n.points[1] = n.points[1] + d;
      if (next_curve) path[i + 1].points[0] = path[i + 1].points[0] + d;
      // A closed outline that repeats its start point as its last node keeps
      // both together.
      if (i == 0 && path.size() > 2 && path.back().kind == Kind::ClosePath) {
        // The size test above puts this element at index 1 or later, so it is never the start node
        // itself. In MoveTo, LineTo, LineTo, ClosePath it is the second LineTo.
        PathElement& last = path[path.size() - 2];
        if (has_node(last) && end_of(last) == old) {
          last.points[std::size_t(last.point_count() - 1)] = w;
          if (last.kind == Kind::CurveTo) last.points[1] = last.points[1] + d;
        }
      }
      break;
    }
    // Handles move independently; the opposite one is not mirrored, so dragging one can turn a
    // smooth node into a corner.
    case Part::InHandle:
      if (path[i].kind == Kind::CurveTo) path[i].points[1] = w;
      break;
    case Part::OutHandle:
      if (next_curve) path[i + 1].points[0] = w;
      break;
  }
  apply(ctx);
}

void EditPathTool::drag(ToolContext& ctx, const ToolInput& input) { move_to(ctx, input); }

// Ends only the drag. The edit stays open, and its history entry waits for finish.
void EditPathTool::release(ToolContext& ctx, const ToolInput& input) {
  move_to(ctx, input);
  drag_.reset();
}

// Removes the selected node and joins its neighbours, or removes the whole shape when too little
// is left. Afterwards the old indices may name other nodes, so both the selection and the drag are
// dropped.
void EditPathTool::delete_selected(ToolContext& ctx) {
  if (selected_.shape >= shapes_.size()) return;
  auto& path = shapes_[selected_.shape].path;
  const std::size_t i = selected_.element;
  if (i >= path.size()) return;
  const bool has_next = i + 1 < path.size();
  const auto at = path.begin() + std::ptrdiff_t(i);
  bool remove_shape = false;
  if (i > 0) {
    const Kind m = has_next ? path[i + 1].kind : Kind::ClosePath;
    if (has_next && (m == Kind::LineTo || m == Kind::QuadTo || m == Kind::CurveTo)) {
      const PathElement& n = path[i];
      const PathElement& next = path[i + 1];
      // Two cubics merge into one that keeps the outer handles; any other pair becomes a straight
      // line. The result is a separate value because n and next refer to elements about to be
      // overwritten and erased.
      const PathElement merged = n.kind == Kind::CurveTo && m == Kind::CurveTo
                                     ? PathElement::curve_to(n.points[0], next.points[1], next.points[2])
                                     : PathElement::line_to(end_of(next));
      *at = merged;
      path.erase(at + 1);
    } else {
      path.erase(at);
    }
  } else if (has_next && has_node(path[i + 1])) {
    *at = PathElement::move_to(end_of(path[i + 1]));
    // Without its MoveTo a path would have no start, so the second node takes over that role and
    // its own element goes.
    path.erase(at + 1);
  } else {
    remove_shape = true;
  }
  // Counts nodes and not elements: a MoveTo followed by a ClosePath is one node and draws no
  // segment.
  if (std::ranges::count_if(path, has_node) < 2) remove_shape = true;
  if (remove_shape) shapes_.erase(shapes_.begin() + std::ptrdiff_t(selected_.shape));
  state_ = State::Editing;
  drag_.reset();
  apply(ctx);
}

// Returns whether the key was used. Delete and Backspace are left to others unless a node is
// selected, and outside an edit no key is taken.
bool EditPathTool::key(ToolContext& ctx, ToolKey key) {
  if (state_ == State::Idle) return false;
  switch (key) {
    case ToolKey::Escape:
      abandon(ctx);
      return true;
    case ToolKey::Enter:
      finish(ctx);
      return true;
    case ToolKey::Backspace:
    case ToolKey::Delete:
      if (state_ != State::NodeSelected) return false;
      delete_selected(ctx);
      return true;
    default:
      return false;
  }
}

bool EditPathTool::key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) {
  return this->key(ctx, key);
}

// Gives the shape of the selected node the current colours, stroke and antialiasing. Shapes of a
// mask are left as they are.
void EditPathTool::options_changed(ToolContext& ctx) {
  if (state_ != State::NodeSelected || on_mask_ || selected_.shape >= shapes_.size()) return;
  Shape& shape = shapes_[selected_.shape];
  const Environment& env = ctx.env;
  // The fill is replaced as a whole, so its rule is read first; otherwise a shape filled even-odd
  // would lose its holes.
  const kyr_content::FillRule rule = shape.fill ? shape.fill->rule : kyr_content::FillRule::NonZero;
  switch (env.shape_draw_type) {
    case ShapeDrawType::Outline:
      shape.fill.reset();
      break;
    case ShapeDrawType::Interior:
      shape.fill = kyr_content::Fill{env.primary, rule};
      break;
    case ShapeDrawType::Both:
      shape.fill = kyr_content::Fill{env.secondary, rule};
      break;
  }
  if (env.shape_draw_type == ShapeDrawType::Interior) {
    shape.stroke.reset();
  } else {
    kyr_content::StrokeStyle stroke = shape.stroke.value_or(kyr_content::StrokeStyle{});
    // Only a newly added stroke gets these defaults; an existing one keeps its join, cap and miter
    // limit.
    if (!shape.stroke) {
      stroke.join = kyr_content::LineJoin::Miter;
      stroke.cap = kyr_content::StrokeCap::Butt;
      stroke.miter_limit = 4.0;
    }
    stroke.color = env.primary;
    stroke.width = env.pen_width;
    stroke.dash = dash_lengths(env.dash, env.pen_width);
    shape.stroke = std::move(stroke);
  }
  shape.antialias = env.antialiasing;
  apply(ctx);
}

// Passes on a copy of all shapes, so shapes_ remains available for further edits. The layer index
// is checked again because the edit outlives a single event.
void EditPathTool::apply(ToolContext& ctx) {
  if (layer_ >= ctx.document.layers.size()) return;
  kyr_doc::Layer& layer = ctx.document.layers[layer_];
  if (on_mask_) {
    if (layer.mask) layer.mask->set_vector_shapes(kyr_content::VectorSource{shapes_}, transform_);
  } else {
    layer.set_source(kyr_content::VectorSource{shapes_}, transform_);
  }
  ctx.add_dirty(canvas_rect(ctx.document));
}

// Closes the edit and records it. The document already holds the new shapes through apply, so the
// history is given only the old shapes and transform. A mask edit that changed nothing adds no
// entry.
void EditPathTool::finish(ToolContext& ctx) {
  const bool editing = state_ != State::Idle;
  state_ = State::Idle;
  drag_.reset();
  if (!editing) return;
  if (on_mask_) {
    const bool has_mask = layer_ < ctx.document.layers.size() && ctx.document.layers[layer_].mask;
    if (has_mask && !shapes_equal(shapes_, saved_shapes_))
      kyr_doc::history_push(ctx.history, "Edit Mask Path", kyr_doc::HistoryIcon::MaskEdit,
                            kyr_doc::HistoryEntry{kyr_doc::HistoryEntry::SetVectorMaskShapes{
                                kyr_content::VectorSource{std::move(saved_shapes_)}, layer_, saved_transform_}});
  } else if (layer_ < ctx.document.layers.size()) {
    ctx.document.record_source_edit(ctx.history, layer_, kyr_content::VectorSource{std::move(saved_shapes_)},
                                    saved_transform_, "Edit Path", kyr_doc::HistoryIcon::ToolEdit);
  }
  ctx.add_dirty(canvas_rect(ctx.document));
  saved_shapes_.clear();
  shapes_.clear();
}

void EditPathTool::abandon(ToolContext& ctx) {
  const bool editing = state_ != State::Idle;
  state_ = State::Idle;
  drag_.reset();
  if (!editing) return;
  // Putting the saved shapes in the working copy lets apply restore them. The transform needs no
  // such step, since editing leaves it as begin read it.
  shapes_ = std::move(saved_shapes_);
  apply(ctx);
  saved_shapes_.clear();
  shapes_.clear();
}

void EditPathTool::commit(ToolContext& ctx) { finish(ctx); }
void EditPathTool::cancel(ToolContext& ctx) { abandon(ctx); }

// Forgets the edit without touching the document or the history, so the document keeps what was
// last applied.
void EditPathTool::reset() {
  state_ = State::Idle;
  drag_.reset();
  saved_shapes_.clear();
  shapes_.clear();
}

std::vector<OverlayShape> EditPathTool::overlay(const kyr_doc::Document& /*document*/) const {
  std::vector<OverlayShape> out;
  if (state_ == State::Idle) return out;
  if (state_ == State::NodeSelected && selected_.shape < shapes_.size()) {
    const auto& path = shapes_[selected_.shape].path;
    const std::size_t i = selected_.element;
    if (i < path.size()) {
      // The lines from the node to its handles go into the list before the handle marks.
      const kyr_core::PointF node = to_image(transform_, end_of(path[i]));
      if (path[i].kind == Kind::CurveTo) out.emplace_back(OverlayShape::Line{to_image(transform_, path[i].points[1]), node});
      if (i + 1 < path.size() && path[i + 1].kind == Kind::CurveTo)
        out.emplace_back(OverlayShape::Line{node, to_image(transform_, path[i + 1].points[0])});
    }
  }
  for (const Hit& hit : hit_list()) out.emplace_back(OverlayShape::Handle{to_image(transform_, hit.point)});
  return out;
}

CursorHint EditPathTool::cursor_hint() const { return drag_ ? CursorHint::Move : CursorHint::Crosshair; }

std::unique_ptr<Tool> make_edit_path_tool() { return std::make_unique<EditPathTool>(); }

}  // namespace kyr_tools
