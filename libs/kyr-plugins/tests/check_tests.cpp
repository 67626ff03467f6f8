/*
 * Checks the way from a manifest and a WGSL text to a compiled plugin or a list of diagnostics,
 * comparing whole one-line texts in order. The first tests cover the text helpers alone: joining
 * an error with its causes and tidying validator messages. Full compilations follow from three
 * sources: corpus files that carry their own expected lines, the bundled templates, which must
 * compile without a diagnostic, and a table of short shaders built by entry() and manifest_with().
 * Since texts are compared whole, a changed wording, order or column in the compiler shows up
 * here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kyr_plugins/check.hpp"
#include "kyr_plugins/templates.hpp"

namespace kyr_plugins {
namespace {

TEST(ErrorChainText, AppendsEachCauseNotAlreadyInTheText) {
  // "mismatch" is dropped because the text so far already contains it inside "type mismatch", and
  // the last entry because it repeats an earlier one. "in `f`" is kept: "function `f`" holds the
  // same name but not that exact substring.
  const std::vector<std::string> causes = {"function `f` is invalid", "type mismatch", "mismatch", "in `f`",
                                           "type mismatch"};
  EXPECT_EQ(error_chain_text("entry point `main` is invalid", causes),
            "entry point `main` is invalid: function `f` is invalid: type mismatch: in `f`");
  EXPECT_EQ(error_chain_text("alone", {}), "alone");
  // This overload takes the error itself. Its third argument is a label for the span and must not
  // leak into the text as if it were a cause.
  EXPECT_EQ(error_chain_text(wgsl::Error("no cause", wgsl::Span{1, 2}, "a label is no cause")), "no cause");
}

struct TidyCase {
  const char* name;
  std::string raw;
  std::string tidy;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure, in
// place of the raw bytes of the struct.
void PrintTo(const TidyCase& c, std::ostream* os) { *os << c.name; }

class TidyValidatorMessage : public ::testing::TestWithParam<TidyCase> {};

TEST_P(TidyValidatorMessage, WritesTypesAndHandlesInWgslNotation) {
  EXPECT_EQ(tidy_validator_message(GetParam().raw), GetParam().tidy);
}

// The vector size words become 2, 3 and 4, and the width in bytes becomes bits, so Sint with width
// 8 is i64; a bool loses its width. A handle goes when a closed "(of type ...)" or "is invalid:"
// follows it and stays in other places, such as before "failed" or at the end of the text. In a
// chain of invalid handles the first noun survives: "Function [3] is invalid: Expression [7] is
// invalid: bad" gives "Function bad". The wrapper for entry point main vanishes, while another
// entry point keeps its name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TidyValidatorMessage,
    ::testing::Values(
        TidyCase{"Vectors",
                 "Vector { size: Bi, scalar: Scalar { kind: Float, width: 4 } } or Vector { size: Quad, "
                 "scalar: Scalar { kind: Sint, width: 8 } } or Vector { size: Tri, scalar: Scalar { kind: "
                 "Bool, width: 1 } }",
                 "vec2<f32> or vec4<i64> or vec3<bool>"},
        TidyCase{"Scalars",
                 "Scalar(Scalar { kind: Uint, width: 4 }) vs Scalar { kind: Float, width: 2 } vs Scalar { "
                 "kind: Bool, width: 1 }",
                 "u32 vs f16 vs bool"},
        TidyCase{"HandleOfType", "expression [12] (of type vec2<f32>) is wrong", "expression vec2<f32> is wrong"},
        TidyCase{"HandleIsInvalid", "Function [3] is invalid: Expression [7] is invalid: bad", "Function bad"},
        TidyCase{"HandleStaysOtherwise", "call [4] failed; [x] and [] and [5 stay",
                 "call [4] failed; [x] and [] and [5 stay"},
        TidyCase{"OfTypeWithoutClosingParenthesisStays", "[2] (of type f32", "[2] (of type f32"},
        TidyCase{"EntryPointMain", "Entry point main at Compute is invalid: Call [1] is invalid: bad", "Call bad"},
        TidyCase{"OtherEntryPointOnlyOnce", "Entry point blur at Compute is invalid: x at Compute is invalid: y",
                 "Entry point blur: x at Compute is invalid: y"},
        TidyCase{"HandleAtTheVeryEnd", "value [9]", "value [9]"}),
    [](const ::testing::TestParamInfo<TidyCase>& info) { return info.param.name; });

// What the corpus shaders are compiled with: `radius` is the sample radius,
// so only `strength` can be reported unread.
PluginManifest corpus_manifest() {
  PluginManifest manifest;
  manifest.id = "sample.test.corpus";
  manifest.name = "Corpus";
  manifest.author = "Tests";
  manifest.version = "1.0.0";
  manifest.params = {{"radius", "Radius", {PluginParamKind::Int{0, 50, 1}}},
                     {"strength", "Strength", {PluginParamKind::Double{0.0, 1.0, 0.5}}}};
  // The 0 is the position of `radius` in params, so reordering the list above would make another
  // parameter the sample radius and change which one can be reported unread.
  manifest.sample_radius = {SampleRadius::Param{0, 50}};
  return manifest;
}

std::vector<std::string> texts(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> result;
  for (const Diagnostic& d : diagnostics) result.push_back(diagnostic_text(d));
  return result;
}

// Every diagnostic, in order, of a compilation.
std::vector<std::string> compile_texts(PluginManifest manifest, std::string_view wgsl) {
  // Both outcomes end in the same kind of list: a success gives the diagnostics stored in the
  // plugin, a failure its error list, which can hold warnings too. The severity word in each text
  // tells them apart.
  const auto compiled = compile_plugin_shader(std::move(manifest), wgsl);
  return compiled ? texts((*compiled)->diagnostics) : texts(compiled.error());
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps carriage returns as they are in the file, so positions are counted on the
  // real bytes. A file that cannot be opened yields an empty string, which the corpus test then
  // rejects for having no expected lines.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> corpus_files() {
  std::vector<std::string> names;
  // This runs while GoogleTest registers the parameterized tests, before the first test starts; a
  // missing folder throws here and not inside a test.
  for (const auto& entry : std::filesystem::directory_iterator(KYR_PLUGINS_CORPUS)) {
    if (entry.path().extension() == ".wgsl") names.push_back(entry.path().filename().string());
  }
  // The directory iterator gives no defined order, so sorting keeps the order of the tests the
  // same on different machines.
  std::ranges::sort(names);
  return names;
}

// Each shader of the corpus breaks plugin rules; the lines "// expect: " at its
// top give every diagnostic in the one-line form, in order.
class PluginRuleCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(PluginRuleCorpus, IsRefusedWithEveryDiagnosticAtTheAuthorsPosition) {
  const std::string wgsl = read_file(std::filesystem::path(KYR_PLUGINS_CORPUS) / GetParam());
  std::vector<std::string> expected;
  std::istringstream lines(wgsl);
  constexpr std::string_view marker = "// expect: ";
  for (std::string line; std::getline(lines, line);) {
    // The text after the marker is taken as it stands, so a trailing blank or a carriage return in
    // the corpus file would become part of the expected diagnostic.
    if (line.starts_with(marker)) expected.push_back(line.substr(marker.size()));
  }
  // Without this a corpus file with no marker line would have nothing to compare against.
  ASSERT_FALSE(expected.empty());
  const auto compiled = compile_plugin_shader(corpus_manifest(), wgsl);
  ASSERT_FALSE(compiled) << "compiled";
  EXPECT_EQ(texts(compiled.error()), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, PluginRuleCorpus, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // advises against underscores, so "two_errors.wgsl" becomes
                           // "twoXerrors". Other characters before the first dot, or two files
                           // that map to one name, make registration fail.
                           std::string name = info.param.substr(0, info.param.find('.'));
                           std::ranges::replace(name, '_', 'X');
                           return name;
                         });

TEST(CompilePluginShader, TheTemplatesCompileWithoutDiagnostics) {
  // This array and the next are indexed by the position of a template in plugin_templates(), so
  // adding, removing or moving a template needs the same change in both.
  const std::array<std::uint32_t, 3> sizes[] = {{16, 16, 1}, {8, 8, 1}, {8, 8, 1}, {8, 8, 1}, {8, 8, 1}};
  const std::size_t loops[] = {0, 1, 2, 1, 1};
  const auto templates = plugin_templates();
  for (std::size_t i = 0; i < templates.size(); ++i) {
    SCOPED_TRACE(templates[i].title);
    auto manifest = parse_manifest(templates[i].manifest);
    ASSERT_TRUE(manifest);
    // The manifest is passed without a move because it is compared with the plugin's own manifest
    // further down.
    const auto compiled = compile_plugin_shader(*manifest, templates[i].shader);
    ASSERT_TRUE(compiled) << diagnostic_text(compiled.error().front());
    const CompiledPlugin& plugin = **compiled;
    EXPECT_TRUE(plugin.diagnostics.empty()) << diagnostic_text(plugin.diagnostics.front());
    EXPECT_EQ(plugin.entry_point, "main");
    EXPECT_EQ(plugin.workgroup_size, sizes[i]);
    EXPECT_EQ(plugin.manifest, *manifest);

    // The loop budget is in place: one call of kyr_tick per loop of the entry point.
    const auto tick = plugin.module.find_function("kyr_tick");
    ASSERT_TRUE(tick);
    std::size_t ticks = 0;
    // A tick is a call expression in the function that holds the loop, so counting calls in the
    // entry point's expressions counts its loops. Loops in helper functions would not show up in
    // this number.
    for (const wgsl::ir::Expression& e : plugin.module.entry_points.at(0).function.expressions) {
      const auto* call = std::get_if<wgsl::ir::Call>(&e.kind);
      if (call && call->function == *tick) ++ticks;
    }
    EXPECT_EQ(ticks, loops[i]);
    // One type per expression, the inserted tick calls included, so that an expression handle can
    // index both arrays.
    EXPECT_EQ(plugin.info.entry_points.at(0).expression_types.size(),
              plugin.module.entry_points.at(0).function.expressions.size());
  }
}

// The default radius is fixed, which ties it to no parameter: each parameter given must then be
// read by the shader or is reported. The id, name and version come from the corpus manifest.
PluginManifest manifest_with(std::vector<PluginParam> params, SampleRadius radius = {SampleRadius::Fixed{0}}) {
  PluginManifest manifest = corpus_manifest();
  manifest.params = std::move(params);
  manifest.sample_radius = radius;
  return manifest;
}

std::string entry(std::string_view attributes, std::string_view body, std::string_view before = "") {
  return std::string(before) + "@compute " + std::string(attributes) +
         "\nfn main(@builtin(global_invocation_id) id: vec3<u32>) {\n    let p = kyr_pixel(id);\n" + std::string(body) +
         "}\n";
}

struct RuleCase {
  const char* name;
  PluginManifest manifest;
  std::string wgsl;
  std::vector<std::string> diagnostics;  // empty: compiles cleanly
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class PluginRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PluginRules, ReportExactlyTheseDiagnostics) {
  const RuleCase& c = GetParam();
  // The generated shader is printed on a failure, since the line and column in a diagnostic mean
  // little without it.
  EXPECT_EQ(compile_texts(c.manifest, c.wgsl), c.diagnostics) << c.wgsl;
}

const PluginParam radius_param{"radius", "Radius", {PluginParamKind::Int{0, 50, 1}}};
const PluginParam gain_param{"gain", "Gain", {PluginParamKind::Double{0.0, 1.0, 0.5}}};
// A Pan parameter reads as two components in the shader: vec4<f32>(params.offset, params.gain,
// 1.0) is complete only if offset fills two of the four.
const PluginParam offset_param{"offset", "Offset", {PluginParamKind::Pan{1.0}}};

// Axes left out of @workgroup_size count as 1, so 257 alone gives 257 × 1 × 1, and the error
// points at the fn main line, not at the attribute. 16 × 16 × 1 is exactly the allowed 256. The
// array of 4096 u32 takes 16384 bytes. Two cases fix how errors and unread-parameter warnings
// combine: a reserved name ends the check before unread parameters are looked for, while access to
// a private field still lets the warning follow the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginRules,
    ::testing::Values(
        RuleCase{"WorkgroupOfSixteenBySixteenPasses",
                 manifest_with({}),
                 entry("@workgroup_size(16, 16, 1)", "    kyr_store_u8(p, vec4<u32>(0u));\n"),
                 {}},
        RuleCase{"XAxisAbove256",
                 manifest_with({}),
                 entry("@workgroup_size(257)", "    kyr_store_u8(p, vec4<u32>(0u));\n"),
                 {"effect.wgsl:2:1: error: @workgroup_size(257, 1, 1) is too large: each axis must be 1–256/256/64 "
                  "and the product at most 256 (it is 257)"}},
        // The product of three 32-bit axes does not fit in 64 bits: it is told whole.
        RuleCase{"LargestAxesTellTheirWholeProduct",
                 manifest_with({}),
                 entry("@workgroup_size(4294967295, 4294967295, 4294967295)",
                       "    kyr_store_u8(p, vec4<u32>(0u));\n"),
                 {"effect.wgsl:2:1: error: @workgroup_size(4294967295, 4294967295, 4294967295) is too large: each axis "
                  "must be 1–256/256/64 and the product at most 256 (it is 79228162458924105385300197375)"}},
        RuleCase{"WorkgroupArrayAtTheLimitPasses",
                 manifest_with({}),
                 entry("@workgroup_size(8, 8, 1)", "    w[0] = 1u;\n    kyr_store_u8(p, vec4<u32>(w[1]));\n",
                       "var<workgroup> w: array<u32, 4096>;\n"),
                 {}},
        RuleCase{"PublicHeaderMembersAreFine",
                 manifest_with({}),
                 entry("@workgroup_size(8, 8, 1)",
                       "    let a = kyr.tile_origin + kyr.tile_size + kyr.image_size + kyr.rect_origin;\n"
                       "    kyr_store(p + a, kyr.primary + kyr.secondary);\n"),
                 {}},
        RuleCase{"UnreadParameterIsAWarningOnly",
                 manifest_with({radius_param, gain_param, offset_param}),
                 entry("@workgroup_size(8, 8, 1)", "    kyr_store(p, vec4<f32>(params.offset, params.gain, 1.0));\n"),
                 {"effect.wgsl: warning: parameter `radius` is declared in effect.toml but the shader never reads "
                  "`params.radius`"}},
        RuleCase{"TheSampleRadiusParameterNeedsNoRead",
                 manifest_with({radius_param, gain_param}, {SampleRadius::Param{0, 50}}),
                 entry("@workgroup_size(8, 8, 1)", "    kyr_store(p, vec4<f32>(params.gain));\n"),
                 {}},
        RuleCase{"UndeclaredParameterWithoutParameters",
                 manifest_with({}),
                 entry("@workgroup_size(8, 8, 1)", "    kyr_store(p, vec4<f32>(params.gain));\n"),
                 {"effect.wgsl:4:35: error: parameter `gain` is not declared in effect.toml (it declares no "
                  "parameters)"}},
        RuleCase{"StructuralErrorHidesTheUnreadParameter",
                 manifest_with({gain_param}),
                 entry("@workgroup_size(8, 8, 1)", "    kyr_store_u8(p, vec4<u32>(0u));\n", "const _k = 1;\n"),
                 {"effect.wgsl:1:1: error: constant `_k`: names starting with `kyr` or `_` are reserved"}},
        RuleCase{"AnalysisErrorComesBeforeTheUnreadParameter",
                 manifest_with({gain_param}),
                 entry("@workgroup_size(8, 8, 1)", "    kyr_store_u8(p, kyr_unpack(kyr.kyr_primary_packed));\n"),
                 {"effect.wgsl:4:32: error: this `kyr` field is private to Brelva",
                  "effect.wgsl: warning: parameter `gain` is declared in effect.toml but the shader never reads "
                  "`params.gain`"}},
        RuleCase{"FunctionNamedLikeAPredeclaredType",
                 manifest_with({}),
                 entry("@workgroup_size(8, 8, 1)", "    kyr_store_u8(p, vec4<u32>(0u));\n",
                       "fn f32(x: u32) -> u32 { return x; }\n"),
                 {"effect.wgsl:1:4: error: `f32` is a predeclared name and cannot be declared again"}},
        RuleCase{"AliasNamedLikeAPredeclaredType",
                 manifest_with({}),
                 entry("@workgroup_size(8, 8, 1)", "    kyr_store_u8(p, vec4<u32>(0u));\n", "alias vec4 = u32;\n"),
                 {"effect.wgsl:1:7: error: `vec4` is a predeclared name and cannot be declared again"}},
        RuleCase{"BuiltinTheGpuTranslationLacks",
                 manifest_with({}),
                 entry("@workgroup_size(8, 8, 1)",
                       "    let r = atomicCompareExchangeWeak(&a, 0u, 1u);\n"
                       "    kyr_store_u8(p, vec4<u32>(r.old_value));\n",
                       "var<workgroup> a: atomic<u32>;\n"),
                 {"effect.wgsl:5:13: error: the GPU translation does not support the built-in function "
                  "atomicCompareExchangeWeak"}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kyr_plugins
