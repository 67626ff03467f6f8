// What the canvas draws over the image: the selection outline with moving
// dashes, the shapes the tool asks for, the text caret and the brush outline.
#include <algorithm>
#include <cmath>
#include <map>

#include "app/canvas/selection_outline.hpp"
#include "app/tools/canvas_input.hpp"
#include "kyr_brush/tip.hpp"
#include "ui/canvas/canvas_draw.hpp"

namespace brelva::ui::canvas {

using kyr_core::PointF;
using kyr_core::RectF;
using kyr_tools::OverlayShape;
using kyr_tools::ToolKind;

namespace {

constexpr ImU32 white = IM_COL32(255, 255, 255, 255);
constexpr ImU32 black = IM_COL32(0, 0, 0, 255);
// In screen points. A dash and its gap make a period of 8, which the wrap of the moving phase in
// `selection` relies on: change one and the other must follow.
constexpr float dash = 4.0f;
constexpr std::size_t polyline_piece = 4096;

// Black dashes of `dash` points with equal gaps along a→b, starting `phase`
// points in, after a gap.
void dashed_line(ImDrawList& draw, ImVec2 a, ImVec2 b, float phase) {
  const float length = std::hypot(b.x - a.x, b.y - a.y);
  // A zero length would divide by zero below and give the dashes NaN ends.
  if (length <= 0.0f) return;
  const ImVec2 unit((b.x - a.x) / length, (b.y - a.y) / length);
  // Starting a whole period early lets a dash cut by the start of the line show its rest. With
  // length 20 and phase 3, s runs -5, 3, 11, 19 and gives dashes 0 to 3, 7 to 11 and 15 to 19; the
  // last would start at 23, past the end, and is skipped.
  for (float s = phase - 2 * dash; s < length; s += 2 * dash) {
    const float from = std::max(s + dash, 0.0f), to = std::min(s + 2 * dash, length);
    if (from >= to) continue;
    draw.AddLine(ImVec2(a.x + unit.x * from, a.y + unit.y * from), ImVec2(a.x + unit.x * to, a.y + unit.y * to), black);
  }
}

struct OutlineCache {
  std::uint64_t revision = 0;
  std::vector<OutlineSegment> segments;
};

// Per window id; traced again only when the document's revision moved.
const std::vector<OutlineSegment>* selection_segments(const DocumentWindow& window) {
  // Map nodes stay put when other windows come and go, so the returned pointer holds until this
  // window's outline is traced again or its selection ends.
  static std::map<std::uint64_t, OutlineCache> caches;
  if (!window.document.selection) {
    caches.erase(window.id);
    return nullptr;
  }
  const auto found = caches.find(window.id);
  if (found != caches.end() && found->second.revision == window.document.revision) return &found->second.segments;
  OutlineCache& cache = caches[window.id];
  cache.revision = window.document.revision;
  cache.segments = selection_outline(*window.document.selection);
  return &cache.segments;
}

void selection(ImDrawList& draw, const ViewTransform& view, const AppState& state, const DocumentWindow& window,
               RectF content) {
  const std::vector<OutlineSegment>* segments = selection_segments(window);
  if (!segments) return;
  // While a tool previews a transform, the cached segments are mapped through it one by one, so
  // the preview needs no new trace.
  const std::optional<kyr_core::Homography> preview = state.tool->preview_transform();
  // The dashes move 12 points a second. Wrapping at 8, one full period, makes the jump back
  // invisible: at 1.5 seconds 18 becomes 2. The remainder is taken in double, before the narrowing
  // to float, so a long running time does not make the motion coarse.
  const float phase = static_cast<float>(std::fmod(12.0 * ImGui::GetTime(), 8.0));
  const RectF cull{content.left - 2, content.top - 2, content.right + 2, content.bottom + 2};
  for (const OutlineSegment& s : *segments) {
    PointF a{static_cast<float>(s.x0), static_cast<float>(s.y0)};
    PointF b{static_cast<float>(s.x1), static_cast<float>(s.y1)};
    if (preview) {
      const std::optional<PointF> ma = preview->map_point(a), mb = preview->map_point(b);
      // A point the preview cannot map has no place on screen, so its segment is left out.
      if (!ma || !mb) continue;
      a = *ma;
      b = *mb;
    }
    const ImVec2 sa = to_imvec(view_image_to_screen(view, a)), sb = to_imvec(view_image_to_screen(view, b));
    // Compares only the bounding box of the segment with the widened content area, before the
    // costlier dashes. A slanted segment may pass without touching the area, which costs a little
    // drawing but hides nothing.
    if (std::max(sa.x, sb.x) < cull.left || std::min(sa.x, sb.x) > cull.right || std::max(sa.y, sb.y) < cull.top ||
        std::min(sa.y, sb.y) > cull.bottom)
      continue;
    // White goes first and the black dashes over it, so the gaps show white and the line reads on
    // dark and light images alike.
    draw.AddLine(sa, sb, white);
    dashed_line(draw, sa, sb, phase);
  }
}

void tool_shapes(ImDrawList& draw, const ViewTransform& view, const AppState& state, const DocumentWindow& window) {
  const std::vector<OverlayShape> shapes = state.tool->overlay(window.document);
  const auto screen = [&](PointF p) { return to_imvec(view_image_to_screen(view, p)); };
  // Fills get a pass of their own, so that lines and handles lie above them whatever order the
  // tool lists its shapes in.
  for (const OverlayShape& shape : shapes)
    if (const auto* fill = std::get_if<OverlayShape::Fill>(&shape.shape)) {
      if (fill->points.size() < 3) continue;
      for (const PointF& p : fill->points) draw.PathLineTo(screen(p));
      draw.PathFillConvex(IM_COL32(0x0A, 0x84, 0xFF, 89));
    }
  for (const OverlayShape& shape : shapes) {
    if (const auto* line = std::get_if<OverlayShape::Polyline>(&shape.shape)) {
      std::vector<ImVec2> points;
      for (const PointF& p : line->points) points.push_back(screen(p));
      // Repeating the first point, rather than passing a closed flag, lets both the pieces and the
      // dashes below cover the closing edge.
      if (line->closed && !points.empty()) points.push_back(points.front());
      if (points.size() < 2) continue;
      // A long lasso can hold more points than one primitive's 16-bit
      // indices reach: it goes in pieces that share their ends.
      for (std::size_t start = 0; start + 1 < points.size(); start += polyline_piece) {
        // The extra point is the next piece's first, so no edge is lost: 10000 points go as 4097,
        // 4097 and 1808.
        const std::size_t count = std::min(polyline_piece + 1, points.size() - start);
        draw.AddPolyline(points.data() + start, static_cast<int>(count), white, 0, 1.0f);
      }
      // The fixed phase of one dash keeps these dashes still and starts each edge with black, so
      // an edge shorter than 4 points is wholly black.
      for (std::size_t i = 1; i < points.size(); ++i) dashed_line(draw, points[i - 1], points[i], dash);
    } else if (const auto* handle = std::get_if<OverlayShape::Handle>(&shape.shape)) {
      const ImVec2 c = screen(handle->point);
      draw.AddRectFilled(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), white, 1.0f);
      draw.AddRect(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), IM_COL32(0x28, 0x28, 0x28, 255),
                   1.0f);
    } else if (const auto* segment = std::get_if<OverlayShape::Line>(&shape.shape)) {
      draw.AddLine(screen(segment->from), screen(segment->to), IM_COL32(0, 0, 0, 120), 3.0f);
      draw.AddLine(screen(segment->from), screen(segment->to), white);
    }
  }
}

void caret(ImDrawList& draw, const ViewTransform& view, const AppState& state) {
  const std::optional<kyr_tools::CaretLine> line = state.tool->caret_line();
  if (!line) return;
  const ImVec2 a = to_imvec(view_image_to_screen(view, line->first));
  const ImVec2 b = to_imvec(view_image_to_screen(view, line->second));
  const double t = ImGui::GetTime();
  // Shown in even half seconds, hidden in odd ones: at 1.2 seconds the floor is 2 and the caret
  // shows, at 1.7 it is 3 and it does not.
  if (static_cast<long long>(std::floor(2 * t)) % 2 == 0) {
    draw.AddLine(a, b, white, 3.0f);
    draw.AddLine(a, b, black, 1.0f);
  }
  // Asked for in the hidden half too, or an idle window would have no frame in which to bring the
  // caret back.
  request_repaint();
}

constexpr ImU32 outline_dark = IM_COL32(0, 0, 0, 160);
constexpr ImU32 outline_light = IM_COL32(255, 255, 255, 200);

// A tip-relative point (image pixels times zoom) on screen at the pointer,
// turned and mirrored like the view.
ImVec2 tip_point(const ViewTransform& view, ImVec2 at, float x, float y) {
  // The mirroring must come before the turn; the other way round, a turned view would tilt the
  // outline the wrong way.
  if (view.mirror) x = -x;
  return {at.x + x * view.cos - y * view.sin, at.y + x * view.sin + y * view.cos};
}

// The traced outline of an image tip, kept until the tip or its size, angle
// or roundness changes.
const std::vector<kyr_brush::OutlineSegment>& traced_outline(const kyr_brush::BrushPreset& preset, float size) {
  struct Cache {
    kyr_brush::TipShape tip;
    float size = -1, angle = 0, roundness = 0;
    std::vector<kyr_brush::OutlineSegment> segments;
  };
  static Cache cache;
  // The initial size of -1 matches no real brush, so the first call always traces. The one entry
  // is overwritten on a miss, so the returned reference is good only until the next call.
  if (cache.size != size || cache.angle != preset.angle || cache.roundness != preset.roundness ||
      !(cache.tip == preset.tip)) {
    cache = {preset.tip, size, preset.angle, preset.roundness,
             kyr_brush::trace_tip_outline(preset.tip, {{}, 0, size, preset.angle, preset.roundness, preset.hardness})};
  }
  return cache.segments;
}

void brush_outline(ImDrawList& draw, const ViewTransform& view, const AppState& state) {
  const std::optional<std::uint8_t> slot = brush_outline_slot(state.tool_kind);
  if (!slot || !ImGui::IsMousePosValid()) return;
  const kyr_brush::BrushPreset& preset = state.env.brushes.slot(*slot);
  const float d = brush_outline_diameter(state, ImGui::GetTime());
  const float r = d * view.zoom / 2.0f;
  // Too small on screen to be useful: a 10 pixel brush at zoom 0.5 has a radius of 2.5 and gets no
  // outline.
  if (r < 3.0f) return;
  const ImVec2 at = ImGui::GetIO().MousePos;
  const bool round = preset.tip.is_round();
  // A circle looks the same however the view is turned or mirrored, so it skips `tip_point`. A
  // continuous round preset takes this way whatever its roundness.
  if (round && (preset.continuous || preset.roundness >= 0.999f)) {
    draw.AddCircle(at, r, outline_dark, 0, 1.0f);
    draw.AddCircle(at, std::max(r - 1.0f, 0.5f), outline_light, 0, 1.0f);
    return;
  }
  if (round || std::holds_alternative<kyr_brush::TipShape::Square>(preset.tip.kind)) {
    // The floor of 1 keeps a very flat tip from collapsing into a line.
    const float rx = r, ry = std::max(r * preset.roundness, 1.0f);
    const float turn = preset.angle * 0.017453292f;
    const float c = std::cos(turn), sn = std::sin(turn);
    std::vector<ImVec2> path;
    // The tip's own angle is applied here, in image space; `tip_point` then adds the view's
    // mirroring and turn.
    const auto add = [&](float x, float y) { path.push_back(tip_point(view, at, x * c - y * sn, x * sn + y * c)); };
    if (round)
      for (int k = 0; k < 64; ++k) {
        const float t = 2.0f * 3.14159265f * static_cast<float>(k) / 64.0f;
        add(rx * std::cos(t), ry * std::sin(t));
      }
    else
      for (const ImVec2 corner : {ImVec2(-rx, -ry), ImVec2(rx, -ry), ImVec2(rx, ry), ImVec2(-rx, ry)})
        add(corner.x, corner.y);
    draw.AddPolyline(path.data(), static_cast<int>(path.size()), outline_dark, ImDrawFlags_Closed, 1.0f);
    // Pulls each point one point towards the pointer for the light inner line. It changes the path
    // in place, so the dark line has to be drawn before.
    for (ImVec2& p : path) {
      const float dx = at.x - p.x, dy = at.y - p.y, length = std::hypot(dx, dy);
      if (length > 0.0f) p = ImVec2(p.x + dx / length, p.y + dy / length);
    }
    draw.AddPolyline(path.data(), static_cast<int>(path.size()), outline_light, ImDrawFlags_Closed, 1.0f);
    return;
  }
  for (const kyr_brush::OutlineSegment& s : traced_outline(preset, std::min(d, 1000.0f))) {
    const ImVec2 a = tip_point(view, at, s.a.x * view.zoom, s.a.y * view.zoom);
    const ImVec2 b = tip_point(view, at, s.b.x * view.zoom, s.b.y * view.zoom);
    draw.AddLine(a, b, outline_dark);
    draw.AddLine(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x + 0.5f, b.y + 0.5f), outline_light);
  }
}

}  // namespace

void draw_overlays(ImDrawList& draw, const ViewTransform& view, const AppState& state, DocumentWindow& window,
                   RectF content, bool pointer_on_canvas) {
  // Later calls draw over earlier ones, so the brush outline ends up on top.
  selection(draw, view, state, window, content);
  tool_shapes(draw, view, state, window);
  caret(draw, view, state);
  if (pointer_on_canvas) brush_outline(draw, view, state);
}

void draw_outlined_cursor_icon(ImDrawList& draw, ImVec2 at) {
  // Two curved arrows of a rotation, drawn as an outlined arc.
  const auto arc = [&](ImVec2 c, ImU32 colour) {
    // The arc spans 4.8 radians, about 275 degrees, and leaves its gap on the right.
    draw.PathArcTo(c, 7.0f, 0.6f, 5.4f, 16);
    draw.PathStroke(colour, 0, 2.0f);
  };
  // Four black copies, each shifted by one point, leave a dark rim around the white arc drawn
  // last.
  for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1)})
    arc(ImVec2(at.x + d.x, at.y + d.y), black);
  arc(at, white);
}

}  // namespace brelva::ui::canvas
