// Opening and saving a 20-layer 4096 × 4096 image through the application's
// commands while frames keep running: the time until the image's first frame
// (or until the save is recorded) and the longest frame the UI thread spent
// in the frame logic meanwhile. Frames are paced at 60 per second, as the
// event loop does while a job asks for repaints.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/commands/command_queue.hpp"
#include "app/shell/shell.hpp"
#include "app/tests/fake_toolkit.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t side = 4096;
constexpr std::size_t layer_count = 20;

// Soft gradients with a little noise per layer, so the layers do not compress to nothing.
const fs::path& large_brv() {
  static const fs::path path = [] {
    const fs::path target = fs::temp_directory_path() / "brelva_file_jobs_bench_20x4096.brv";
    if (fs::exists(target)) return target;
    std::vector<kyr_doc::Layer> layers;
    for (std::size_t i = 0; i < layer_count; ++i) {
      kyr_core::Surface pixels(side, side);
      std::uint32_t noise = 12345 + static_cast<std::uint32_t>(i);
      for (std::uint32_t y = 0; y < side; ++y) {
        auto row = pixels.row_mut(y);
        for (std::uint32_t x = 0; x < side; ++x) {
          noise = noise * 1664525u + 1013904223u;
          const auto jitter = static_cast<std::uint8_t>(noise >> 29);
          row[x] = {static_cast<std::uint8_t>(x / 16 + jitter), static_cast<std::uint8_t>(y / 16 + i),
                    static_cast<std::uint8_t>((x + y) / 32), static_cast<std::uint8_t>(i == 0 ? 255 : 128)};
        }
      }
      kyr_doc::Layer layer;
      layer.properties.name = "Layer " + std::to_string(i + 1);
      layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
      layers.push_back(std::move(layer));
    }
    const kyr_doc::Document document = kyr_doc::document_from_layers(side, side, std::move(layers));
    if (!kyr_io::save_image_file(document, target, kyr_io::ImageFormat::Native, {})) std::abort();
    return target;
  }();
  return path;
}

struct FrameClock {
  double longest_ms = 0;
  // Runs frames until done() holds; returns the milliseconds from the first frame.
  template <typename Done>
  double run(brelva::AppShell& shell, brelva::Toolkit& toolkit, Done done) {
    const auto start = Clock::now();
    auto next = start;
    while (!done()) {
      const auto frame_start = Clock::now();
      shell.per_frame_logic(toolkit);
      shell.frame_drawn();
      longest_ms = std::max(longest_ms,
                            std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count());
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

void open_large_image(brelva::AppShell& shell, brelva::Toolkit& toolkit) {
  shell.frame_drawn();
  shell.pending_open.push_back(large_brv());
  FrameClock opening;
  opening.run(shell, toolkit, [&] { return !shell.state.windows.empty(); });
}

void BM_OpenLayeredImage(benchmark::State& state) {
  const fs::path& path = large_brv();
  brelva::testing::FakeToolkit toolkit;
  FrameClock clock;
  double total_ms = 0;
  for (auto _ : state) {
    auto channel = brelva::make_event_channel();
    brelva::AppShell shell(std::move(channel.receiver), channel.sender);
    shell.frame_drawn();
    shell.pending_open.push_back(path);
    total_ms += clock.run(shell, toolkit, [&] { return !shell.state.windows.empty(); });
    state.PauseTiming();
    shell.state.windows.clear();
    state.ResumeTiming();
  }
  state.counters["open_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["longest_frame_ms"] = clock.longest_ms;
}
BENCHMARK(BM_OpenLayeredImage)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_SaveLayeredImage(benchmark::State& state) {
  auto channel = brelva::make_event_channel();
  brelva::AppShell shell(std::move(channel.receiver), channel.sender);
  brelva::testing::FakeToolkit toolkit;
  open_large_image(shell, toolkit);
  shell.state.active_window()->file_path = fs::temp_directory_path() / "brelva_file_jobs_bench_saved.brv";

  FrameClock clock;
  double total_ms = 0;
  for (auto _ : state) {
    brelva::queue_command(brelva::file_command::Save{});
    bool started = false;
    total_ms += clock.run(shell, toolkit, [&] {
      started = started || shell.save_job.has_value();
      return started && !shell.save_job;
    });
  }
  if (!shell.state.error_notices.empty()) state.SkipWithError(shell.state.error_notices.front().c_str());
  state.counters["save_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["longest_frame_ms"] = clock.longest_ms;
}
BENCHMARK(BM_SaveLayeredImage)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The share of a save that runs on the UI thread: the copy of the document
// the worker writes, beside a plain copy of the document.
void BM_SaveSnapshot(benchmark::State& state) {
  const kyr_doc::Document document = kyr_io::open_image_file(large_brv())->document;
  for (auto _ : state) {
    kyr_doc::Document copy = state.range(0) ? brelva::snapshot_document(document) : document;
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    { kyr_doc::Document gone = std::move(copy); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveSnapshot)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
