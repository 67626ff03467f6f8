/*
 * Drives the brush tools with made-up pointer input on a small patterned layer, then checks
 * pixels, undo history, overlays, status texts and log lines. The usual path is painting_session,
 * then a context from it handed to press, drag and release, then a comparison with a surface saved
 * beforehand and a step back and forth through the history. Tests that need log lines hold a
 * LogCapture, which relies on the log level put into the environment during static initialisation,
 * before a test body runs. Later tests compare the tool with strokes assembled by hand, or with
 * the same stroke painted with draw_ahead off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kyr_brush/preset.hpp"
#include "kyr_brush/sweep.hpp"
#include "kyr_core/debug_print.hpp"
#include "kyr_core/log.hpp"
#include "kyr_tools/brush_tool.hpp"
#include "tool_test_support.hpp"

namespace kyr_tools {
namespace {

using kyr_core::ColorBgra;
using kyr_core::PointF;
using kyr_doc::StepDirection;
using testing_support::Session;
using testing_support::patterned;
using testing_support::raster_document;

// The brush's debug lines are part of what these tests check.
[[maybe_unused]] const int debug_logging = setenv("SPDLOG_LEVEL", "info,kyr_tools::tools::brush=debug", 1);

// Captures the brush log lines while alive.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    // The observer keeps a pointer to this object, so a capture has to stay where it was
    // constructed until its destructor clears the observer. The message arrives as a view and is
    // copied into a string, because the lines are read long after the call has returned.
    kyr_core::set_log_observer([this](kyr_core::LogLevel, std::string_view target, std::string_view message) {
      if (target == "kyr_tools::tools::brush") lines.emplace_back(message);
    });
  }
  // Clears the observer instead of putting back an earlier one, so captures are not meant to be
  // nested.
  ~LogCapture() { kyr_core::set_log_observer({}); }
  int dab_count() const {
    int n = 0;
    // A dab line starts with its count, as in "1 dabs: size 9.00..9.00 px", and std::stoi reads
    // that leading number and stops at the space. The press line says "(dabs)," and so does not
    // match " dabs: ", which matters because std::stoi throws on text that does not start with a
    // number.
    for (const std::string& line : lines)
      if (line.find(" dabs: ") != std::string::npos) n += std::stoi(line);
    return n;
  }
};

// Pressure is fixed at 0.8, the value the log tests look for. A test that needs another pressure
// overwrites it afterwards.
ToolInput sample_at(float x, float y, double time = 0) {
  ToolInput input;
  input.position = {x, y};
  input.pen.time = time;
  input.pen.pressure = 0.8f;
  return input;
}

// A dab preset (not a continuous sweep) for predictable strokes.
kyr_brush::BrushPreset dab_preset() {
  kyr_brush::BrushPreset p = kyr_brush::brush_preset_named_brush();
  p.continuous = false;
  p.hardness = 0.5f;
  p.opacity = 0.7f;
  return p;
}

// Sets the paint, erase, clone and recolor presets but leaves smudge alone, so a test that depends
// on a particular smudge preset has to set it. The 9 px width, 0.7 opacity and 64 by 48 size
// reappear as literal numbers in the tests, so changing them here changes what those tests must
// expect.
Session painting_session(std::uint32_t w = 64, std::uint32_t h = 48) {
  Session s(raster_document(patterned(w, h)));
  s.env.pen_width = 9;
  s.env.primary = {20, 40, 220, 255};
  s.env.brushes.paint = dab_preset();
  s.env.brushes.erase = dab_preset();
  s.env.brushes.clone = dab_preset();
  s.env.brushes.recolor = dab_preset();
  return s;
}

// A wavy stroke across the canvas.
std::vector<ToolInput> stroke_samples() {
  std::vector<ToolInput> samples;
  // Gives 41 samples 0.01 apart in time. x runs from 4 to 4 + 1.4 × 40 = 60 and y stays within 24
  // ± 14, so the path keeps inside the default 64 by 48 canvas while crossing the edges of the
  // selections used below.
  for (int i = 0; i <= 40; ++i) {
    const float x = 4.0f + 1.4f * static_cast<float>(i);
    const float y = 24.0f + 14.0f * std::sin(static_cast<float>(i) * 0.25f);
    samples.push_back(sample_at(x, y, 0.01 * i));
  }
  return samples;
}

// Press, drags in batches of `batch` samples (one context each), release.
void paint_stroke(Session& s, Tool& tool, const std::vector<ToolInput>& samples, std::size_t batch) {
  {
    // The press context ends with this block, before the first drag asks for its own, as if each
    // batch were a separate frame. The sample list must not be empty, since front and back are
    // read unchecked.
    ToolContext ctx = s.context();
    tool.press(ctx, samples.front());
  }
  // The first and last samples belong to press and release, so the drags cover indices 1 to 39 of
  // the 41. Batches of 1, 3, 7 and 100 therefore give 39, 13, 6 and 1 contexts; the inner bound
  // cuts the last batch short.
  for (std::size_t i = 1; i + 1 < samples.size(); i += batch) {
    ToolContext ctx = s.context();
    for (std::size_t j = i; j < std::min(i + batch, samples.size() - 1); ++j) tool.drag(ctx, samples[j]);
  }
  ToolContext ctx = s.context();
  tool.release(ctx, samples.back());
}

TEST(BrushToolTest, StrokeWithSelectionIsOneStepThatUndoesAndRedoesExactly) {
  Session s = painting_session();
  // The selection starts at (10, 8) and is 30 by 30, so it covers x 10 to 39 and y 8 to 37. The
  // `inside` test below spells out the same half-open ranges and must change with it.
  s.document.replace_selection(kyr_core::Mask::from_rect(64, 48, {10, 8, 30, 30}));
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Paintbrush);
  paint_stroke(s, *tool, stroke_samples(), 1);
  const kyr_core::Surface after = s.pixels();
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].title, "Paintbrush");
  EXPECT_EQ(s.history.undo()[0].icon, kyr_doc::HistoryIcon::ToolEdit);
  EXPECT_FALSE(tool->is_busy());
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const bool inside = x >= 10 && x < 40 && y >= 8 && y < 38;
      if (!inside) {
        ASSERT_EQ(after.at(x, y), before.at(x, y)) << "painted outside the selection at " << x << "," << y;
      }
      changed += after.at(x, y) != before.at(x, y);
    }
  }
  // Without a lower bound the test would also pass for a stroke that painted nothing, as the loop
  // above accepts an unchanged canvas.
  EXPECT_GT(changed, 100u);
  // Undo and redo are compared with whole saved surfaces, so restoring a pixel to nearly its old
  // value is a failure.
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_EQ(s.pixels(), before);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Redo));
  EXPECT_EQ(s.pixels(), after);
}

TEST(BrushToolTest, BatchingDoesNotChangeTheBytes) {
  const std::vector<ToolInput> samples = stroke_samples();
  std::vector<kyr_core::Surface> results;
  for (const std::size_t batch : {1u, 3u, 7u, 100u}) {
    Session s = painting_session();
    auto tool = create_tool(ToolKind::Paintbrush);
    paint_stroke(s, *tool, samples, batch);
    results.push_back(s.pixels());
  }
  // The smoothed points handed to the dab loop in one call.
  Session s = painting_session();
  // Slot 0 is the paintbrush. A BrushTool is built directly here because the test calls
  // paint_stroke_segment and commit itself.
  BrushTool tool(0);
  ToolContext ctx = s.context();
  tool.press(ctx, samples.front());
  // Repeats by hand what the tool does with its input: start from the press sample, add the middle
  // samples in order, then finish with the last. The smoother arguments have to match those in
  // effect in the session, or the points and hence the bytes would differ.
  StrokeSmoother smoother(samples.front().position, samples.front().pen, 0, 6);
  std::vector<StrokePoint> points;
  for (std::size_t i = 1; i + 1 < samples.size(); ++i) smoother.add_sample(points, samples[i].position, samples[i].pen);
  smoother.finish(points, samples.back().position, samples.back().pen);
  tool.paint_stroke_segment(ctx, points, false);
  tool.commit(ctx);
  results.push_back(s.pixels());
  // The first entry is the run with one sample per context, and the other three batch sizes and
  // the hand-fed run are held against it. The check after the loop rules out five equal results
  // that are merely five untouched canvases.
  for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "run " << i;
  EXPECT_NE(results[0], patterned(64, 48));
}

TEST(BrushToolTest, ClickWithoutMovementLeavesTheFirstDab) {
  for (const bool waits : {false, true}) {
    Session s = painting_session();
    if (waits) {
      // The first dab of a direction-driven preset waits for the stroke to move.
      s.env.brushes.paint.dynamics = {
          {kyr_brush::Output::Angle, kyr_brush::Sensor{kyr_brush::Sensor::Kind::Direction}, {}}};
    }
    auto tool = create_tool(ToolKind::Paintbrush);
    ToolContext ctx = s.context();
    tool->press(ctx, sample_at(20, 20));
    tool->release(ctx, sample_at(20, 20));
    // A click gives no direction, so in the waiting case the postponed dab has to be laid by the
    // release at the latest. Both cases must end with one step and a changed centre pixel.
    ASSERT_EQ(s.history.undo().size(), 1u) << waits;
    EXPECT_NE(s.pixels().at(20, 20), patterned(64, 48).at(20, 20)) << waits;
  }
}

TEST(BrushToolTest, EscapeRestoresAndEnterCommits) {
  Session s = painting_session();
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Eraser);
  ToolContext ctx = s.context();
  // The return value tells whether the key was used. With no stroke under way Escape is left for
  // others to handle, and further down Home is refused even in the middle of a stroke.
  EXPECT_FALSE(tool->key_with_modifiers(ctx, ToolKey::Escape, {})) << "nothing to cancel";
  tool->press(ctx, sample_at(10, 10));
  for (int i = 1; i < 30; ++i) tool->drag(ctx, sample_at(10.0f + i, 10.0f + i * 0.5f));
  EXPECT_TRUE(tool->is_busy());
  EXPECT_NE(s.pixels(), before);
  EXPECT_FALSE(tool->key_with_modifiers(ctx, ToolKey::Home, {}));
  EXPECT_TRUE(tool->key_with_modifiers(ctx, ToolKey::Escape, {}));
  EXPECT_EQ(s.pixels(), before);
  EXPECT_TRUE(s.history.undo().empty());
  EXPECT_FALSE(tool->is_busy());

  // The same tool paints again after the cancel, which shows that Escape left no stroke state
  // behind that would spoil the next press.
  tool->press(ctx, sample_at(10, 10));
  for (int i = 1; i < 30; ++i) tool->drag(ctx, sample_at(10.0f + i, 10.0f));
  EXPECT_TRUE(tool->key_with_modifiers(ctx, ToolKey::Enter, {}));
  EXPECT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].title, "Eraser");
  const kyr_core::Surface committed = s.pixels();
  // The release after Enter has nothing left to record.
  tool->release(ctx, sample_at(40, 10));
  EXPECT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.pixels(), committed);
  // Erasing shows as lower alpha. The point (20, 10) lies on the second stroke, which ran from x
  // 10 to 39 at y 10.
  EXPECT_LT(s.pixels().at(20, 10).a, before.at(20, 10).a);
}

TEST(BrushToolTest, TextLayerIsNotPaintedAndTheLogSaysSo) {
  // Built without painting_session, so the pen width keeps the session's own value, which is the 2
  // px in the expected log line.
  Session s(kyr_doc::Document(32, 32));
  s.document.layers[0].content = kyr_doc::Layer::Text{};
  s.env.brushes.paint = dab_preset();
  LogCapture log;
  auto tool = create_tool(ToolKind::Paintbrush);
  ToolContext ctx = s.context();
  tool->press(ctx, sample_at(5, 5));
  tool->drag(ctx, sample_at(15, 5));
  tool->release(ctx, sample_at(25, 5));
  EXPECT_TRUE(s.history.undo().empty());
  // One context spans press, drag and release, so an empty dirty area covers the whole gesture and
  // not just its last event.
  EXPECT_TRUE(ctx.dirty.is_empty());
  ASSERT_FALSE(log.lines.empty());
  // rfind with position 0 can match only at the very start, so this is a "starts with" check. The
  // expected text stops after "0.8", leaving the rest of the pen's printout free to change.
  EXPECT_EQ(log.lines[0].rfind("Paintbrush down: brush \"Brush\" (dabs), width 2 px, layer 0 (can't paint on it), pen "
                               "PenState { pressure: 0.8",
                               0),
            0u)
      << log.lines[0];
}

TEST(BrushToolTest, LogLinesOfAStroke) {
  Session s = painting_session();
  s.document.replace_selection(kyr_core::Mask::from_rect(64, 48, {0, 0, 30, 30}));
  LogCapture log;
  auto tool = create_tool(ToolKind::Paintbrush);
  ToolContext ctx = s.context();
  tool->press(ctx, sample_at(5, 5));
  tool->release(ctx, sample_at(5, 5));
  // A click logs three lines: the press, the dab batch and the release. The count is asserted
  // first because the indexing below would otherwise run past the end.
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_NE(log.lines[0].find("width 9 px, layer 0, clipped to the selection, pen"), std::string::npos)
      << log.lines[0];
  // The ranges print the lowest and highest value among the dabs of the batch, so a single dab
  // shows equal ends: the 9 px pen width, the preset's 0.7 opacity and the 0.8 pressure from
  // sample_at.
  EXPECT_EQ(log.lines[1].rfind("1 dabs: size 9.00..9.00 px, opacity 0.70..0.70, flow 1.00..1.00, pressure "
                               "0.800..0.800",
                               0),
            0u)
      << log.lines[1];
  EXPECT_EQ(log.lines[2].rfind("Paintbrush up at [5, 5], pen PenState", 0), 0u) << log.lines[2];
  EXPECT_NE(log.lines[2].find(": stroke touched RectI { x: 0, y: 0, width:"), std::string::npos) << log.lines[2];
  // The brush preview's quiet tool logs nothing.
  log.lines.clear();
  BrushTool quiet(0);
  // Has to be set before the press, since the press itself logs a line.
  quiet.quiet = true;
  quiet.press(ctx, sample_at(5, 5));
  quiet.release(ctx, sample_at(5, 5));
  EXPECT_TRUE(log.lines.empty());
}

TEST(BrushToolTest, CloneStampSourceAndAlignedOffset) {
  Session s = painting_session();
  // Makes the layer opaque before the reference copy is taken. With a see-through source a
  // full-strength dab would blend with what lies beneath, and the comparison with the source pixel
  // further down would not hold.
  for (ColorBgra& p : s.document.layers[0].pixel_target(false)->pixels_mut()) p.a = 255;
  s.env.brushes.clone.opacity = 1;
  s.env.brushes.clone.hardness = 1;
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::CloneStamp);
  {
    ToolContext ctx = s.context();
    // With no source chosen yet the press paints nothing and explains itself through the status
    // text. Its release must not leave an empty step in the history either.
    tool->press(ctx, sample_at(30, 30));
    EXPECT_EQ(ctx.status, "Ctrl-click to choose where to clone from");
    tool->release(ctx, sample_at(30, 30));
  }
  EXPECT_TRUE(s.history.undo().empty());
  EXPECT_TRUE(tool->overlay(s.document).empty());
  {
    ToolInput source = sample_at(10.5f, 12.5f);
    // The command flag turns the press into choosing a source. The choice outlives this context
    // and its release, so it lives in the tool.
    source.command = true;
    ToolContext ctx = s.context();
    tool->press(ctx, source);
    EXPECT_EQ(ctx.status, "Clone source set. Drag to paint from it.");
    tool->release(ctx, source);
    EXPECT_EQ(s.pixels(), before);
    EXPECT_TRUE(s.history.undo().empty());
  }
  // The source is marked by a cross with arms of 4 px: from x 10.5 − 4 = 6.5 to 14.5 and from y
  // 12.5 − 4 = 8.5 to 16.5.
  EXPECT_EQ(tool->overlay(s.document),
            (std::vector<OverlayShape>{OverlayShape::Line{{6.5f, 12.5f}, {14.5f, 12.5f}},
                                       OverlayShape::Line{{10.5f, 8.5f}, {10.5f, 16.5f}}}));
  // Offset (10.5 − 40, 12.5 − 30) rounds halves away from zero: (−30, −18).
  {
    // 10.5 − 40 = −29.5 becomes −30 and 12.5 − 30 = −17.5 becomes −18. With the pointer at (41,
    // 30) the cross is therefore centred on (11, 12), and its horizontal arm runs from x 7 to 15.
    ToolContext ctx = s.context();
    tool->press(ctx, sample_at(40, 30));
    tool->drag(ctx, sample_at(41, 30));
    const auto marks = tool->overlay(s.document);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0], (OverlayShape{OverlayShape::Line{{41 - 30 - 4, 12}, {41 - 30 + 4, 12}}}));
    tool->release(ctx, sample_at(41, 30));
  }
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.history.undo()[0].title, "Clone Stamp");
  // A clone stamp dab at full strength reproduces its source pixel (opaque source).
  const auto painted_like_source = [&](std::uint32_t x, std::uint32_t y, std::int32_t dx, std::int32_t dy) {
    return s.pixels().at(x, y) != before.at(x, y) &&
           s.pixels().at(x, y).r == before.at(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy)).r;
  };
  EXPECT_TRUE(painted_like_source(40, 30, -30, -18));
  // A second stroke elsewhere keeps the offset of the first.
  {
    ToolContext ctx = s.context();
    // With the offset kept, (50, 40) takes its colour from (20, 22). A stroke that measured its
    // offset afresh from the source point would read near (10, 12) instead.
    tool->press(ctx, sample_at(50, 40));
    tool->release(ctx, sample_at(50, 40));
  }
  EXPECT_TRUE(painted_like_source(50, 40, -30, -18));
}

TEST(BrushToolTest, SecondaryButtonSwapsTheColours) {
  Session s = painting_session();
  // Full opacity and hardness make the centre of the dab exactly the chosen colour, so equality
  // can be checked instead of a blend.
  s.env.brushes.paint.opacity = 1;
  s.env.brushes.paint.hardness = 1;
  auto tool = create_tool(ToolKind::Paintbrush);
  ToolInput press = sample_at(20, 20);
  press.secondary = true;
  ToolContext ctx = s.context();
  tool->press(ctx, press);
  tool->release(ctx, press);
  EXPECT_EQ(s.pixels().at(20, 20), s.env.secondary);

  // Recolor with the secondary button turns the primary colour into the secondary one.
  kyr_core::Surface flat = kyr_core::Surface::filled(32, 32, {20, 40, 220, 255});
  // One black pixel right beside the click at (20, 20), well within the 4.5 px radius. With
  // tolerance 0 it must survive, which shows that the tool compares colours and does not just fill
  // the dab.
  flat.row_mut(20)[21] = {0, 0, 0, 255};
  Session r(raster_document(flat));
  r.env.brushes.recolor = dab_preset();
  r.env.brushes.recolor.opacity = 1;
  r.env.brushes.recolor.hardness = 1;
  r.env.pen_width = 9;
  r.env.primary = {20, 40, 220, 255};
  r.env.secondary = {200, 100, 0, 255};
  r.env.tolerance = 0;
  auto recolor = create_tool(ToolKind::Recolor);
  ToolContext rctx = r.context();
  tool = nullptr;
  recolor->press(rctx, press);
  recolor->release(rctx, press);
  EXPECT_EQ(r.pixels().at(20, 20), r.env.secondary);
  EXPECT_EQ(r.pixels().at(21, 20), (ColorBgra{0, 0, 0, 255})) << "not the from colour";
  EXPECT_EQ(r.pixels().at(2, 2), r.env.primary) << "beyond the dab";
}

TEST(BrushToolTest, AirbrushAddsDabsAtItsRateWhileHeldStill) {
  Session s = painting_session();
  s.env.brushes.paint.airbrush = 10.0f;
  auto tool = create_tool(ToolKind::Paintbrush);
  EXPECT_FALSE(tool->wants_ticks());
  ToolContext ctx = s.context();
  tool->press(ctx, sample_at(20, 20));
  EXPECT_TRUE(tool->wants_ticks());
  // Capturing starts after the press, so the dab laid by the press is not counted. At a rate of 10
  // a second, five ticks of 0.1 s make 0.5 s and so 5 dabs.
  LogCapture log;
  for (int i = 0; i < 5; ++i) tool->tick(ctx, 0.1f);
  EXPECT_EQ(log.dab_count(), 5);
  tool->release(ctx, sample_at(20, 20));
  EXPECT_FALSE(tool->wants_ticks());

  // The airbrush rate is still 10 here, so it is the continuous setting alone that turns the ticks
  // off.
  s.env.brushes.paint.continuous = true;
  tool->press(ctx, sample_at(20, 20));
  EXPECT_FALSE(tool->wants_ticks()) << "continuous presets never airbrush";
  tool->release(ctx, sample_at(20, 20));
}

TEST(BrushToolTest, ANewStrokeAfterTwoUndosDropsTheRedoStepsAndTheirPixels) {
  Session s = painting_session();
  auto tool = create_tool(ToolKind::Paintbrush);
  const auto dab = [&](float x) {
    ToolContext ctx = s.context();
    tool->press(ctx, sample_at(x, 20));
    tool->release(ctx, sample_at(x, 20));
  };
  dab(10);
  dab(30);
  dab(50);
  // Three equal single-dab strokes share the count evenly, which gives the blobs one stroke
  // stores. The assertion that follows keeps the final comparison from passing as 0 == 0.
  const std::size_t one_stroke = s.history.blobs.blob_count() / 3;
  ASSERT_GT(one_stroke, 0u);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_EQ(s.history.redo().size(), 2u);
  dab(40);
  EXPECT_TRUE(s.history.redo().empty());
  EXPECT_EQ(s.history.undo().size(), 2u);
  // One old stroke remains and one new one was added, hence twice the share. A larger count would
  // mean that the dropped redo steps still hold their pixels.
  EXPECT_EQ(s.history.blobs.blob_count(), 2 * one_stroke);
}

TEST(BrushToolTest, ResetForgetsTheStrokeWithoutTouchingPixelsOrHistory) {
  Session s = painting_session();
  auto tool = create_tool(ToolKind::Paintbrush);
  ToolContext ctx = s.context();
  tool->press(ctx, sample_at(20, 20));
  tool->drag(ctx, sample_at(30, 20));
  const kyr_core::Surface painted = s.pixels();
  // Unlike Escape, reset does not restore the layer, and unlike Enter it records no step: the
  // painted pixels simply stay. The later release finds no stroke and changes nothing.
  tool->reset();
  EXPECT_FALSE(tool->is_busy());
  tool->release(ctx, sample_at(40, 20));
  EXPECT_EQ(s.pixels(), painted);
  EXPECT_TRUE(s.history.undo().empty());
}

TEST(BrushToolTest, PaintsIntoTheMaskWhileTheMaskIsEdited) {
  Session s = painting_session();
  s.document.layers[0].replace_mask(kyr_doc::LayerMask::from_bytes(64, 48, std::vector<std::uint8_t>(64 * 48, 255)));
  const kyr_core::Surface pixels = s.pixels();
  auto tool = create_tool(ToolKind::Paintbrush);
  // The true argument asks for a context that edits the mask. The mask starts fully white, so the
  // dab shows there as a pixel that is no longer white, while the layer's own pixels have to stay
  // equal.
  ToolContext ctx = s.context(true);
  tool->press(ctx, sample_at(20, 20));
  tool->release(ctx, sample_at(20, 20));
  EXPECT_EQ(s.pixels(), pixels);
  EXPECT_NE(s.document.layers[0].mask->surface().at(20, 20), (ColorBgra{255, 255, 255, 255}));
  ASSERT_EQ(s.history.undo().size(), 1u);
}


}  // namespace
}  // namespace kyr_tools

namespace kyr_tools {
namespace {

// One row of the spacing table: the preset and pen values to use, the number of dabs expected in
// total, and the size text that must appear in the dab lines.
struct SpacingCase {
  float spacing;
  float pen_width;
  float pressure;
  bool size_by_pressure;
  int dabs;
  const char* sizes;
};

TEST(BrushToolTest, DabSpacingAndPressureAlongAStraightStroke) {
  // A 40-pixel drag in 1-pixel steps, no smoothing lag: a dab at the press,
  // then one every spacing × size (at least 0.5 px) along the path.
  const SpacingCase cases[] = {
      {0.1f, 20, 1.0f, false, 21, "size 20.00..20.00 px"},
      {0.25f, 20, 1.0f, false, 9, "size 20.00..20.00 px"},
      {0.01f, 20, 1.0f, false, 81, "size 20.00..20.00 px"},
      {0.1f, 20, 0.5f, true, 41, "size 10.00..10.00 px"},
      {0.1f, 20, 0.25f, true, 81, "size 5.00..5.00 px"},
      {0.1f, 20, 0.5f, false, 21, "size 20.00..20.00 px"},
  };
  for (const SpacingCase& c : cases) {
    Session s = painting_session(80, 40);
    s.env.pen_width = c.pen_width;
    s.env.brushes.paint.spacing = c.spacing;
    if (c.size_by_pressure) s.env.brushes.paint.set_pressure_dynamic(kyr_brush::Output::Size, true);
    LogCapture log;
    auto tool = create_tool(ToolKind::Paintbrush);
    ToolContext ctx = s.context();
    ToolInput input = sample_at(10, 20);
    input.pen.pressure = c.pressure;
    tool->press(ctx, input);
    // The points from 11 to 49 are drags and the one at 50 is the release, so the path is exactly
    // 40 px long. The cast to void gives both arms of the conditional the same type.
    for (int x = 11; x <= 50; ++x) {
      input.position.x = static_cast<float>(x);
      (x < 50 ? static_cast<void>(tool->drag(ctx, input)) : tool->release(ctx, input));
    }
    EXPECT_EQ(log.dab_count(), c.dabs) << c.spacing << " " << c.pressure;
    // The total above could hide dabs of a wrong size, so each dab line is checked too. Equal ends
    // of the range mean that the size did not vary within that batch.
    for (const std::string& line : log.lines) {
      if (line.find(" dabs: ") != std::string::npos) {
        EXPECT_NE(line.find(c.sizes), std::string::npos) << line;
      }
    }
  }
}

// Every pixel outside rect is as it was; returns how many inside changed.
std::size_t changed_only_inside(const kyr_core::Surface& before, const kyr_core::Surface& after,
                                kyr_core::RectI rect) {
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < before.height(); ++y) {
    for (std::uint32_t x = 0; x < before.width(); ++x) {
      const bool differs = after.at(x, y) != before.at(x, y);
      const bool inside = static_cast<std::int32_t>(x) >= rect.x && static_cast<std::int32_t>(x) < rect.right() &&
                          static_cast<std::int32_t>(y) >= rect.y && static_cast<std::int32_t>(y) < rect.bottom();
      // Reports without stopping, because this function returns a value and the fatal ASSERT
      // macros work only in functions returning void. The coordinates are made signed for the
      // comparison, so a rect starting left of or above the canvas is still handled properly.
      EXPECT_TRUE(inside || !differs) << "painted outside the selection at " << x << "," << y;
      changed += differs;
    }
  }
  return changed;
}

TEST(BrushToolTest, WetStrokesMixTheLayerInsideTheSelectionAsOneExactStep) {
  struct WetCase {
    const char* what;
    ToolKind kind;
    kyr_brush::BrushMode mode;
  };
  const WetCase cases[] = {
      {"Smudge", ToolKind::Smudge, {kyr_brush::BrushMode::Smudge{0.5f, 0.8f}}},
      // A plain-paint preset on the Smudge tool smudges all the same.
      {"Smudge with a paint preset", ToolKind::Smudge, {kyr_brush::BrushMode::Paint{}}},
      {"ColorMix", ToolKind::Paintbrush, {kyr_brush::BrushMode::ColorMix{0.5f, 0.3f, 0.5f}}},
  };
  const kyr_core::RectI selected{10, 8, 30, 30};
  for (const WetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session s = painting_session();
    s.env.pen_width = 12;
    // The mode goes into both presets, so the same setup serves whichever tool the case creates;
    // the smudge preset is filled first because painting_session does not set it.
    s.env.brushes.paint.mode = c.mode;
    s.env.brushes.smudge = dab_preset();
    s.env.brushes.smudge.mode = c.mode;
    s.document.replace_selection(kyr_core::Mask::from_rect(64, 48, selected));
    const kyr_core::Surface before = s.pixels();
    LogCapture log;
    auto tool = create_tool(c.kind);
    paint_stroke(s, *tool, stroke_samples(), 2);
    const kyr_core::Surface after = s.pixels();
    ASSERT_EQ(s.history.undo().size(), 1u);
    // The title follows the tool and not the mode: mixing colours with the paintbrush is still
    // recorded as "Paintbrush".
    EXPECT_EQ(s.history.undo()[0].title, c.kind == ToolKind::Smudge ? "Smudge" : "Paintbrush");
    EXPECT_FALSE(tool->is_busy());
    EXPECT_GT(changed_only_inside(before, after, selected), 100u);
    // Pixels alone would not show which way the stroke was painted, so the log has to name the wet
    // path. This includes the Smudge tool holding a plain paint preset.
    EXPECT_TRUE(std::ranges::any_of(log.lines, [](const std::string& l) { return l.ends_with(" (wet)"); }));
    ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
    EXPECT_EQ(s.pixels(), before);
    ASSERT_TRUE(s.history.step(s.document, StepDirection::Redo));
    EXPECT_EQ(s.pixels(), after);
  }
}

TEST(BrushToolTest, EscapeDuringAWetStrokeRestoresTheLayer) {
  Session s = painting_session();
  const kyr_core::Surface before = s.pixels();
  auto tool = create_tool(ToolKind::Smudge);
  ToolContext ctx = s.context();
  tool->press(ctx, sample_at(10, 10));
  for (int i = 1; i < 30; ++i) tool->drag(ctx, sample_at(10.0f + i, 10.0f + i * 0.5f));
  // Proves that the wet stroke had already altered the layer while held, so that the restoration
  // after Escape means something.
  EXPECT_NE(s.pixels(), before);
  EXPECT_TRUE(tool->key(ctx, ToolKey::Escape));
  EXPECT_EQ(s.pixels(), before);
  EXPECT_TRUE(s.history.undo().empty());
}

// The sweep coverage of the stroke, laid through a stroke edit by hand: the
// press paints the dot at the press point, then every smoothed point goes in
// one stretch from there.
kyr_core::Surface swept_by_hand(const std::vector<ToolInput>& samples) {
  Session s = painting_session();
  s.env.brushes.paint = kyr_brush::round_sweep_preset();
  ToolContext ctx = s.context();
  std::optional<StrokeEdit> edit =
      StrokeEdit::create(s.document, 0, false, PaintMode::Paint{s.env.primary}, s.env.alpha_blending);
  kyr_brush::BrushStroke stroke(s.env.brushes.paint, s.env.pen_width, 1);
  StrokeSmoother smoother(samples.front().position, samples.front().pen, 0, 6);
  std::vector<StrokePoint> points;
  // Feeds the smoother in the same order as paint_stroke feeds the tool: middle samples first,
  // then the last one through finish.
  for (std::size_t i = 1; i + 1 < samples.size(); ++i) smoother.add_sample(points, samples[i].position, samples[i].pen);
  smoother.finish(points, samples.back().position, samples.back().pen);
  const StrokePoint press{samples.front().position, samples.front().pen};
  std::vector<kyr_brush::SweepPoint> sweep;
  // The first pass has no points and yields the dot at the press; the second covers the whole path
  // from that same press point. The BrushStroke is shared by both passes, so whatever it carries
  // along passes from the dot to the stretch.
  for (const std::span<const StrokePoint> stretch : {std::span<const StrokePoint>{}, std::span<const StrokePoint>(points)}) {
    kyr_brush::place_sweep(stroke, sweep, press, stretch);
    // The mask size must equal the 64 by 48 canvas that painting_session creates by default.
    edit->add_coverage(kyr_brush::sweep_mask(sweep, s.env.antialiasing, 64, 48), {});
    edit->flush(ctx, edit->take_pending());
  }
  // commit is called on a moved-from edit because it uses it up; the edit must not be touched
  // afterwards.
  std::move(*edit).commit(ctx, "Paintbrush", kyr_doc::HistoryIcon::ToolEdit);
  return s.pixels();
}

TEST(BrushToolTest, ContinuousPresetPaintsTheSweptShapeHoweverTheInputIsBatched) {
  const std::vector<ToolInput> samples = stroke_samples();
  const kyr_core::Surface expected = swept_by_hand(samples);
  // The rect is the whole canvas, so nothing can fall outside it and the helper serves just as a
  // counter. It makes sure that the reference itself contains a real stroke.
  EXPECT_GT(changed_only_inside(patterned(64, 48), expected, {0, 0, 64, 48}), 200u);
  for (const std::size_t batch : {1u, 3u, 7u, 100u}) {
    Session s = painting_session();
    s.env.brushes.paint = kyr_brush::round_sweep_preset();
    LogCapture log;
    auto tool = create_tool(ToolKind::Paintbrush);
    paint_stroke(s, *tool, samples, batch);
    EXPECT_EQ(s.pixels(), expected) << "batch " << batch;
    EXPECT_EQ(s.history.undo().size(), 1u);
    // A continuous preset lays no separate dabs, so a count above zero would mean that the stroke
    // took the dab path.
    EXPECT_EQ(log.dab_count(), 0);
  }
}

TEST(BrushToolTest, ContinuousClickPaintsOneDotAndLogsTheSweep) {
  Session s = painting_session();
  s.env.brushes.paint = kyr_brush::round_sweep_preset();
  LogCapture log;
  auto tool = create_tool(ToolKind::Paintbrush);
  ToolContext ctx = s.context();
  tool->press(ctx, sample_at(20, 20));
  tool->release(ctx, sample_at(20, 20));
  ASSERT_EQ(s.history.undo().size(), 1u);
  EXPECT_EQ(s.pixels().at(20, 20), s.env.primary);
  // The point is 10 px from the click and the brush is 9 px wide, so it lies well beyond the dot's
  // edge.
  EXPECT_EQ(s.pixels().at(30, 20), patterned(64, 48).at(30, 20));
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_NE(log.lines[0].find("(continuous)"), std::string::npos) << log.lines[0];
  EXPECT_EQ(log.lines[1].rfind("sweep through 1 points: width ", 0), 0u) << log.lines[1];
  EXPECT_EQ(log.lines[2].rfind("sweep coverage over RectI { x: ", 0), 0u) << log.lines[2];
  EXPECT_NE(log.lines[2].find("strongest 255/255"), std::string::npos) << log.lines[2];
}

TEST(BrushToolTest, APressWhileAStrokeIsHeldCommitsItFirst) {
  Session s = painting_session();
  const kyr_core::Surface before = s.pixels();
  auto tool = std::make_unique<BrushTool>(0);
  // What shows while held is what the commit keeps (the piece drawn ahead has its own test).
  tool->draw_ahead = false;
  ToolContext ctx = s.context();
  tool->press(ctx, sample_at(8, 10));
  for (int i = 1; i < 20; ++i) tool->drag(ctx, sample_at(8.0f + i, 10.0f));
  // Taken while the first stroke is still held. The second press has to commit exactly this, and
  // the first undo further down must bring it back.
  const kyr_core::Surface first = s.pixels();
  // The release of the first stroke never came.
  tool->press(ctx, sample_at(8, 36));
  for (int i = 1; i < 20; ++i) tool->drag(ctx, sample_at(8.0f + i, 36.0f));
  tool->release(ctx, sample_at(28, 36));
  ASSERT_EQ(s.history.undo().size(), 2u);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_EQ(s.pixels(), first);
  ASSERT_TRUE(s.history.step(s.document, StepDirection::Undo));
  EXPECT_EQ(s.pixels(), before);
}


// A held stroke shows the point the pointer last reached, not only the piece
// before it that the smoothed curve has fixed: each drag is a frame of its own
// and the pixel under the newest point is painted when it returns.
TEST(BrushToolTest, AHeldStrokeShowsItsNewestPointAtOnce) {
  struct HeldCase {
    const char* what;
    ToolKind kind;
    bool continuous;
  };
  const HeldCase cases[] = {
      {"dabs", ToolKind::Paintbrush, false},
      {"one swept shape", ToolKind::Paintbrush, true},
      {"eraser", ToolKind::Eraser, false},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool draw_ahead : {true, false}) {
      Session s = painting_session();
      s.env.brushes.paint.continuous = c.continuous;
      s.env.pen_width = 5;
      const kyr_core::Surface before = s.pixels();
      BrushTool tool(c.kind == ToolKind::Eraser ? 1 : 0);
      tool.draw_ahead = draw_ahead;
      {
        ToolContext ctx = s.context();
        tool.press(ctx, sample_at(6, 24));
      }
      int unpainted = 0;
      // The points run from (13, 30) to (55, 24 − 4), about 12 px apart after the first. With a
      // pen of 5 px the paint around one point cannot reach the next, so a changed pixel under the
      // newest point must come from that drag.
      for (int i = 1; i <= 7; ++i) {
        // A zig-zag, so that the piece drawn ahead bends differently from the one that replaces it.
        const ToolInput next = sample_at(6.0f + 7.0f * static_cast<float>(i), i % 2 ? 30.0f : 20.0f, 0.01 * i);
        ToolContext ctx = s.context();
        tool.drag(ctx, next);
        const auto x = static_cast<std::uint32_t>(next.position.x), y = static_cast<std::uint32_t>(next.position.y);
        if (s.pixels().at(x, y) == before.at(x, y)) ++unpainted;
      }
      // Without the piece drawn ahead the newest point waits for the next move.
      if (draw_ahead)
        EXPECT_EQ(unpainted, 0);
      else
        EXPECT_EQ(unpainted, 7);
      ToolContext ctx = s.context();
      tool.release(ctx, sample_at(55, 24, 0.1));
    }
  }
}

// The piece drawn ahead is taken back to the last pixel: the stroke ends as
// it would have without it, in the layer, in the tiles its history step
// keeps, and after undo, for every brush tool, wet paint, coloured coverage,
// the selection, the airbrush's dabs between moves and the lag.
TEST(BrushToolTest, AFinishedStrokeIsTheSameWhetherItsNewestPieceWasDrawnAheadOrNot) {
  // The slot picks the tool: 0 paintbrush, 1 eraser, 2 clone stamp, 3 recolor, 4 smudge. set_up
  // runs on a fresh session before the tool is built, and one of the functions refers to the local
  // `selected`, so they must not outlive this test.
  struct FinishedCase {
    const char* what;
    std::uint8_t slot;
    std::function<void(Session&)> set_up;
  };
  const kyr_core::RectI selected{10, 8, 40, 30};
  const FinishedCase cases[] = {
      {"dabs", 0, [](Session&) {}},
      {"dabs in a selection", 0,
       [&](Session& s) { s.document.replace_selection(kyr_core::Mask::from_rect(64, 48, selected)); }},
      {"one swept shape", 0, [](Session& s) { s.env.brushes.paint.continuous = true; }},
      {"coloured coverage", 0,
       [](Session& s) {
         s.env.brushes.paint.accumulate = kyr_brush::Accumulate::BuildUp;
         s.env.brushes.paint.color.hue = 0.3f;
       }},
      {"airbrush", 0, [](Session& s) { s.env.brushes.paint.airbrush = 40.0f; }},
      {"lag", 0, [](Session& s) { s.env.stroke_smoothing = 12; }},
      {"eraser", 1, [](Session&) {}},
      {"clone stamp", 2, [](Session&) {}},
      {"recolor", 3,
       [](Session& s) {
         // With the primary button Recolor turns the secondary colour into the primary one. Taking
         // the secondary from the canvas and allowing a wide tolerance makes sure that the stroke
         // finds something to recolour.
         s.env.secondary = s.pixels().at(20, 24);
         s.env.tolerance = 0.6f;
       }},
      {"smudge", 4,
       [](Session& s) {
         s.env.brushes.smudge = dab_preset();
         s.env.brushes.smudge.mode = {kyr_brush::BrushMode::Smudge{0.5f, 0.8f}};
       }},
      {"wet colour mix", 0,
       [](Session& s) { s.env.brushes.paint.mode = {kyr_brush::BrushMode::ColorMix{0.5f, 0.3f, 0.5f}}; }},
  };
  struct Result {
    kyr_core::Surface before, after;
    std::vector<kyr_doc::PatchTile> kept;
    kyr_core::Surface undone;
  };
  const auto paint = [](const FinishedCase& c, bool draw_ahead) {
    Session s = painting_session();
    s.env.pen_width = 7;
    c.set_up(s);
    // Copied after set_up, so that changes made there do not count as part of the stroke.
    Result r{s.pixels(), {}, {}, {}};
    BrushTool tool(c.slot);
    tool.draw_ahead = draw_ahead;
    // The clone stamp paints nothing without a source. Choosing one records no step, so the stroke
    // below is still the only one in the history.
    if (c.slot == 2) {
      ToolInput source = sample_at(40, 30);
      source.command = true;
      ToolContext ctx = s.context();
      tool.press(ctx, source);
      tool.release(ctx, source);
    }
    const std::vector<ToolInput> samples = stroke_samples();
    {
      ToolContext ctx = s.context();
      tool.press(ctx, samples.front());
    }
    for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
      ToolContext ctx = s.context();
      tool.drag(ctx, samples[i]);
      // Ticks go between the drags, so airbrush dabs land while a piece drawn ahead is showing. At
      // 40 a second a tick of 0.02 s is worth 0.8 of a dab, so ticks and dabs do not line up.
      if (tool.wants_ticks()) tool.tick(ctx, 0.02f);
    }
    ToolContext ctx = s.context();
    tool.release(ctx, samples.back());
    r.after = s.pixels();
    // The tiles stay empty unless there is exactly one step and it holds a pixel patch. The
    // assertion on `plain.kept` below turns either case into a failure.
    if (s.history.undo().size() == 1)
      if (const auto* patch = std::get_if<kyr_doc::PixelPatch>(&s.history.undo()[0].entry.kind)) r.kept = patch->tiles;
    s.history.step(s.document, StepDirection::Undo);
    r.undone = s.pixels();
    return r;
  };
  for (const FinishedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Result ahead = paint(c, true);
    const Result plain = paint(c, false);
    EXPECT_NE(plain.after, plain.before) << "the stroke paints";
    EXPECT_EQ(ahead.after, plain.after);
    ASSERT_FALSE(plain.kept.empty());
    ASSERT_EQ(ahead.kept.size(), plain.kept.size());
    // Only the rectangles are compared here: equal ones show that drawing ahead did not widen the
    // area the step stores. Whether the stored pixels are right is tested by the undo, whose
    // result must equal the layer before the stroke.
    for (std::size_t i = 0; i < plain.kept.size(); ++i) EXPECT_EQ(ahead.kept[i].rect, plain.kept[i].rect);
    EXPECT_EQ(ahead.undone, ahead.before);
  }
}

// Escape, or another press, while the piece drawn ahead shows: cancelled, the
// layer is as before the stroke; committed, it is the stroke without that piece.
TEST(BrushToolTest, AStrokeCancelledOrCommittedWhileHeldLeavesNoPieceDrawnAhead) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "committed");
    kyr_core::Surface results[2];
    for (const bool draw_ahead : {true, false}) {
      Session s = painting_session();
      const kyr_core::Surface before = s.pixels();
      BrushTool tool(0);
      tool.draw_ahead = draw_ahead;
      ToolContext ctx = s.context();
      tool.press(ctx, sample_at(10, 20));
      // The zig-zag goes from (10, 20) to x 40 with y jumping between 26 and 18, so a leftover
      // piece would bend differently from the fixed curve and show up in the comparison.
      for (int i = 1; i <= 5; ++i) tool.drag(ctx, sample_at(10.0f + 6.0f * static_cast<float>(i), i % 2 ? 26.0f : 18.0f));
      if (cancel) {
        EXPECT_TRUE(tool.key(ctx, ToolKey::Escape));
        EXPECT_EQ(s.pixels(), before);
      } else {
        tool.commit(ctx);
        EXPECT_EQ(s.history.undo().size(), 1u);
      }
      // The flag serves as the index: results[1] is the run that draws ahead and results[0] the
      // one that does not. When committed, the two match only if the provisional piece was removed
      // before the step was recorded.
      results[draw_ahead] = s.pixels();
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

}  // namespace
}  // namespace kyr_tools
