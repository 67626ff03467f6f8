// strokes: opens an image file, paints brush strokes on it with the libraries
// alone (the Paintbrush of the tools library, its slot holding a built-in
// preset at the preset's own width, black, a mouse at full pressure), and
// saves the result as PNG. Each stroke names a preset and its points in image
// pixels: a press at the first, a drag to each of the others, the release at
// the last.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "kyr_brush/builtin_presets.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"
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

int paint_strokes(std::span<const std::string_view> args) {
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
  kyr_doc::Document& document = loaded->document;
  kyr_doc::History history;
  std::size_t layer = 0;
  kyr_tools::Environment env;
  const std::vector<kyr_brush::BrushPreset> presets = kyr_brush::builtin_brush_presets();
  // One tool for every stroke, as in a window where the tool stays the Paintbrush.
  const std::unique_ptr<kyr_tools::Tool> tool = kyr_tools::create_tool(kyr_tools::ToolKind::Paintbrush);
  kyr_tools::ToolInput sample;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    const auto preset = std::ranges::find(presets, args[i], &kyr_brush::BrushPreset::name);
    if (preset == presets.end()) {
      fmt::print(stderr, "strokes: no built-in preset named \"{}\"\n", args[i]);
      return 2;
    }
    const std::optional<std::vector<PointF>> points = parse_points(args[i + 1]);
    if (!points) {
      fmt::print(stderr, "strokes: \"{}\" is not a list of points x0,y0,x1,y1,…\n", args[i + 1]);
      return 2;
    }
    env.brushes.paint = *preset;
    env.pen_width = preset->size;
    for (std::size_t p = 0; p < points->size(); ++p) {
      kyr_tools::ToolContext context(document, history, layer, env);
      sample.position = (*points)[p];
      sample.pen.time += 1.0 / 60.0;
      if (p == 0) tool->press(context, sample);
      if (p > 0) tool->drag(context, sample);
      if (p + 1 == points->size()) tool->release(context, sample);
    }
  }
  if (history.undo().size() != (args.size() - 2) / 2) {
    std::fputs("strokes: a stroke left no history step\n", stderr);
    return 1;
  }
  if (auto saved = kyr_io::save_image_file(document, output, kyr_io::ImageFormat::Png,
                                           kyr_io::default_save_options(kyr_io::ImageFormat::Png));
      !saved) {
    fmt::print(stderr, "strokes: {}\n", saved.error().message());
    return 1;
  }
  return 0;
}

const Registration strokes_registration{"strokes", "<image> <out.png> (<preset> <x0,y0,x1,y1,…>)…", paint_strokes};

}  // namespace
}  // namespace brelva::probe
