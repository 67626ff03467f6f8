// The Edit Path tool on vector layers and vector masks, path data checked exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_tools/edit_path.hpp"
#include "kyr_tools/shape_edit.hpp"
#include "tool_fixture.hpp"

namespace kyr_tools {
namespace {

using kyr_content::Affine;
using kyr_content::PathElement;
using kyr_content::Point;
using kyr_content::Shape;
using testing::shapes_layer;
using Path = std::vector<PathElement>;

// One-letter builders keep the expected paths below readable as literals. Arguments run in drawing
// order, so Q takes its control before its end point and C takes both controls before its end
// point.
PathElement M(double x, double y) { return PathElement::move_to({x, y}); }
PathElement L(double x, double y) { return PathElement::line_to({x, y}); }
PathElement Q(Point c, Point e) { return PathElement::quad_to(c, e); }
PathElement C(Point c1, Point c2, Point e) { return PathElement::curve_to(c1, c2, e); }
PathElement Z() { return PathElement::close_path(); }

// Gives the path a default stroke and no fill. The restyling test also uses the result as the
// expected value of a shape that must keep its style, so a change here alters both the setup and
// that expectation.
Shape stroked(Path path) {
  Shape s;
  s.path = std::move(path);
  s.stroke = kyr_content::StrokeStyle{};
  return s;
}

// A session on the fixture's vector layer, its shapes replaced and drawn
// through the identity so image pixels and shape units agree.
struct PathSession : testing::Session {
  // Takes the paths by value so that each can be moved into its shape. Shape indices follow the
  // order of the argument, which is what path(1) and the node references in the tests rely on.
  explicit PathSession(std::vector<Path> paths) : testing::Session(ToolKind::EditPath) {
    layer = shapes_layer;
    std::vector<Shape> shapes;
    for (Path& p : paths) shapes.push_back(stroked(std::move(p)));
    document.layers[shapes_layer].set_source(kyr_content::VectorSource{std::move(shapes)}, Affine::identity());
  }
  // The downcast holds because the constructor always asks the base session for an EditPath tool.
  EditPathTool& edit() { return static_cast<EditPathTool&>(*tool); }
  // Looks the shape up in the document on each call, so a test sees the path as it stands after
  // the latest gesture. A layer of another kind or a missing shape throws instead of reading out
  // of bounds.
  const Path& path(std::size_t shape = 0) const {
    return std::get<kyr_doc::Layer::Vector>(document.layers[shapes_layer].content).source.shapes.at(shape).path;
  }
  std::size_t shape_count() const {
    return std::get<kyr_doc::Layer::Vector>(document.layers[shapes_layer].content).source.shapes.size();
  }
};

TEST(EditPathTool, OnlyVectorLayersAndVectorMasksCanBeEdited) {
  for (std::size_t target : {testing::background_layer, testing::paint_layer, testing::text_layer}) {
    testing::Session s(ToolKind::EditPath);
    s.layer = target;
    ToolContext ctx = s.context();
    s.tool->press(ctx, s.input({50, 50}));
    EXPECT_EQ(ctx.status, "Edit Path works on vector layers and vector masks");
    EXPECT_FALSE(s.tool->is_busy());
  }
}

// Pressing on a segment inserts a node that splits it exactly; the new node
// is dragged at once.
TEST(EditPathTool, InsertSplitsTheNearestSegment) {
  struct Case {
    std::string name;
    Path before;
    kyr_core::PointF press;
    Path after;
  };
  // The presses lie exactly on the segments, at parameter 0.25 for the line and 0.5 for the
  // curves, so the results can be compared without a tolerance. Halving the cubic gives midpoints
  // (0, 50), (50, 100) and (100, 50), then (25, 75) and (75, 75), then the node (50, 75). On a
  // close path the new node becomes a line in front of the close, which then draws the remaining
  // half.
  const std::vector<Case> cases = {
      {"line", {M(0, 0), L(100, 0)}, {25, 0}, {M(0, 0), L(25, 0), L(100, 0)}},
      {"quadratic",
       {M(0, 0), Q({50, 100}, {100, 0})},
       {50, 50},
       {M(0, 0), Q({25, 50}, {50, 50}), Q({75, 50}, {100, 0})}},
      {"cubic",
       {M(0, 0), C({0, 100}, {100, 100}, {100, 0})},
       {50, 75},
       {M(0, 0), C({0, 50}, {25, 75}, {50, 75}), C({75, 75}, {100, 50}, {100, 0})}},
      {"close path",
       {M(0, 0), L(100, 0), L(100, 100), L(0, 100), Z()},
       {0, 50},
       {M(0, 0), L(100, 0), L(100, 100), L(0, 100), L(0, 50), Z()}},
      // Each subpath closes back to its own start.
      {"second subpath's close",
       {M(0, 0), L(100, 0), L(100, 100), Z(), M(200, 0), L(300, 0), L(300, 100), Z()},
       {250, 50},
       {M(0, 0), L(100, 0), L(100, 100), Z(), M(200, 0), L(300, 0), L(300, 100), L(250, 50), Z()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PathSession s({c.before});
    // The path is checked while the button is still down, because the split has to happen on the
    // press for the node to be draggable at once. The release at the same point must then change
    // nothing.
    s.press(c.press);
    EXPECT_EQ(s.path(), c.after);
    EXPECT_EQ(s.edit().state(), EditPathTool::State::NodeSelected);
    EXPECT_EQ(s.tool->cursor_hint(), CursorHint::Move);
    s.release(c.press);
    EXPECT_EQ(s.path(), c.after);
    EXPECT_EQ(s.tool->cursor_hint(), CursorHint::Crosshair);
  }
}

TEST(EditPathTool, InsertedNodeFollowsThePointerWithItsHandles) {
  PathSession s({{M(0, 0), C({0, 100}, {100, 100}, {100, 0})}});
  // The pointer ends (10, 10) from where it pressed, so the node (50, 75) and its handles (25, 75)
  // and (75, 75) all shift by that much. The outer controls (0, 50) and (100, 50) belong to the
  // neighbouring nodes and stay. Adding both offsets from the press, (0, 5) and (10, 10), would
  // wrongly put the node at (60, 90).
  s.gesture({{50, 75}, {50, 80}, {60, 85}});
  EXPECT_EQ(s.path(), (Path{M(0, 0), C({0, 50}, {35, 85}, {60, 85}), C({85, 85}, {100, 50}, {100, 0})}));
}

TEST(EditPathTool, PressingEmptySpaceDeselects) {
  PathSession s({{M(0, 0), L(100, 0)}});
  s.gesture({{100, 0}, {100, 0}});
  EXPECT_EQ(s.edit().state(), EditPathTool::State::NodeSelected);
  // This point is 60 units from the line, out of reach of both nodes and the segment, so the press
  // clears the selection and inserts nothing. Delete then has no node to act on and reports the
  // key as unhandled.
  s.gesture({{50, 60}, {50, 60}});
  EXPECT_EQ(s.edit().state(), EditPathTool::State::Editing);
  EXPECT_EQ(s.path(), (Path{M(0, 0), L(100, 0)}));
  EXPECT_FALSE(s.key(ToolKey::Delete));
}

TEST(EditPathTool, DraggingTheStartOfAClosedOutline) {
  // The last line repeats the start point: both move together.
  PathSession repeated({{M(0, 0), L(100, 0), L(100, 100), L(0, 0), Z()}});
  repeated.gesture({{0, 0}, {10, 5}});
  EXPECT_EQ(repeated.path(), (Path{M(10, 5), L(100, 0), L(100, 100), L(10, 5), Z()}));
  // A rectangle's last line ends at its bottom-left corner: only the start moves.
  PathSession rect({{M(0, 0), L(100, 0), L(100, 100), L(0, 100), Z()}});
  rect.gesture({{0, 0}, {10, 5}});
  EXPECT_EQ(rect.path(), (Path{M(10, 5), L(100, 0), L(100, 100), L(0, 100), Z()}));
  // A closing cubic carries its second control along.
  PathSession curve({{M(0, 0), L(100, 0), C({100, 50}, {20, 20}, {0, 0}), Z()}});
  // The offset (-10, 0) moves the start, the coinciding end of the cubic and its second control,
  // from (20, 20) to (10, 20). The first control (100, 50) is the handle of the node at (100, 0)
  // and stays.
  curve.gesture({{0, 0}, {-10, 0}});
  EXPECT_EQ(curve.path(), (Path{M(-10, 0), L(100, 0), C({100, 50}, {10, 20}, {-10, 0}), Z()}));
}

TEST(EditPathTool, HandlesComeBeforeNodesAndAreNotMirrored) {
  // The selected node's out-handle lies on the next node.
  PathSession s({{M(0, 0), C({0, 10}, {40, 20}, {50, 20}), C({100, 0}, {90, 10}, {100, 0})}});
  // Selecting the middle node first is what puts its handles into the hit list: two handles
  // followed by the three nodes make five entries. A NodeRef or Hit names the shape first and the
  // node within it second.
  s.gesture({{50, 20}, {50, 20}});
  const std::vector<EditPathTool::Hit> hits = s.edit().hit_list();
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0], (EditPathTool::Hit{EditPathTool::Part::InHandle, 0, 1, {40, 20}}));
  EXPECT_EQ(hits[1], (EditPathTool::Hit{EditPathTool::Part::OutHandle, 0, 1, {100, 0}}));
  // Handle and node both lie at (100, 0), and the handle wins. Had the node won, the end point and
  // its control (90, 10) would have moved instead. Dragging a handle also leaves the selection on
  // the node that owns it.
  s.gesture({{100, 0}, {100, 50}});
  EXPECT_EQ(s.path(), (Path{M(0, 0), C({0, 10}, {40, 20}, {50, 20}), C({100, 50}, {90, 10}, {100, 0})}));
  EXPECT_EQ(s.edit().selected(), (EditPathTool::NodeRef{0, 1}));
  // Only the in-handle moves. The out-handle stays at (100, 50) where the previous drag left it,
  // even though the two are no longer in line.
  s.gesture({{40, 20}, {30, 30}});
  EXPECT_EQ(s.path(), (Path{M(0, 0), C({0, 10}, {30, 30}, {50, 20}), C({100, 50}, {90, 10}, {100, 0})}));
  const std::vector<OverlayShape> overlay = s.tool->overlay(s.document);
  // Two handle lines come first, then as many entries as the hit list has. The equality checks
  // also fix each line's direction: from the in-handle to the node, and from the node to the
  // out-handle.
  ASSERT_EQ(overlay.size(), 2u + 5u);
  EXPECT_EQ(overlay[0], OverlayShape(OverlayShape::Line{{30, 30}, {50, 20}}));
  EXPECT_EQ(overlay[1], OverlayShape(OverlayShape::Line{{50, 20}, {100, 50}}));
}

TEST(EditPathTool, AltTogglesSmoothAndCorner) {
  // Two cubics meeting with collinear handles, as the Line / Curve tool draws.
  PathSession s({{M(0, 0), C({10, 10}, {40, 20}, {50, 20}), C({60, 20}, {90, 10}, {100, 0})}});
  // The first Alt press makes a corner by collapsing both handles onto the node. The second builds
  // new handles rather than bringing back the old ones, which were only 10 units long.
  s.gesture({{50, 20}, {50, 20}}, {.alt = true});
  EXPECT_EQ(s.path(), (Path{M(0, 0), C({10, 10}, {50, 20}, {50, 20}), C({50, 20}, {90, 10}, {100, 0})}));
  s.gesture({{50, 20}, {50, 20}}, {.alt = true});
  // Each handle is a third of the distance to its neighbouring node, here about 53.85 / 3 = 17.95,
  // and runs parallel to the line from the previous node to the next, which is (1, 0). The
  // comparison is exact, so the expected values repeat this arithmetic instead of using rounded
  // literals.
  const double in = std::hypot(50.0, 20.0) / 3, out = std::hypot(50.0, 20.0) / 3;
  EXPECT_EQ(s.path(), (Path{M(0, 0), C({10, 10}, {50 - 1.0 * in, 20 - 0.0 * in}, {50, 20}),
                            C({50 + 1.0 * out, 20 + 0.0 * out}, {90, 10}, {100, 0})}));

  // A corner between two lines: both become cubics and the node smooth.
  PathSession lines({{M(0, 0), L(30, 0), L(30, 60)}});
  lines.gesture({{30, 0}, {30, 0}}, {.alt = true});
  const double len = std::hypot(30.0, 60.0);
  // The direction from (0, 0) to (30, 60) is scaled by the reciprocal of its length; dividing
  // directly could differ in the last bit and fail the exact comparison. The handle lengths are 30
  // / 3 = 10 and 60 / 3 = 20, and the far controls (10, 0) and (30, 40) lie on the old lines at a
  // third and two thirds.
  const Point u{30 * (1 / len), 60 * (1 / len)};
  EXPECT_EQ(lines.path(), (Path{M(0, 0), C({10, 0}, {30 - u.x * 10, 0 - u.y * 10}, {30, 0}),
                                C({30 + u.x * 20, 0 + u.y * 20}, {30, 40}, {30, 60})}));

  // A quadratic becomes the cubic of the same curve; with no neighbours the
  // node stays as it was.
  PathSession quad({{M(0, 0), Q({30, 30}, {60, 0}), L(90, 0)}});
  // Raising the quadratic to a cubic gives the controls (20, 20) and (40, 20). Smoothing then
  // replaces the second with (40, 0), 60 / 3 = 20 units before the node, while the first keeps the
  // shape of the far side.
  quad.gesture({{60, 0}, {60, 0}}, {.alt = true});
  EXPECT_EQ(quad.path(), (Path{M(0, 0), C({20, 20}, {40, 0}, {60, 0}), C({70, 0}, {80, 0}, {90, 0})}));
  PathSession lone({{M(5, 5), Z()}});
  lone.gesture({{5, 5}, {5, 5}}, {.alt = true});
  EXPECT_EQ(lone.path(), (Path{M(5, 5), Z()}));
}

TEST(EditPathTool, DeletingNodes) {
  struct Case {
    std::string name;
    Path before;
    kyr_core::PointF node;
    std::optional<Path> after;  // none: the shape is gone
  };
  // Removing a node joins its neighbours, and a shape left with a single node is removed
  // altogether. Two cubics merge into one from the first control of the first and the second
  // control of the second, while a line followed by a quadratic becomes a line. When the start
  // goes, the next node becomes the move and the segment that led to it is dropped, controls
  // included.
  const std::vector<Case> cases = {
      {"last of two", {M(0, 0), L(100, 0)}, {100, 0}, std::nullopt},
      {"first of two", {M(0, 0), L(100, 0)}, {0, 0}, std::nullopt},
      {"between cubics keeps the outer controls",
       {M(0, 0), C({0, 10}, {20, 30}, {30, 30}), C({40, 30}, {90, 10}, {100, 0})},
       {30, 30},
       Path{M(0, 0), C({0, 10}, {90, 10}, {100, 0})}},
      {"line then quadratic", {M(0, 0), L(30, 0), Q({50, 20}, {60, 0})}, {30, 0}, Path{M(0, 0), L(60, 0)}},
      {"before a close", {M(0, 0), L(100, 0), L(100, 100), Z()}, {100, 100}, Path{M(0, 0), L(100, 0), Z()}},
      {"leaving one node", {M(0, 0), L(100, 0), Z()}, {100, 0}, std::nullopt},
      {"last before a close", {M(0, 0), L(100, 0), L(100, 100), L(0, 100), Z()}, {0, 100},
       Path{M(0, 0), L(100, 0), L(100, 100), Z()}},
      {"start before a line", {M(0, 0), L(50, 0), L(50, 50)}, {0, 0}, Path{M(50, 0), L(50, 50)}},
      {"start before a cubic", {M(0, 0), C({1, 1}, {2, 2}, {50, 0}), L(50, 50)}, {0, 0}, Path{M(50, 0), L(50, 50)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first shape is a bystander far from the node being pressed. It shows that deletion picks
    // the right shape, and it keeps the layer from becoming empty when the second shape
    // disappears.
    PathSession s({{M(200, 200), L(250, 200)}, c.before});
    s.gesture({c.node, c.node});
    EXPECT_TRUE(s.key(ToolKey::Backspace));
    EXPECT_EQ(s.edit().state(), EditPathTool::State::Editing);
    if (c.after) {
      ASSERT_EQ(s.shape_count(), 2u);
      EXPECT_EQ(s.path(1), *c.after);
    } else {
      EXPECT_EQ(s.shape_count(), 1u);
    }
  }
}

TEST(EditPathTool, CommitRecordsOneEntryAndEscapeRestores) {
  PathSession s({{M(0, 0), L(100, 0)}});
  const testing::DocumentState before = testing::state_of(s.document);
  const std::size_t records = s.records();
  s.gesture({{100, 0}, {100, 50}});
  s.gesture({{0, 0}, {10, 10}});
  // One Escape takes back both drags, not just the last, because they belong to the same open
  // edit.
  EXPECT_TRUE(s.key(ToolKey::Escape));
  EXPECT_EQ(testing::state_of(s.document), before);
  EXPECT_EQ(s.records(), records);

  s.gesture({{100, 0}, {100, 50}});
  s.gesture({{0, 0}, {10, 10}});
  EXPECT_TRUE(s.key(ToolKey::Enter));
  EXPECT_FALSE(s.tool->is_busy());
  // An assertion rather than an expectation, since last_record() below is only meaningful once the
  // commit has added an entry. Both drags share that one entry.
  ASSERT_EQ(s.records(), records + 1);
  EXPECT_EQ(s.last_record().title, "Edit Path");
  EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::ToolEdit);
  EXPECT_EQ(s.path(), (Path{M(10, 10), L(100, 50)}));
  testing::expect_undo_redo(s, before);

  // An edit without a change records nothing.
  s.gesture({{50, 60}, {50, 60}});
  s.commit();
  EXPECT_EQ(s.records(), records + 1);
}

TEST(EditPathTool, VectorMaskEdits) {
  testing::Session s(ToolKind::EditPath);
  s.layer = shapes_layer;
  s.editing_mask = true;
  // A lambda rather than a stored reference, so the mask is looked up again when it is checked
  // after the drag.
  const auto& mask = [&]() -> const kyr_doc::LayerMask::Vector& {
    return std::get<kyr_doc::LayerMask::Vector>(s.document.layers[shapes_layer].mask->kind);
  };
  const testing::DocumentState before = testing::state_of(s.document);
  const std::size_t records = s.records();
  // The mask draws its rectangle at half size, offset by 60: node (20, 30) is at (70, 75).
  s.gesture({{70, 75}, {70, 75}});
  // A node of straight lines has no curve handles, so the overlay starts with the node's own mark
  // instead of a handle line. Its position is in image pixels, not in mask units.
  EXPECT_EQ(s.tool->overlay(s.document).at(0), OverlayShape(OverlayShape::Handle{{70, 75}}));
  // Restyling leaves mask shapes alone.
  s.env.shape_draw_type = ShapeDrawType::Both;
  s.options_changed();
  EXPECT_TRUE(s.key(ToolKey::Enter));
  EXPECT_EQ(s.records(), records);

  // Dragging 10 image pixels at half size moves the node 20 mask units, from (20, 30) to (40, 30).
  // The document already differs here, before the commit, because the edit is shown live.
  s.gesture({{70, 75}, {80, 75}});
  EXPECT_EQ(mask().shapes.shapes.at(0).path.at(0), M(40, 30));
  EXPECT_NE(testing::state_of(s.document), before);
  s.commit();
  ASSERT_EQ(s.records(), records + 1);
  EXPECT_EQ(s.last_record().title, "Edit Mask Path");
  EXPECT_EQ(s.last_record().icon, kyr_doc::HistoryIcon::MaskEdit);
  testing::expect_undo_redo(s, before);
}

TEST(EditPathTool, RestylesTheSelectedShape) {
  PathSession s({{M(0, 0), L(100, 0)}, {M(0, 50), L(100, 50)}});
  s.env.primary = {1, 2, 3, 255};
  s.env.secondary = {4, 5, 6, 255};
  s.env.pen_width = 5;
  s.env.dash = DashStyle::Dash;
  s.env.antialiasing = false;
  s.env.shape_draw_type = ShapeDrawType::Both;
  // The press selects the second shape, and options_changed() then restyles that shape alone. With
  // Both, the stroke takes the primary colour and the fill the secondary; with Interior, the fill
  // takes the primary and the stroke is removed.
  s.gesture({{100, 50}, {100, 50}});
  s.options_changed();
  const auto& shapes = std::get<kyr_doc::Layer::Vector>(s.document.layers[shapes_layer].content).source.shapes;
  EXPECT_EQ(shapes[0], stroked({M(0, 0), L(100, 0)}));
  ASSERT_TRUE(shapes[1].fill && shapes[1].stroke);
  EXPECT_EQ(*shapes[1].fill, (kyr_content::Fill{{4, 5, 6, 255}, kyr_content::FillRule::NonZero}));
  EXPECT_EQ(shapes[1].stroke->color, (kyr_core::ColorBgra{1, 2, 3, 255}));
  EXPECT_EQ(shapes[1].stroke->width, 5);
  EXPECT_EQ(shapes[1].stroke->dash, dash_lengths(DashStyle::Dash, 5));
  EXPECT_FALSE(shapes[1].antialias);
  s.env.shape_draw_type = ShapeDrawType::Interior;
  s.options_changed();
  EXPECT_EQ(shapes[1].fill->color, (kyr_core::ColorBgra{1, 2, 3, 255}));
  EXPECT_FALSE(shapes[1].stroke);
}

TEST(EditPathTool, PressingOnAnotherLayerCommitsFirst) {
  PathSession s({{M(0, 0), L(100, 0)}});
  const std::size_t records = s.records();
  s.gesture({{100, 0}, {100, 20}});
  s.layer = testing::background_layer;
  ToolContext ctx = s.context();
  // The press lands where the moved node lies, yet it is refused because the target is now the
  // background layer. The open edit must still be recorded first, or the drag would be left
  // pending on a layer that is no longer the target.
  s.tool->press(ctx, s.input({100, 20}));
  EXPECT_EQ(ctx.status, "Edit Path works on vector layers and vector masks");
  EXPECT_EQ(s.records(), records + 1);
  EXPECT_EQ(s.path(), (Path{M(0, 0), L(100, 20)}));
  EXPECT_FALSE(s.tool->is_busy());
}

}  // namespace
}  // namespace kyr_tools
