#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cold_shader_cache.hpp"
#include "glsl_test_shaders.hpp"
#include "kyr_effects/blur.hpp"
#include "kyr_plugins/gpu.hpp"
#include "kyr_plugins/pipeline.hpp"
#include "kyr_plugins/tiles.hpp"

namespace kyr_plugins {
namespace {

using kyr_core::ColorBgra;
using kyr_core::Surface;
using kyr_effects::ParamValue;
using kyr_effects::RenderContext;
using kyr_effects::RenderEnv;
using testing::GlslShader;
using ::testing::HasSubstr;

// Every pixel different, alpha included.
Surface numbered(std::uint32_t width, std::uint32_t height) {
  Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      s.row_mut(y)[x] = ColorBgra::from_u32(0x80000000u ^ (y * 4099u + x * 17u + 1u));
  return s;
}

PluginManifest manifest_with(SampleRadius radius, std::vector<PluginParam> params = {}) {
  PluginManifest m;
  m.id = "test.brelva.plugin";
  m.name = "Test";
  m.params = std::move(params);
  m.sample_radius = radius;
  return m;
}

class PluginRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = plugin_gpu();
    if (!opened) GTEST_SKIP() << "no plugin GPU here: " << opened.error();
    gpu_ = *opened;
  }

  SharedPluginPipeline build(const GlslShader& shader) {
    auto built = PluginPipeline::build(gpu_, GpuShaderSource{"test.brelva.plugin", testing::glsl_source(shader)});
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return built ? *built : nullptr;
  }

  kyr_effects::RenderOutcome run(const GlslShader& shader, const PluginManifest& manifest, const Surface& source,
                                 kyr_core::RectI rect, RunOptions options = {},
                                 std::span<const ParamValue> values = {}) {
    const SharedPluginPipeline pipeline = build(shader);
    if (!pipeline) return std::unexpected(kyr_effects::EffectError{"no pipeline", std::nullopt});
    const RenderContext context{
        source,     values,     env_, cancel_, static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y),
        rect.width, rect.height};
    return run_plugin_tiles(*pipeline, manifest, {shader.wx, shader.wy, 1}, context, options);
  }

  SharedPluginGpu gpu_;
  RenderEnv env_{{0, 0, 96, 64}, ColorBgra::from_u32(0xFFC81428), ColorBgra::from_u32(0xFFFAF0E6)};
  std::atomic<bool> cancel_{false};
};

struct Tiling {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  kyr_core::RectI rect;
};

TEST_F(PluginRun, CopiesTheRectangleOverEveryTiling) {
  const Surface source = numbered(70, 45);
  GlslShader copy{.body = testing::copy_body, .wx = 8, .wy = 4};
  const Tiling tilings[] = {
      {std::nullopt, {0, 0, 70, 45}},         // adaptive, from 16 × 16
      {std::pair{16u, 16u}, {0, 0, 70, 45}},  // edges smaller
      {std::pair{7u, 5u}, {3, 2, 60, 41}},    // off the origin
      {std::pair{0u, 0u}, {60, 40, 10, 5}},   // one pixel a tile
      {std::pair{4096u, 4096u}, {0, 0, 70, 45}},
  };
  for (const Tiling& tiling : tilings) {
    SCOPED_TRACE(::testing::Message() << tiling.rect.x << "," << tiling.rect.y << " " << tiling.rect.width << "x"
                                      << tiling.rect.height);
    for (std::uint32_t radius : {0u, 3u}) {
      auto result = run(copy, manifest_with({SampleRadius::Fixed{radius}}), source, tiling.rect,
                        RunOptions{.tile_size_override = tiling.size});
      ASSERT_TRUE(result) << result.error().message;
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ(**result, source.copy_rect(tiling.rect));
    }
  }
}

TEST_F(PluginRun, EmptyRectangleGivesAnEmptySurface) {
  const Surface source = numbered(8, 8);
  auto result = run({.body = testing::copy_body}, manifest_with({SampleRadius::Fixed{0}}), source, {2, 2, 0, 5});
  ASSERT_TRUE(result && result->has_value());
  EXPECT_EQ((*result)->width(), 0u);
  EXPECT_EQ((*result)->height(), 5u);
}

// Each pixel records the origin of the tile that wrote it, so the test sees
// exactly how the rectangle was cut.
TEST_F(PluginRun, TilesFollowTheOverrideAndLandAtTheResultOrigin) {
  const Surface source = numbered(50, 40);
  GlslShader shader{.body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  kyr_store_word(p, uint(kyr.tile_origin.x) | (uint(kyr.tile_origin.y) << 16));
})"};
  auto result = run(shader, manifest_with({SampleRadius::Fixed{0}}), source, {5, 3, 40, 35},
                    RunOptions{.tile_size_override = std::pair{16u, 16u}});
  ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
  for (std::uint32_t y = 0; y < 35; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      const std::uint32_t ox = 5 + x / 16 * 16, oy = 3 + y / 16 * 16;
      ASSERT_EQ((*result)->at(x, y).to_u32(), ox | oy << 16) << x << "," << y;
    }
}

TEST_F(PluginRun, HeaderAndParametersReachTheShader) {
  const Surface source = numbered(30, 20);
  GlslShader shader{.params = "int gain; vec2 offset; float amount;", .body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  if (!kyr_in_tile(p)) return;
  uint v = 0u;
  switch (p.x - kyr.rect_origin.x) {
    case 0: v = uint(params.gain); break;
    case 1: v = floatBitsToUint(params.offset.y); break;
    case 2: v = floatBitsToUint(params.amount); break;
    case 3: v = kyr.kyr_primary_packed; break;
    case 4: v = kyr.kyr_secondary_packed; break;
    case 5: v = uint(kyr.primary.r * 255.0 + 0.5) | (uint(kyr.secondary.b * 255.0 + 0.5) << 8); break;
    case 6: v = uint(kyr.image_size.x) | (uint(kyr.image_size.y) << 16); break;
    case 7: v = uint(kyr.rect_size.x) | (uint(kyr.rect_size.y) << 16); break;
    case 8: v = uint(kyr.selection_origin.x) | (uint(kyr.selection_size.x) << 16); break;
    default: v = 7u;
  }
  kyr_store_word(p, v);
})"};
  const std::vector<PluginParam> params = {
      {"gain", "Gain", {PluginParamKind::Int{-10, 10, 0}}},
      {"offset", "Offset", {PluginParamKind::Pan{2.0}}},
      {"amount", "Amount", {PluginParamKind::Double{0, 1, 0.5}}},
  };
  const std::vector<ParamValue> values = {25, kyr_effects::VectorValue{1.0, -0.25}};  // amount missing
  auto result = run(shader, manifest_with({SampleRadius::Fixed{0}}, params), source, {2, 1, 12, 3},
                    RunOptions{.tile_size_override = std::pair{5u, 2u}}, values);
  ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
  auto word = [&](std::uint32_t x) { return (*result)->at(x, 2).to_u32(); };
  auto bits = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  EXPECT_EQ(word(0), 10u);
  EXPECT_EQ(word(1), bits(-0.25f));
  EXPECT_EQ(word(2), bits(0.0f));
  EXPECT_EQ(word(3), 0xFFC81428u);
  EXPECT_EQ(word(4), 0xFFFAF0E6u);
  EXPECT_EQ(word(5), 200u | 230u << 8);
  EXPECT_EQ(word(6), 30u | 20u << 16);
  EXPECT_EQ(word(7), 12u | 3u << 16);
  EXPECT_EQ(word(8), 0u | 96u << 16);
  EXPECT_EQ(word(9), 7u);
}

struct StatusCase {
  const char* name;
  SampleRadius radius;
  const char* body;
  const char* message;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class PluginRunStatus : public PluginRun, public ::testing::WithParamInterface<StatusCase> {};

// One invocation is enough to trip each word; it keeps the loop cheap.
TEST_P(PluginRunStatus, StatusWordsBecomeTheirMessages) {
  const StatusCase& c = GetParam();
  const Surface source = numbered(10, 10);
  // A small budget keeps the loop under the CPU device's own loop limit.
  auto result =
      run({.body = c.body, .wx = 1, .wy = 1, .loop_budget = 1000}, manifest_with(c.radius), source, {0, 0, 1, 1});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, c.message);
  EXPECT_EQ(result.error().location, std::nullopt);
}

constexpr const char* read_far = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  uint a = kyr_fetch(p + ivec2(4, 0));
  uint b = kyr_fetch(p + ivec2(0, 5));
  uint c = kyr_fetch(ivec2(-1, -1));
  kyr_store_word(p, a ^ b ^ c);
})";

constexpr const char* loop_and_read_far = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  uint a = kyr_fetch(p + ivec2(4, 0));
  while (true) {
    if (kyr_tick()) break;
  }
  kyr_store_word(p, a);
})";

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginRunStatus,
    ::testing::Values(
        StatusCase{"loop budget",
                   {SampleRadius::Fixed{0}},
                   testing::endless_body,
                   "loop budget exceeded: an invocation ran more than 4194304 loop iterations (is a loop missing its "
                   "exit condition?)"},
        StatusCase{"read outside the radius",
                   {SampleRadius::Fixed{1}},
                   read_far,
                   "read outside sample_radius: the shader read 3 pixel(s) farther from the pixel being written than "
                   "`sample_radius` (1) allows; declare a larger radius or \"global\""},
        StatusCase{"read outside the image",
                   {SampleRadius::Global{}},
                   read_far,
                   "read outside sample_radius: the shader read 1 pixel(s) farther from the pixel being written than "
                   "`sample_radius` (global) allows; declare a larger radius or \"global\""},
        StatusCase{"loop budget comes first",
                   {SampleRadius::Fixed{0}},
                   loop_and_read_far,
                   "loop budget exceeded: an invocation ran more than 4194304 loop iterations (is a loop missing its "
                   "exit condition?)"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) {
      std::string name = info.param.name;
      std::ranges::replace(name, ' ', '_');
      return name;
    });

TEST_F(PluginRun, RadiusFromAParameterIsClampedIntoItsRange) {
  // Reads 2 pixels to the left: fine with radius 2, one outside read per pixel
  // that has a left neighbour 2 away with radius 1.
  GlslShader shader{.params = "int r;", .body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  if (!kyr_in_tile(p)) return;
  kyr_store_word(p, kyr_fetch(max(p - ivec2(2, 0), ivec2(0))));
})"};
  const Surface source = numbered(12, 4);
  const std::vector<PluginParam> params = {{"r", "Radius", {PluginParamKind::Int{1, 2, 1}}}};
  const auto manifest = manifest_with({SampleRadius::Param{0, 2}}, params);
  for (const ParamValue& value : {ParamValue{2}, ParamValue{9}, ParamValue{2.7}}) {
    const std::vector<ParamValue> values = {value};
    auto result =
        run(shader, manifest, source, {4, 0, 4, 4}, RunOptions{.tile_size_override = std::pair{2u, 4u}}, values);
    EXPECT_TRUE(result && result->has_value()) << kyr_effects::debug_text(value);
  }
  const std::vector<ParamValue> low = {-5};
  auto result = run(shader, manifest, source, {4, 0, 4, 4}, RunOptions{.tile_size_override = std::pair{2u, 4u}}, low);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("`sample_radius` (1) allows"));
}

// Far out-of-range indexes into every buffer: the device keeps them inside
// the buffers, so the run's own words are intact and nothing else is touched.
TEST_F(PluginRun, FarOutOfBoundsAccessStaysInsideTheBuffers) {
  const Surface source = numbered(16, 16);
  GlslShader shader{.body = R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  if (!kyr_in_tile(p)) return;
  uint far = 0x3FFFFFF0u + uint(p.x);
  kyr_dst[far] = 0xDEADBEEFu;
  kyr_dst[0xFFFFFFF0u + uint(p.y)] = 0xDEADBEEFu;
  uint junk = kyr_src[far] | kyr_src[0x7FFFFFF0u + uint(p.y)];
  kyr_store_word(p, kyr_fetch(p) + (junk == 0xDEADBEEFu ? 1u : 0u));
})"};
  auto result = run(shader, manifest_with({SampleRadius::Fixed{0}}), source, {0, 0, 16, 16},
                    RunOptions{.tile_size_override = std::pair{8u, 8u}});
  ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
  EXPECT_EQ(**result, source);
}

// Giving up the wait does not stop a dispatch: the abort word does. A run
// whose dispatch would not stop keeps its pipeline for the rest of the
// process, so an unshared pipeline afterwards shows that the work ended.
TEST_F(PluginRun, ARunawayShaderIsStoppedAtTheTimeout) {
  const Surface source = numbered(64, 64);
  const SharedPluginPipeline pipeline = build({.body = testing::runaway_body});
  ASSERT_TRUE(pipeline);
  const RenderContext context{source, {}, env_, cancel_, 0, 0, 64, 64};
  auto result =
      run_plugin_tiles(*pipeline, manifest_with({SampleRadius::Fixed{0}}), {8, 8, 1}, context,
                       RunOptions{.tile_timeout = std::chrono::seconds(1), .tile_size_override = std::pair{64u, 64u}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the GPU did not finish a tile within 1 s; the plugin may be too slow or stuck");
  EXPECT_EQ(pipeline.use_count(), 1);
  // The device is given up; the next use opens a new one.
  EXPECT_TRUE(gpu_->is_lost());
  auto next = plugin_gpu();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, gpu_);
}

// A dispatch that neither the time-out nor the abort word stops, for the
// device compiles the long straight shader for it: the run gives the device up
// and the device keeps what the dispatch uses. In a death test's child, whose
// shader cache is empty; the child ends with 3 when the run did not fail that
// way, and with 4 when the dispatch stopped in time after all.
class UnstoppableDispatch : public PluginRun {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PluginRun::SetUp();
  }

  SharedPluginPipeline give_up_the_device() {
    const Surface source = numbered(64, 64);
    SharedPluginPipeline pipeline = build({.body = testing::switch_body(5000)});
    const RenderContext context{source, {}, env_, cancel_, 0, 0, 64, 64};
    auto result = run_plugin_tiles(
        *pipeline, manifest_with({SampleRadius::Fixed{0}}), {8, 8, 1}, context,
        RunOptions{.tile_timeout = std::chrono::milliseconds(100), .tile_size_override = std::pair{64u, 64u}});
    if (result || !gpu_->is_lost()) std::exit(3);
    if (pipeline.use_count() == 1) std::exit(4);
    return pipeline;
  }

  // The child drops its own holds of the device, as the program's owners do
  // before it ends; nothing of the runtime may keep the device open after
  // that. A device left open when a process ends costs the CPU driver a few
  // bytes, which the sanitizer build reports.
  [[noreturn]] void exit_once_the_device_closes(SharedPluginPipeline pipeline) {
    const std::weak_ptr<PluginGpu> device = pipeline->gpu();
    pipeline.reset();
    gpu_.reset();
    // 7: still open.
    std::exit(device.expired() ? 0 : 7);
  }

  const testing::ColdShaderCache cache_;
};

// Closing the plugin GPU, as the program does before it ends, waits for the
// work and releases it, and the process ends cleanly.
TEST_F(UnstoppableDispatch, IsReleasedBeforeTheProcessEnds) {
  const auto run_then_exit = [&] {
    SharedPluginPipeline pipeline = give_up_the_device();
    close_plugin_gpu();
    // 5: the work was not released.
    if (pipeline.use_count() != 1 || plugin_work_abandoned()) std::exit(5);
    exit_once_the_device_closes(std::move(pipeline));
  };
  EXPECT_EXIT(run_then_exit(), ::testing::ExitedWithCode(0), "");
}

// Or it leaves the work running, and says so: the process then ends at once,
// by the C library's quick way out.
TEST_F(UnstoppableDispatch, IsLeftRunningByAClosingThatLeavesIt) {
  const auto run_then_exit = [&] {
    const SharedPluginPipeline pipeline = give_up_the_device();
    close_plugin_gpu(AbandonedWork::LeaveIt);
    // 5: the close waited for the work, or did not say it still runs.
    if (pipeline.use_count() == 1 || !plugin_work_abandoned()) std::_Exit(5);
    std::_Exit(0);
  };
  EXPECT_EXIT(run_then_exit(), ::testing::ExitedWithCode(0), "");
}

// A later use of the plugin GPU releases the work once it has ended: it is not
// held for the rest of the process.
TEST_F(UnstoppableDispatch, IsReleasedOnceItEnds) {
  const auto run_then_exit = [&] {
    SharedPluginPipeline pipeline = give_up_the_device();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (pipeline.use_count() > 1 && std::chrono::steady_clock::now() < limit) {
      if (!plugin_gpu()) std::exit(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // 6: still held.
    const bool released = pipeline.use_count() == 1;
    close_plugin_gpu();
    if (!released) std::exit(6);
    exit_once_the_device_closes(std::move(pipeline));
  };
  EXPECT_EXIT(run_then_exit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PluginRun, CancelStopsTheRunningTileAndReturnsNoSurface) {
  const Surface source = numbered(64, 64);
  const SharedPluginPipeline pipeline = build({.body = testing::runaway_body});
  ASSERT_TRUE(pipeline);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancel_ = true;
  });
  const RenderContext context{source, {}, env_, cancel_, 0, 0, 64, 64};
  // A time-out far beyond any test: only the cancel can end this run early.
  auto result =
      run_plugin_tiles(*pipeline, manifest_with({SampleRadius::Fixed{0}}), {8, 8, 1}, context,
                       RunOptions{.tile_timeout = std::chrono::hours(1), .tile_size_override = std::pair{64u, 64u}});
  canceller.join();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(pipeline.use_count(), 1);
  // A cancelled run that stopped leaves the device in use.
  EXPECT_FALSE(gpu_->is_lost());
}

TEST_F(PluginRun, CancelBeforeATileReturnsNoSurface) {
  const Surface source = numbered(40, 40);
  cancel_ = true;
  auto result = run({.body = testing::copy_body}, manifest_with({SampleRadius::Fixed{0}}), source, {0, 0, 40, 40});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
}

TEST_F(PluginRun, GlobalPluginLargerThanTheBufferLimitFailsBeforeAnyWork) {
  const std::uint64_t limit = std::min(gpu_->limits().max_storage_buffer_binding_size, gpu_->limits().max_buffer_size);
  const std::uint64_t rows = limit / (8192 * 4) + 1;
  if (rows > 8192) GTEST_SKIP() << "this device's buffers take any image we would make";
  const Surface source(8192, static_cast<std::uint32_t>(rows));
  auto result = run({.body = testing::copy_body}, manifest_with({SampleRadius::Global{}}), source, {0, 0, 4, 4});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            fmt::format("the image ({} MB) is too large for a \"global\" plugin on this GPU (limit {} MB)",
                        8192 * rows * 4 / 1048576, limit / 1048576));
}

TEST_F(PluginRun, ShaderThatDoesNotCompileIsRejected) {
  auto built = PluginPipeline::build(gpu_, GpuShaderSource{"test.brelva.plugin", "#version 450\nvoid main() { x; }\n"});
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error().message, ::testing::StartsWith("the GPU driver rejected the shader: "));
  EXPECT_EQ(built.error().location, std::nullopt);
}

TEST_F(PluginRun, ConcurrentRunsShareTheDevice) {
  const Surface source = numbered(64, 48);
  const SharedPluginPipeline pipeline = build({.body = testing::copy_body});
  ASSERT_TRUE(pipeline);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      const RenderContext context{source, {}, env_, cancel_, 0, static_cast<std::uint32_t>(i), 64, 40};
      auto result = run_plugin_tiles(*pipeline, manifest_with({SampleRadius::Fixed{0}}), {8, 8, 1}, context, {});
      if (result && result->has_value() && **result == source.copy_rect({0, i, 64, 40})) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 4);
}

// Straight alpha in every amount, fully transparent pixels with colour in them.
Surface mottled(std::uint32_t width, std::uint32_t height) {
  Surface s(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t h = ((y * 19349663u) ^ (x * 73856093u)) * 2654435761u;
      const std::uint32_t m = (3 * y + 7 * x) % 10;
      const std::uint8_t alpha = m == 0 ? 0 : m < 3 ? static_cast<std::uint8_t>(96 + (h >> 26)) : 255;
      s.row_mut(y)[x] =
          ColorBgra::from_bgra(static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(255 * y / height),
                               static_cast<std::uint8_t>(255 * x / width), alpha);
    }
  return s;
}

// The Gaussian Blur template gives the built-in effect's bytes, whatever the
// tiling. The radii stay where the CPU device's loop limit (65535 passes an
// invocation) leaves the (2r + 1)² loop whole.
TEST_F(PluginRun, GaussianBlurTemplateEqualsTheBuiltInEffect) {
  const Surface source = mottled(83, 61);
  const GlslShader shader{.params = testing::gaussian_blur_params, .body = testing::gaussian_blur_body};
  const SharedPluginPipeline pipeline = build(shader);
  ASSERT_TRUE(pipeline);
  const std::vector<PluginParam> params = {{"radius", "Radius", {PluginParamKind::Int{0, 200, 2}}}};
  const auto manifest = manifest_with({SampleRadius::Param{0, 200}}, params);
  const kyr_core::RectI rects[] = {{0, 0, 83, 61}, {9, 4, 50, 40}};
  const std::optional<std::pair<std::uint32_t, std::uint32_t>> tilings[] = {
      std::nullopt, std::pair{16u, 16u}, std::pair{13u, 7u}, std::pair{4096u, 4096u}};
  for (const std::int32_t radius : {0, 1, 3, 12, 25}) {
    const std::vector<ParamValue> values = {radius};
    for (const kyr_core::RectI& rect : rects) {
      const RenderContext context{
          source,     values,     env_, cancel_, static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y),
          rect.width, rect.height};
      const std::optional<Surface> expected = kyr_effects::gaussian_blur(context, radius);
      ASSERT_TRUE(expected);
      for (const auto& tiling : tilings) {
        SCOPED_TRACE(::testing::Message()
                     << "radius " << radius << " rect x " << rect.x << " tiles " << (tiling ? tiling->first : 0));
        auto result =
            run_plugin_tiles(*pipeline, manifest, {8, 8, 1}, context, RunOptions{.tile_size_override = tiling});
        ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error().message);
        EXPECT_EQ(**result, *expected);
      }
    }
  }
}

TEST(PluginRunText, Helpers) {
  EXPECT_EQ(radius_text(true, 12), "12");
  EXPECT_EQ(radius_text(false, 12), "global");
  const std::byte bytes[6] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}, std::byte{5}, std::byte{6}};
  EXPECT_EQ(read_status_word(bytes, 0), 0x04030201u);
  EXPECT_EQ(read_status_word(bytes, 2), 0x06050403u);
  EXPECT_EQ(read_status_word(bytes, 3), 0u);
  EXPECT_EQ(gpu_error_message("Out of Memory"), (kyr_effects::EffectError{"GPU error: Out of Memory", std::nullopt}));
}

}  // namespace
}  // namespace kyr_plugins
