// Both sides of bench/compare/effects.sh that are ours.
//
//   effects_compare apply NAME in.rgba|- SIDE out.rgba
//     one whole process of ours, for the script to time beside a peer's
//     command: reads raw r, g, b, a bytes (or, with "-", starts from a
//     transparent picture, as the generators need no input), renders the
//     effect NAME and writes the result as raw bytes.
//   effects_compare inprocess in.rgba SIDE ROUNDS
//     reads the picture once and times our effects and — when built with
//     libvips — the closest libvips operation on the very same bytes through
//     its C API, in memory, with the operation cache off. Every round runs
//     both once, in the opposite order to the round before, after a warm-up
//     round; the medians are printed. Each side writes its result into fresh
//     memory from the same allocator (ours does so anyway), so both pay the
//     same first-touch cost for it.
//   effects_compare names
//     the NAMEs apply knows.
//
// The table-driven adjustments (Levels, Curves, Posterize, Invert) give
// libvips the very table our effect applies, taken by running our effect on a
// 256-step ramp, so both sides do the same mapping. Gaussian Blur of radius r
// is a triangle filter whose standard deviation is about 0.41 · (r + 1);
// libvips gets that σ.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_effects/effect.hpp"

#if defined(KYR_HAVE_VIPS)
#include <vips/vips.h>
#endif

namespace {

using kyr_core::Surface;
using namespace kyr_effects;

double elapsed_ms(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

Surface render(const Surface& src, EffectId id, std::vector<ParamValue> values) {
  const EffectRef effect = effect_by_id(id);
  if (values.empty()) values = default_param_values(effect.params());
  // The application's default colours: opaque black and white.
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

struct NamedEffect {
  const char* name;
  EffectId id;
  std::vector<ParamValue> values;  // empty: the effect's defaults
};

// The strengths kyr_effects_bench uses, under the names effects.sh passes.
std::vector<NamedEffect> named_effects() {
  LevelsConfig levels;
  levels.in_low = {20, 20, 20};
  levels.in_high = {230, 230, 230};
  levels.gamma = {1.4f, 1.4f, 1.4f};
  CurvesConfig curves;
  curves.mode = CurveMode::Rgb;
  curves.points[0] = {{0, 0}, {64, 90}, {255, 255}};
  curves.points[2] = {{0, 20}, {200, 180}, {255, 255}};
  return {
      {"gaussian_blur/2", EffectKind::GaussianBlur, {std::int32_t{2}}},
      {"gaussian_blur/10", EffectKind::GaussianBlur, {std::int32_t{10}}},
      {"gaussian_blur/50", EffectKind::GaussianBlur, {std::int32_t{50}}},
      {"levels", AdjustmentKind::Levels, {levels}},
      {"curves", AdjustmentKind::Curves, {curves}},
      {"auto_level", AdjustmentKind::AutoLevel, {}},
      {"invert_colors", AdjustmentKind::InvertColors, {}},
      {"black_and_white", AdjustmentKind::BlackAndWhite, {}},
      {"sepia", AdjustmentKind::Sepia, {}},
      {"posterize", AdjustmentKind::Posterize, {}},
      {"hue_saturation", AdjustmentKind::HueSaturation, {std::int32_t{30}, std::int32_t{130}, std::int32_t{10}}},
      {"brightness_contrast", AdjustmentKind::BrightnessContrast, {std::int32_t{20}, std::int32_t{30}}},
      {"oil_painting", EffectKind::OilPainting, {}},
      {"pencil_sketch", EffectKind::PencilSketch, {}},
      {"sharpen", EffectKind::Sharpen, {}},
      {"red_eye_removal", EffectKind::RedEyeRemoval, {}},
      {"add_noise", EffectKind::AddNoise, {}},
      {"median", EffectKind::Median, {}},
      {"reduce_noise", EffectKind::ReduceNoise, {}},
      {"edge_detect", EffectKind::EdgeDetect, {}},
      {"emboss", EffectKind::Emboss, {}},
      {"relief", EffectKind::Relief, {}},
      {"outline", EffectKind::Outline, {}},
      {"bulge", EffectKind::Bulge, {}},
      {"dents", EffectKind::Dents, {}},
      {"frosted_glass", EffectKind::FrostedGlass, {}},
      {"pixelate", EffectKind::Pixelate, {}},
      {"polar_inversion", EffectKind::PolarInversion, {}},
      {"tile_reflection", EffectKind::TileReflection, {}},
      {"twist", EffectKind::Twist, {}},
      {"ink_sketch", EffectKind::InkSketch, {}},
      {"unfocus", EffectKind::UnfocusBlur, {}},
      {"surface_blur", EffectKind::SurfaceBlur, {}},
      {"zoom_blur", EffectKind::ZoomBlur, {}},
      {"radial_blur", EffectKind::RadialBlur, {}},
      {"motion_blur", EffectKind::MotionBlur, {}},
      {"fragment", EffectKind::FragmentBlur, {}},
      {"mandelbrot_fractal", EffectKind::MandelbrotFractal, {}},
      {"julia_fractal", EffectKind::JuliaFractal, {}},
      {"clouds", EffectKind::Clouds, {}},
      {"vignette", EffectKind::Vignette, {}},
      {"soften_portrait", EffectKind::SoftenPortrait, {}},
      {"glow", EffectKind::Glow, {}},
  };
}

const NamedEffect& effect_named(const std::vector<NamedEffect>& effects, const std::string& name) {
  const auto found = std::find_if(effects.begin(), effects.end(), [&](const NamedEffect& e) { return name == e.name; });
  if (found == effects.end()) {
    std::fprintf(stderr, "effects_compare: no effect named %s (see: effects_compare names)\n", name.c_str());
    std::exit(2);
  }
  return *found;
}

std::vector<std::uint8_t> read_rgba(const char* path, std::uint32_t side) {
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  if (!in) {
    std::fprintf(stderr, "cannot read %zu bytes from %s\n", rgba.size(), path);
    std::exit(1);
  }
  return rgba;
}

Surface surface_of(const std::vector<std::uint8_t>& rgba, std::uint32_t side) {
  Surface picture(side, side);
  auto pixels = picture.pixels_mut();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = {rgba[i * 4 + 2], rgba[i * 4 + 1], rgba[i * 4], rgba[i * 4 + 3]};
  }
  return picture;
}

int apply(const std::string& name, const char* in_path, std::uint32_t side, const char* out_path) {
  const auto effects = named_effects();
  const NamedEffect& effect = effect_named(effects, name);
  const Surface picture =
      std::strcmp(in_path, "-") == 0 ? Surface(side, side) : surface_of(read_rgba(in_path, side), side);
  const Surface out = render(picture, effect.id, effect.values);
  std::vector<std::uint8_t> rgba(out.pixels().size() * 4);
  for (std::size_t i = 0; i < out.pixels().size(); ++i) {
    const auto p = out.pixels()[i];
    rgba[i * 4] = p.r, rgba[i * 4 + 1] = p.g, rgba[i * 4 + 2] = p.b, rgba[i * 4 + 3] = p.a;
  }
  std::ofstream file(out_path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  return file ? 0 : 1;
}

struct Operation {
  const char* effect;  // a name of named_effects()
  const char* title;
  // Gaussian σ for libvips; 0: a table-driven adjustment.
  double sigma = 0;
  const char* differs = "";
};

#if defined(KYR_HAVE_VIPS)
// The 256-entry, four-band table our adjustment applies, from a ramp.
VipsImage* table_of(const NamedEffect& effect) {
  Surface ramp(256, 1);
  for (std::uint32_t x = 0; x < 256; ++x) {
    const auto v = static_cast<std::uint8_t>(x);
    ramp.row_mut(0)[x] = {v, v, v, 255};
  }
  const Surface mapped = render(ramp, effect.id, effect.values);
  std::vector<std::uint8_t> bytes(256 * 4);
  for (std::uint32_t x = 0; x < 256; ++x) {
    const auto p = mapped.row(0)[x];
    bytes[x * 4 + 0] = p.r, bytes[x * 4 + 1] = p.g, bytes[x * 4 + 2] = p.b,
                  bytes[x * 4 + 3] = static_cast<std::uint8_t>(x);
  }
  return vips_image_new_from_memory_copy(bytes.data(), bytes.size(), 256, 1, 4, VIPS_FORMAT_UCHAR);
}

// Runs the libvips operation to the end, writing its result into fresh memory
// from our pixel allocator, which is where our effect's result goes too.
void run_vips(VipsImage* in, const Operation& op, VipsImage* table) {
  VipsImage* out = nullptr;
  int failed = op.sigma > 0 ? vips_gaussblur(in, &out, op.sigma, nullptr) : vips_maplut(in, &out, table, nullptr);
  if (!failed) {
    const std::size_t bytes = VIPS_IMAGE_SIZEOF_IMAGE(out);
    void* memory = kyr_core::allocate_zeroed_pixels(bytes);
    VipsImage* target = vips_image_new_from_memory(memory, bytes, out->Xsize, out->Ysize, out->Bands, out->BandFmt);
    failed = target == nullptr || vips_image_write(out, target);
    if (target) g_object_unref(target);
    kyr_core::free_pixels(memory, bytes);
    g_object_unref(out);
  }
  if (failed) {
    std::fprintf(stderr, "vips: %s\n", vips_error_buffer());
    std::exit(1);
  }
}
#endif

int in_process(const char* path, std::uint32_t side, int rounds, const char* program) {
  const Surface picture = surface_of(read_rgba(path, side), side);
  const auto effects = named_effects();
  constexpr const char* unweighted = "vips blurs alpha as a plain band; ours weights colour by alpha";
  const std::vector<Operation> operations{
      {"gaussian_blur/2", "Gaussian Blur r=2 (vips σ 1.23)", 0.41 * 3, unweighted},
      {"gaussian_blur/10", "Gaussian Blur r=10 (vips σ 4.51)", 0.41 * 11, unweighted},
      {"gaussian_blur/50", "Gaussian Blur r=50 (vips σ 20.9)", 0.41 * 51,
       "vips blurs alpha as a plain band; ours weights colour by alpha; ours is a triangle filter whose cost does "
       "not grow with r, vips's kernel grows with σ"},
      {"levels", "Levels 20-230 gamma 1.4 (vips maplut)"},
      {"curves", "Curves RGB (vips maplut)"},
      {"posterize", "Posterize (vips maplut)"},
      {"invert_colors", "Invert Colors (vips maplut)"},
  };
#if defined(KYR_HAVE_VIPS)
  if (VIPS_INIT(program) != 0) return 1;
  vips_cache_set_max(0);
  std::vector<std::uint8_t> rgba = read_rgba(path, side);
  VipsImage* image = vips_image_new_from_memory(rgba.data(), rgba.size(), static_cast<int>(side),
                                                static_cast<int>(side), 4, VIPS_FORMAT_UCHAR);
  // vips_concurrency_get() follows VIPS_CONCURRENCY, which the harness sets to the pinned cores.
  std::printf(
      "libvips %s in process (%d threads), ours %u threads; %u × %u RGBA in memory; %d rounds after a "
      "warm-up, alternated; medians in ms\n",
      vips_version_string(), vips_concurrency_get(), kyr_core::pool_concurrency(), side, side, rounds);
#else
  (void)program;
  std::printf("no vips column: this effects_compare was built without libvips (install libvips-dev and build it "
              "again; the build then configures itself anew); ours only, %u threads\n",
              kyr_core::pool_concurrency());
#endif
  std::printf("| operation | ours | vips | ours ÷ vips | what differs |\n|---|---|---|---|---|\n");
  for (const Operation& op : operations) {
    const NamedEffect& effect = effect_named(effects, op.effect);
    const auto ours = [&] { render(picture, effect.id, effect.values); };
#if defined(KYR_HAVE_VIPS)
    VipsImage* table = op.sigma > 0 ? nullptr : table_of(effect);
    const auto theirs = [&] { run_vips(image, op, table); };
    ours();
    theirs();
    std::vector<double> ours_ms, vips_ms;
    for (int round = 0; round < rounds; ++round) {
      if (round % 2 == 0) {
        ours_ms.push_back(elapsed_ms(ours));
        vips_ms.push_back(elapsed_ms(theirs));
      } else {
        vips_ms.push_back(elapsed_ms(theirs));
        ours_ms.push_back(elapsed_ms(ours));
      }
    }
    if (table) g_object_unref(table);
    const double o = median(ours_ms), v = median(vips_ms);
    std::printf("| %s | %.1f | %.1f | %.2f | %s |\n", op.title, o, v, o / v, op.differs);
#else
    ours();
    std::vector<double> ours_ms;
    for (int round = 0; round < rounds; ++round) ours_ms.push_back(elapsed_ms(ours));
    std::printf("| %s | %.1f | — | — | %s |\n", op.title, median(ours_ms), op.differs);
#endif
  }
#if defined(KYR_HAVE_VIPS)
  g_object_unref(image);
  vips_shutdown();
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto number = [](const char* s) { return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10)); };
  if (mode == "apply" && argc == 6) return apply(argv[2], argv[3], number(argv[4]), argv[5]);
  if (mode == "inprocess" && argc == 5)
    return in_process(argv[2], number(argv[3]), std::max(1, std::atoi(argv[4])), argv[0]);
  if (mode == "names" && argc == 2) {
    for (const NamedEffect& e : named_effects()) std::printf("%s\n", e.name);
    return 0;
  }
  std::fprintf(stderr,
               "usage: effects_compare apply NAME in.rgba|- SIDE out.rgba | inprocess in.rgba SIDE ROUNDS | names\n");
  return 2;
}
