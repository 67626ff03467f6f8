// The Gradient render, a whole-layer Paint Bucket click and a shape redrawn
// while dragging, driven through the tool interface.
#include <benchmark/benchmark.h>

#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"

namespace {

using namespace kyr_tools;

ToolInput at(float x, float y) {
  ToolInput in;
  in.position = {x, y};
  return in;
}

// One drag sample of an open 4096 × 4096 gradient re-renders the whole layer;
// range(0) is the GradientType.
void BM_GradientRender(benchmark::State& state) {
  constexpr std::uint32_t side = 4096;
  kyr_doc::Document document(side, side);
  kyr_doc::History history;
  std::size_t layer = 0;
  Environment env;
  env.gradient = static_cast<GradientType>(state.range(0));
  env.primary = {200, 10, 10, 255};
  env.secondary = {10, 10, 200, 128};
  auto tool = create_tool(ToolKind::Gradient);
  ToolContext ctx(document, history, layer, env);
  tool->press(ctx, at(100, 100));
  tool->drag(ctx, at(3000, 2000));  // preserves the snapshot once
  float end = 2000;
  for (auto _ : state) {
    end = end == 2000 ? 2500 : 2000;
    tool->drag(ctx, at(3000, end));
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}
BENCHMARK(BM_GradientRender)
    ->Arg(static_cast<int>(GradientType::Linear))
    ->Arg(static_cast<int>(GradientType::Radial))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A click on a uniform 4096 × 4096 layer: flood fill, paint and the history step.
void BM_PaintBucketWholeLayer(benchmark::State& state) {
  constexpr std::uint32_t side = 4096;
  Environment env;
  env.primary = {0, 0, 255, 255};
  auto tool = create_tool(ToolKind::PaintBucket);
  for (auto _ : state) {
    state.PauseTiming();
    kyr_doc::Document document(side, side);
    kyr_doc::History history;
    std::size_t layer = 0;
    ToolContext ctx(document, history, layer, env);
    state.ResumeTiming();
    tool->press(ctx, at(10, 10));
    benchmark::DoNotOptimize(history.undo().size());
  }
}
BENCHMARK(BM_PaintBucketWholeLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

// One drag sample of a large filled and outlined ellipse on a 1024 × 1024 layer.
void BM_ShapeDragRedraw(benchmark::State& state) {
  constexpr std::uint32_t side = 1024;
  kyr_doc::Document document(side, side);
  kyr_doc::History history;
  std::size_t layer = 0;
  Environment env;
  env.shape_draw_type = ShapeDrawType::Both;
  env.pen_width = 6;
  auto tool = create_tool(ToolKind::Ellipse);
  ToolContext ctx(document, history, layer, env);
  tool->press(ctx, at(20, 20));
  float x = 1000;
  for (auto _ : state) {
    x = x == 1000 ? 990 : 1000;
    tool->drag(ctx, at(x, 1000));
  }
  tool->cancel(ctx);
}
BENCHMARK(BM_ShapeDragRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
