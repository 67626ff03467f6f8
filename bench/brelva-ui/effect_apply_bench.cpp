// Applying Gaussian Blur (radius 10) to a 4096 × 4096 layer: the time from
// confirming the effect to the end of the frame that shows it (render on its
// worker, blend and history step, tile upload and drawing), beside the
// render alone. Needs an X display; under Xvfb Mesa draws on the CPU:
//   xvfb-run -a -s "-screen 0 1280x820x24" build/bench/brelva_ui_bench --benchmark_filter=Effect
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/shell/effect_flow.hpp"
#include "app/state.hpp"
#include "hidden_window.hpp"
#include "ui/canvas/canvas_view.hpp"

namespace brelva {
namespace {

constexpr std::uint32_t effect_side = 4096;
const std::vector<kyr_effects::ParamValue> radius_10{std::int32_t{10}};

struct EffectGui {
  GLFWwindow* window = nullptr;
  ImGuiContext* context = nullptr;
  AppState state = default_editor_state();

  EffectGui() {
    const HiddenImGuiWindow opened = open_hidden_imgui_window("effect bench");
    window = opened.window;
    context = opened.context;
    if (!window) return;
    // A picture with detail everywhere, so the blur changes every tile.
    kyr_core::Surface pixels(effect_side, effect_side);
    for (std::uint32_t y = 0; y < effect_side; ++y) {
      std::span<kyr_core::ColorBgra> row = pixels.row_mut(y);
      for (std::uint32_t x = 0; x < effect_side; ++x)
        row[x] = {static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y), 255};
    }
    kyr_doc::Layer layer;
    layer.properties.name = "Background";
    layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
    std::vector<kyr_doc::Layer> layers;
    layers.push_back(std::move(layer));
    state.add_opened_document("big.png", kyr_doc::document_from_layers(effect_side, effect_side, std::move(layers)), std::nullopt);
  }

  // Other benchmarks of this program have windows and contexts of their own.
  void make_current() {
    glfwMakeContextCurrent(window);
    ImGui::SetCurrentContext(context);
  }

  void frame() { canvas_frame(state); }
};

EffectGui& effect_gui() {
  static EffectGui instance;
  return instance;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The render alone, on the shared pool, as the worker runs it.
void BM_EffectRenderGaussianBlur10(benchmark::State& bench) {
  const kyr_core::Surface source = kyr_core::Surface::filled(effect_side, effect_side, {40, 90, 200, 255});
  const kyr_effects::RenderEnv env{{0, 0, effect_side, effect_side}, {}, {}};
  const std::atomic<bool> cancel{false};
  const kyr_effects::EffectRef blur = kyr_effects::effect_by_id(kyr_effects::EffectKind::GaussianBlur);
  for (auto _ : bench) {
    kyr_effects::RenderOutcome out = blur.render({source, radius_10, env, cancel, 0, 0, effect_side, effect_side});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EffectRenderGaussianBlur10)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// OK on the sheet without a finished preview: the render starts under the
// progress sheet, which is polled between frames as the event loop would be
// woken by the worker; the time ends with the frame that has uploaded every
// changed tile.
void BM_EffectConfirmToShownFrame(benchmark::State& bench) {
  EffectGui& g = effect_gui();
  if (!g.window) return bench.SkipWithError("no OpenGL window (no display?)");
  g.make_current();
  for (int i = 0; i < 64; ++i) g.frame();
  std::vector<double> renders, frames;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<EffectStart> target = take_effect_target(g.state);
    EffectProgress progress{spawn_effect_job(nullptr, kyr_effects::effect_by_id(kyr_effects::EffectKind::GaussianBlur),
                                             target->target.source, target->target.rect, radius_10, target->env),
                            kyr_effects::EffectKind::GaussianBlur, target->target, 0.0, {}};
    while (!progress.poll(g.state)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    renders.push_back(since(start));
    int shown = 0;
    do {
      g.frame();
      ++shown;
    } while (!g.state.active_window()->tiles.dirty.empty() && shown < 10);
    frames.push_back(shown);
  }
  bench.counters["applied_ms"] = renders[renders.size() / 2];
  bench.counters["frames_to_show"] = frames.back();
}
BENCHMARK(BM_EffectConfirmToShownFrame)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brelva
