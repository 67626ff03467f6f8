#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kyr_effects/blur.hpp"
#include "kyr_plugins/effect.hpp"
#include "kyr_plugins/templates.hpp"
#include "pipeline_objects.hpp"

namespace kyr_plugins {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;
using kyr_effects::ParamValue;

std::shared_ptr<const CompiledPlugin> compile(std::string_view manifest_text, std::string_view wgsl) {
  auto manifest = parse_manifest(manifest_text);
  EXPECT_TRUE(manifest);
  if (!manifest) return nullptr;
  auto compiled = compile_plugin_shader(*manifest, wgsl);
  EXPECT_TRUE(compiled) << (compiled ? "" : diagnostic_text(compiled.error().front()));
  return compiled ? *compiled : nullptr;
}

// The template whose manifest has this id.
const PluginTemplate& template_with(std::string_view id) {
  for (const PluginTemplate& t : plugin_templates())
    if (t.manifest.find(id) != std::string_view::npos) return t;
  ADD_FAILURE() << "no template " << id;
  return plugin_templates().front();
}

Surface speckled(std::uint32_t width, std::uint32_t height) {
  Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t h = ((y * 19349663u) ^ (x * 73856093u)) * 2654435761u;
      const std::uint32_t m = (3 * y + 7 * x) % 10;
      const std::uint32_t alpha = m == 0 ? 0 : m < 3 ? 96 + (h >> 26) : 255;
      s.row_mut(y)[x] = ColorBgra::from_u32((h & 0x00FFFFFFu) | alpha << 24);
    }
  return s;
}

class Translated : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = plugin_gpu();
    if (!gpu) GTEST_SKIP() << "no plugin GPU here: " << gpu.error();
  }

  kyr_effects::RenderOutcome render(const PluginEffect& effect, const Surface& source, kyr_core::RectI rect,
                                    std::span<const ParamValue> values,
                                    std::optional<std::pair<std::uint32_t, std::uint32_t>> tiles = std::nullopt) {
    const kyr_effects::RenderContext context{
        source,     values,     env_, cancel_, static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y),
        rect.width, rect.height};
    return run_plugin(effect, context, RunOptions{.tile_size_override = tiles});
  }

  kyr_effects::RenderEnv env_{{0, 0, 96, 64}, ColorBgra::from_u32(0xFFC81428), ColorBgra::from_u32(0xFFFAF0E6)};
  std::atomic<bool> cancel_{false};
};

TEST_F(Translated, EveryTemplateRunsWithItsDefaults) {
  const Surface source = speckled(40, 30);
  for (const PluginTemplate& t : plugin_templates()) {
    SCOPED_TRACE(t.title);
    const auto compiled = compile(t.manifest, t.shader);
    ASSERT_TRUE(compiled);
    const PluginEffect effect(compiled);
    const auto values = kyr_effects::default_param_values(effect.params());
    auto result = render(effect, source, {0, 0, 40, 30}, values);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->has_value());
  }
}

// The radii stay where the CPU device runs the (2r + 1)² loop whole.
TEST_F(Translated, GaussianBlurTemplateEqualsTheBuiltInEffect) {
  const PluginTemplate& t = template_with("gaussian-blur");
  const auto compiled = compile(t.manifest, t.shader);
  ASSERT_TRUE(compiled);
  const PluginEffect effect(compiled);
  const Surface source = speckled(77, 53);
  for (const std::int32_t radius : {0, 1, 4, 15}) {
    const std::vector<ParamValue> values = {radius};
    for (const kyr_core::RectI rect : {kyr_core::RectI{0, 0, 77, 53}, kyr_core::RectI{6, 9, 40, 31}}) {
      const kyr_effects::RenderContext context{
          source,     values,     env_, cancel_, static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y),
          rect.width, rect.height};
      const auto expected = kyr_effects::gaussian_blur(context, radius);
      ASSERT_TRUE(expected);
      for (const auto& tiles : {std::optional<std::pair<std::uint32_t, std::uint32_t>>{},
                                std::optional{std::pair{16u, 16u}}, std::optional{std::pair{11u, 5u}}}) {
        SCOPED_TRACE(::testing::Message()
                     << "radius " << radius << " x " << rect.x << " tiles " << (tiles ? tiles->first : 0));
        auto result = render(effect, source, rect, values, tiles);
        ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
        EXPECT_EQ(**result, *expected);
      }
    }
  }
}

TEST_F(Translated, BrightnessContrastTemplateEqualsTheBuiltInAdjustment) {
  const PluginTemplate& t = template_with("brightness-contrast");
  const auto compiled = compile(t.manifest, t.shader);
  ASSERT_TRUE(compiled);
  const PluginEffect effect(compiled);
  const kyr_effects::EffectRef builtin = kyr_effects::effect_by_id(kyr_effects::AdjustmentKind::BrightnessContrast);
  const Surface source = speckled(64, 48);
  const std::pair<int, int> settings[] = {{0, 0}, {40, 0}, {0, 60}, {-100, 100}, {100, -100}, {-35, -80}, {73, 99}};
  for (const auto& [brightness, contrast] : settings) {
    SCOPED_TRACE(::testing::Message() << brightness << ", " << contrast);
    const std::vector<ParamValue> values = {brightness, contrast};
    const kyr_effects::RenderContext context{source, values, env_, cancel_, 3, 2, 60, 44};
    const auto expected = builtin.render(context);
    ASSERT_TRUE(expected && expected->has_value());
    for (const auto& tiles :
         {std::optional<std::pair<std::uint32_t, std::uint32_t>>{}, std::optional{std::pair{16u, 16u}}}) {
      auto result = render(effect, source, {3, 2, 60, 44}, values, tiles);
      ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
      EXPECT_EQ(**result, **expected);
    }
  }
}

constexpr std::string_view plain_manifest = R"(api_version = 1
id = "test.brelva.safety"
name = "Safety"
author = "Test"
version = "1.0.0"
category = "Stylize"
sample_radius = 0
)";

// Each pixel of the first row holds one result word.
std::vector<std::uint32_t> first_row(const Surface& s, std::size_t n) {
  std::vector<std::uint32_t> words;
  for (std::size_t x = 0; x < n; ++x) words.push_back(s.at(static_cast<std::uint32_t>(x), 0).to_u32());
  return words;
}

TEST_F(Translated, KeepsTheRunTimeGuaranteesOfWgsl) {
  const auto compiled = compile(plain_manifest, R"(
var<private> counter: u32;
var<workgroup> shared_words: array<u32, 64>;

fn word(i: i32) -> u32 {
    var a = array<u32, 4>(10u, 11u, 12u, 13u);
    return a[i];
}

@compute @workgroup_size(8, 1, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = kyr_pixel(id);
    if (!kyr_in_tile(p)) {
        return;
    }
    var zero_i = i32(kyr.rect_origin.x);
    var minus_one = zero_i - 1;
    var big = f32(kyr.image_size.x) * 1e30;
    var v: u32;
    var local: vec2<u32>;
    switch (p.x) {
        case 0: { v = u32(7 / zero_i); }
        case 1: { v = u32(7 % zero_i); }
        case 2: { v = bitcast<u32>(i32(-2147483647 - 1) / minus_one); }
        case 3: { v = u32(-7 % 2 + 10); }
        case 4: { v = u32(i32(big)); }
        case 5: { v = u32(big); }
        case 6: { v = u32(i32(-big)); }
        case 7: { v = 1u << (33u + u32(zero_i)); }
        case 8: { v = word(9 + zero_i); }
        case 9: { v = word(-5 + zero_i); }
        case 10: { v = counter + local.y + shared_words[13] + 1000u; }
        case 11: { v = u32(7u / u32(zero_i)); }
        case 12: { v = countLeadingZeros(u32(zero_i)) + 100u * countLeadingZeros(256u); }
        case 13: { let t = countTrailingZeros(vec2<u32>(u32(zero_i), 8u)); v = t.x + 100u * t.y; }
        default: { v = 0u; }
    }
    kyr_store_u8(p, vec4<u32>((v >> 16u) & 255u, (v >> 8u) & 255u, v & 255u, v >> 24u));
}
)");
  ASSERT_TRUE(compiled);
  const PluginEffect effect(compiled);
  const Surface source(14, 1);
  auto result = render(effect, source, {0, 0, 14, 1}, {});
  ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
  EXPECT_THAT(first_row(**result, 14),
              ::testing::ElementsAre(7u,            // division by zero gives the dividend
                                     0u,            // remainder by zero gives zero
                                     0x80000000u,   // the minimum divided by -1 stays
                                     9u,            // the remainder takes the dividend's sign
                                     2147483520u,   // float to i32 saturates (largest f32 below 2^31)
                                     4294967040u,   // float to u32 saturates
                                     0x80000000u,   // and at the bottom
                                     2u,            // the shift count is taken modulo 32
                                     13u, 13u,      // indices are clamped into the array
                                     1000u,         // variables start at zero
                                     7u,            // unsigned division by zero too
                                     32u + 2300u,   // countLeadingZeros of 0 is 32
                                     32u + 300u));  // countTrailingZeros of 0 is 32
}

// The device's limit counts passes through loops, and the pass in which a
// loop's exit test ends it is one of them. The message names both the passes
// and the iterations they leave a for loop, and the loops at the edge agree.
const std::string device_limit =
    "loop limit of this device reached: an invocation's loops make at most 65535 passes together, counting the pass "
    "that ends each loop (a for loop alone: at most 65534 iterations), and this plugin's loops made more";

std::shared_ptr<const CompiledPlugin> counting_loop(std::string_view loop) {
  return compile(plain_manifest, std::string(R"(
@compute @workgroup_size(1, 1, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    var n = 0u;
    )") + std::string(loop) + R"(
    kyr_store_u8(kyr_pixel(id), vec4<u32>((n >> 16u) & 255u, (n >> 8u) & 255u, n & 255u, n >> 24u));
}
)");
}

TEST_F(Translated, LongLoopsAreStoppedAndTheLimitNamed) {
  // An endless loop and a finite one far beyond every limit end the same way:
  // through the program's loop budget, or first through the device's own
  // limit, which the message names without calling the loop endless.
  for (const char* loop : {"loop { n += 1u; }", "for (var i = 0u; i < 100000000u; i++) { n += 1u; }"}) {
    SCOPED_TRACE(loop);
    const auto compiled = counting_loop(loop);
    ASSERT_TRUE(compiled);
    const PluginEffect effect(compiled);
    const Surface source(1, 1);
    auto result = render(effect, source, {0, 0, 1, 1}, {});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message,
                ::testing::AnyOf(::testing::StartsWith("loop budget exceeded: an invocation ran more than 4194304"),
                                 ::testing::Eq(device_limit)));
  }
}

TEST_F(Translated, LoopsAtTheDeviceLimitRunOrAreRefusedAsTheMessageSays) {
  struct Case {
    const char* loop;
    std::uint32_t iterations;  // 0: refused
  };
  for (const Case& c : {
           Case{"for (var i = 0u; i < 65534u; i++) { n += 1u; }", 65534},
           Case{"for (var i = 0u; i < 65535u; i++) { n += 1u; }", 0},
           // A loop that leaves at the end of its body needs no pass to find its end.
           Case{"loop { n += 1u; if (n == 65535u) { break; } }", 65535},
           Case{"loop { n += 1u; if (n == 65536u) { break; } }", 0},
           // Two loops share the passes: 4 + 65531.
           Case{"for (var i = 0u; i < 3u; i++) { n += 1u; } for (var i = 0u; i < 65530u; i++) { n += 1u; }", 65533},
           Case{"for (var i = 0u; i < 3u; i++) { n += 1u; } for (var i = 0u; i < 65531u; i++) { n += 1u; }", 0},
       }) {
    SCOPED_TRACE(c.loop);
    const auto compiled = counting_loop(c.loop);
    ASSERT_TRUE(compiled);
    const PluginEffect effect(compiled);
    const Surface source(1, 1);
    auto result = render(effect, source, {0, 0, 1, 1}, {});
    if (c.iterations == 0) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, device_limit);
    } else {
      ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
      EXPECT_THAT(first_row(**result, 1), ::testing::ElementsAre(c.iterations));
    }
  }
}

// A flat chain of 1,000 terms mixing `+`, `-` and `*` passes the checks and
// reaches the device as the sum it is.
TEST_F(Translated, LongFlatChainOfMixedOperatorsRuns) {
  std::string chain = "n = n + 7u";
  std::uint32_t sum = 0, term = 7;  // n starts at 0; `*` binds to the term before it
  int sign = 1;
  for (int i = 1; i < 1000; ++i) {
    const char op = "+-*"[i % 3];
    const std::uint32_t value = static_cast<std::uint32_t>(i % 97 + 1);
    chain += std::string(" ") + op + " " + std::to_string(value) + "u";
    if (op == '*') {
      term *= value;
    } else {
      sum += sign > 0 ? term : 0u - term;
      sign = op == '+' ? 1 : -1;
      term = value;
    }
  }
  const std::uint32_t expected = sum + (sign > 0 ? term : 0u - term);
  const auto compiled = counting_loop(chain + ";");
  ASSERT_TRUE(compiled);
  const PluginEffect effect(compiled);
  const Surface source(1, 1);
  auto result = render(effect, source, {0, 0, 1, 1}, {});
  ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
  EXPECT_THAT(first_row(**result, 1), ::testing::ElementsAre(expected));
}

}  // namespace
}  // namespace kyr_plugins

namespace kyr_plugins {
namespace {

// Every compute entry point of the front end's corpus of valid modules
// translates into GLSL that compiles. (Their bindings are not a plugin's, so
// they make no pipeline of the plugin layout.)
TEST(TranslatedCorpus, ValidModulesCompile) {
  const std::filesystem::path dir = std::filesystem::path(KYR_PLUGINS_CORPUS) / "../../../wgsl/tests/valid";
  int built = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".wgsl") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto checked = wgsl::check(text);
    ASSERT_TRUE(checked) << entry.path();
    for (const wgsl::ir::EntryPoint& ep : checked->module.entry_points) {
      if (ep.stage != wgsl::ir::ShaderStage::Compute) continue;
      SCOPED_TRACE(entry.path().filename().string() + " " + ep.name);
      CompiledPlugin compiled;
      compiled.manifest.id = "test.brelva.corpus";
      compiled.module = checked->module;
      compiled.info = checked->info;
      compiled.entry_point = ep.name;
      compiled.workgroup_size = ep.workgroup_size;
      auto glsl = plugin_glsl(compiled);
      if (!glsl) {
        // Only what the translation says it leaves out.
        EXPECT_THAT(glsl.error(), ::testing::StartsWith("the GPU translation does not support"));
        continue;
      }
      auto spirv = compile_to_spirv(*glsl);
      EXPECT_TRUE(spirv) << (spirv ? "" : spirv.error()) << "\n" << glsl->glsl;
      built += spirv ? 1 : 0;
    }
  }
  EXPECT_GT(built, 0);
}

}  // namespace
}  // namespace kyr_plugins
