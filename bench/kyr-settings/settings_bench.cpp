// Reading and writing a brush library of 500 presets with image tips: the
// work of start-up and of the periodic save.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kyr_settings/brushes.hpp"
#include "kyr_settings/settings.hpp"
#include "kyr_settings/window_memory.hpp"

namespace {

using kyr_brush::BrushPreset;

// Presets with 128 × 128 tip bitmaps of varied content (imported brush tips are
// about this size), a dynamic and a mode each.
std::vector<BrushPreset> library(int count, std::uint32_t side) {
  std::vector<BrushPreset> presets;
  std::uint32_t seed = 12345;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> pixels(std::size_t{side} * side);
    for (std::uint8_t& p : pixels) {
      seed = seed * 1664525u + 1013904223u;
      p = static_cast<std::uint8_t>(seed >> 24);
    }
    BrushPreset preset = kyr_brush::round_sweep_preset();
    preset.name = "Imported tip " + std::to_string(i);
    preset.tip = kyr_brush::TipShape{kyr_brush::TipShape::Image{kyr_brush::TipImage(side, side, std::move(pixels))}};
    preset.mode = kyr_brush::BrushMode{kyr_brush::BrushMode::Smudge{0.3f, 0.6f}};
    presets.push_back(std::move(preset));
  }
  return presets;
}

void BM_write_brush_library(benchmark::State& state) {
  const auto presets = library(500, static_cast<std::uint32_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = kyr_settings::write_brush_library(presets);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_write_brush_library)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_read_brush_library(benchmark::State& state) {
  const std::string text =
      kyr_settings::write_brush_library(library(500, static_cast<std::uint32_t>(state.range(0)))).value();
  for (auto _ : state) {
    auto presets = kyr_settings::read_brush_library(text);
    if (!presets || presets->size() != 500) state.SkipWithError("library did not read back");
    benchmark::DoNotOptimize(presets);
  }
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_read_brush_library)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Stored records as hostile as their size allows: a list of small numbers
// (the most values per byte), one long text, and a map of window flags.
std::string dense_settings(std::size_t bytes) {
  std::string text = "(recent_colors:[";
  while (text.size() < bytes) text += "0,";
  return text + "0])";
}

void BM_read_dense_settings(benchmark::State& state) {
  const std::string text = dense_settings(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kyr_settings::read_settings(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_read_dense_settings)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_read_long_text_settings(benchmark::State& state) {
  const std::string text = "(font_family:\"" + std::string(static_cast<std::size_t>(state.range(0)) << 20, 'a') + "\")";
  for (auto _ : state) benchmark::DoNotOptimize(kyr_settings::read_settings(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_read_long_text_settings)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_read_window_flags(benchmark::State& state) {
  std::string text = "(flags:{";
  for (int i = 0; text.size() < (static_cast<std::size_t>(state.range(0)) << 20); ++i)
    text += "\"f" + std::to_string(i) + "\":true,";
  text += "})";
  for (auto _ : state) benchmark::DoNotOptimize(kyr_settings::read_window_memory(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_read_window_flags)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The most a record can cost at start: a library at its byte bound, of
// presets whose tips are as large as a brush keeps.
void BM_read_brush_library_at_its_bound(benchmark::State& state) {
  std::vector<BrushPreset> presets;
  std::size_t bytes = 0;
  const auto one = library(1, 1660).front();  // about 3.7 MB of text
  while (bytes + kyr_settings::stored_preset_bytes(one) < kyr_settings::kMaxRecordBytes) {
    presets.push_back(one);
    bytes += kyr_settings::stored_preset_bytes(one);
  }
  const std::string text = kyr_settings::write_brush_library(presets).value();
  for (auto _ : state) benchmark::DoNotOptimize(kyr_settings::read_brush_library(text));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_read_brush_library_at_its_bound)->Unit(benchmark::kMillisecond);

// A record of 200 MB or 1 GiB is refused from its size, before it is read.
void BM_refuse_oversized_record(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "brelva-settings-bench";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "brelva.settings") << "(pen_width:3.0)";
  std::filesystem::resize_file(folder / "brelva.settings", static_cast<std::uintmax_t>(state.range(0)) << 20);
  kyr_settings::KeyValueStore store(folder);
  for (auto _ : state) {
    if (store.get(kyr_settings::kSettingsKey)) state.SkipWithError("the record was read");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_refuse_oversized_record)->Arg(200)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
