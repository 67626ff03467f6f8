/*
 * Runs WGSL shaders through the front end and checks the verdict on each one. Plugin templates,
 * joined to a generated header, and the files of the valid directory go through `check` and must
 * pass. The files of the invalid directory go through `refuse`, which runs parsing, lowering and
 * validation one after another, because the stage that fails decides how the message and its place
 * are read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "plugin_shaders.hpp"
#include "wgsl/validate.hpp"

namespace wgsl {
namespace {

// An author's shader after the plugin host's generated header and prelude.
std::string assemble_template(const std::string& params, const std::string& name) {
  return test::plugin_header(params) + test::read_template(name);
}

struct PluginTemplateCase {
  const char* file;
  // Member lines handed unchanged to `plugin_header`; each one carries its own indent, comma and
  // line feed.
  const char* params;
};

// gtest finds this by argument-dependent lookup, so a failing case is shown by its template name
// instead of as raw bytes.
void PrintTo(const PluginTemplateCase& c, std::ostream* os) { *os << c.file; }

class Templates : public testing::TestWithParam<PluginTemplateCase> {};

TEST_P(Templates, ValidateWithOneComputeEntryPoint) {
  const std::string text = assemble_template(GetParam().params, GetParam().file);
  auto checked = check(text);
  ASSERT_TRUE(checked.has_value()) << checked.error().render(Source(GetParam().file, text));
  // An ASSERT rather than an EXPECT, because element 0 is read next and an empty list must end the
  // test first.
  ASSERT_EQ(checked->module.entry_points.size(), 1u);
  const ir::EntryPoint& ep = checked->module.entry_points[0];
  EXPECT_EQ(ep.name, "main");
  EXPECT_EQ(ep.stage, ir::ShaderStage::Compute);
  EXPECT_EQ(checked->info.workgroup_memory, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, Templates,
    testing::Values(
        PluginTemplateCase{"brightness-contrast", "    brightness: i32,\n    contrast: i32,\n"},
        PluginTemplateCase{"emboss", "    angle: f32,\n"}, PluginTemplateCase{"gaussian-blur", "    radius: i32,\n"},
        PluginTemplateCase{"twist", "    amount: f32,\n    size: f32,\n    offset: vec2<f32>,\n    quality: i32,\n"},
        PluginTemplateCase{"clouds", "    scale: i32,\n    roughness: f32,\n    blend_mode: u32,\n    seed: u32,\n"}));

}  // namespace
}  // namespace wgsl

namespace wgsl {
namespace {

// Every file of the invalid corpus starts with "// expect L:C: message" and
// is refused by one rule: lowering reports the fault at its first label,
// validation at its last (innermost) one.
struct Refusal {
  std::string message;
  Location at;
  bool validated = false;  // refused by validation rather than by lowering
};

// Empty when all three stages accept the text. Label spans are offsets into `text`, so the Source
// that turns them into line and column is built from that same string.
std::optional<Refusal> refuse(const std::string& text) {
  auto ast = parse(text);
  // A parse failure keeps the default Location, and its message gets a prefix that the corpus
  // test's substring search tolerates.
  if (!ast) return Refusal{"parse error: " + ast.error().message(), {}, false};
  const Source source("invalid", text);
  auto module = lower(*ast);
  if (!module) return Refusal{module.error().message(), source.location(module.error().span().start), false};
  auto info = validate(*module);
  if (!info) {
    return Refusal{info.error().message(), source.location(info.error().labels().back().span.start), true};
  }
  return std::nullopt;
}

TEST(ValidCorpus, EveryShaderValidatesAndValidatesAgain) {
  const std::string dir = std::string(WGSL_CORPUS) + "/../valid";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string text = buffer.str();
    auto checked = check(text);
    ASSERT_TRUE(checked.has_value()) << checked.error().render(Source(entry.path().filename().string(), text));
    // `check` has already accepted this module; a second run shows that validation still accepts
    // its own result.
    EXPECT_TRUE(validate(checked->module).has_value());
    ++count;
  }
  // Keeps a nearly empty directory from passing merely because the loop had little to do.
  EXPECT_GE(count, 4);
}

TEST(InvalidCorpus, EveryShaderIsRefusedWithItsMessageAtItsPlace) {
  const std::string dir = std::string(WGSL_CORPUS) + "/../invalid";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string text = buffer.str();
    const std::string name = entry.path().filename().string();
    unsigned line = 0, column = 0;
    char message[256] = {};
    // All three conversions must succeed, so a file without the expectation line stops the test.
    // At most 255 characters are stored, which leaves room for the terminating null in the
    // 256-byte buffer.
    ASSERT_EQ(std::sscanf(text.c_str(), "// expect %u:%u: %255[^\n]", &line, &column, message), 3) << name;
    auto refusal = refuse(text);
    ASSERT_TRUE(refusal.has_value()) << name << " was accepted";
    EXPECT_NE(refusal->message.find(message), std::string::npos)
        << name << ": \"" << refusal->message << "\" does not contain \"" << message << "\"";
    EXPECT_EQ(refusal->at, (Location{line, column}))
        << name << ": " << refusal->message << " at " << refusal->at.line << ":" << refusal->at.column;
    ++count;
  }
  EXPECT_GE(count, 90);
}

}  // namespace
}  // namespace wgsl
