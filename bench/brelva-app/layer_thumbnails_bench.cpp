// The Layers section's thumbnails of a 100-layer 4096 × 4096 image, built
// from scratch while frames keep running at 60 per second: the time until
// every picture is in, and the longest time one frame spent on thumbnails
// on the UI thread (sampling the layers and taking the finished pictures
// in). The averaging runs on a background job.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/canvas/layer_thumbnails.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t thumbnailed_side = 4096;
// The fill colour below doubles the layer's index in eight bits, so past 128 layers the colours
// would wrap round and repeat.
constexpr std::size_t thumbnailed_layer_count = 100;

// Has no GPU object behind it, so the benchmark runs without a window. The handle is a fixed
// non-zero value that nothing here draws with.
class NullTexture final : public brelva::TileTexture {
 public:
  using TileTexture::TileTexture;
  std::uintptr_t handle() const override { return 1; }
};

// Stands in for the toolkit: copies the pixels as an upload would.
struct CopyingTextures final : brelva::TileTextureMaker {
  // Holds the latest upload. Assigning into the same vector reuses its storage, so after the first
  // pictures the cost is mostly the copy itself.
  std::vector<std::uint8_t> last;
  std::unique_ptr<brelva::TileTexture> create(std::string_view, std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> rgba) override {
    last.assign(rgba.begin(), rgba.end());
    return std::make_unique<NullTexture>(width, height);
  }
  void replace(brelva::TileTexture&, std::uint32_t, std::uint32_t, std::span<const std::uint8_t> rgba) override {
    last.assign(rgba.begin(), rgba.end());
  }
  // Copies nothing, so a partial upload would add no time to the measurement.
  void replace_part(brelva::TileTexture&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::span<const std::uint8_t>) override {}
};

// Built on the first call and then shared by each iteration and both scales, which keeps the cost
// of filling 100 large layers out of the frame times. As the window is handed out mutable, the
// caller has to put its thumbnails back to the starting state.
brelva::DocumentWindow& big_window() {
  static brelva::DocumentWindow window = [] {
    std::vector<kyr_doc::Layer> layers;
    for (std::size_t i = 0; i < thumbnailed_layer_count; ++i) {
      kyr_doc::Layer layer;
      layer.properties.name = "layer";
      const auto c = static_cast<std::uint8_t>(i * 2);
      layer.content =
          kyr_doc::Layer::Raster{kyr_core::Surface::filled(thumbnailed_side, thumbnailed_side, {c, 90, 200, 180})};
      layers.push_back(std::move(layer));
    }
    return brelva::DocumentWindow("big",
                                  kyr_doc::document_from_layers(thumbnailed_side, thumbnailed_side, std::move(layers)));
  }();
  return window;
}

void BM_ThumbnailsOf100Layers4096(benchmark::State& state) {
  brelva::DocumentWindow& window = big_window();
  CopyingTextures textures;
  const float scale = static_cast<float>(state.range(0));
  double longest_ms = 0.0, total_ms = 0.0;
  std::size_t frames = 0;
  for (auto _ : state) {
    // The window outlives the iteration, so the pictures of the previous one are dropped and the
    // whole document marked changed to make the work start from nothing.
    window.thumbnails.layers.reset();
    window.mark_changed(brelva::ChangeScope::whole());
    const auto start = Clock::now();
    // A simulated clock for the refresh: it moves on by exactly 1/60 s a frame, whatever the real
    // sleep took.
    double now = 0.0;
    for (;;) {
      const auto frame = Clock::now();
      const brelva::ThumbnailRefresh outcome =
          brelva::refresh_layer_thumbnails(window, now, scale, &textures, nullptr).outcome;
      // Taken before the sleep, so the pacing never counts towards the longest frame.
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - frame).count();
      longest_ms = std::max(longest_ms, ms);
      ++frames;
      if (outcome == brelva::ThumbnailRefresh::UpToDate) break;
      // Sleeps until a point measured from the frame's start: a refresh of 4 ms leaves about 12.7
      // ms of sleep, and one over 16.667 ms leaves none.
      std::this_thread::sleep_until(frame + std::chrono::microseconds(16667));
      now += 1.0 / 60.0;
    }
    total_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // An up-to-date outcome alone does not show how much was done; the count must be exactly one
    // picture per layer.
    if (window.thumbnails.layers->images_made != thumbnailed_layer_count)
      state.SkipWithError("not every thumbnail was made");
  }
  state.counters["longest_frame_ms"] = longest_ms;
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["all_made_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ThumbnailsOf100Layers4096)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
