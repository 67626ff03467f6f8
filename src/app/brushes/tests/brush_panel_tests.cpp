/*
 * Checks brush previews, the response curve editor, brush editing rules and the tablet readout by
 * calling their functions directly. For previews, a helper drives the brush tool by hand on its
 * own document, and the preview painter must give the same pixels; the cache test then steps
 * worker results in until a picture arrives. The curve tests feed made-up gestures to a list of
 * points and look at the list, the returned flag and the held index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/brushes/brush_editing.hpp"
#include "app/brushes/brush_library.hpp"
#include "app/brushes/response_curve.hpp"
#include "app/brushes/tablet_readout.hpp"
#include "app/canvas/brush_preview.hpp"
#include "app/state.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_brush/builtin_presets.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/brush_tool.hpp"
#include "kyr_tools/context.hpp"

namespace brelva {
namespace {

using kyr_brush::BrushPreset;
using kyr_core::PointF;

// The lookup result is dereferenced unchecked, so the name must belong to a stored brush. The
// answer refers to that stored brush, so the state has to stay alive while it is used.
const BrushPreset& builtin(const AppState& state, std::string_view name) { return *stored_brush_named(state, name); }

// The stroke the preview promises: 48 pen samples along one sine period,
// pressure rising from 0.15 to 1 and back, light paint, painted by the Paintbrush.
kyr_core::Surface engine_stroke(const BrushPreset& preset, std::uint32_t w, std::uint32_t h, bool stripes) {
  // Repeats the arithmetic of paint_brush_preview by hand instead of sharing its code, so a change
  // to the stroke there must be made here too or the equality test fails.
  kyr_doc::Document document(w, h);
  kyr_core::Surface start(w, h);
  const kyr_core::ColorBgra colors[3] = {{0x3C, 0x46, 0xD2, 255}, {0x50, 0xBE, 0xF0, 255}, {0xC8, 0x8C, 0x3C, 255}};
  // Diagonal stripes 14 pixels wide: at x = 10, y = 5 the sum 15 gives 15 / 14 = 1, the second
  // colour, and the pattern repeats every 42 pixels along a row.
  if (stripes)
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) start.row_mut(y)[x] = colors[((x + y) / 14) % 3];
  document.layers[0].content = kyr_doc::Layer::Raster{std::move(start)};
  kyr_doc::History history;
  std::size_t layer = 0;
  kyr_tools::Environment env;
  env.primary = {235, 235, 235, 255};
  env.secondary = {235, 235, 235, 63};
  env.pen_width = std::max(std::min(preset.size, 0.4f * static_cast<float>(h)), 1.0f);
  env.brushes.paint = preset;
  kyr_tools::BrushTool tool(0);
  kyr_tools::ToolContext ctx(document, history, layer, env);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h), m = std::min(fh / 4, fw * 0.1f);
  for (int i = 0; i < 48; ++i) {
    // Dividing by 47 rather than 48 makes the last sample land on t = 1. No sample falls on t =
    // 0.5, so the highest pressure is about 0.98, at i = 23 and 24.
    const float t = static_cast<float>(i) / 47.0f;
    kyr_tools::ToolInput input;
    input.position = {m + (fw - 2 * m) * t, fh / 2 + std::sin(2 * std::numbers::pi_v<float> * t) * (fh / 2 - m) * 0.8f};
    input.pen = {std::min(1.7f * (0.5f - std::abs(t - 0.5f)) + 0.15f, 1.0f), kyr_brush::Tilt{40 * t - 20, 25}, 0,
                 kyr_brush::PointerKind::Pen, 0.6 * t};
    input.handle_radius = 1.0f;
    if (i == 0) tool.press(ctx, input);
    else if (i == 47) tool.release(ctx, input);
    else tool.drag(ctx, input);
  }
  return document.layers[0].content_surface();
}

TEST(BrushPreview, EqualsTheStrokeTheEnginePaints) {
  const AppState state = default_editor_state();
  for (const char* name : {"Hard Round", "Round Sweep", "Chalk", "Smudge Soft", "Wet Paint", "Airbrush"}) {
    const BrushPreset& preset = builtin(state, name);
    const kyr_core::Surface preview = paint_brush_preview(preset, 96, 40);
    // Surfaces must match pixel for pixel. engine_stroke leaves quiet and draw_ahead at the tool's
    // defaults while the preview sets both, so this also requires that the preview's settings
    // leave the finished stroke unchanged.
    EXPECT_EQ(preview, engine_stroke(preset, 96, 40, !preset.mode.is_paint())) << name;
    // Something was painted: a light stroke, or the stripes moved.
    EXPECT_NE(preview, engine_stroke(kyr_brush::brush_preset_named_brush(), 96, 40, !preset.mode.is_paint())) << name;
  }
  BrushPreset nothing = builtin(state, "Hard Round");
  nothing.opacity = 0;
  EXPECT_EQ(paint_brush_preview(nothing, 20, 10), kyr_core::Surface(20, 10));
}

TEST(BrushPreview, KeysAndSizes) {
  const AppState state = default_editor_state();
  const BrushPreset chalk = builtin(state, "Chalk");
  BrushPreset renamed = chalk;
  renamed.name = "Other";
  BrushPreset same_content = chalk;
  // Builds a new image object with the chalk pixels. The key holds the address of the pixels, so
  // this one differs from chalk's, while the plain copy below shares the bitmap and keeps the same
  // key.
  same_content.tip = kyr_brush::TipShape{kyr_brush::TipShape::Image{kyr_brush::chalk_tip_image()}};
  const BrushPreset copy = chalk;
  EXPECT_EQ(brush_preview_key(chalk, 10, 10), brush_preview_key(copy, 10, 10));
  EXPECT_NE(brush_preview_key(chalk, 10, 10), brush_preview_key(renamed, 10, 10));
  EXPECT_NE(brush_preview_key(chalk, 10, 10), brush_preview_key(same_content, 10, 10));
  EXPECT_NE(brush_preview_key(chalk, 10, 10), brush_preview_key(chalk, 10, 11));
  EXPECT_EQ(brush_preview_pixel_size(0.4f, 34, 2), (std::pair<std::uint32_t, std::uint32_t>{1, 68}));
  EXPECT_EQ(brush_preview_pixel_size(60.25f, 0.1f, 1), (std::pair<std::uint32_t, std::uint32_t>{60, 1}));
  // Both halves go up, 2.5 to 3 and 1.5 to 2; rounding halves to even would give 2 for the first.
  EXPECT_EQ(brush_preview_pixel_size(2.5f, 1.5f, 1), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
}

TEST(BrushPreview, PaintedOnWorkersAndCachedUpTo256) {
  const AppState state = default_editor_state();
  BrushPreviews previews;
  const BrushPreset& preset = builtin(state, "Hard Round");
  // Holding a pointer across later calls works because an unordered_map does not move its
  // elements; it stays valid until the cache is emptied further down.
  BrushPreviews::Entry* entry = &previews.request(preset, 30, 12);
  ASSERT_TRUE(testing::step_until([&] { previews.receive(); }, [&] { return entry->image.has_value(); }));
  const BrushPreviewImage expected = brush_preview_image(paint_brush_preview(preset, 30, 12));
  EXPECT_EQ(entry->image->rgba, expected.rgba);
  EXPECT_EQ(&previews.request(preset, 30, 12), entry);
  EXPECT_EQ(previews.jobs_started(), 1u);

  BrushPreset other = kyr_brush::brush_preset_named_brush();
  other.opacity = 0;
  for (std::size_t i = 1; i < brush_preview_cache_limit; ++i) {
    other.name = std::to_string(i);
    previews.request(other, 1, 1);
  }
  EXPECT_EQ(previews.size(), 256u);
  other.name = "one more";
  previews.request(other, 1, 1);
  EXPECT_EQ(previews.size(), 1u);
  previews.request(preset, 30, 12);
  // 1 job for the first picture, 255 to fill the cache, 1 for the extra name that emptied it, and
  // 1 for the first preset again, whose entry was dropped: 258.
  EXPECT_EQ(previews.jobs_started(), 258u);
}

TEST(BrushPreview, PremultipliedPixels) {
  kyr_core::Surface surface(3, 1);
  surface.row_mut(0)[0] = {10, 20, 30, 0};
  surface.row_mut(0)[1] = {10, 20, 30, 255};
  // Stored as blue, green, red, alpha. Red becomes 200 * 128 / 255 = 100, green 64 and blue 128,
  // written in red, green, blue order; a pixel with zero alpha loses its colour.
  surface.row_mut(0)[2] = {255, 128, 200, 128};
  EXPECT_EQ(brush_preview_image(surface).rgba,
            (std::vector<std::uint8_t>{0, 0, 0, 0, 30, 20, 10, 255, 100, 64, 128, 128}));
}

// The response curve: points to screen and back, and what clicks and drags do.
TEST(ResponseCurve, PointsAndScreen) {
  const CurveArea area{100, 50, 200, 120};
  // Curve y points up and screen y down, so (0, 0) lies at the bottom left, at y = 50 + 120 = 170.
  EXPECT_EQ(curve_screen(area, {0, 0}), (PointF{100, 170}));
  EXPECT_EQ(curve_screen(area, {1, 1}), (PointF{300, 50}));
  EXPECT_EQ(curve_units(area, {150, 140}), (PointF{0.25f, 0.25f}));
  EXPECT_EQ(curve_units(area, {0, 400}), (PointF{0, 0}));
  for (PointF p : {PointF{0.1f, 0.9f}, PointF{0.5f, 0.25f}}) {
    EXPECT_NEAR(curve_units(area, curve_screen(area, p)).x, p.x, 1e-6);
    EXPECT_NEAR(curve_units(area, curve_screen(area, p)).y, p.y, 1e-6);
  }

  std::vector<PointF> points{{0, 0}, {1, 1}};
  const std::vector<PointF> line = curve_polyline(points, area);
  ASSERT_EQ(line.size(), 68u);  // ⌈200 / 3⌉ + 1
  EXPECT_EQ(line.front(), (PointF{100, 170}));
  EXPECT_NEAR(line[34].y, 170.0f - 120.0f * 34 / 67, 0.01f);
  // A bent curve passes through its middle point.
  points = {{0, 0}, {0.5f, 0.8f}, {1, 1}};
  // A width of 24 gives 24 / 3 = 8 steps, so index 4 is x = 0.5, where 0.8 maps to 100 - 80 = 20.
  EXPECT_NEAR(curve_polyline(points, {0, 0, 24, 100})[4].y, 20.0f, 0.01f);
}

TEST(ResponseCurve, ClicksAndDrags) {
  const CurveArea area{0, 0, 100, 100};
  // With a 100 by 100 area at the origin, a screen position (x, y) means the curve point (x / 100,
  // 1 - y / 100): (50, 30) is (0.5, 0.7).
  const auto at = [](float x, float y) { return CurveGesture{PointF{x, y}}; };
  struct Step {
    const char* what;
    CurveGesture gesture;
    std::vector<PointF> before;
    std::vector<PointF> after;
    bool changed;
  };
  CurveGesture click = at(50, 30);
  click.drag_started = click.dragging = true;
  CurveGesture right_mid = at(50, 50);
  right_mid.secondary_click = true;
  CurveGesture right_end = at(100, 0);
  right_end.secondary_click = true;
  CurveGesture drag_first = at(30, 40);
  drag_first.drag_started = drag_first.dragging = true;
  CurveGesture left_of_first = at(0, 80);
  left_of_first.primary_click = true;
  CurveGesture squeeze = at(90, 50);
  squeeze.drag_started = squeeze.dragging = true;
  const std::vector<PointF> line{{0, 0}, {1, 1}};
  // The first two rows show that a list with fewer than two points is replaced by the straight
  // line, yet the call reports no change.
  const std::vector<Step> steps{
      {"empty list", CurveGesture{}, {}, line, false},
      {"one point", at(1, 1), {{0.3f, 0.3f}}, line, false},
      {"click inserts and drags", click, line, {{0, 0}, {0.5f, 0.7f}, {1, 1}}, true},
      {"right click removes an inner point", right_mid, {{0, 0}, {0.5f, 0.5f}, {1, 1}}, line, true},
      {"right click keeps the ends", right_end, line, line, false},
      {"the first point keeps x = 0", drag_first, {{0.3f, 0.6f}, {1, 1}}, {{0, 0.6f}, {1, 1}}, true},
      {"nothing left of the first point", left_of_first, {{0.2f, 0.2f}, {1, 1}}, {{0.2f, 0.2f}, {1, 1}}, false},
      {"a dragged point stops short of its neighbour", squeeze, {{0, 0}, {0.5f, 0.5f}, {0.7f, 0.7f}, {1, 1}},
       {{0, 0}, {0.5f, 0.5f}, {0.7f, 0.7f}, {0.9f, 0.5f}, {1, 1}}, true},
  };
  for (const Step& step : steps) {
    std::vector<PointF> points = step.before;
    std::optional<std::size_t> dragged;
    EXPECT_EQ(curve_interact(points, area, step.gesture, dragged), step.changed) << step.what;
    ASSERT_EQ(points.size(), step.after.size()) << step.what;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].x, step.after[i].x, 1e-5) << step.what;
      EXPECT_NEAR(points[i].y, step.after[i].y, 1e-5) << step.what;
    }
  }
  // A held point is clamped between its neighbours, and the drag ends with the gesture.
  std::vector<PointF> points{{0, 0}, {0.5f, 0.5f}, {0.6f, 0.6f}, {1, 1}};
  std::optional<std::size_t> dragged = 1;
  CurveGesture move = at(90, 10);
  move.dragging = true;
  EXPECT_TRUE(curve_interact(points, area, move, dragged));
  // The pointer asks for x = 0.9, but the next point sits at 0.6 and a gap of 0.01 is kept, which
  // gives 0.59.
  EXPECT_NEAR(points[1].x, 0.59f, 1e-5);
  move.drag_stopped = true;
  curve_interact(points, area, move, dragged);
  EXPECT_FALSE(dragged.has_value());
  // Two points on top of each other: the first in list order is hit.
  EXPECT_EQ(curve_hit({{0, 0}, {0.5f, 0.5f}, {0.5f, 0.5f}, {1, 1}}, area, {51, 49}), 1u);
}

TEST(BrushEditor, ValueRules) {
  using kyr_brush::Sensor;
  const Sensor fade = choose_sensor(Sensor{}, Sensor::Kind::Fade);
  // Switching to Fade from another kind starts at a length of 200, while choosing Fade again keeps
  // the length already set, 35 below.
  EXPECT_EQ(fade, Sensor::fade(200));
  EXPECT_EQ(choose_sensor(Sensor::fade(35), Sensor::Kind::Fade), Sensor::fade(35));
  EXPECT_EQ(choose_sensor(Sensor::fade(35), Sensor::Kind::Speed).kind, Sensor::Kind::Speed);

  BrushPreset preset = kyr_brush::brush_preset_named_brush();
  for (kyr_brush::Output expected : all_outputs) {
    // Calls on a fresh preset go through all_outputs in order; once they run out, the next call
    // falls back to Size.
    add_dynamic(preset);
    EXPECT_EQ(preset.dynamics.back().output, expected);
  }
  add_dynamic(preset);
  EXPECT_EQ(preset.dynamics.back().output, kyr_brush::Output::Size);
  EXPECT_EQ(preset.dynamics.back().sensor.kind, Sensor::Kind::Pressure);
  EXPECT_EQ(preset.dynamics.back().curve, (std::vector<PointF>{{0, 0}, {1, 1}}));

  EXPECT_EQ(brush_mode_with_defaults(1), (kyr_brush::BrushMode{kyr_brush::BrushMode::Smudge{0.85f, 0.7f}}));
  EXPECT_EQ(brush_mode_with_defaults(2), (kyr_brush::BrushMode{kyr_brush::BrushMode::ColorMix{0.5f, 0.3f, 0.3f}}));

  AppState state = default_editor_state();
  const std::vector<TipChoice> choices = tip_choices(state);
  ASSERT_FALSE(choices.empty());
  EXPECT_EQ(choices.front().name, "Chalk");
  // A tip whose image object is listed already is not offered again.
  state.brush_library.push_back(builtin(state, "Chalk"));
  state.brush_library.back().name = "Chalk copy";
  EXPECT_EQ(tip_choices(state).size(), choices.size());
  // This image is a separate object with chalk's pixels, and its name is still found, so names go
  // by content where preview keys go by address.
  const kyr_brush::TipShape same_chalk{kyr_brush::TipShape::Image{kyr_brush::chalk_tip_image()}};
  EXPECT_EQ(tip_display_name(same_chalk, choices), "Chalk tip");
  EXPECT_EQ(tip_display_name(kyr_brush::TipShape{kyr_brush::TipShape::Square{}}, choices), "Square");
  const kyr_brush::TipShape unknown{kyr_brush::TipShape::Image{kyr_brush::TipImage(1, 1, {9})}};
  EXPECT_EQ(tip_display_name(unknown, choices), "Image");
}

TEST(TabletPanel, Readouts) {
  PenState pen;
  EXPECT_EQ(tablet_readout_text(pen), "Hover or press with a pen to see its pressure here.");
  EXPECT_FALSE(pen_report_text(pen).has_value());
  PenSample sample;
  sample.end = PenEnd::Tip;
  sample.pressure = 0.567f;
  pen.last_sample = {sample, 1};
  EXPECT_EQ(tablet_readout_text(pen), "Pen: pressure 57%");
  sample.end = PenEnd::Eraser;
  sample.tilt = {{10.4f, -3.6f}};
  pen.last_sample = {sample, 1};
  EXPECT_EQ(tablet_readout_text(pen), "Eraser end: pressure 57% \u00b7 tilt 10\u00b0, -4\u00b0");
  // The sample still carries a pressure and a tilt, but an absent pen gives the same hint as no
  // sample.
  sample.end = PenEnd::Absent;
  pen.last_sample = {sample, 1};
  EXPECT_EQ(tablet_readout_text(pen), "Hover or press with a pen to see its pressure here.");

  pen.tablet_seen = true;
  pen.max_pressure = 0.8f;
  pen.tilt_seen = true;
  pen.eraser_seen = true;
  EXPECT_EQ(pen_report_text(pen), "This pen reports pressure, tilt, no rotation, an eraser end.");
  pen.max_pressure = 0;
  pen.pressing_samples = 19;
  // With a top pressure of 0, 19 pressing samples are too few to conclude anything; the 20th tips
  // the answer.
  EXPECT_FALSE(pen_sends_no_pressure(pen));
  pen.pressing_samples = 20;
  EXPECT_TRUE(pen_sends_no_pressure(pen));
}

}  // namespace
}  // namespace brelva
