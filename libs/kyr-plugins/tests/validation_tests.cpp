#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "cold_shader_cache.hpp"
#include "glsl_test_shaders.hpp"
#include "kyr_plugins/validation.hpp"

namespace kyr_plugins {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// Passes of sixteen sines a pixel that make a 96 × 64 smoke render in one
// tile take about two thirds of its budget on Mesa's CPU device.
constexpr int sines_passes = 35000;

TEST(ValidationTestImage, MatchesTheKnownPixels) {
  const kyr_core::Surface image = validation_test_image();
  ASSERT_EQ(image.width(), 96u);
  ASSERT_EQ(image.height(), 64u);
  struct Known {
    std::uint32_t x, y;
    std::uint8_t r, g, b, a;
  };
  for (const Known& k : {Known{0, 0, 0, 0, 40, 0}, Known{1, 0, 2, 0, 59, 255}, Known{3, 0, 7, 0, 49, 147},
                         Known{0, 1, 0, 3, 35, 255}, Known{65, 0, 172, 0, 192, 255}, Known{95, 63, 252, 251, 212, 255}})
    EXPECT_EQ(image.at(k.x, k.y), kyr_core::ColorBgra::from_bgra(k.b, k.g, k.r, k.a)) << k.x << "," << k.y;
}

TEST(SmokeCases, DefaultsThenTheExtremesOfEachParameter) {
  const auto options =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"Soft", "Hard", "Wild"});
  const std::vector<PluginParam> params = {
      {"amount", "Amount", {PluginParamKind::Int{-100, 100, 5}}},
      {"blend", "Blend", {PluginParamKind::Double{0, 1.5e-5, 0}}},
      {"dither", "Dither", {PluginParamKind::Bool{false}}},
      {"mode", "Mode", {PluginParamKind::Choice{options, 1}}},
      {"offset", "Offset", {PluginParamKind::Pan{2}}},
      {"seed", "Seed", {PluginParamKind::Seed{}}},
  };
  const auto cases = smoke_cases(params);
  std::vector<std::string> labels;
  for (const SmokeCase& c : cases) labels.push_back(c.label);
  EXPECT_THAT(labels, ElementsAre("default settings", "`amount` at its minimum (Int(-100))",
                                  "`amount` at its maximum (Int(100))", "`blend` at its minimum (Double(0.0))",
                                  "`blend` at its maximum (Double(1.5e-5))", "`dither` at its toggled (Bool(true))",
                                  "`mode` = Soft (option 0)", "`mode` = Hard (option 1)", "`mode` = Wild (option 2)",
                                  "`offset` at its corner (Vector([2.0, -2.0]))",
                                  "`offset` at its corner (Vector([-2.0, 2.0]))", "`seed` at its seed (Int(255))"));
  using kyr_effects::ParamValue;
  EXPECT_EQ(cases[0].values,
            (std::vector<ParamValue>{5, 0.0, false, kyr_effects::ChoiceValue{1}, kyr_effects::VectorValue{0, 0}, 0}));
  // Only the case's own parameter differs from the defaults.
  EXPECT_EQ(cases[2].values[0], ParamValue{100});
  EXPECT_EQ(cases[2].values[3], ParamValue{kyr_effects::ChoiceValue{1}});
  EXPECT_EQ(cases[11].values[5], ParamValue{255});
  EXPECT_EQ(smoke_cases({}).size(), 1u);
}

TEST(DebugParamValue, Notation) {
  using kyr_effects::ParamValue;
  const std::pair<ParamValue, const char*> cases[] = {
      {-100, "Int(-100)"},
      {0.5, "Double(0.5)"},
      {0.0, "Double(0.0)"},
      {-2.0, "Double(-2.0)"},
      {1e16, "Double(1e16)"},
      {1.5e-5, "Double(1.5e-5)"},
      {-1.25e20, "Double(-1.25e20)"},
      {1e-4, "Double(0.0001)"},
      {123456.75, "Double(123456.75)"},
      {true, "Bool(true)"},
      {kyr_effects::ChoiceValue{2}, "Choice(2)"},
      {kyr_effects::VectorValue{2, -2}, "Vector([2.0, -2.0])"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(debug_param_value(value), text);
}

TEST(SortDiagnostics, ErrorsFirstInTheirOrder) {
  auto d = [](std::string m, Severity s) { return Diagnostic{std::move(m), std::nullopt, s, DiagnosticFile::Plugin}; };
  std::vector<Diagnostic> list = {d("w1", Severity::Warning), d("e1", Severity::Error), d("w2", Severity::Warning),
                                  d("e2", Severity::Error)};
  sort_diagnostics(list);
  EXPECT_THAT(list, ElementsAre(Field(&Diagnostic::message, "e1"), Field(&Diagnostic::message, "e2"),
                                Field(&Diagnostic::message, "w1"), Field(&Diagnostic::message, "w2")));
}

TEST(ValidatePlugin, ManifestErrorsEndValidation) {
  const ValidationReport report = validate_plugin("api_version = 1\n", "@compute @workgroup_size(1) fn main() {}");
  EXPECT_EQ(report.status, ValidationStatus{ValidationStatus::Invalid{}});
  EXPECT_FALSE(report.diagnostics.empty());
  for (const Diagnostic& d : report.diagnostics) EXPECT_EQ(d.file, DiagnosticFile::EffectToml);
  EXPECT_EQ(report.compiled, nullptr);
  EXPECT_FALSE(report.preview);
}

std::chrono::nanoseconds process_processor_time() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

class SmokeRenders : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = plugin_gpu();
    if (!gpu) GTEST_SKIP() << "no plugin GPU here: " << gpu.error();
  }

  static PluginEffect effect(const char* body, std::vector<PluginParam> params = {}) {
    auto compiled = std::make_shared<CompiledPlugin>();
    compiled->manifest.id = "test.brelva.smoke";
    compiled->manifest.name = "Smoke";
    compiled->manifest.params = std::move(params);
    compiled->manifest.sample_radius = {SampleRadius::Fixed{0}};
    compiled->entry_point = "main";
    compiled->workgroup_size = {8, 8, 1};
    testing::GlslShader shader{.body = body};
    if (!compiled->manifest.params.empty()) shader.params = "uint flag;";
    return PluginEffect(compiled, GpuShaderSource{"test.brelva.smoke", testing::glsl_source(shader)});
  }
};

TEST_F(SmokeRenders, AgreeingRendersGiveThePreview) {
  ValidationReport report;
  run_smoke_renders(effect(testing::copy_body), report);
  EXPECT_TRUE(report.diagnostics.empty());
  ASSERT_TRUE(report.preview);
  EXPECT_EQ(report.preview->before, validation_test_image());
  EXPECT_EQ(report.preview->after, validation_test_image());
}

// Output that depends on the tile differs between the two tilings: one error
// per case, at the first pixel of the second tile.
TEST_F(SmokeRenders, TileDependentOutputIsAnErrorPerCase) {
  ValidationReport report;
  run_smoke_renders(effect(R"(
void main() {
  ivec2 p = kyr_pixel(gl_GlobalInvocationID);
  kyr_store_word(p, uint(kyr.tile_origin.x) + 0xFF000000u);
})",
                           {{"flag", "Flag", {PluginParamKind::Bool{false}}}}),
                    report);
  const std::string rest =
      ": rendering in 16×16 tiles gives different pixels than rendering the whole image (first at 16, 0); the output "
      "must depend only on the pixel, the parameters and source pixels within sample_radius";
  EXPECT_THAT(report.diagnostics, ElementsAre(Diagnostic{"smoke render with default settings" + rest, std::nullopt,
                                                         Severity::Error, DiagnosticFile::Plugin},
                                              Diagnostic{"smoke render with `flag` at its toggled (Bool(true))" + rest,
                                                         std::nullopt, Severity::Error, DiagnosticFile::Plugin}));
  EXPECT_FALSE(report.preview);
}

// The first time-out gives up the GPU and ends the smoke renders: the second
// case never runs.
TEST_F(SmokeRenders, StopAtTheFirstTimeOut) {
  ValidationReport report;
  run_smoke_renders(effect(testing::stuck_body, {{"flag", "Flag", {PluginParamKind::Bool{false}}}}), report);
  ASSERT_EQ(report.diagnostics.size(), 1u) << report.diagnostics.back().message;
  EXPECT_EQ(report.diagnostics[0].message,
            "smoke render with default settings: the GPU did not finish a tile within 5 s; the plugin may be too slow "
            "or stuck");
}

// The total bound cancels the run under way, here long before the stuck
// tile's own time-out, and ends the smoke renders with its message. Both
// bounds count processor time, which a busy machine does not stretch as it
// does the wall clock: so does the check that the run stopped early, over
// everything the process did meanwhile.
TEST_F(SmokeRenders, StopWhenTheTotalTimeHasPassed) {
  ValidationReport report;
  const auto start = process_processor_time();
  run_smoke_renders(effect(testing::stuck_body, {{"flag", "Flag", {PluginParamKind::Bool{false}}}}), report,
                    std::chrono::seconds(1));
  EXPECT_LT(process_processor_time() - start, std::chrono::seconds(5));
  ASSERT_EQ(report.diagnostics.size(), 1u) << report.diagnostics.back().message;
  EXPECT_EQ(report.diagnostics[0].message,
            "the smoke renders did not finish within 1 s of processor time; the plugin may be too slow or stuck");
  EXPECT_FALSE(report.preview);
}

// The driver's compile is not charged to the smoke renders: a shader whose
// cold compile takes longer than their whole budget (a switch of 1,000 cases,
// with the shader cache empty) passes, as it does with the cache warm. In a
// process of its own, which opens its own device on the empty cache.
TEST_F(SmokeRenders, TheCompileIsNotChargedToTheirBudget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testing::ColdShaderCache cache;
  const std::string body = testing::switch_body(1000);
  EXPECT_EXIT(
      {
        ValidationReport report;
        run_smoke_renders(effect(body.c_str()), report, std::chrono::milliseconds(500));
        for (const Diagnostic& d : report.diagnostics) std::fprintf(stderr, "%s\n", d.message.c_str());
        std::_Exit(report.diagnostics.empty() && report.preview ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

using PluginClose = SmokeRenders;

// A render that stops waiting for a long compile leaves it to the driver; a
// closing that leaves abandoned work leaves that compile running and says so,
// and the process ends at once.
TEST_F(PluginClose, LeavesACompileThatARenderStoppedWaitingFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testing::ColdShaderCache cache;
  const std::string body = testing::switch_body(1000);
  const auto render_and_close = [&] {
    const PluginEffect slow = effect(body.c_str());
    const kyr_core::Surface image = validation_test_image();
    const kyr_effects::RenderEnv env{{0, 0, 96, 64}, {}, {}};
    std::atomic<bool> cancel{false};
    RunOptions impatient;
    impatient.compile_timeout = std::chrono::milliseconds(100);
    const auto run = run_plugin(slow, {image, {}, env, cancel, 0, 0, 96, 64}, impatient);
    const bool stopped = !run && run.error().message.starts_with("the GPU driver did not finish compiling");
    close_plugin_gpu(AbandonedWork::LeaveIt);
    // 4: the close waited for the compile.
    std::_Exit(!stopped ? 3 : !plugin_work_abandoned() ? 4 : 0);
  };
  EXPECT_EXIT(render_and_close(), ::testing::ExitedWithCode(0), "");
}

// A machine too busy to give the renders a processor stretches their wall
// clock, not the processor time they use: the process is stopped for longer
// than the whole budget while they run, and the plugin still passes.
TEST_F(SmokeRenders, TheBudgetIsProcessorTimeNotTheWallClock) {
  const PluginEffect copy = effect(testing::copy_body, {{"flag", "Flag", {PluginParamKind::Bool{false}}}});
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!copy.compiling() && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done) return;
    const std::string command = fmt::format("kill -STOP {0}; sleep 4; kill -CONT {0}", getpid());
    EXPECT_EQ(std::system(command.c_str()), 0);
  });
  ValidationReport report;
  const auto start = std::chrono::steady_clock::now();
  run_smoke_renders(copy, report, std::chrono::seconds(3));
  const auto wall = std::chrono::steady_clock::now() - start;
  done = true;
  stopper.join();
  EXPECT_GE(wall, std::chrono::seconds(4)) << "the stop came after the renders";
  EXPECT_TRUE(report.diagnostics.empty()) << report.diagnostics.front().message;
  EXPECT_TRUE(report.preview);
}

// Stops the whole process for 100 ms in every 200 while it lives, as a machine
// too busy to give it more than half a processor would.
class BusyMachine {
 public:
  BusyMachine()
      : stopper_([](std::stop_token stop) {
          const std::string command = fmt::format("kill -STOP {0}; sleep 0.1; kill -CONT {0}", getpid());
          while (!stop.stop_requested()) {
            if (std::system(command.c_str()) != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}

 private:
  std::jthread stopper_;
};

// A plugin whose shader the driver takes seconds of processor time to compile
// (a switch of 5,000 cases, most of it the CPU device's machine code, which
// Mesa's shader cache keeps) gets the same verdict the first time, on a busy
// machine, as later on a quiet one: each validation in a process of its own
// that opens its own device, the first with the cache empty.
TEST(ValidatePlugin, ALongCompileGetsOneVerdictColdAndBusyOrWarmAndQuiet) {
  if (auto gpu = plugin_gpu(); !gpu) GTEST_SKIP() << "no plugin GPU here: " << gpu.error();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string manifest =
      "api_version = 1\nid = \"test.brelva.switch\"\nname = \"Switch\"\nauthor = \"Tests\"\nversion = \"1.0.0\"\n"
      "category = \"Stylize\"\nsample_radius = 0\n";
  std::string shader =
      "@compute @workgroup_size(8, 8, 1)\nfn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"
      "    let p = kyr_pixel(id);\n    if (!kyr_in_tile(p)) {\n        return;\n    }\n    var v = kyr_fetch(p);\n    "
      "switch (v % 5000u) {\n";
  for (int i = 0; i < 5000; ++i)
    shader += fmt::format("        case {}u: {{ v = v * {}u + {}u; }}\n", i, 2 * i + 3, i * 7919 % 65521);
  shader += "        default: {}\n    }\n    kyr_store_u8(p, kyr_unpack(v));\n}\n";

  const auto validate = [&](bool busy) {
    std::optional<BusyMachine> load;
    if (busy) load.emplace();
    const ValidationReport report = validate_plugin(manifest, shader);
    load.reset();
    for (const Diagnostic& d : report.diagnostics) std::fprintf(stderr, "%s\n", d.message.c_str());
    // The verdict's index, 0 for valid; a compile left running is no concern of this test's.
    std::_Exit(static_cast<int>(report.status.value.index()));
  };
  const testing::ColdShaderCache cache;
  EXPECT_EXIT(validate(true), ::testing::ExitedWithCode(0), "") << "with the cache empty, on a busy machine";
  EXPECT_EXIT(validate(false), ::testing::ExitedWithCode(0), "") << "with the cache warm, on a quiet machine";
}

// Every start validates each stored plugin on a thread of its own. Two copies
// of one plugin whose tiles each take a good share of their budget, validated
// at once, get the verdict one gets alone: each is charged its own dispatches
// on the shared device, never the other's.
TEST(ValidatePlugin, TwoCopiesValidatedTogetherGetTheVerdictOfOneAlone) {
  if (auto gpu = plugin_gpu(); !gpu) GTEST_SKIP() << "no plugin GPU here: " << gpu.error();
  const std::string manifest =
      "api_version = 1\nid = \"test.brelva.sines\"\nname = \"Sines\"\nauthor = \"Tests\"\nversion = \"1.0.0\"\n"
      "category = \"Render\"\nsample_radius = 0\n";
  const std::string shader = fmt::format(R"(@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {{
    let p = kyr_pixel(id);
    if (!kyr_in_tile(p)) {{
        return;
    }}
    var x = f32(kyr_fetch(p) & 255u) / 255.0;
    for (var i = 0u; i < {}u; i = i + 1u) {{
        let a = sin(x) + sin(x + 1.0) + sin(x + 2.0) + sin(x + 3.0) + sin(x + 4.0) + sin(x + 5.0) +
                sin(x + 6.0) + sin(x + 7.0);
        let b = sin(a) + sin(a + 1.0) + sin(a + 2.0) + sin(a + 3.0) + sin(a + 4.0) + sin(a + 5.0) +
                sin(a + 6.0) + sin(a + 7.0);
        x = 0.0625 * (a + b);
    }}
    kyr_store_u8(p, vec4<u32>(u32(abs(x) * 255.0) & 255u, 0u, 0u, 255u));
}}
)",
                                         sines_passes);
  const auto verdict = [](const ValidationReport& report) {
    std::string text = std::to_string(report.status.value.index());
    for (const Diagnostic& d : report.diagnostics) text += "; " + d.message;
    return text;
  };
  const std::string alone = verdict(validate_plugin(manifest, shader));
  std::string first, second;
  {
    const std::jthread a([&] { first = verdict(validate_plugin(manifest, shader)); });
    const std::jthread b([&] { second = verdict(validate_plugin(manifest, shader)); });
  }
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

}  // namespace
}  // namespace kyr_plugins
