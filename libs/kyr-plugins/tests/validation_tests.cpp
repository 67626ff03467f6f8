#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "cold_shader_cache.hpp"
#include "glsl_test_shaders.hpp"
#include "kyr_plugins/validation.hpp"

namespace kyr_plugins {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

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
// tile's own time-out, and ends the smoke renders with its message.
TEST_F(SmokeRenders, StopWhenTheTotalTimeHasPassed) {
  ValidationReport report;
  const auto start = std::chrono::steady_clock::now();
  run_smoke_renders(effect(testing::stuck_body, {{"flag", "Flag", {PluginParamKind::Bool{false}}}}), report,
                    std::chrono::seconds(1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(report.diagnostics.size(), 1u) << report.diagnostics.back().message;
  EXPECT_EQ(report.diagnostics[0].message,
            "the smoke renders did not finish within 1 s of processor time; the plugin may be too slow or stuck");
  EXPECT_FALSE(report.preview);
}

// The renders run out of processor time while the driver compiles the long
// shader on a thread the validation stops waiting for: that thread's time
// counts. Closing the plugin GPU, as the program does before it ends, waits
// for the compile, and the process ends cleanly.
TEST_F(SmokeRenders, AnOverrunEndsTheRendersAndThenTheProcessCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testing::ColdShaderCache cache;
  const std::string body = testing::switch_body(5000);
  EXPECT_EXIT(
      {
        ValidationReport report;
        run_smoke_renders(effect(body.c_str()), report, std::chrono::seconds(1));
        const bool overran =
            report.diagnostics.size() == 1 &&
            report.diagnostics[0].message ==
                "the smoke renders did not finish within 1 s of processor time; the plugin may be too slow or stuck";
        close_plugin_gpu();
        std::exit(overran ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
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

}  // namespace
}  // namespace kyr_plugins
