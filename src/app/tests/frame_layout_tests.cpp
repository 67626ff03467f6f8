#include "app/frame_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/state.hpp"

namespace brelva {
namespace {

using kyr_core::RectF;

TEST(FrameLayout, PanelSizesForTheWindowSizes) {
  struct Case {
    float width, height;
    float tools, inspector, inspector_width;
    RectF centre;
  };
  // The root starts below a 20-point menu bar.
  for (const Case& c : {
           Case{1280, 820, 1, 1, 280, {84, 90, 1000, 816}},
           Case{1200, 800, 1, 1, 400, {84, 90, 820, 796}},  // the width is held to 380
           Case{1200, 800, 1, 1, 200, {84, 90, 940, 796}},  // and to 260
           Case{900, 600, 1, 0, 280, {84, 90, 900, 596}},
           Case{1280, 820, 0, 0, 280, {0, 90, 1280, 816}},  // both hidden: the full width
           Case{1280, 820, 0.5f, 0.5f, 280, {42, 90, 1140, 816}},
       }) {
    SCOPED_TRACE(c.width);
    const FrameLayout layout = frame_layout({0, 20, c.width, 20 + c.height}, c.tools, c.inspector, c.inspector_width);
    EXPECT_EQ(layout.toolbar, (RectF{0, 20, c.width, 58}));
    EXPECT_EQ(layout.options, (RectF{0, 58, c.width, 90}));
    EXPECT_EQ(layout.status, (RectF{0, 20 + c.height - 24, c.width, 20 + c.height}));
    EXPECT_EQ(layout.centre, c.centre);
    if (c.tools > 0) {
      EXPECT_FLOAT_EQ(layout.tools.width(), 84);
      EXPECT_FLOAT_EQ(layout.tools.right, c.centre.left);
    } else {
      EXPECT_EQ(layout.tools, RectF{});
    }
    if (c.inspector > 0) {
      EXPECT_FLOAT_EQ(layout.inspector.left, c.centre.right);
      EXPECT_FLOAT_EQ(layout.inspector.width(), std::clamp(c.inspector_width, 260.0f, 380.0f));
      EXPECT_FLOAT_EQ(layout.inspector.top, 90);
    }
  }
}

// A window smaller than the bars: every rectangle lies inside the root, none
// turned inside out, the bars cut from the bottom up.
TEST(FrameLayout, AWindowSmallerThanTheBarsCutsThemAtItsEdges) {
  const auto inside = [](RectF r, RectF root) {
    return r.left <= r.right && r.top <= r.bottom && r.top >= root.top && r.bottom <= root.bottom;
  };
  struct Case {
    RectF root;
    RectF toolbar, options, status;
  };
  for (const Case& c : {
           // Below the 20-point menu bar of a 1280 × 100 window: 38 + 32 of bars leave 10 for the status bar.
           Case{{0, 20, 1280, 100}, {0, 20, 1280, 58}, {0, 58, 1280, 90}, {0, 90, 1280, 100}},
           Case{{0, 20, 200, 50}, {0, 20, 200, 50}, {0, 50, 200, 50}, {0, 50, 200, 50}},
           Case{{0, 20, 1280, 70}, {0, 20, 1280, 58}, {0, 58, 1280, 70}, {0, 70, 1280, 70}},
           // The menu bar fills a 1 × 1 window and more: the root is turned inside out.
           Case{{0, 20, 1, 1}, {0, 20, 1, 20}, {0, 20, 1, 20}, {0, 20, 1, 20}},
       }) {
    SCOPED_TRACE(c.root.bottom);
    const FrameLayout layout = frame_layout(c.root, 1, 1, 280);
    EXPECT_EQ(layout.toolbar, c.toolbar);
    EXPECT_EQ(layout.options, c.options);
    EXPECT_EQ(layout.status, c.status);
    EXPECT_EQ(layout.middle.height(), 0.0f);
    const RectF root{c.root.left, c.root.top, std::max(c.root.left, c.root.right), std::max(c.root.top, c.root.bottom)};
    for (const RectF r : {layout.tools, layout.inspector, layout.centre, layout.middle})
      EXPECT_TRUE(inside(r, root)) << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    EXPECT_GE(layout.centre.left, root.left);
    EXPECT_LE(layout.centre.right, root.right);
  }
}

TEST(FrameLayout, SizesLieOnThe32ndPointGrid) {
  const FrameLayout layout = frame_layout({0.01f, 0, 1000.3f, 700.52f}, 1, 1, 271.111f);
  for (const float v : {layout.centre.left, layout.centre.right, layout.inspector.left, layout.status.top})
    EXPECT_FLOAT_EQ(v * 32.0f, std::round(v * 32.0f));
}

TEST(NarrowWindowRule, HidesAndRestoresOnlyWhenCrossing1000Points) {
  AppState state = default_editor_state();
  float last = 0.0f;
  struct Step {
    float width;
    bool visible, auto_hidden;
  };
  const auto run = [&](std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.width);
      narrow_window_rule(state, last, step.width);
      EXPECT_EQ(state.inspector_visible, step.visible);
      EXPECT_EQ(state.inspector_auto_hidden, step.auto_hidden);
      EXPECT_EQ(last, step.width);
    }
  };
  run({{1200, true, false}, {900, false, true}, {999, false, true}, {1000, true, false}});

  // Shown again by the user while narrow: it stays, whatever the width does.
  run({{900, false, true}});
  state.inspector_visible = true;
  state.inspector_auto_hidden = false;
  run({{800, true, false}, {1100, true, false}});

  // Hidden already when the window narrowed: widening does not show it.
  state.inspector_visible = false;
  run({{900, false, false}, {1200, false, false}});

  // A window opened narrow hides it in the first frame.
  last = 0.0f;
  state.inspector_visible = true;
  run({{800, false, true}, {1000, true, false}});
}

}  // namespace
}  // namespace brelva
