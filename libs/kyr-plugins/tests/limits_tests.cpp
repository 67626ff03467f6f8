#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hostile_shaders.hpp"
#include "kyr_plugins/check.hpp"

namespace kyr_plugins {
namespace {

using namespace testing::hostile;

PluginManifest manifest() {
  PluginManifest m;
  m.id = "test.brelva.limits";
  m.name = "Limits";
  m.author = "Brelva";
  m.version = "1.0.0";
  return m;
}

// Where in text the n-th occurrence (from 1) of needle lies.
LineColumn position_of(const std::string& text, std::string_view needle, int n = 1) {
  std::size_t at = text.find(needle);
  while (--n > 0) at = text.find(needle, at + 1);
  return diagnostic_at(text, at);
}

struct LimitCase {
  const char* name;
  std::function<std::string()> shader;
  // Empty when the shader compiles; a message ending in a blank is the start of one.
  std::string message;
  // Where the diagnostic points, when the case fixes it.
  std::function<std::optional<LineColumn>(const std::string&)> location;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ShaderLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ShaderLimits, RefuseWithTheirMessageAtThePlaceOrCompile) {
  const LimitCase& c = GetParam();
  const std::string shader = c.shader();
  const auto compiled = compile_plugin_shader(manifest(), shader);
  if (c.message.empty()) {
    ASSERT_TRUE(compiled) << diagnostic_text(compiled.error().front());
    EXPECT_TRUE((*compiled)->diagnostics.empty());
    return;
  }
  ASSERT_FALSE(compiled);
  ASSERT_EQ(compiled.error().size(), 1u) << diagnostic_text(compiled.error().back());
  const Diagnostic& d = compiled.error().front();
  EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_EQ(d.file, DiagnosticFile::EffectWgsl);
  if (c.message.back() == ' ') {
    EXPECT_TRUE(d.message.starts_with(c.message)) << d.message;
  } else {
    EXPECT_EQ(d.message, c.message);
  }
  ASSERT_TRUE(d.location);
  if (c.location) {
    EXPECT_EQ(d.location, c.location(shader));
  }
}

const std::string size_limit = std::to_string(max_shader_bytes);
const std::string depth_limit = std::to_string(max_call_depth);
const std::string memory_limit = std::to_string(max_invocation_memory);
const auto at_size_limit = [](const std::string& s) { return std::optional{diagnostic_at(s, max_shader_bytes)}; };
// The prelude's loop counter is the one private variable besides the author's.
constexpr std::uint64_t prelude_private_bytes = 4;

INSTANTIATE_TEST_SUITE_P(
    Cases, ShaderLimits,
    ::testing::Values(
        LimitCase{"SizeAtTheLimit", [] { return padded_to(max_shader_bytes); }, "", {}},
        LimitCase{"SizeJustOver", [] { return padded_to(max_shader_bytes + 1); },
                  "effect.wgsl is " + std::to_string(max_shader_bytes + 1) + " bytes; the limit is " + size_limit,
                  at_size_limit},
        LimitCase{"OneMegabyteOfStatements", [] { return statements(1 << 16); },
                  "effect.wgsl is " + std::to_string(statements(1 << 16).size()) + " bytes; the limit is " + size_limit,
                  at_size_limit},
        // Under the size limit, but far more work for the driver than the count allows.
        LimitCase{"LongFileOfStatements", [] { return statements(15000); }, "the shader has ", {}},
        LimitCase{"StatementsWellUnderTheCount", [] { return statements(2000); }, "", {}},
        // Generated code writes long sums flat; that is no nesting.
        LimitCase{"FlatSumOfManyTerms",
                  [] {
                    std::string sum = "    var s = 1u;\n    s = s";
                    for (int i = 0; i < 300; ++i) sum += " + s";
                    return main_with(sum + ";\n");
                  },
                  "",
                  {}},
        // ...whichever operators of one precedence it mixes: `x + 1u - 2u * 3u + …` over 1,000 terms.
        LimitCase{"FlatChainOfMixedOperators",
                  [] {
                    std::string sum = "    var s = 1u;\n    s = s";
                    for (int i = 1; i < 1000; ++i) sum += std::string(" ") + "+-*"[i % 3] + " " + std::to_string(i) + "u";
                    return main_with(sum + ";\n");
                  },
                  "",
                  {}},
        LimitCase{"CallsDoublingAtEachLevel", [] { return call_fan(48); }, "the shader has ", {}},
        // So many that the count stops at its largest value: that is no count to show.
        LimitCase{"CallsDoublingPastAnyCount",
                  [] { return call_fan(63); },
                  "the shader has more than " + std::to_string(max_shader_operations) +
                      " statements and expressions once each call counts its function's and each constant its "
                      "scalars; the limit is " +
                      std::to_string(max_shader_operations),
                  {}},
        // A table of 65536 entries is handed to the driver whole at every use.
        LimitCase{"LargeConstantTable",
                  [] { return main_with("    let i = 7u;\n    _ = z[i];\n", "const z = array<u32, 65536>();\n"); },
                  "the shader has ", [](const std::string& s) { return std::optional{position_of(s, "z[")}; }},
        // The front end keeps a copy at every use: a 4 KB shader would otherwise take gigabytes.
        LimitCase{"LargeConstantTableUsedOften",
                  [] {
                    std::string body = "    var x = 0u;\n";
                    for (int i = 0; i < 100; ++i) body += "    x += z[(x + " + std::to_string(i) + "u) % 65536u];\n";
                    return main_with(body, "const z = array<u32, 65536>();\n");
                  },
                  "the constant values that functions use hold more than 1048576 scalars in all",
                  // The sixteenth copy, with the small constants beside the first fifteen, passes 2^20 scalars.
                  [](const std::string& s) { return std::optional{position_of(s, "z[", 16)}; }},
        LimitCase{"ConstantTableUsedOnce",
                  [] { return main_with("    let i = 7u;\n    _ = z[i];\n", "const z = array<u32, 4096>();\n"); },
                  "",
                  {}},
        LimitCase{"CallsNestedAtTheLimit", [] { return call_chain(static_cast<int>(max_call_depth)); }, "", {}},
        LimitCase{"CallsNestedJustTooDeep", [] { return call_chain(static_cast<int>(max_call_depth) + 1); },
                  "function calls nest " + std::to_string(max_call_depth + 1) + " deep; the limit is " + depth_limit,
                  // The call past the limit is g2's call of g1 on line 2.
                  [](const std::string& s) { return std::optional{position_of(s, "g1(x)")}; }},
        LimitCase{"ChainOfThreeThousandCalls", [] { return call_chain(3000); },
                  "function calls nest 3000 deep; the limit is " + depth_limit,
                  [](const std::string& s) { return std::optional{position_of(s, "g2936(x)")}; }},
        LimitCase{"PrivateMemoryAtTheLimit",
                  [] { return private_array((max_invocation_memory - prelude_private_bytes) / 4); },
                  "",
                  {}},
        LimitCase{"PrivateMemoryJustOver",
                  [] { return private_array((max_invocation_memory - prelude_private_bytes) / 4 + 1); },
                  "private and function-local memory is " + std::to_string(max_invocation_memory + 4) +
                      " bytes per invocation; the limit is " + memory_limit,
                  [](const std::string& s) { return std::optional{position_of(s, "var<private>")}; }},
        LimitCase{"HugePrivateArray", [] { return private_array(100'000'000); },
                  "private and function-local memory is " + std::to_string(400'000'000 + prelude_private_bytes) +
                      " bytes per invocation; the limit is " + memory_limit,
                  [](const std::string& s) { return std::optional{position_of(s, "var<private>")}; }},
        // Two helpers of 10 KB each: called one after the other they never hold their memory at once...
        LimitCase{"LocalMemoryOfCallsInTurn",
                  [] {
                    return main_with("    _ = a(1u);\n    _ = b(2u);\n",
                                     "fn a(i: u32) -> u32 { var t: array<u32, 2560>; t[i] = i; return t[0]; }\n"
                                     "fn b(i: u32) -> u32 { var u: array<u32, 2560>; u[i] = i; return u[0]; }\n");
                  },
                  "",
                  {}},
        // ...but when one calls the other, both are live.
        LimitCase{"LocalMemoryOfNestedCalls",
                  [] {
                    return main_with("    _ = b(2u);\n",
                                     "fn a(i: u32) -> u32 { var t: array<u32, 2560>; t[i] = i; return t[0]; }\n"
                                     "fn b(i: u32) -> u32 { var u: array<u32, 2560>; u[i] = a(i); return u[0]; }\n");
                  },
                  "private and function-local memory is 20492 bytes per invocation; the limit is " + memory_limit,
                  [](const std::string& s) { return std::optional{position_of(s, "var t")}; }},
        LimitCase{"HugeFunctionLocalArray",
                  [] { return main_with("    var big: array<vec4<f32>, 1000000>;\n    big[3].x = 1.0;\n"); },
                  "private and function-local memory is 16000004 bytes per invocation; the limit is " + memory_limit,
                  [](const std::string& s) { return std::optional{position_of(s, "var big")}; }},
        LimitCase{"LargeLetValue", [] { return main_with("    let a = array<u32, 5000>();\n    _ = a[1];\n"); },
                  "private and function-local memory is 20004 bytes per invocation; the limit is " + memory_limit,
                  [](const std::string& s) { return std::optional{position_of(s, "let a")}; }}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(ShaderLimits, TheOperationCountAddsUpAcrossTheLimit) {
  // Each empty block is one statement. Find how much the rest of the shader
  // counts from the reported total, then land exactly on the limit and one past it.
  const auto blocks = [](std::uint64_t n) {
    std::string body;
    for (std::uint64_t i = 0; i < n; ++i) body += "{}\n";
    return main_with(body);
  };
  const auto refused = compile_plugin_shader(manifest(), blocks(max_shader_operations + 1));
  ASSERT_FALSE(refused);
  const std::string& message = refused.error().front().message;
  ASSERT_TRUE(message.starts_with("the shader has ")) << message;
  const std::uint64_t total = std::stoull(message.substr(std::string_view("the shader has ").size()));
  const std::uint64_t rest = total - (max_shader_operations + 1);
  ASSERT_LT(rest, 1000u);

  const auto at_limit = compile_plugin_shader(manifest(), blocks(max_shader_operations - rest));
  EXPECT_TRUE(at_limit) << diagnostic_text(at_limit.error().front());
  const auto over = compile_plugin_shader(manifest(), blocks(max_shader_operations - rest + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().front().message,
            "the shader has " + std::to_string(max_shader_operations + 1) +
                " statements and expressions once each call counts its function's and each constant its scalars; "
                "the limit is " +
                std::to_string(max_shader_operations));
}

}  // namespace
}  // namespace kyr_plugins
