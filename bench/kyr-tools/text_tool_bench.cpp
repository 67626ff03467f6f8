// One keystroke in an open text layer of 2,000 words: the edit, the new
// layout and the layer's refresh.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kyr_content/render.hpp"
#include "kyr_content/render_key.hpp"
#include "kyr_content/text_layout.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"

namespace {

using namespace kyr_tools;
using kyr_content::Affine;

constexpr std::uint32_t text_canvas_width = 2048;
constexpr std::uint32_t text_canvas_height = 1536;

kyr_content::TextSource long_text() {
  kyr_content::TextSource source;
  source.size_px = 12;
  source.origin = {10, 10};
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "brelva", "layer", "text"};
  for (int i = 0; i < 2000; ++i) {
    source.text += words[i % 8];
    source.text += (i % 16 == 15) ? "\n" : " ";
  }
  return source;
}

// The share of one layout of the whole text in a keystroke.
void BM_TextLayout(benchmark::State& state) {
  const kyr_content::TextSource source = long_text();
  for (auto _ : state) benchmark::DoNotOptimize(kyr_content::layout_text(source));
}
BENCHMARK(BM_TextLayout)->Unit(benchmark::kMillisecond);

void BM_TextKeystroke(benchmark::State& state) {
  const kyr_content::TextSource source = long_text();
  std::vector<kyr_doc::Layer> layers;
  layers.push_back(kyr_doc::Layer{
      kyr_doc::LayerProperties{"Text"}, std::nullopt,
      kyr_doc::Layer::Text{
          source, kyr_content::rasterize_text(source, Affine::identity(), text_canvas_width, text_canvas_height),
          Affine::identity(),
          kyr_content::text_render_key(source, Affine::identity(), text_canvas_width, text_canvas_height), false}});
  kyr_doc::Document document = kyr_doc::document_from_layers(text_canvas_width, text_canvas_height, std::move(layers));
  kyr_doc::History history;
  std::size_t layer = 0;
  Environment env;
  std::unique_ptr<Tool> tool = create_tool(ToolKind::Text);
  {
    ToolContext ctx(document, history, layer, env);
    ToolInput in;
    in.position = {20, 16};
    tool->press(ctx, in);
    // The first change after opening renders the whole layer once; the
    // keystrokes after it redraw the lines they change.
    tool->insert_text(ctx, "a");
  }
  for (auto _ : state) {
    ToolContext ctx(document, history, layer, env);
    tool->insert_text(ctx, "a");
    benchmark::DoNotOptimize(ctx.dirty);
  }
}
BENCHMARK(BM_TextKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
