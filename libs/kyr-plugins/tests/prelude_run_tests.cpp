// The prelude's functions and the template shaders at run time, in the test
// interpreter, against the behaviour their tables fix.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "interpreter.hpp"
#include "kyr_effects/blur.hpp"
#include "kyr_effects/util.hpp"
#include "kyr_plugins/check.hpp"
#include "kyr_plugins/templates.hpp"

namespace kyr_plugins {
namespace {

using kyr_core::ColorBgra;
using testing_support::Interpreter;
using testing_support::Scalar;
using testing_support::Value;

// Fills only the integer half of each scalar. The elements are 64 bits wide, so an unsigned 32-bit
// value such as 0xFFFFFFFF stays positive here.
Value ints(std::initializer_list<std::int64_t> values) {
  Value v;
  for (std::int64_t i : values) v.push_back({i, 0});
  return v;
}

// The counterpart of ints for float arguments: the number goes into f and the integer half stays
// 0.
Value floats(std::initializer_list<double> values) {
  Value v;
  for (double f : values) v.push_back({0, f});
  return v;
}

std::vector<std::int64_t> ints_of(const Value& v) {
  std::vector<std::int64_t> out;
  for (const Scalar& s : v) out.push_back(s.i);
  return out;
}

// Packs a colour with blue in the lowest byte and alpha in the highest, so word(1, 2, 3, 4) is
// 0x04010203. The channels are not masked, so each must be within 0..255 or it spills into its
// neighbour.
std::uint32_t word(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return b | (g << 8) | (r << 16) | (a << 24);
}

// A compiled plugin in the interpreter, with an image of width × height whose
// whole area is uploaded and is one tile.
class Plugin {
 public:
  Plugin(PluginManifest manifest, std::string_view wgsl, std::int64_t width, std::int64_t height) {
    auto compiled = compile_plugin_shader(std::move(manifest), wgsl);
    // A shader that does not compile ends the test with its first diagnostic as the message, so
    // the tests need no check of their own.
    if (!compiled) throw std::runtime_error(diagnostic_text(compiled.error().front()));
    plugin_ = *compiled;
    interpreter_ = std::make_unique<Interpreter>(plugin_->module, plugin_->info);
    // Image, tile and upload all get the same size here. A test that wants a smaller upload
    // overrides kyr_src_origin and kyr_src_size afterwards.
    set_region("image_size", {width, height});
    set_region("tile_size", {width, height});
    set_region("kyr_src_size", {width, height});
    interpreter_->resize("kyr_src", static_cast<std::size_t>(width * height));
    interpreter_->resize("kyr_dst", static_cast<std::size_t>(width * height));
  }

  Interpreter& run() { return *interpreter_; }
  void set_region(std::string_view member, std::initializer_list<std::int64_t> xy) {
    interpreter_->set_member("kyr", member, ints(xy));
  }
  // Replaces the whole source buffer, so its length becomes that of pixels. The order is row by
  // row within the uploaded region, not within the image.
  void set_src(std::vector<std::uint32_t> pixels) {
    Value& src = interpreter_->global("kyr_src");
    src.assign(pixels.size(), Scalar{});
    for (std::size_t i = 0; i < pixels.size(); ++i) src[i].i = pixels[i];
  }
  std::uint32_t dst(std::size_t i) { return static_cast<std::uint32_t>(interpreter_->global("kyr_dst").at(i).i); }
  std::int64_t status(std::size_t i) { return interpreter_->global("kyr_status").at(i).i; }
  // Runs the entry point for every pixel of the tile.
  void run_all(std::int64_t width, std::int64_t height) {
    for (std::int64_t y = 0; y < height; ++y) {
      // Invocations run one after another, one per pixel, so the loop does not have to follow the
      // shader's workgroup size.
      for (std::int64_t x = 0; x < width; ++x) interpreter_->run_entry_point(0, {ints({x, y, 0})});
    }
  }

 private:
  // Declared before the interpreter, which is built from its module and info, and therefore
  // destroyed after it.
  std::shared_ptr<const CompiledPlugin> plugin_;
  std::unique_ptr<Interpreter> interpreter_;
};

PluginManifest bare_manifest() {
  PluginManifest manifest;
  manifest.id = "sample.test.prelude";
  manifest.name = "Prelude";
  manifest.author = "Tests";
  manifest.version = "1.0.0";
  // The trivial shader reads only the pixel it writes, so a radius of 0 is enough.
  manifest.sample_radius = {SampleRadius::Fixed{0}};
  return manifest;
}

// Gives the compiler a valid entry point. The prelude tests call the prelude's functions directly
// and do not run this main.
constexpr std::string_view trivial_shader =
    "@compute @workgroup_size(8, 8, 1)\nfn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"
    "    kyr_store_u8(kyr_pixel(id), kyr_load_u8(kyr_pixel(id)));\n}\n";

TEST(PreludeAtRunTime, StoreRoundsHalfUpAndStaysInsideTheTile) {
  Plugin plugin(bare_manifest(), trivial_shader, 2, 1);
  // Channels are scaled by 255, rounded and limited: 0.5 gives 127.5 and so 128, -3.0 gives 0, and
  // 0.25 gives 63.75 and so 64.
  plugin.run().call("kyr_store", {ints({1, 0}), floats({0.5, -3.0, 1.0, 0.25})});
  EXPECT_EQ(plugin.dst(1), word(128, 0, 255, 64));
  plugin.run().call("kyr_store_u8", {ints({2, 0}), ints({1, 1, 1, 1})});   // right of the tile
  plugin.run().call("kyr_store_u8", {ints({0, -1}), ints({1, 1, 1, 1})});  // above it
  // Pixel 0 still has its initial zero, so neither write outside the tile was wrapped or clamped
  // onto it.
  EXPECT_EQ(plugin.dst(0), 0u);
  // The integer store limits channels as well: 300 becomes 255 and does not run over into the next
  // byte.
  plugin.run().call("kyr_store_u8", {ints({0, 0}), ints({300, 2, 3, 4})});
  EXPECT_EQ(plugin.dst(0), word(255, 2, 3, 4));
}

TEST(PreludeAtRunTime, LoadsOutsideTheImageAndTheUploadedRegion) {
  Plugin plugin(bare_manifest(), trivial_shader, 4, 4);
  // The image is 4 × 4, but only the 2 × 2 block from (1, 1) to (2, 2) is uploaded. Coordinates
  // passed to the loads are image coordinates, and the origin is subtracted to find the buffer
  // index.
  plugin.set_region("kyr_src_origin", {1, 1});
  plugin.set_region("kyr_src_size", {2, 2});
  plugin.set_src({word(1, 2, 3, 4), word(5, 6, 7, 8), word(9, 10, 11, 12), word(13, 14, 15, 16)});

  EXPECT_EQ(ints_of(plugin.run().call("kyr_load_u8", {ints({-1, 0})})), ints_of(ints({0, 0, 0, 0})));
  EXPECT_EQ(ints_of(plugin.run().call("kyr_load_u8", {ints({0, 4})})), ints_of(ints({0, 0, 0, 0})));
  EXPECT_EQ(plugin.status(0), 0);  // kyr_src was not touched

  // (2, 2) minus the origin is (1, 1), which is index 3 in the 2 × 2 upload.
  EXPECT_EQ(ints_of(plugin.run().call("kyr_load_u8", {ints({2, 2})})), ints_of(ints({13, 14, 15, 16})));
  EXPECT_EQ(plugin.status(0), 0);
  // (0, 0) lies in the image but before the upload. The fetch returns the nearest uploaded pixel,
  // index 0, and adds one to the first status word, which counts such reads.
  EXPECT_EQ(plugin.run().call("kyr_fetch", {ints({0, 0})}).at(0).i, word(1, 2, 3, 4));
  EXPECT_EQ(plugin.status(0), 1);
  // (9, -9) is first clamped to the image as (3, 0), then to the upload as (2, 1), which is index
  // 1. Only the second step counts as a miss.
  EXPECT_EQ(ints_of(plugin.run().call("kyr_load_u8_clamped", {ints({9, -9})})), ints_of(ints({5, 6, 7, 8})));
  EXPECT_EQ(plugin.status(0), 2);  // (3, 0) is in the image, not in the upload
  EXPECT_EQ(plugin.status(1), 0);
}

TEST(PreludeAtRunTime, PackingIntensityAndColours) {
  Plugin plugin(bare_manifest(), trivial_shader, 1, 1);
  // The word holds alpha 0x80, red 0xFF, green 0x20 and blue 0x10; the result comes back in the
  // order red, green, blue, alpha.
  EXPECT_EQ(ints_of(plugin.run().call("kyr_unpack", {ints({0x80FF2010})})), ints_of(ints({0xFF, 0x20, 0x10, 0x80})));
  // The three weights add up to 65536, so the shift by 16 divides by their sum. Here 1189480 >> 16
  // gives 18, with the fraction dropped.
  EXPECT_EQ(plugin.run().call("kyr_intensity_byte", {ints({10, 20, 30, 255})}).at(0).i,
            (7471 * 30 + 38470 * 20 + 19595 * 10) >> 16);
  plugin.run().set_member("kyr", "kyr_primary_packed", ints({word(1, 2, 3, 4)}));
  plugin.run().set_member("kyr", "kyr_secondary_packed", ints({word(5, 6, 7, 8)}));
  EXPECT_EQ(ints_of(plugin.run().call("kyr_primary_u8", {})), ints_of(ints({1, 2, 3, 4})));
  EXPECT_EQ(ints_of(plugin.run().call("kyr_secondary_u8", {})), ints_of(ints({5, 6, 7, 8})));
}

// The shader's 64-bit numbers are two 32-bit words with the low one first, so 0x1'0000'0000
// becomes (0, 1).
Value pair(std::uint64_t v) {
  return ints({static_cast<std::int64_t>(v & 0xFFFFFFFF), static_cast<std::int64_t>(v >> 32)});
}

// Inverse of pair. Both halves must come back as non-negative 32-bit values; a negative low half
// would be sign-extended and overwrite the high word.
std::uint64_t joined(const Value& v) {
  return static_cast<std::uint64_t>(v.at(0).i) | (static_cast<std::uint64_t>(v.at(1).i) << 32);
}

TEST(PreludeAtRunTime, SixtyFourBitArithmeticMatchesNativeIntegers) {
  Plugin plugin(bare_manifest(), trivial_shader, 1, 1);
  // Chosen around the word boundary and the wrap: 0xFFFFFFFF + 1 must carry into the high word,
  // and the largest value times itself must wrap to 1, as native unsigned arithmetic does.
  const std::uint64_t values[] = {
      0, 1, 0xFFFFFFFF, 0x1'0000'0000, 0x9E3779B97F4A7C15, 0xFFFFFFFFFFFFFFFF, 0xBF58476D1CE4E5B9};
  for (std::uint64_t a : values) {
    for (std::uint64_t b : values) {
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
      const auto a32 = static_cast<std::uint32_t>(a);
      const auto b32 = static_cast<std::uint32_t>(b);
      // One operand is widened before multiplying, otherwise the expected product would lose its
      // upper 32 bits.
      EXPECT_EQ(joined(plugin.run().call("kyr_mul32", {ints({a32}), ints({b32})})), std::uint64_t{a32} * b32);
      EXPECT_EQ(joined(plugin.run().call("kyr_mul64", {pair(a), pair(b)})), a * b);
      EXPECT_EQ(joined(plugin.run().call("kyr_add64", {pair(a), pair(b)})), a + b);
    }
    // With counts from 1 to 31, the low word of the result takes bits from both halves of the
    // input.
    for (std::uint32_t n : {1u, 17u, 30u, 31u}) {
      EXPECT_EQ(joined(plugin.run().call("kyr_shr64", {pair(a), ints({n})})), a >> n);
    }
  }
}

// The built-in effects' random numbers: SplitMix64 of position, seed and stream.
double reference_random(std::int32_t x, std::int32_t y, std::uint32_t seed, std::uint32_t stream) {
  constexpr std::uint64_t golden = 0x9E3779B97F4A7C15;
  // The casts to 32 bits matter for negative positions: a sign-extended y would set the whole
  // upper half and wipe out x.
  std::uint64_t z = (std::uint64_t{static_cast<std::uint32_t>(x)} << 32) | static_cast<std::uint32_t>(y);
  z ^= std::uint64_t{seed} << 17;
  z ^= stream * golden;
  z += golden;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  z ^= z >> 31;
  // The shift leaves 24 bits, and dividing by 2^24 gives a number in [0, 1) that a 32-bit float
  // holds exactly. That is why the test can compare without a tolerance.
  return static_cast<double>(z >> 40) / 16777216.0;
}

TEST(PreludeAtRunTime, HashRandomIsTheSplitMixOfTheBuiltInEffects) {
  Plugin plugin(bare_manifest(), trivial_shader, 1, 1);
  // Negative coordinates are included because the shader has to reinterpret them as unsigned just
  // as the reference does.
  const std::int32_t positions[][2] = {{0, 0}, {1, 0}, {0, 1}, {-1, -7}, {4095, 2160}};
  for (const auto& xy : positions) {
    for (std::uint32_t seed : {0u, 1u, 0xFFFFFFFFu}) {
      for (std::uint32_t stream : {0u, 3u}) {
        const double got =
            plugin.run().call("kyr_hash_random", {ints({xy[0]}), ints({xy[1]}), ints({seed}), ints({stream})}).at(0).f;
        EXPECT_EQ(got, reference_random(xy[0], xy[1], seed, stream)) << xy[0] << "," << xy[1] << " " << seed;
      }
    }
  }
}

TEST(PreludeAtRunTime, BilinearSamples) {
  Plugin plugin(bare_manifest(), trivial_shader, 2, 1);
  plugin.set_src({word(200, 100, 0, 255), word(0, 100, 200, 255)});
  // Whole coordinates hit a pixel exactly, and 0.5 lies midway between two, so the next check
  // expects the mean of 200 and 0.
  EXPECT_EQ(ints_of(plugin.run().call("kyr_bilinear", {floats({1.0, 0.0})})), ints_of(ints({0, 100, 200, 255})));
  EXPECT_EQ(ints_of(plugin.run().call("kyr_bilinear", {floats({0.5, 0.0})})), ints_of(ints({100, 100, 100, 255})));
  // Half outside the image: transparent there, so the colour stays and alpha halves.
  EXPECT_EQ(ints_of(plugin.run().call("kyr_bilinear", {floats({1.5, 0.0})})), ints_of(ints({0, 100, 200, 128})));
  // The clamped variant moves (7, -3) to the last pixel (1, 0), so nothing transparent is mixed in
  // and alpha stays 255.
  EXPECT_EQ(ints_of(plugin.run().call("kyr_bilinear_clamped", {floats({7.0, -3.0})})),
            ints_of(ints({0, 100, 200, 255})));
  EXPECT_EQ(ints_of(plugin.run().call("kyr_bilinear_clamped", {floats({0.5, 0.0})})),
            ints_of(ints({100, 100, 100, 255})));
}

// A template in the interpreter on a width × height image (3 × 2 unless
// given), with parameter values.
class TemplateRun {
 public:
  // The index refers to the order of plugin_templates(), so reordering that list changes what the
  // tests below run. The pixel count must equal width × height.
  TemplateRun(std::size_t index, std::vector<std::uint32_t> pixels, std::int64_t width = 3, std::int64_t height = 2)
      : manifest_(*parse_manifest(plugin_templates()[index].manifest)),
        plugin_(manifest_, plugin_templates()[index].shader, width, height),
        width_(width),
        height_(height) {
    plugin_.set_src(std::move(pixels));
  }
  // Sets a member of the prelude's own block, such as the packed colours, while set writes to the
  // plugin's parameters. Both return the object so that calls can be chained before run.
  TemplateRun& header(std::string_view member, Value value) {
    plugin_.run().set_member("kyr", member, value);
    return *this;
  }
  TemplateRun& set(std::string_view param, Value value) {
    plugin_.run().set_member("params", param, value);
    return *this;
  }
  std::vector<std::uint32_t> run() {
    plugin_.run_all(width_, height_);
    std::vector<std::uint32_t> out;
    for (std::int64_t i = 0; i < width_ * height_; ++i) out.push_back(plugin_.dst(static_cast<std::size_t>(i)));
    return out;
  }

 private:
  // Must stay ahead of plugin_: members are initialised in declaration order, and plugin_ is built
  // from a copy of the manifest.
  PluginManifest manifest_;
  Plugin plugin_;
  std::int64_t width_;
  std::int64_t height_;
};

// Pixels of every kind of alpha: transparent, opaque and in between.
std::vector<std::uint32_t> noisy_pixels(std::size_t count) {
  std::vector<std::uint32_t> pixels;
  // A fixed start value makes the pixels the same on each run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    std::uint32_t pixel = state ^ (state >> 13);
    if (i % 5 == 0) pixel |= 0xFF000000;
    // Comes after the opaque step and wins where both apply, as at index 10. Only alpha is
    // cleared, so transparent pixels keep colour bits. Of the first six pixels, 0 and 5 are opaque
    // and 3 is transparent.
    if (i % 7 == 3) pixel &= 0x00FFFFFF;
    pixels.push_back(pixel);
  }
  return pixels;
}

const std::vector<std::uint32_t> sample_pixels = {word(10, 20, 30, 255),  word(250, 128, 0, 255),
                                                  word(0, 0, 0, 0),       word(90, 180, 45, 128),
                                                  word(255, 255, 255, 1), word(60, 70, 80, 200)};

TEST(TemplatesAtRunTime, BrightnessContrastEqualsTheBuiltInAdjustment) {
  const std::vector<std::uint32_t> pixels = noisy_pixels(6);
  const std::pair<std::int64_t, std::int64_t> settings[] = {{0, 0},    {10, -40}, {-30, 60},
                                                            {50, 100}, {0, -100}, {-100, 99}};
  for (const auto& [brightness, contrast] : settings) {
    SCOPED_TRACE(std::to_string(brightness) + " " + std::to_string(contrast));
    // The expected pixels come from the built-in effect's own table, so the template has to match
    // it bit for bit, rounding included.
    const auto table = kyr_effects::brightness_contrast_table(static_cast<std::int32_t>(brightness),
                                                              static_cast<std::int32_t>(contrast));
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p : pixels) expected.push_back(kyr_effects::map_color(table, ColorBgra::from_u32(p)).to_u32());
    EXPECT_EQ(TemplateRun(0, pixels).set("brightness", ints({brightness})).set("contrast", ints({contrast})).run(),
              expected);
  }
  // With neither parameter set, the template must hand back the image unchanged.
  EXPECT_EQ(TemplateRun(0, pixels).run(), pixels);
}

TEST(TemplatesAtRunTime, GaussianBlurEqualsTheBuiltInBlur) {
  constexpr std::uint32_t width = 6;
  constexpr std::uint32_t height = 5;
  const std::vector<std::uint32_t> pixels = noisy_pixels(width * height);
  kyr_core::Surface source(width, height);
  for (std::size_t i = 0; i < pixels.size(); ++i) source.pixels_mut()[i] = ColorBgra::from_u32(pixels[i]);
  const kyr_effects::RenderEnv env{{0, 0, width, height}, {}, {}};
  const std::atomic<bool> cancel{false};
  // Radius 0 covers the case without neighbours, and 7 exceeds both sides of the 6 × 5 image, so
  // the blur reaches past the edges from every pixel.
  for (std::int64_t radius : {0, 1, 2, 7}) {
    SCOPED_TRACE(radius);
    const auto blurred =
        kyr_effects::blur_region(source, 0, 0, width, height, static_cast<std::int32_t>(radius), env, cancel);
    // Stops here on an empty result, because the next lines dereference it.
    ASSERT_TRUE(blurred);
    std::vector<std::uint32_t> expected;
    for (ColorBgra c : blurred->pixels()) expected.push_back(c.to_u32());
    EXPECT_EQ(TemplateRun(2, pixels, width, height).set("radius", ints({radius})).run(), expected);
  }
  // A fully transparent image has no colour to average, and the result must be plain zero words.
  EXPECT_EQ(TemplateRun(2, std::vector<std::uint32_t>(6, 0)).set("radius", ints({1})).run(),
            std::vector<std::uint32_t>(6, 0));
}

TEST(TemplatesAtRunTime, CloudsInModeZeroIgnoreTheImageOnlyWithOpaqueColours) {
  // Only the image and the secondary colour's alpha vary between calls; scale, roughness, seed and
  // the opaque primary colour stay fixed, so a difference in output comes from those two.
  const auto clouds = [](std::vector<std::uint32_t> pixels, std::uint32_t secondary_alpha) {
    TemplateRun run(4, std::move(pixels));
    run.set("scale", ints({2})).set("roughness", floats({0.5})).set("seed", ints({7}));
    run.header("kyr_primary_packed", ints({word(20, 40, 60, 255)}));
    run.header("kyr_secondary_packed", ints({word(220, 200, 180, secondary_alpha)}));
    return run.run();
  };
  const std::vector<std::uint32_t> other(6, word(1, 2, 3, 4));
  const std::vector<std::uint32_t> opaque = clouds(sample_pixels, 255);
  EXPECT_EQ(opaque, clouds(other, 255));
  // Without this check, a shader that filled the image with one colour would also pass the
  // comparison above.
  EXPECT_NE(opaque, std::vector<std::uint32_t>(6, opaque[0]));  // the noise varies
  // At alpha 128 the image shows through the clouds, so two different images must give different
  // results.
  EXPECT_NE(clouds(sample_pixels, 128), clouds(other, 128));
}

}  // namespace
}  // namespace kyr_plugins
