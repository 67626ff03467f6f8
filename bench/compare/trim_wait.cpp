// How long an interface thread's frames wait while freed memory is returned,
// on a machine as loaded as the user's may be. Run by hand, pinned, with busy
// loops beside it on the same cores:
//
//   taskset -c 6,7 build/bench/trim_wait trim 20 6
//   taskset -c 6,7 build/bench/trim_wait none 20 6
//
// Each round a worker thread fills 256 MiB in blocks of 64 KiB to 2 MiB, as
// the buffers below the pixel buffers' own mappings land in malloc's arenas,
// and frees every other one, as a closed document leaves its memory among
// what lives on. `trim` then returns the free pages with malloc_trim(0) on
// another thread, as the editor did; `none` returns nothing beyond what malloc
// does itself. Meanwhile the main thread draws "frames": a few hundred blocks
// of 32 bytes to 64 KiB taken, written and freed, as a renderer's draw calls
// do. Prints the trims' times, the frames' p99 and longest during the trims
// (in `none`, during the same span after the free) and the resident memory
// after each round.
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void touch(char* p, std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += 4096) p[at] = 1;
}

struct Frame {
  Clock::time_point start, end;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "trim") != 0 && std::strcmp(argv[1], "none") != 0)) {
    std::fprintf(stderr, "usage: %s trim|none [ROUNDS] [BUSY]\n", argv[0]);
    return 1;
  }
  const bool trim = std::strcmp(argv[1], "trim") == 0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int busy = argc > 3 ? std::atoi(argv[3]) : 4;
  // As the editor starts.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 4);

  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < busy; ++i)
    spinners.emplace_back([&stop] {
      volatile unsigned long n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });

  std::vector<double> trim_ms, wait_ms, all_ms;
  std::mt19937 random(7);
  for (int round = 0; round < rounds; ++round) {
    // The document, made and mostly freed on a worker.
    std::vector<char*> kept;
    std::thread([&kept] {
      std::vector<std::pair<char*, std::size_t>> blocks;
      std::size_t total = 0;
      for (std::size_t i = 0; total < (std::size_t{256} << 20); ++i) {
        const std::size_t bytes = (std::size_t{64} << 10) << (i % 6);
        blocks.emplace_back(static_cast<char*>(std::malloc(bytes)), bytes);
        touch(blocks.back().first, bytes);
        total += bytes;
      }
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i % 2) {
          kept.push_back(blocks[i].first);
        } else {
          std::free(blocks[i].first);
        }
      }
    }).join();

    std::atomic<bool> trimming{true};
    Clock::time_point trim_start = Clock::now(), trim_end;
    std::thread trimmer([&] {
      trim_start = Clock::now();
      if (trim) malloc_trim(0);
      // In `none`, the frames of a quarter second after the free stand in.
      else std::this_thread::sleep_for(std::chrono::milliseconds(250));
      trim_end = Clock::now();
      trimming.store(false);
    });
    std::vector<Frame> frames;
    std::vector<std::pair<char*, std::size_t>> frame_blocks;
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    while (trimming.load() || Clock::now() < until) {
      const auto start = Clock::now();
      for (int i = 0; i < 300; ++i) {
        const std::size_t bytes = std::size_t{32} << (random() % 12);
        frame_blocks.emplace_back(static_cast<char*>(std::malloc(bytes)), bytes);
        touch(frame_blocks.back().first, bytes);
      }
      for (auto& [p, bytes] : frame_blocks) std::free(p);
      frame_blocks.clear();
      frames.push_back({start, Clock::now()});
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    trimmer.join();
    trim_ms.push_back(ms(trim_end - trim_start));
    for (const Frame& f : frames) {
      all_ms.push_back(ms(f.end - f.start));
      if (f.end > trim_start && f.start < trim_end) wait_ms.push_back(ms(f.end - f.start));
    }
    const long resident = resident_kib();
    for (char* p : kept) std::free(p);
    std::printf("round %d: %s %.1f ms, resident %.0f MiB after it\n", round, trim ? "trim" : "span", trim_ms.back(),
                static_cast<double>(resident) / 1024);
  }
  stop = true;
  for (auto& t : spinners) t.join();
  std::printf("%s: %d rounds, %d busy loops; trim median %.1f ms, longest %.1f ms\n", argv[1], rounds, busy,
              percentile(trim_ms, 0.5), percentile(trim_ms, 1.0));
  std::printf("  frames during it: %zu, p99 %.1f ms, longest %.1f ms; all frames: %zu, p99 %.1f ms, longest %.1f ms\n",
              wait_ms.size(), percentile(wait_ms, 0.99), percentile(wait_ms, 1.0), all_ms.size(),
              percentile(all_ms, 0.99), percentile(all_ms, 1.0));
  return 0;
}
