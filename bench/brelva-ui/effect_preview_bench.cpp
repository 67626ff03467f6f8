// The effect sheet's live preview on a 24 MP photo (6000 × 4000) seen whole in
// the window: the time from a slider's change to the frame whose tiles all
// show the new preview, beside the render of the whole layer alone. Frames
// come as the event loop gives them: only when something asked for one (the
// preview's worker, the tile pool, the canvas or the sheet). Needs an X
// display; under Xvfb Mesa draws on the CPU:
//   xvfb-run -a -s "-screen 0 1280x820x24" taskset -c 2,3 build/bench/brelva_ui_bench --benchmark_filter=Preview
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/canvas/canvas_tiles.hpp"
#include "app/core/events.hpp"
#include "app/shell/effect_flow.hpp"
#include "app/state.hpp"
#include "hidden_window.hpp"
#include "ui/canvas/canvas_view.hpp"

namespace brelva {
namespace {

constexpr std::uint32_t photo_width = 6000, photo_height = 4000;

void post_empty_event() { glfwPostEmptyEvent(); }

struct PreviewGui {
  GLFWwindow* window = nullptr;
  ImGuiContext* context = nullptr;
  AppState state = default_editor_state();

  PreviewGui() {
    const HiddenImGuiWindow opened = open_hidden_imgui_window("preview bench");
    window = opened.window;
    context = opened.context;
    if (!window) return;
    // Detail everywhere, as a photo has, so the blur changes every tile.
    kyr_core::Surface pixels(photo_width, photo_height);
    for (std::uint32_t y = 0; y < photo_height; ++y) {
      std::span<kyr_core::ColorBgra> row = pixels.row_mut(y);
      for (std::uint32_t x = 0; x < photo_width; ++x)
        row[x] = {static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x * 3 + y / 7),
                  static_cast<std::uint8_t>(y + x / 5), 255};
    }
    kyr_doc::Layer layer;
    layer.properties.name = "Background";
    layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
    std::vector<kyr_doc::Layer> layers;
    layers.push_back(std::move(layer));
    state.add_opened_document("photo.jpg",
                              kyr_doc::document_from_layers(photo_width, photo_height, std::move(layers)),
                              std::nullopt);
  }

  void make_current() {
    glfwMakeContextCurrent(window);
    ImGui::SetCurrentContext(context);
  }
};

PreviewGui& preview_gui() {
  static PreviewGui instance;
  return instance;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// Gaussian Blur's radius moves between 6 and 14 as a slider's step would.
void BM_EffectPreviewSliderToShown(benchmark::State& bench) {
  PreviewGui& g = preview_gui();
  if (!g.window) return bench.SkipWithError("no OpenGL window (no display?)");
  g.make_current();
  for (int i = 0; i < 64; ++i) canvas_frame(g.state);

  auto link = std::make_shared<UiLink>();
  link->set_repaint(&post_empty_event);
  const kyr_effects::EffectId id = kyr_effects::EffectKind::GaussianBlur;
  std::optional<EffectStart> start = take_effect_target(g.state);
  if (!start) return bench.SkipWithError("no effect target");
  const kyr_effects::EffectRef blur = kyr_effects::effect_by_id(id);
  EffectPreview preview{blur, "Gaussian Blur", blur.params(), {std::int32_t{10}}, std::monostate{}, id,
                        start->target, start->env, 0, false, false, link, 0};
  std::optional<EffectMemory> memory;
  std::optional<EffectProgress> handover;
  DocumentWindow& window = *g.state.active_window();

  // One frame as the loop draws it: the canvas, then the sheet's step; a
  // change of the preview's state asks for one more frame, as the sheet does.
  const auto frame = [&] {
    canvas_frame(g.state);
    const std::size_t before = preview.preview.index();
    preview.step(g.state, memory, SheetDecision::None, false, 0.0, handover);
    if (preview.preview.index() != before) glfwPostEmptyEvent();
  };
  const auto shown = [&] {
    const auto* ready = std::get_if<PreviewShown>(&preview.preview);
    return ready && ready->values == preview.values && window.tiles.dirty.empty() && !tile_fill_busy(window.tiles);
  };
  // Until the tiles show the values, frames only when asked for (at most
  // one a second without a request, which would be a fault).
  // The clock starts where the sheet's step meets the new values, in the
  // frame whose body moved the slider.
  const auto run_until_shown = [&](double& answered_ms, int& frames) {
    const auto began = std::chrono::steady_clock::now();
    answered_ms = -1.0;
    frames = 0;
    preview.step(g.state, memory, SheetDecision::None, false, 0.0, handover);
    while (!shown()) {
      glfwWaitEventsTimeout(1.0);
      frame();
      ++frames;
      if (answered_ms < 0 && std::holds_alternative<PreviewShown>(preview.preview)) answered_ms = ms_since(began);
      if (frames > 2000) break;
    }
    return ms_since(began);
  };

  double answered = 0;
  int frames = 0;
  run_until_shown(answered, frames);

  std::vector<double> totals, answers, renders, frame_counts;
  std::int32_t radius = 6;
  for (auto _ : bench) {
    radius = radius >= 14 ? 6 : radius + 2;
    // The render alone with the same values, for the arithmetic's share.
    {
      const std::atomic<bool> cancel{false};
      const std::vector<kyr_effects::ParamValue> values{radius};
      const auto began = std::chrono::steady_clock::now();
      kyr_effects::RenderOutcome out =
          blur.render({*start->target.source, values, start->env, cancel, 0, 0, photo_width, photo_height});
      renders.push_back(ms_since(began));
      benchmark::DoNotOptimize(out);
    }
    preview.values = {radius};
    totals.push_back(run_until_shown(answered, frames));
    answers.push_back(answered);
    frame_counts.push_back(frames);
  }
  preview.step(g.state, memory, SheetDecision::Cancel, false, 0.0, handover);
  for (int i = 0; i < 8; ++i) canvas_frame(g.state);
  bench.counters["shown_ms"] = median(totals);
  bench.counters["answered_ms"] = median(answers);
  bench.counters["render_ms"] = median(renders);
  bench.counters["over_render_ms"] = median(totals) - median(renders);
  bench.counters["frames"] = median(frame_counts);
}
BENCHMARK(BM_EffectPreviewSliderToShown)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brelva
