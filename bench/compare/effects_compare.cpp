// The in-process side of bench/compare/effects.sh: reads one raw r, g, b, a
// picture into memory and times our effects on it, and — when built with
// libvips — the closest libvips operation on the very same bytes through its C
// API (input in memory, operation cache off, output written to memory), so
// neither side pays process start-up or file I/O.
//
//   effects_compare in.rgba SIDE RUNS
//
// Prints one line per operation: "name | ours ms | vips ms | ours/vips", with
// vips writing its result to a new buffer in memory as ours does, and the same
// for vips summing its result instead of storing it (medians of RUNS runs;
// below 1 we are faster). The table-driven adjustments
// (Levels, Curves, Posterize, Invert) give libvips the very table our effect
// applies, taken by running our effect on a 256-step ramp, so both sides do
// the same mapping. Gaussian Blur of radius r is a triangle filter whose
// standard deviation is about 0.41 · (r + 1); libvips gets that σ.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kyr_core/surface.hpp"
#include "kyr_effects/effect.hpp"

#if defined(KYR_HAVE_VIPS)
#include <sched.h>
#include <vips/vips.h>
#endif

namespace {

using kyr_core::Surface;
using namespace kyr_effects;

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

Surface render(const Surface& src, EffectId id, std::vector<ParamValue> values) {
  const EffectRef effect = effect_by_id(id);
  if (values.empty()) values = default_param_values(effect.params());
  const RenderEnv env{{0, 0, src.width(), src.height()}, {0, 0, 0, 255}, {255, 255, 255, 255}};
  std::atomic<bool> cancel{false};
  const RenderContext context{src, values, env, cancel, 0, 0, src.width(), src.height(), nullptr};
  auto out = effect.render(context);
  if (!out || !*out) {
    std::fprintf(stderr, "render failed\n");
    std::exit(1);
  }
  return std::move(**out);
}

struct Operation {
  std::string name;
  EffectId id;
  std::vector<ParamValue> values;
  // Gaussian σ for libvips; 0: a table-driven adjustment.
  double sigma = 0;
};

#if defined(KYR_HAVE_VIPS)
// The 256-entry, four-band table our adjustment applies, from a ramp.
VipsImage* table_of(const Operation& op) {
  Surface ramp(256, 1);
  for (std::uint32_t x = 0; x < 256; ++x) {
    const auto v = static_cast<std::uint8_t>(x);
    ramp.row_mut(0)[x] = {v, v, v, 255};
  }
  const Surface mapped = render(ramp, op.id, op.values);
  std::vector<std::uint8_t> bytes(256 * 4);
  for (std::uint32_t x = 0; x < 256; ++x) {
    const auto p = mapped.row(0)[x];
    bytes[x * 4 + 0] = p.r, bytes[x * 4 + 1] = p.g, bytes[x * 4 + 2] = p.b, bytes[x * 4 + 3] = static_cast<std::uint8_t>(x);
  }
  return vips_image_new_from_memory_copy(bytes.data(), bytes.size(), 256, 1, 4, VIPS_FORMAT_UCHAR);
}

// Runs the libvips operation to the end: into a new buffer in memory, or,
// without `keep`, summing the pixels as they are made and keeping none (the
// work without the cost of fresh memory for the result).
void run_vips(VipsImage* in, const Operation& op, VipsImage* table, bool keep) {
  VipsImage* out = nullptr;
  int failed = op.sigma > 0 ? vips_gaussblur(in, &out, op.sigma, nullptr) : vips_maplut(in, &out, table, nullptr);
  if (!failed && keep) {
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(out, &size);
    failed = memory == nullptr;
    g_free(memory);
  } else if (!failed) {
    double mean = 0;
    failed = vips_avg(out, &mean, nullptr);
  }
  if (failed) {
    std::fprintf(stderr, "vips: %s\n", vips_error_buffer());
    std::exit(1);
  }
  g_object_unref(out);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: effects_compare in.rgba SIDE RUNS\n");
    return 2;
  }
  const auto side = static_cast<std::uint32_t>(std::atoi(argv[2]));
  const int runs = std::max(1, std::atoi(argv[3]));
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  std::ifstream in(argv[1], std::ios::binary);
  in.read(reinterpret_cast<char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  if (!in) {
    std::fprintf(stderr, "cannot read %zu bytes from %s\n", rgba.size(), argv[1]);
    return 1;
  }
  Surface picture(side, side);
  auto pixels = picture.pixels_mut();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = {rgba[i * 4 + 2], rgba[i * 4 + 1], rgba[i * 4], rgba[i * 4 + 3]};
  }

  LevelsConfig levels;
  levels.in_low = {20, 20, 20};
  levels.in_high = {230, 230, 230};
  levels.gamma = {1.4f, 1.4f, 1.4f};
  CurvesConfig curves;
  curves.mode = CurveMode::Rgb;
  curves.points[0] = {{0, 0}, {64, 90}, {255, 255}};
  curves.points[2] = {{0, 20}, {200, 180}, {255, 255}};
  const std::vector<Operation> operations{
      {"Gaussian Blur r=2 (vips sigma 1.23)", EffectKind::GaussianBlur, {std::int32_t{2}}, 0.41 * 3},
      {"Gaussian Blur r=10 (vips sigma 4.51)", EffectKind::GaussianBlur, {std::int32_t{10}}, 0.41 * 11},
      {"Levels 20-230 gamma 1.4 (vips maplut)", AdjustmentKind::Levels, {levels}},
      {"Curves RGB (vips maplut)", AdjustmentKind::Curves, {curves}},
      {"Posterize (vips maplut)", AdjustmentKind::Posterize, {}},
      {"Invert Colors (vips maplut)", AdjustmentKind::InvertColors, {}},
  };

#if defined(KYR_HAVE_VIPS)
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_cache_set_max(0);
  // As many libvips threads as processors this process may run on (taskset
  // narrows it), like our pool.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) vips_concurrency_set(CPU_COUNT(&allowed));
  VipsImage* image = vips_image_new_from_memory(rgba.data(), rgba.size(), static_cast<int>(side),
                                                static_cast<int>(side), 4, VIPS_FORMAT_UCHAR);
  std::printf("libvips %s in-process (%d threads), %u x %u RGBA in memory, median of %d runs\n", vips_version_string(),
              vips_concurrency_get(), side, side, runs);
#else
  std::printf("built without libvips (install libvips-dev and reconfigure); ours only\n");
#endif
  std::printf("| operation | ours ms | vips ms | ours/vips | vips ms, not stored | ours/that |\n"
              "|---|---|---|---|---|---|\n");
  for (const Operation& op : operations) {
    const double ours = median_ms(runs, [&] { render(picture, op.id, op.values); });
#if defined(KYR_HAVE_VIPS)
    VipsImage* table = op.sigma > 0 ? nullptr : table_of(op);
    const double theirs = median_ms(runs, [&] { run_vips(image, op, table, true); });
    const double summed = median_ms(runs, [&] { run_vips(image, op, table, false); });
    if (table) g_object_unref(table);
    std::printf("| %s | %.1f | %.1f | %.2f | %.1f | %.2f |\n", op.name.c_str(), ours, theirs, ours / theirs, summed,
                ours / summed);
#else
    std::printf("| %s | %.1f | — | — | — | — |\n", op.name.c_str(), ours);
#endif
  }
#if defined(KYR_HAVE_VIPS)
  g_object_unref(image);
  vips_shutdown();
#endif
  return 0;
}
