#pragma once
// The box with eight handles that the move tools and the Text tool draw around
// what they move. The frame only turns pointer drags and transform commands
// into quads; what the quad moves belongs to the tool.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_core/geometry.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/transform.hpp"
#include "kyr_tools/tool.hpp"

namespace kyr_doc {
struct Document;
struct HistoryEntry;
class BlobStore;
}  // namespace kyr_doc

namespace kyr_tools {

using kyr_core::PointF;
using kyr_core::Quad;
using kyr_core::RectI;

enum class FrameDragKind : std::uint8_t { Move, Scale, Rotate, Distort, Perspective, Skew };

// One drag of the frame. Every step recomputes `current` from `start` and the
// whole displacement since the press, so rounding never accumulates.
struct FrameDrag {
  FrameDragKind kind = FrameDragKind::Move;
  // The handle pressed; meaningful for Scale, Distort, Perspective and Skew.
  std::size_t handle = 0;
  RectI rect;
  Quad start{};
  PointF press;
  Quad current{};
};

struct FrameHit {
  std::optional<std::size_t> handle;
  bool rotate_zone = false;
  bool inside = false;
};

// The rectangle's own corners: top-left, top-right, bottom-right, bottom-left.
Quad rect_corners(RectI rect);

// Corner 0, middle of edge 0–1, corner 1, … middle of edge 3–0. Edge middles
// are the rectangle's edge middles mapped through the frame's homography, so
// they stay in the perspective middle of a bent quad.
std::array<PointF, 8> frame_handle_points(RectI rect, const Quad& quad);

FrameHit frame_hit_test(RectI rect, const Quad& quad, PointF point, float radius);

// The kind a press starts: the right button always rotates; on a handle ⌘
// distorts a corner (with Alt: perspective) or skews an edge, else scales;
// elsewhere the rotate zone rotates and everything else moves.
FrameDragKind frame_press_kind(const FrameHit& hit, bool secondary, bool command, bool alt);

// A drag from the frame's current quad, as the press at `press` starts it.
FrameDrag begin_frame_drag(RectI rect, const Quad& quad, PointF press, FrameDragKind kind, std::size_t handle);

// Updates drag.current for the pointer at `pointer`; a candidate quad that is
// not a usable convex quad leaves it unchanged.
void drag_frame_quad(FrameDrag& drag, PointF pointer, bool shift);

// Where the diagonals cross; the corners' average when they are parallel.
std::array<double, 2> quad_pivot(const Quad& quad);

Quad quarter_turn_quad(const Quad& quad, bool counter_clockwise);

// The top edge's angle, counter-clockwise on screen, in (−180, 180].
float frame_rotation_degrees(const Quad& quad);

// The quad turned so that its rotation becomes `degrees`; none when the result is unusable.
std::optional<Quad> rotate_quad_to(const Quad& quad, float degrees);

// The content mirrored within the same outline; none when unusable.
std::optional<Quad> flip_quad(const Quad& quad, bool vertical);

// The quad after a command of the options bar; none when the result is unusable.
std::optional<Quad> apply_transform_command(const Quad& quad, const TransformCommand& command);

// Eight handles at the handle points; none for an empty rectangle.
std::vector<OverlayShape> frame_handle_shapes(RectI rect, const Quad& quad);

// What lies under a hovering pointer: 0 nothing, 1 a handle, 2 the rotate zone.
std::uint8_t frame_hover(RectI rect, const Quad& quad, const ToolInput& input);

// The pointer of a move tool: by the drag's kind during a drag, else by what it hovers.
CursorHint frame_cursor_hint(const std::optional<FrameDrag>& drag, std::uint8_t hover);

// The press of a frame drag: its kind and handle from the hit test at the input.
FrameDrag press_frame(RectI rect, const Quad& quad, const ToolInput& input);

// The map from where the drag started to where it is now, through the frame's rectangle.
std::optional<kyr_core::Homography> frame_drag_change(const FrameDrag& drag);

// The affine map taking quad a onto quad b, when there is one.
std::optional<kyr_content::Affine> affine_between_quads(const Quad& a, const Quad& b);

// The homography's 2 × 3 part when it has no perspective part.
std::optional<kyr_content::Affine> homography_affine(const kyr_core::Homography& h);

// The history entries that put a layer's mask back as it is now, before a
// transform moves it: its vector shapes and transform when `shapes`, and the
// pixels of the whole canvas when `pixels`.
std::vector<kyr_doc::HistoryEntry> capture_transform_before(kyr_doc::BlobStore& store,
                                                            const kyr_doc::Document& document, std::size_t layer,
                                                            bool pixels, bool shapes);

}  // namespace kyr_tools
