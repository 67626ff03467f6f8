// A brush stroke driven through the tool interface, and the stroke edit's
// flush on its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kyr_brush/preset.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/stroke_edit.hpp"
#include "kyr_tools/tool.hpp"

namespace {

using namespace kyr_tools;

constexpr std::uint32_t stroke_canvas_width = 2048;
constexpr std::uint32_t stroke_canvas_height = 1536;

// Strokes of 400 samples across the canvas with a 40-pixel brush, timed from
// press to release; the counter is the stroke's dirty area.
void run_strokes(benchmark::State& state, const Environment& env, ToolKind kind, bool selection) {
  std::int64_t dab_pixels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kyr_doc::Document document(stroke_canvas_width, stroke_canvas_height);
    if (selection)
      document.replace_selection(
          kyr_core::Mask::from_rect(stroke_canvas_width, stroke_canvas_height, {100, 100, 1800, 1300}));
    kyr_doc::History history;
    std::size_t layer = 0;
    auto tool = create_tool(kind);
    state.ResumeTiming();
    ToolContext ctx(document, history, layer, env);
    for (int i = 0; i < 400; ++i) {
      ToolInput input;
      input.position = {50.0f + 4.8f * i, 700.0f + 500.0f * std::sin(i * 0.02f)};
      input.pen.time = i * 0.005;
      if (i == 0)
        tool->press(ctx, input);
      else if (i == 399)
        tool->release(ctx, input);
      else
        tool->drag(ctx, input);
    }
    benchmark::DoNotOptimize(history.undo().size());
    dab_pixels += std::int64_t{ctx.dirty.width} * ctx.dirty.height;
  }
  state.counters["dirty_px"] = benchmark::Counter(static_cast<double>(dab_pixels) / state.iterations());
}

// range(0) is 1 for Wash dabs with a selection, 0 for BuildUp dabs without.
void BM_PaintbrushStroke(benchmark::State& state) {
  Environment env;
  env.pen_width = 40;
  env.brushes.paint = kyr_brush::brush_preset_named_brush();
  env.brushes.paint.hardness = 0.5f;
  env.brushes.paint.opacity = 0.6f;
  const bool selection = state.range(0) == 1;
  if (!selection) env.brushes.paint.accumulate = kyr_brush::Accumulate::BuildUp;
  run_strokes(state, env, ToolKind::Paintbrush, selection);
}
BENCHMARK(BM_PaintbrushStroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(0): 0 the continuous "Round Sweep", 1 the Smudge tool with "Smudge
// Soft", 2 a ColorMix Paintbrush; all within a selection.
void BM_SweepAndWetStroke(benchmark::State& state) {
  Environment env;
  env.pen_width = 40;
  ToolKind kind = ToolKind::Paintbrush;
  if (state.range(0) == 1) kind = ToolKind::Smudge;
  if (state.range(0) == 2) {
    env.brushes.paint = kyr_brush::brush_preset_named_brush();
    env.brushes.paint.mode = {kyr_brush::BrushMode::ColorMix{}};
  }
  run_strokes(state, env, kind, true);
}
BENCHMARK(BM_SweepAndWetStroke)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Recomputes a 512 × 512 block of fully covered pixels, as a cancel of a
// large stroke does.
void BM_StrokeEditFlush(benchmark::State& state) {
  Environment env;
  kyr_doc::Document document(stroke_canvas_width, stroke_canvas_height);
  kyr_doc::History history;
  std::size_t layer = 0;
  auto edit = *StrokeEdit::create(document, 0, false, PaintMode::Paint{{10, 20, 30, 200}}, true);
  const kyr_core::RectI block{256, 256, 512, 512};
  edit.add_coverage({std::vector<std::uint8_t>(512 * 512, 180), 256, 256, 512, 512}, {false, std::nullopt, 1, 1});
  for (auto _ : state) {
    ToolContext ctx(document, history, layer, env);
    edit.flush(ctx, block);
    benchmark::DoNotOptimize(document.layers[0]);
  }
  state.SetItemsProcessed(state.iterations() * 512 * 512);
}
BENCHMARK(BM_StrokeEditFlush)->Unit(benchmark::kMicrosecond);

}  // namespace
