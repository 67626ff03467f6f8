/*
 * Parses real shader modules and checks the shape of the resulting syntax tree. One group reads
 * corpus files as they stand. The parameterised group joins a generated plugin header to a
 * template, parses the joined text, and uses the offset where the template starts to tell prelude
 * functions from the author's. A recursive walk over statement bodies finds loops at any depth, so
 * that loops in the prelude can be ruled out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_shaders.hpp"
#include "wgsl/dump.hpp"
#include "wgsl/parser.hpp"

namespace wgsl {
namespace {

using test::read_corpus;

TEST(Corpus, EveryModuleParses) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(WGSL_CORPUS)) {
    const std::string text = read_corpus(entry.path().filename().string());
    auto m = parse(text);
    // gtest evaluates the streamed text only on failure, so error() is not reached when the parse
    // succeeded.
    EXPECT_TRUE(m.has_value()) << m.error().render(Source(entry.path().filename().string(), text));
    ++count;
  }
  // Without a lower bound, an empty corpus directory would let the test pass with nothing parsed.
  EXPECT_GE(count, 2);
}

// The generated header and the prelude before an author's shader, as the
// plugin host assembles them.
struct PluginCase {
  const char* file;
  const char* params;  // the member lines of `struct Params`
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of PluginCase;
// failures then name the template file.
void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.file; }

std::string assemble(const PluginCase& c, std::size_t& user_start) {
  const std::string text = test::plugin_header(c.params);
  // The size before appending is the byte offset of the template's first character, which can be
  // compared with span starts in the parsed module.
  user_start = text.size();
  return text + test::read_template(c.file);
}

// Statement kinds that make a loop, anywhere below the given statements.
int count_loops(const Module& m, const std::vector<StmtId>& statements) {
  int loops = 0;
  for (StmtId id : statements) {
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, LoopStmt>) {
            loops += 1 + count_loops(m, s.body.statements);
            if (s.continuing) loops += count_loops(m, s.continuing->body.statements);
          } else if constexpr (std::is_same_v<T, ForStmt> || std::is_same_v<T, WhileStmt>) {
            loops += 1 + count_loops(m, s.body.statements);
          } else if constexpr (std::is_same_v<T, CompoundStmt>) {
            loops += count_loops(m, s.block.statements);
          } else if constexpr (std::is_same_v<T, IfStmt>) {
            loops += count_loops(m, s.accept.statements);
            // The else part is one optional statement id, so it is wrapped in a one-element list
            // and goes through the same dispatch.
            if (s.reject) loops += count_loops(m, {*s.reject});
          } else if constexpr (std::is_same_v<T, SwitchStmt>) {
            for (const SwitchClause& c : s.clauses) loops += count_loops(m, c.body.statements);
          }
        },
        m.stmt(id).kind);
  }
  return loops;
}

class PluginTemplates : public testing::TestWithParam<PluginCase> {};

TEST_P(PluginTemplates, AssembleIntoOneModuleWithOneComputeEntryPoint) {
  std::size_t user_start = 0;
  const std::string text = assemble(GetParam(), user_start);
  auto m = parse(text);
  ASSERT_TRUE(m.has_value()) << m.error().render(Source(GetParam().file, text));

  std::vector<std::string> entry_points;
  int prelude_loops = 0;
  for (DeclId id : m->globals) {
    const Decl& d = m->decl(id);
    EXPECT_FALSE(std::holds_alternative<OverrideDecl>(d.kind));
    const auto* fn = std::get_if<FnDecl>(&d.kind);
    if (fn == nullptr) continue;
    // Loops in the author's functions are allowed and left out of the count.
    if (d.span.start < user_start) prelude_loops += count_loops(*m, fn->body.statements);
    for (const Attribute& a : fn->attributes) {
      if (a.kind == AttributeKind::Compute) entry_points.push_back(std::string(m->name(fn->name)));
      if (a.kind != AttributeKind::WorkgroupSize) continue;
      EXPECT_GE(d.span.start, user_start);
      // The declaration's span starts at `fn`, after its attributes; eight characters cover
      // exactly `fn main(`.
      EXPECT_EQ(text.substr(d.span.start, 8), "fn main(");
      // WGSL lets the last two sizes be left out, but a template must write all three.
      ASSERT_EQ(a.args.size(), 3u);
    }
  }
  // Comparing whole lists catches a missing entry point, a second one and a different name in one
  // go.
  EXPECT_EQ(entry_points, std::vector<std::string>{"main"});
  EXPECT_EQ(prelude_loops, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, PluginTemplates,
    testing::Values(
        PluginCase{"brightness-contrast", "    brightness: i32,\n    contrast: i32,\n"},
        PluginCase{"emboss", "    angle: f32,\n"}, PluginCase{"gaussian-blur", "    radius: i32,\n"},
        PluginCase{"twist", "    amount: f32,\n    size: f32,\n    offset: vec2<f32>,\n    quality: i32,\n"},
        PluginCase{"clouds", "    scale: i32,\n    roughness: f32,\n    blend_mode: u32,\n    seed: u32,\n"}));

// What the plugin rules refuse must still parse, so that they can name it.
TEST(Corpus, RenderStagesResourcesAndOverridesParse) {
  const std::string text = read_corpus("general_render.wgsl");
  auto m = parse(text);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  int vertex = 0, fragment = 0, overrides = 0, bindings = 0;
  for (DeclId id : m->globals) {
    const Decl& d = m->decl(id);
    if (std::holds_alternative<OverrideDecl>(d.kind)) ++overrides;
    if (const auto* v = std::get_if<VarDecl>(&d.kind)) {
      for (const Attribute& a : v->attributes) bindings += a.kind == AttributeKind::Binding;
    }
    if (const auto* f = std::get_if<FnDecl>(&d.kind)) {
      for (const Attribute& a : f->attributes) {
        vertex += a.kind == AttributeKind::Vertex;
        fragment += a.kind == AttributeKind::Fragment;
      }
    }
  }
  EXPECT_EQ(vertex, 1);
  EXPECT_EQ(fragment, 2);
  EXPECT_EQ(overrides, 4);
  EXPECT_EQ(bindings, 11);
  EXPECT_EQ(m->directives.size(), 5u);
}

}  // namespace
}  // namespace wgsl
