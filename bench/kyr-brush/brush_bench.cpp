// A 2,000-pixel stroke painted on a 4096 × 4096 layer with a soft round tip of
// 8, 64 and 256 pixels, sampled at 200 Hz and fed one display frame (16 ms of
// samples) at a time: our engine (dab placement, tip masks, stroke coverage,
// and the layer pixels recomputed from the pre-stroke copy after every frame)
// beside libmypaint painting the same samples with a brush of the same
// diameter, hardness, opacity and dab spacing into its own tiled surface.
//
// Counters: dabs per second, dabs per stroke, and the mean and worst time of
// one frame's worth of pen input; the benchmark time is one stroke.
// BM_tool_stroke paints the same samples through the Paintbrush tool itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

extern "C" {
#include <mypaint-brush.h>
#include <mypaint-fixed-tiled-surface.h>
}

#include "kyr_brush/coverage.hpp"
#include "kyr_brush/engine.hpp"
#include "kyr_core/blend.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/brush_tool.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"

namespace {

using kyr_core::ColorBgra;
using kyr_core::RectI;
using kyr_core::Surface;

constexpr std::uint32_t layer_size = 4096;
constexpr double sample_seconds = 1.0 / 200;
constexpr double frame_seconds = 0.016;
constexpr float stroke_length = 2000;
// A brisk stroke: 2,000 px/s, so one frame carries about 32 px of it.
constexpr float sample_spacing = 10;
constexpr float hardness = 0.5f;
constexpr float spacing = 0.1f;  // of the diameter
constexpr ColorBgra paint{40, 60, 200, 255};

struct Sample {
  float x = 0;
  float y = 0;
  double time = 0;
};

// A gentle wave across the layer, resampled every sample_spacing pixels of arc.
std::vector<Sample> stroke_samples() {
  std::vector<Sample> samples;
  const auto curve = [](float s) {
    return std::pair{1000.0f + s * 0.95f, 2048.0f + 400.0f * std::sin(s / 2000.0f * 2 * std::numbers::pi_v<float>)};
  };
  auto [px, py] = curve(0);
  samples.push_back({px, py, 0});
  float along = 0;
  float next = sample_spacing;
  for (float s = 0.05f; samples.size() * sample_spacing < stroke_length + 1; s += 0.05f) {
    const auto [x, y] = curve(s);
    along += std::hypot(x - px, y - py);
    px = x;
    py = y;
    if (along >= next) {
      samples.push_back({x, y, static_cast<double>(samples.size()) * sample_seconds});
      next += sample_spacing;
    }
  }
  return samples;
}

// Sample indices [begin, end) of each frame; the first frame starts with the press.
std::vector<std::pair<std::size_t, std::size_t>> frames(const std::vector<Sample>& samples) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t begin = 0;
  while (begin < samples.size()) {
    const auto frame = static_cast<long>(samples[begin].time / frame_seconds);
    std::size_t end = begin;
    while (end < samples.size() && static_cast<long>(samples[end].time / frame_seconds) == frame) ++end;
    out.emplace_back(begin, end);
    begin = end;
  }
  return out;
}

struct FrameClock {
  double total_ms = 0;
  double worst_ms = 0;
  std::size_t frames = 0;
  template <typename F>
  void time(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    ++frames;
  }
  void report(benchmark::State& state, double dabs) const {
    state.counters["dabs_per_s"] = benchmark::Counter(dabs, benchmark::Counter::kIsRate);
    state.counters["dabs_per_stroke"] = dabs / static_cast<double>(state.iterations());
    report_frames(state);
  }
  void report_frames(benchmark::State& state) const {
    state.counters["frame_ms_mean"] = total_ms / static_cast<double>(frames);
    state.counters["frame_ms_worst"] = worst_ms;
  }
};

// The layer while a stroke is painted: the pre-stroke pixels and the live ones.
struct Layer {
  Surface before = Surface::filled(layer_size, layer_size, {255, 255, 255, 255});
  Surface pixels = before;
};

Layer& layer() {
  static Layer l;
  return l;
}

// The layer pixels of rect recomputed after a frame's dabs, with the row the
// stroke edit's Paint mode uses.
void flush(Layer& l, const kyr_brush::CoverageMap& coverage, RectI rect) {
  const auto rows = [&](std::uint32_t begin, std::uint32_t end) {
    std::vector<std::uint8_t> cover(rect.width);
    for (std::uint32_t r = begin; r < end; ++r) {
      const auto y = static_cast<std::uint32_t>(rect.y) + r;
      coverage.read_row(rect.x, static_cast<std::int32_t>(y), cover);
      kyr_core::paint_cover_row(l.pixels.row_mut(y).subspan(rect.x, rect.width),
                                l.before.row(y).subspan(rect.x, rect.width), cover, paint);
    }
  };
  // A frame's rectangle is usually small: the pool only pays off for large ones.
  if (std::size_t{rect.width} * rect.height >= 256 * 256)
    kyr_core::parallel_rows(rect.height, 16, rows);
  else
    rows(0, rect.height);
}

void BM_kyr_brush_stroke(benchmark::State& state) {
  const auto diameter = static_cast<float>(state.range(0));
  const std::vector<Sample> samples = stroke_samples();
  const auto frame_list = frames(samples);
  Layer& l = layer();
  kyr_brush::BrushPreset preset;
  preset.hardness = hardness;
  preset.spacing = spacing;
  const RectI clip{0, 0, layer_size, layer_size};
  std::vector<kyr_brush::Dab> dabs;
  std::vector<kyr_brush::StrokePoint> points;
  std::vector<kyr_brush::PositionedMask> masks;
  std::uint64_t stroke_number = 0;
  double dab_count = 0;
  FrameClock clock;

  const auto point = [](const Sample& s) {
    return kyr_brush::StrokePoint{{s.x, s.y}, {1.0f, std::nullopt, 0, kyr_brush::PointerKind::Pen, s.time}};
  };
  for (auto _ : state) {
    kyr_brush::BrushStroke stroke(preset, diameter, ++stroke_number);
    kyr_brush::CoverageMap coverage(layer_size, layer_size, paint);
    kyr_brush::StrokePoint last = point(samples[0]);
    for (const auto& [begin, end] : frame_list) {
      clock.time([&] {
        points.clear();
        for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) points.push_back(point(samples[i]));
        kyr_brush::place_dabs(stroke, dabs, last, points, begin == 0);
        kyr_brush::dab_masks(preset.tip, dabs, true, clip, masks);
        RectI pending;
        for (std::size_t i = 0; i < dabs.size(); ++i)
          pending = RectI::united(
              pending, coverage.add(masks[i], kyr_brush::dab_coverage_params(preset.accumulate, dabs[i], std::nullopt)));
        if (!pending.is_empty()) flush(l, coverage, pending);
        if (!points.empty()) last = points.back();
        dab_count += static_cast<double>(dabs.size());
      });
    }
  }
  clock.report(state, dab_count);
}

// The same stroke through the Paintbrush tool's public entry, as the canvas
// drives it: press, one drag per sample, release. This is the loop that
// ships: each drag places and paints its dabs and recomputes the touched
// rows from the pre-stroke pixels the stroke's history snapshot keeps,
// clipped to the selection when there is one; the release records the
// stroke in the history (its last frame). range(1) 1 adds a selection
// of the whole layer but a 16-pixel border, which the stroke stays inside.
void BM_tool_stroke(benchmark::State& state) {
  const auto diameter = static_cast<float>(state.range(0));
  const bool selection = state.range(1) != 0;
  const std::vector<Sample> samples = stroke_samples();
  const auto frame_list = frames(samples);
  kyr_tools::Environment env;
  env.pen_width = diameter;
  env.primary = paint;
  env.brushes.paint = kyr_brush::BrushPreset{};
  env.brushes.paint.hardness = hardness;
  env.brushes.paint.spacing = spacing;
  const auto input = [](const Sample& s) {
    kyr_tools::ToolInput in;
    in.position = {s.x, s.y};
    in.pen = {1.0f, std::nullopt, 0, kyr_brush::PointerKind::Pen, s.time};
    return in;
  };
  FrameClock clock;
  // Each stroke gets a fresh document and history, made and dropped outside
  // the timing: the engine loop above pays for neither its layer's making nor
  // its unmapping.
  struct Canvas {
    kyr_doc::Document document{layer_size, layer_size};
    kyr_doc::History history;
    std::size_t active = 0;
  };
  std::optional<Canvas> canvas;
  double tiles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    canvas.reset();
    canvas.emplace();
    kyr_doc::Document& document = canvas->document;
    kyr_doc::History& history = canvas->history;
    if (selection)
      document.replace_selection(
          kyr_core::Mask::from_rect(layer_size, layer_size, {16, 16, layer_size - 32, layer_size - 32}));
    kyr_tools::BrushTool tool(0);
    tool.quiet = true;
    kyr_tools::ToolContext ctx(document, history, canvas->active, env);
    state.ResumeTiming();
    for (const auto& [begin, end] : frame_list) {
      clock.time([&] {
        for (std::size_t i = begin; i < end; ++i) {
          if (i == 0)
            tool.press(ctx, input(samples[i]));
          else
            tool.drag(ctx, input(samples[i]));
        }
        if (end == samples.size()) tool.release(ctx, input(samples.back()));
      });
    }
    state.PauseTiming();
    const auto* patch = std::get_if<kyr_doc::PixelPatch>(&history.undo().back().entry.kind);
    tiles += patch ? static_cast<double>(patch->tiles.size()) : 0;
    state.ResumeTiming();
  }
  // The tool places the same dabs as the engine loop above, which counts them.
  clock.report_frames(state);
  // The snapshot copies and the history compresses this many tiles a stroke.
  state.counters["tiles_per_stroke"] = tiles / static_cast<double>(state.iterations());
}

// libmypaint's draw_dab, wrapped to count the dabs it is asked for.
MyPaintSurfaceDrawDabFunction mypaint_draw_dab = nullptr;
double mypaint_dabs = 0;

int counting_draw_dab(MyPaintSurface* self, float x, float y, float radius, float r, float g, float b, float opaque,
                      float hard, float alpha_eraser, float aspect_ratio, float angle, float lock_alpha,
                      float colorize) {
  mypaint_dabs += 1;
  return mypaint_draw_dab(self, x, y, radius, r, g, b, opaque, hard, alpha_eraser, aspect_ratio, angle, lock_alpha,
                          colorize);
}

void BM_mypaint_stroke(benchmark::State& state) {
  const auto diameter = static_cast<float>(state.range(0));
  const std::vector<Sample> samples = stroke_samples();
  const auto frame_list = frames(samples);

  MyPaintFixedTiledSurface* fixed = mypaint_fixed_tiled_surface_new(layer_size, layer_size);
  MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(fixed);
  mypaint_draw_dab = surface->draw_dab;
  surface->draw_dab = counting_draw_dab;
  mypaint_dabs = 0;

  MyPaintBrush* brush = mypaint_brush_new();
  mypaint_brush_from_defaults(brush);
  const auto set = [brush](MyPaintBrushSetting setting, float value) {
    mypaint_brush_set_base_value(brush, setting, value);
  };
  set(MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC, std::log(diameter / 2));
  set(MYPAINT_BRUSH_SETTING_HARDNESS, hardness);
  set(MYPAINT_BRUSH_SETTING_OPAQUE, 1);
  mypaint_brush_set_mapping_n(brush, MYPAINT_BRUSH_SETTING_OPAQUE_MULTIPLY, MYPAINT_BRUSH_INPUT_PRESSURE, 0);
  set(MYPAINT_BRUSH_SETTING_OPAQUE_MULTIPLY, 1);
  set(MYPAINT_BRUSH_SETTING_OPAQUE_LINEARIZE, 0);
  set(MYPAINT_BRUSH_SETTING_ANTI_ALIASING, 1);
  // One dab every spacing × diameter = 2 · spacing radii.
  set(MYPAINT_BRUSH_SETTING_DABS_PER_ACTUAL_RADIUS, 1 / (2 * spacing));
  set(MYPAINT_BRUSH_SETTING_DABS_PER_BASIC_RADIUS, 0);
  set(MYPAINT_BRUSH_SETTING_DABS_PER_SECOND, 0);
  set(MYPAINT_BRUSH_SETTING_SLOW_TRACKING, 0);
  set(MYPAINT_BRUSH_SETTING_COLOR_H, 0.65f);
  set(MYPAINT_BRUSH_SETTING_COLOR_S, 0.8f);
  set(MYPAINT_BRUSH_SETTING_COLOR_V, 0.78f);

  FrameClock clock;
  for (auto _ : state) {
    mypaint_brush_reset(brush);
    mypaint_brush_new_stroke(brush);
    for (const auto& [begin, end] : frame_list) {
      clock.time([&] {
        mypaint_surface_begin_atomic(surface);
        for (std::size_t i = begin; i < end; ++i)
          mypaint_brush_stroke_to(brush, surface, samples[i].x, samples[i].y, 1.0f, 0, 0,
                                  i == 0 ? 0.0 : sample_seconds);
        MyPaintRectangle roi;
        mypaint_surface_end_atomic(surface, &roi);
      });
    }
  }
  clock.report(state, mypaint_dabs);
  mypaint_brush_unref(brush);
  mypaint_surface_unref(surface);
}

// The two per-dab kernels alone: one soft round dab's mask, and adding it to a
// stroke's coverage.
void BM_tip_mask(benchmark::State& state) {
  const kyr_brush::TipShape tip{kyr_brush::TipShape::Round{}};
  const kyr_brush::TipParams params{{2000.3f, 2000.6f}, 0, static_cast<float>(state.range(0)), 0, 1, hardness};
  for (auto _ : state) benchmark::DoNotOptimize(kyr_brush::tip_mask(tip, params, true, {0, 0, layer_size, layer_size}));
  state.counters["dabs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_coverage_add(benchmark::State& state) {
  const kyr_brush::TipShape tip{kyr_brush::TipShape::Round{}};
  const kyr_brush::TipParams params{{2000.3f, 2000.6f}, 0, static_cast<float>(state.range(0)), 0, 1, hardness};
  const kyr_brush::PositionedMask mask = kyr_brush::tip_mask(tip, params, true, {0, 0, layer_size, layer_size});
  kyr_brush::CoverageMap coverage(layer_size, layer_size, paint);
  for (auto _ : state) benchmark::DoNotOptimize(coverage.add(mask, {true, std::nullopt, 0.01f, 1.0f}));
  state.counters["dabs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_tip_mask)->Arg(8)->Arg(64)->Arg(256)->UseRealTime();
BENCHMARK(BM_coverage_add)->Arg(8)->Arg(64)->Arg(256)->UseRealTime();
BENCHMARK(BM_kyr_brush_stroke)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tool_stroke)
    ->Args({8, 0})
    ->Args({64, 0})
    ->Args({256, 0})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_mypaint_stroke)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
