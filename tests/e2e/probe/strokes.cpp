// strokes: opens an image file, paints brush strokes on it the way the canvas
// hands pointer frames to the Paintbrush (a press frame, one frame per move,
// a release frame) with a 100 % view whose origin is the image's corner, and
// saves the result as PNG. Each stroke names a preset of the Brushes grid and
// its points in image pixels.

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/brush_library.hpp"
#include "app/canvas_input.hpp"
#include "app/state.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "probe.hpp"

namespace brelva::probe {
namespace {

using kyr_core::PointF;

// "x0,y0,x1,y1,…": at least two points.
std::optional<std::vector<PointF>> parse_points(std::string_view text) {
  std::vector<float> numbers;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view field = text.substr(0, comma);
    float value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    numbers.push_back(value);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  if (numbers.size() < 4 || numbers.size() % 2 != 0) return std::nullopt;
  std::vector<PointF> points;
  for (std::size_t i = 0; i < numbers.size(); i += 2) points.push_back({numbers[i], numbers[i + 1]});
  return points;
}

// One frame of canvas input with the pointer over the canvas at `at`.
CanvasInput frame_at(PointF at, double& time) {
  time += 1.0 / 60.0;
  CanvasInput input;
  input.hover = at;
  input.hovered = true;
  input.dt = 1.0f / 60.0f;
  input.time = time;
  return input;
}

void paint_stroke(AppState& state, const ViewTransform& view, const std::vector<PointF>& points, double& time) {
  CanvasInput press = frame_at(points.front(), time);
  press.press = PointerButton::Primary;
  route_canvas_input(state, press, view);
  for (std::size_t i = 1; i < points.size(); ++i) {
    CanvasInput move = frame_at(points[i], time);
    move.moves.push_back(points[i]);
    route_canvas_input(state, move, view);
  }
  CanvasInput release = frame_at(points.back(), time);
  release.primary_released = true;
  route_canvas_input(state, release, view);
}

int run(std::span<const std::string_view> args) {
  if (args.size() < 4 || args.size() % 2 != 0) {
    std::fputs("strokes: needs an input, an output and pairs of preset and points\n", stderr);
    return 2;
  }
  const std::filesystem::path input(args[0]);
  const std::filesystem::path output(args[1]);
  auto loaded = kyr_io::open_image_file(input);
  if (!loaded) {
    fmt::print(stderr, "strokes: {}\n", loaded.error().message());
    return 1;
  }
  AppState state = default_editor_state();
  state.add_opened_document(display_name(input), std::move(loaded->document), input);
  // Image pixel (0, 0) at screen (0, 0), unzoomed: screen points are image points.
  ViewTransform view;
  double time = 0;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    const kyr_brush::BrushPreset* preset = stored_brush_named(state, args[i]);
    if (!preset) {
      fmt::print(stderr, "strokes: no preset named \"{}\"\n", args[i]);
      return 2;
    }
    const std::optional<std::vector<PointF>> points = parse_points(args[i + 1]);
    if (!points) {
      fmt::print(stderr, "strokes: \"{}\" is not a list of points x0,y0,x1,y1,…\n", args[i + 1]);
      return 2;
    }
    apply_brush_grid_action(state, BrushGridAction{BrushGridAction::Pick{*preset}});
    paint_stroke(state, view, *points, time);
  }
  const DocumentWindow& window = *state.active_window();
  if (window.history.undo().size() != (args.size() - 2) / 2) {
    std::fputs("strokes: a stroke left no history step\n", stderr);
    return 1;
  }
  auto saved = kyr_io::save_image_file(window.document, output, kyr_io::ImageFormat::Png,
                                       kyr_io::default_save_options(kyr_io::ImageFormat::Png));
  if (!saved) {
    fmt::print(stderr, "strokes: {}\n", saved.error().message());
    return 1;
  }
  return 0;
}

const Registration registration{"strokes", "<image> <out.png> (<preset> <x0,y0,x1,y1,…>)…", run};

}  // namespace
}  // namespace brelva::probe
