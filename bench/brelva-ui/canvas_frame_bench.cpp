// Canvas frame times on a 20-layer 4096 × 4096 image: panning, zooming and
// painting, each iteration one whole frame (input, tile step, drawing and
// the GPU's work). Needs an X display; under Xvfb Mesa draws on the CPU:
//   xvfb-run -a -s "-screen 0 1280x820x24" build/bench/brelva_ui_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "app/tools/canvas_input.hpp"
#include "app/tools/tool_dispatch.hpp"
#include "kyr_core/zoom.hpp"
#include "hidden_window.hpp"
#include "ui/canvas/canvas_view.hpp"

namespace brelva {
namespace {

constexpr std::uint32_t side = 4096;
constexpr int layer_count = 20;

struct Gui {
  GLFWwindow* window = nullptr;
  AppState state = default_editor_state();

  Gui() {
    window = open_hidden_imgui_window("canvas bench").window;
    if (!window) return;

    // An opaque background under 19 translucent layers: every pixel blends them all.
    std::vector<kyr_doc::Layer> layers;
    for (int i = 0; i < layer_count; ++i) {
      kyr_doc::Layer layer;
      layer.properties.name = "layer";
      const auto c = static_cast<std::uint8_t>(i * 12);
      layer.content = kyr_doc::Layer::Raster{kyr_core::Surface::filled(
          side, side, {c, static_cast<std::uint8_t>(255 - c), 90, i == 0 ? std::uint8_t{255} : std::uint8_t{60}})};
      layers.push_back(std::move(layer));
    }
    state.add_opened_document("big.png", kyr_doc::document_from_layers(side, side, std::move(layers)), std::nullopt);
  }

  // One frame; returns its time in milliseconds.
  double frame() {
    const auto start = std::chrono::steady_clock::now();
    canvas_frame(state);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  // Frames until every visible tile has its texture.
  void settle() {
    for (int i = 0; i < 64; ++i) frame();
  }

  DocumentWindow& window_() { return *state.active_window(); }
};

Gui& gui() {
  static Gui instance;
  return instance;
}

void report(benchmark::State& bench, std::vector<double> times) {
  std::ranges::sort(times);
  if (times.empty()) return;
  bench.counters["median_ms"] = times[times.size() / 2];
  bench.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  bench.counters["max_ms"] = times.back();
}

// The same frame without an image (the start screen): what the toolkit and
// the OpenGL implementation cost before any tile is drawn.
void BM_EmptyFrame(benchmark::State& bench) {
  Gui& g = gui();
  if (!g.window) return bench.SkipWithError("no OpenGL window (no display?)");
  AppState empty = default_editor_state();
  std::swap(empty, g.state);
  std::vector<double> times;
  for (auto _ : bench) times.push_back(g.frame());
  std::swap(empty, g.state);
  report(bench, std::move(times));
}
BENCHMARK(BM_EmptyFrame)->Iterations(120)->Unit(benchmark::kMillisecond);

// Panning at the zoom given (percent): new tiles come into view as it moves.
void BM_PanFrame(benchmark::State& bench) {
  Gui& g = gui();
  if (!g.window) return bench.SkipWithError("no OpenGL window (no display?)");
  CanvasView& view = g.window_().view;
  view.zoom = static_cast<float>(bench.range(0)) / 100.0f;
  view.centre_set = false;
  g.settle();
  const kyr_core::RectF canvas = g.state.canvas.rect;
  std::vector<double> times;
  int step = 0;
  for (auto _ : bench) {
    // Back and forth across the image, 24 points a frame.
    const float dx = (step++ / 60) % 2 == 0 ? 24.0f : -24.0f;
    pan_view_by(view, {dx, dx / 2}, canvas, side, side);
    times.push_back(g.frame());
  }
  report(bench, std::move(times));
}
BENCHMARK(BM_PanFrame)->Arg(25)->Arg(100)->Iterations(240)->Unit(benchmark::kMillisecond);

// Zooming in and out about the centre, one preset step a frame.
void BM_ZoomFrame(benchmark::State& bench) {
  Gui& g = gui();
  if (!g.window) return bench.SkipWithError("no OpenGL window (no display?)");
  CanvasView& view = g.window_().view;
  view.zoom = 0.25f;
  g.settle();
  const kyr_core::RectF canvas = g.state.canvas.rect;
  const kyr_core::PointF middle{(canvas.left + canvas.right) / 2, (canvas.top + canvas.bottom) / 2};
  std::vector<double> times;
  int step = 0;
  for (auto _ : bench) {
    const bool in = (step++ / 6) % 2 == 0;
    zoom_view_about(view, in ? kyr_core::zoom_in_step(view.zoom) : kyr_core::zoom_out_step(view.zoom), middle, canvas,
                    side, side);
    times.push_back(g.frame());
  }
  report(bench, std::move(times));
}
BENCHMARK(BM_ZoomFrame)->Iterations(240)->Unit(benchmark::kMillisecond);

// A Paintbrush stroke at 100 %, one drag segment per frame; the dab's tiles
// are uploaded in the same frame.
void BM_PaintFrame(benchmark::State& bench) {
  Gui& g = gui();
  if (!g.window) return bench.SkipWithError("no OpenGL window (no display?)");
  g.window_().view.zoom = 1.0f;
  g.window_().view.centre_set = false;
  switch_tool(g.state, kyr_tools::ToolKind::Paintbrush);
  g.state.env.pen_width = 20.0f;
  g.settle();
  const ViewTransform view = *g.state.canvas.view;
  const kyr_core::RectF canvas = g.state.canvas.rect;
  CanvasInput press;
  press.hover = kyr_core::PointF{canvas.left + 100, canvas.top + 100};
  press.events = {{PointerEvent::Kind::Press, PointerButton::Primary, *press.hover, 0.0}};
  press.hovered = true;
  route_canvas_input(g.state, press, view);
  std::vector<double> times;
  std::size_t stale = 0;
  int step = 0;
  for (auto _ : bench) {
    CanvasInput drag;
    const float t = static_cast<float>(step++);
    drag.hover = kyr_core::PointF{
        canvas.left + 100 + std::fmod(t * 7.0f, canvas.width() - 200),
        canvas.top + 100 + 40.0f * std::sin(t / 10.0f) + std::floor(t * 7.0f / (canvas.width() - 200)) * 60};
    drag.events = {{PointerEvent::Kind::Move, PointerButton::Primary, *drag.hover, t / 60.0}};
    drag.hovered = true;
    const auto start = std::chrono::steady_clock::now();
    route_canvas_input(g.state, drag, view);
    const double dab = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    times.push_back(dab + g.frame());
    // Visible on this frame: nothing is left waiting.
    stale += g.window_().tiles.dirty.size();
  }
  CanvasInput up;
  up.hover = kyr_core::PointF{canvas.left + 100, canvas.top + 100};
  up.events = {{PointerEvent::Kind::Release, PointerButton::Primary, *up.hover, static_cast<double>(step) / 60.0}};
  route_canvas_input(g.state, up, view);
  bench.counters["tiles_left_dirty"] = static_cast<double>(stale);
  report(bench, std::move(times));
}
BENCHMARK(BM_PaintFrame)->Iterations(240)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelva
