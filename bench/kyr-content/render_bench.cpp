// Rasterising a long paragraph and rendering many shapes on a large surface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kyr_content/render.hpp"
#include "kyr_content/text_layout.hpp"

namespace {

using kyr_content::PathElement;

// 2,000 words of 2 to 9 letters with a line break after every 12th word.
std::string random_paragraph() {
  // The fixed seed gives the same text on every run, so timings stay comparable.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> length(2, 9), letter('a', 'z');
  std::string text;
  for (int word = 0; word < 2000; ++word) {
    // The length is drawn once, in the loop's initialiser; each pass then draws one letter.
    for (int i = length(rng); i > 0; --i) text += static_cast<char>(letter(rng));
    // Words 11, 23 and so on end a line. The last word, 1999, gives 2000 % 12 = 8, so the text
    // ends in a space.
    text += (word + 1) % 12 == 0 ? '\n' : ' ';
  }
  return text;
}

// Layout and rasterisation together, as a text layer is rendered.
void BM_rasterize_paragraph(benchmark::State& state) {
  kyr_content::TextSource s;
  s.text = random_paragraph();
  s.size_px = 24;
  s.line_height = 1.2f;
  s.origin = {8, 8};
  const kyr_content::TextLayout layout = kyr_content::layout_text(s);  // makes the thread's font context
  // The extra 16 leaves 8 px on each side of the text, matching the origin of {8, 8}.
  const auto width = static_cast<std::uint32_t>(std::ceil(layout.layout.width())) + 16;
  const auto height = static_cast<std::uint32_t>(std::ceil(layout.layout.height())) + 16;
  for (auto _ : state)
    benchmark::DoNotOptimize(kyr_content::rasterize_text(s, kyr_content::Affine::identity(), width, height));
  state.counters["width"] = width;
  state.counters["height"] = height;
  state.counters["glyphs"] = static_cast<double>(layout.layout.glyphs().size());
}
BENCHMARK(BM_rasterize_paragraph)->Unit(benchmark::kMillisecond)->UseRealTime();

// An ellipse of four cubics around (cx, cy).
std::vector<PathElement> ellipse(double cx, double cy, double rx, double ry) {
  // Control-point distance, as a fraction of the radius, at which a cubic closely follows a
  // quarter ellipse: a radius of 100 puts it about 55.2 along the tangent.
  constexpr double k = 0.5522847498;
  return {PathElement::move_to({cx + rx, cy}),
          PathElement::curve_to({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry}),
          PathElement::curve_to({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy}),
          PathElement::curve_to({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry}),
          PathElement::curve_to({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy}),
          PathElement::close_path()};
}

// Takes a corner and full extents, where ellipse takes a centre and radii.
std::vector<PathElement> rectangle(double x, double y, double w, double h) {
  return {PathElement::move_to({x, y}), PathElement::line_to({x + w, y}), PathElement::line_to({x + w, y + h}),
          PathElement::line_to({x, y + h}), PathElement::close_path()};
}

// 1,000 filled and stroked ellipses and rectangles, 20 to 400 pixels across,
// every fourth stroke dashed.
std::vector<kyr_content::Shape> shapes() {
  std::mt19937 rng(5);
  // Sizes are half extents, so 10 to 200 gives shapes 20 to 400 across. Centres reach the
  // surface's edges, so some shapes are cut off there.
  std::uniform_real_distribution<double> pos(0, 4096), size(10, 200), width(1, 12);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<kyr_content::Shape> out;
  for (int i = 0; i < 1000; ++i) {
    const double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
    kyr_content::Shape s;
    s.path = i % 2 == 0 ? ellipse(x, y, w, h) : rectangle(x - w, y - h, 2 * w, 2 * h);
    // Each call advances the shared generator, so adding or reordering draws changes every later
    // shape.
    const auto c = [&] { return static_cast<std::uint8_t>(byte(rng)); };
    // Alpha runs from 128 + 0 to 128 + 127 = 255, so fills are at least half opaque and most blend
    // with what lies below.
    s.fill = kyr_content::Fill{{c(), c(), c(), static_cast<std::uint8_t>(128 + c() / 2)}};
    s.stroke = kyr_content::StrokeStyle{{c(), c(), c(), 255},          width(rng), kyr_content::LineJoin::Round,
                                        kyr_content::StrokeCap::Round, 4,          {}};
    // An index with i % 4 == 3 is odd, so dashes fall only on rectangles, 250 in all.
    if (i % 4 == 3) s.stroke->dash = {12, 6};
    out.push_back(std::move(s));
  }
  return out;
}

void BM_render_shapes_4096(benchmark::State& state) {
  const std::vector<kyr_content::Shape> list = shapes();
  for (auto _ : state)
    benchmark::DoNotOptimize(kyr_content::render_shapes(list, kyr_content::Affine::identity(), 4096, 4096));
  // Counts shapes, so the reported rate is shapes per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_render_shapes_4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
