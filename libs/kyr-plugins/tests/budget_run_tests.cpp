// The loop budget at run time: the compiled module of a plugin runs in the
// test interpreter, so the ticks that the inserted calls make are counted by
// the prelude's own kyr_loop_count and kyr_status.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "interpreter.hpp"
#include "kyr_plugins/check.hpp"
#include "kyr_plugins/codegen.hpp"

namespace kyr_plugins {
namespace {

using testing_support::Interpreter;

PluginManifest no_parameters() {
  PluginManifest manifest;
  manifest.id = "sample.test.budget";
  manifest.name = "Budget";
  manifest.author = "Tests";
  manifest.version = "1.0.0";
  manifest.sample_radius = {SampleRadius::Fixed{0}};
  return manifest;
}

struct Outcome {
  std::int64_t ticks = 0;      // kyr_loop_count at the end
  std::int64_t exhausted = 0;  // kyr_status[1]
  std::map<std::string, std::int64_t> values;
};

// Compiles an author shader whose entry point is main and runs it once; reads
// the private globals named.
// With `abort`, the host has raised status word 2 before the run.
Outcome run(const std::string& wgsl, const std::vector<std::string>& names, bool abort = false) {
  const auto compiled = compile_plugin_shader(no_parameters(), wgsl);
  if (!compiled) {
    ADD_FAILURE() << diagnostic_text(compiled.error().front());
    return {};
  }
  Interpreter interpreter((*compiled)->module, (*compiled)->info);
  if (abort) interpreter.global("kyr_status").at(2).i = 1;
  interpreter.run_entry_point(0, {});
  Outcome result{interpreter.global("kyr_loop_count").at(0).i, interpreter.global("kyr_status").at(1).i, {}};
  for (const std::string& name : names) result.values[name] = interpreter.global(name).at(0).i;
  return result;
}

std::string shader(const std::string& globals, const std::string& body) {
  return globals + "\n@compute @workgroup_size(1)\nfn main() {\n" + body + "}\n";
}

TEST(LoopBudgetAtRunTime, AShaderWithoutLoopsNeverTicks) {
  const Outcome r = run(shader("var<private> n: u32;\n", "    n = 5u;\n    if (n > 1u) { n = 7u; }\n"), {"n"});
  EXPECT_EQ(r.ticks, 0);
  EXPECT_EQ(r.values.at("n"), 7);
}

TEST(LoopBudgetAtRunTime, ATenIterationForTicksElevenTimes) {
  const Outcome r =
      run(shader("var<private> n: u32;\n", "    for (var i = 0; i < 10; i++) {\n        n += 1u;\n    }\n"), {"n"});
  EXPECT_EQ(r.values.at("n"), 10);
  EXPECT_EQ(r.ticks, 11);
  EXPECT_EQ(r.exhausted, 0);
}

TEST(LoopBudgetAtRunTime, WhileAndLoopFormsTickAtEachBodyStart) {
  const Outcome r = run(shader("var<private> n: u32;\n",
                               "    var i = 0;\n    while (i < 4) { i++; }\n"
                               "    loop { n += 1u; if (n == 3u) { break; } }\n"
                               "    loop { continuing { n += 1u; break if n >= 6u; } }\n"),
                        {"n"});
  EXPECT_EQ(r.ticks, 5 + 3 + 3);
  EXPECT_EQ(r.values.at("n"), 6);
}

TEST(LoopBudgetAtRunTime, LoopsInContinuingBlocksBranchesSwitchesAndCalledFunctionsTick) {
  const Outcome r = run(shader("var<private> n: u32;\n"
                               "fn helper() {\n    for (var k = 0; k < 2; k++) { n += 100u; }\n}\n",
                               "    var i = 0;\n"
                               "    loop {\n"
                               "        if (i >= 3) { break; }\n"
                               "        continuing {\n"
                               "            for (var k = 0; k < 2; k++) { n += 1u; }\n"
                               "            i++;\n"
                               "        }\n"
                               "    }\n"
                               "    if (i == 3) { for (var k = 0; k < 1; k++) { n += 10u; } }\n"
                               "    switch (i) { case 3: { loop { break; } } default: {} }\n"
                               "    helper();\n"),
                        {"n"});
  // Outer body starts 4 and 3 continuing loops of 3 starts; then 2, 1 and 3.
  EXPECT_EQ(r.ticks, 4 + 3 * 3 + 2 + 1 + 3);
  EXPECT_EQ(r.values.at("n"), 6 + 10 + 200);
}

TEST(LoopBudgetAtRunTime, NestedLoopsShareTheBudgetAndEndEarly) {
  const Outcome r = run(shader("var<private> outer: u32;\nvar<private> inner: u32;\nvar<private> after: u32;\n",
                               "    for (var i = 0; i < 3000; i++) {\n"
                               "        outer += 1u;\n"
                               "        for (var j = 0; j < 3000; j++) { inner += 1u; }\n"
                               "    }\n"
                               "    after = 1u;\n"),
                        {"outer", "inner", "after"});
  EXPECT_EQ(r.ticks, kyr_loop_budget);
  EXPECT_EQ(r.exhausted, 1);
  EXPECT_LT(r.values.at("outer"), 3000);
  EXPECT_LT(r.values.at("inner"), 3000 * 3000);
  EXPECT_EQ(r.values.at("after"), 1);  // the invocation runs on after its loops
}

// A dispatch the host gave up on: every loop ends at its next look at the
// abort word, which the first tick of an invocation takes.
TEST(LoopBudgetAtRunTime, TheRaisedAbortWordEndsEveryLoop) {
  const Outcome r = run(shader("var<private> n: u32;\nvar<private> after: u32;\n",
                               "    loop { n += 1u; }\n"
                               "    for (var i = 0; i < 10; i++) { n += 1u; }\n"
                               "    after = 1u;\n"),
                        {"n", "after"}, true);
  EXPECT_EQ(r.values.at("n"), 0);
  EXPECT_EQ(r.exhausted, 0);
  EXPECT_EQ(r.values.at("after"), 1);
}

}  // namespace
}  // namespace kyr_plugins
