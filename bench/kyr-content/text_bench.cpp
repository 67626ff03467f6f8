// Text layout of a long multi-line paragraph; rasterising it is measured
// separately.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "kyr_content/text_cursor.hpp"
#include "kyr_content/text_layout.hpp"

namespace {

// 2,000 words of 2 to 9 letters with a line break after every 12th word.
std::string paragraph() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(2, 9), letter('a', 'z');
  std::string text;
  for (int word = 0; word < 2000; ++word) {
    for (int i = length(rng); i > 0; --i) text += static_cast<char>(letter(rng));
    text += (word + 1) % 12 == 0 ? '\n' : ' ';
  }
  return text;
}

kyr_content::TextSource source(std::string text) {
  kyr_content::TextSource s;
  s.text = std::move(text);
  s.size_px = 24;
  s.line_height = 1.2f;
  return s;
}

void BM_layout_paragraph(benchmark::State& state) {
  const kyr_content::TextSource s = source(paragraph());
  (void)kyr_content::layout_text(s);  // the thread's font context is made once, outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(kyr_content::layout_text(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.text.size()));
}
BENCHMARK(BM_layout_paragraph)->Unit(benchmark::kMillisecond);

// The same paragraph with every fourth word Arabic: bidirectional runs and a second font.
void BM_layout_mixed_paragraph(benchmark::State& state) {
  std::string text;
  int word = 0;
  for (char c : paragraph()) {
    if (c == ' ' || c == '\n') {
      if (++word % 4 == 0) text += " \u0645\u0631\u062D\u0628\u0627";
      text += c;
    } else {
      text += c;
    }
  }
  const kyr_content::TextSource s = source(text);
  (void)kyr_content::layout_text(s);
  for (auto _ : state) benchmark::DoNotOptimize(kyr_content::layout_text(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.text.size()));
}
BENCHMARK(BM_layout_mixed_paragraph)->Unit(benchmark::kMillisecond);

void BM_cluster_boundaries(benchmark::State& state) {
  const std::string text = paragraph();
  for (auto _ : state) benchmark::DoNotOptimize(kyr_content::cluster_boundaries(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_cluster_boundaries)->Unit(benchmark::kMicrosecond);

}  // namespace
