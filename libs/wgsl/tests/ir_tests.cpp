/*
 * Checks what lowering and validation produce from small WGSL sources. Source text goes through
 * check, which yields an IR module together with analysis results, and the tests inspect these by
 * statement kind, type name, layout number or source span. The editing tests change the module in
 * place and call validate again, because the analysis from check no longer describes it. Some
 * validation tests look at nothing further: the module passes by being accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_print.hpp"
#include "wgsl/validate.hpp"

namespace wgsl {
namespace {

// This uses EXPECT because gtest's ASSERT macros need a function returning void. On failure the
// caller gets an empty CheckedModule, so it should assert sizes before indexing.
CheckedModule checked(const std::string& text) {
  auto m = check(text);
  EXPECT_TRUE(m.has_value()) << m.error().render(Source("test", text));
  if (!m) return {};
  return std::move(*m);
}

// A wrong kind records a failure and yields a static default-built T instead of dereferencing
// null, so the test carries on. Calling it and dropping the result is just a kind check.
template <class T>
const T& as(const ir::Statement& s) {
  const T* p = std::get_if<T>(&s.kind);
  EXPECT_NE(p, nullptr);
  static const T empty{};
  return p ? *p : empty;
}

TEST(Lowering, ForLoopBecomesLoopWithConditionFirstAndUpdateInContinuing) {
  const std::string text = "fn f() { for (var i = 0; i < 10; i++) { } }";
  CheckedModule c = checked(text);
  ASSERT_EQ(c.module.functions.size(), 1u);
  const ir::Function& f = c.module.functions[0];
  ASSERT_EQ(f.body.statements.size(), 1u);
  const auto& outer = as<ir::BlockStmt>(f.body.statements[0]);
  ASSERT_EQ(outer.block.statements.size(), 2u);
  as<ir::Var>(outer.block.statements[0]);
  const auto& loop = as<ir::Loop>(outer.block.statements[1]);
  ASSERT_EQ(loop.body.statements.size(), 1u);
  // Leaving on the condition is an If at the top of the body whose accept branch breaks, and the
  // condition's span still covers the text as written.
  const auto& exit = as<ir::If>(loop.body.statements[0]);
  ASSERT_EQ(exit.accept.statements.size(), 1u);
  as<ir::Break>(exit.accept.statements[0]);
  EXPECT_EQ(text.substr(f.expr(exit.condition).span.start, f.expr(exit.condition).span.size()), "i < 10");
  // `i++` turns into an Assign with Add. It sits in the continuing block, so a `continue` in the
  // body would still run it.
  ASSERT_EQ(loop.continuing.statements.size(), 1u);
  const auto& update = as<ir::Assign>(loop.continuing.statements[0]);
  EXPECT_EQ(update.op, BinaryOp::Add);
}

TEST(Lowering, TypesAreConcreteAtRunTimeAndAbstractInConstants) {
  const std::string text = R"(
const K = 3;
const H = 0.5;
fn f(x: f32) -> vec2<f32> {
  let v = vec2(1.0, 2.0) * x + K;
  return v * H;
})";
  CheckedModule c = checked(text);
  ASSERT_EQ(c.module.constants.size(), 2u);
  EXPECT_EQ(ir::type_name(c.module.types, c.module.constants[0].value.type), "AbstractInt");
  EXPECT_EQ(ir::type_name(c.module.types, c.module.constants[1].value.type), "AbstractFloat");
  const ir::Function& f = c.module.functions[0];
  const FunctionInfo& info = c.info.functions[0];
  // K and H are abstract, yet their uses inside the function have to take a concrete type.
  for (std::size_t i = 0; i < f.expressions.size(); ++i) {
    const std::string name = ir::type_name(c.info.types, info.expression_types[i]);
    EXPECT_EQ(name.find("Abstract"), std::string::npos) << i;
  }
  const auto& ret = as<ir::Return>(f.body.statements.back());
  EXPECT_EQ(ir::type_name(c.info.types, info.expression_types[ret.value->index]), "vec2<f32>");
}

// max(1, 2) keeps the integer kind, so X can still become the u32 that the return type asks for.
// sqrt has no integer form, which makes sqrt(4) an AbstractFloat.
TEST(Lowering, BuiltinsOfAbstractConstantsStayAbstract) {
  CheckedModule c = checked("const X = max(1, 2);\nconst Y = sqrt(4);\nfn f() -> u32 { return X + u32(Y); }");
  ASSERT_EQ(c.module.constants.size(), 2u);
  EXPECT_EQ(ir::type_name(c.module.types, c.module.constants[0].value.type), "AbstractInt");
  EXPECT_EQ(c.module.constants[0].value.leaves[0].i, 2);
  EXPECT_EQ(ir::type_name(c.module.types, c.module.constants[1].value.type), "AbstractFloat");
}

TEST(Lowering, MembersOfReferencesArePointersAndReadsAreLoads) {
  const std::string text = R"(
struct P { a: i32, b: vec2<f32>, }
@group(0) @binding(0) var<uniform> params: P;
fn f() -> f32 { let whole = params; return params.b.y + f32(whole.a); })";
  CheckedModule c = checked(text);
  const ir::Function& f = c.module.functions[0];
  int loads_of_params = 0, member_accesses = 0;
  for (const ir::Expression& e : f.expressions) {
    if (const auto* l = std::get_if<ir::Load>(&e.kind)) {
      // Counts only loads of the whole struct, from `let whole = params`. `params.b.y` reads
      // through a pointer to the member, so it adds nothing here.
      loads_of_params += std::holds_alternative<ir::GlobalVariableRef>(f.expr(l->pointer).kind);
    }
    if (const auto* a = std::get_if<ir::AccessIndex>(&e.kind)) {
      member_accesses += std::holds_alternative<ir::GlobalVariableRef>(f.expr(a->base).kind) && a->index == 1;
    }
  }
  EXPECT_EQ(loads_of_params, 1);
  EXPECT_EQ(member_accesses, 1);
}

// Struct layout as WGSL lays out uniform and storage memory.
TEST(Layout, StructOffsetsSizesAndStrides) {
  const std::string text = R"(
struct A { x: vec3<f32>, y: f32, z: vec2<i32>, w: u32, }
struct B { a: u32, @align(16) b: A, c: array<vec3<f32>, 3>, @size(12) d: f32, e: mat3x3<f32>, }
var<workgroup> w1: array<u32, 100>;
var<workgroup> w2: B;
@compute @workgroup_size(1) fn main() { _ = w1[0]; _ = w2.a; })";
  CheckedModule c = checked(text);
  const auto a = c.module.find_struct("A");
  const auto b = c.module.find_struct("B");
  ASSERT_TRUE(a && b);
  const auto& sa = std::get<ir::StructType>(c.module.types.inner(*a));
  const auto& sb = std::get<ir::StructType>(c.module.types.inner(*b));
  // In A, x takes bytes 0 to 11, y fits into the gap at 12, z needs 8-byte alignment and goes to
  // 16, and w goes to 24. The end at 28 is rounded up to the alignment of 16, giving 32.
  EXPECT_EQ(sa.members[1].offset, 12u);
  EXPECT_EQ(sa.members[2].offset, 16u);
  EXPECT_EQ(sa.members[3].offset, 24u);
  EXPECT_EQ(c.module.types[*a].size, 32u);
  EXPECT_EQ(c.module.types[*a].align, 16u);
  // In B, b moves from 4 to 16 and is 32 bytes long, so c starts at 48. Three elements at stride
  // 16 end at 96, d with its forced size of 12 ends at 108, and e is aligned up to 112 and ends at
  // 160.
  EXPECT_EQ(sb.members[1].offset, 16u);
  EXPECT_EQ(sb.members[2].offset, 48u);
  EXPECT_EQ(std::get<ir::ArrayType>(c.module.types.inner(sb.members[2].type)).stride, 16u);
  EXPECT_EQ(sb.members[3].offset, 96u);
  EXPECT_EQ(sb.members[4].offset, 112u);
  EXPECT_EQ(c.module.types[*b].size, 160u);
  EXPECT_EQ(c.info.workgroup_memory, 400u + 160u);
}

// Constant expressions that must hold; each is a module of one const_assert.
class ConstantEvaluation : public testing::TestWithParam<const char*> {};

TEST_P(ConstantEvaluation, Holds) {
  const std::string text = std::string("const_assert ") + GetParam() + ";";
  auto m = check(text);
  EXPECT_TRUE(m.has_value()) << GetParam() << ": " << m.error().message();
}

// Some rows pin down rules that are easy to get wrong: integer division truncates towards zero (-7
// / 2 is -3), float to integer conversion clamps (u32(-3.5) is 0), u32(-1i) keeps the bit pattern,
// and matrix arguments fill columns first, so [1][0] of mat2x2(1, 2, 3, 4) is 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstantEvaluation,
    testing::Values("7 / 2 == 3", "-7 % 3 == -1", "-7 / 2 == -3", "(1 << 4u) == 16", "abs(-2) == 2",
                    "u32(-1i) == 4294967295u", "i32(2.9) == 2", "i32(-1e10) == i32(-2147483648)", "u32(-3.5) == 0u",
                    "select(1, 2, true) == 2", "vec3(1, 2, 3).zyx.x == 3", "all(vec2(1.0) == vec2(1.0))",
                    "array(1, 2, 3)[2] == 3", "min(2, 3.5) == 2.0", "9223372036854775807 > 0",
                    "0xFFFFFFFFu == 4294967295u", "~0u == 4294967295u", "f32(1.0 / 3.0) == 1.0f / 3.0f",
                    "vec2<i32>(3).y == 3", "mat2x2(1.0, 2.0, 3.0, 4.0)[1][0] == 3.0",
                    "dot(vec2(1, 2), vec2(3, 4)) == 11", "clamp(5, 0, 3) == 3",
                    "cross(vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0)).z == 1.0", "normalize(vec2(3.0, 4.0)).y == 0.8",
                    "distance(vec2(0.0), vec2(3.0, 4.0)) == 5.0", "countOneBits(0xF0u) == 4u",
                    "countLeadingZeros(1u) == 31u", "reverseBits(1u) == 0x80000000u", "floor(-1.5) == -2.0",
                    "bitcast<u32>(1.0f) == 0x3f800000u"));

// What a rewriting pass does: put `if (tick()) { break; }` at the top of every
// loop body, nested ones and those in continuing blocks included.
int insert_ticks(ir::Block& block, ir::Function& fn, ir::FunctionHandle tick) {
  int count = 0;
  // The range-for walks block.statements while the insertion below grows the loop's own body list,
  // so no iterator in use is invalidated.
  for (ir::Statement& s : block.statements) {
    if (auto* b = std::get_if<ir::BlockStmt>(&s.kind)) count += insert_ticks(b->block, fn, tick);
    if (auto* i = std::get_if<ir::If>(&s.kind))
      count += insert_ticks(i->accept, fn, tick) + insert_ticks(i->reject, fn, tick);
    if (auto* sw = std::get_if<ir::Switch>(&s.kind)) {
      for (ir::SwitchCase& c : sw->cases) count += insert_ticks(c.body, fn, tick);
    }
    if (auto* l = std::get_if<ir::Loop>(&s.kind)) {
      count += insert_ticks(l->body, fn, tick) + insert_ticks(l->continuing, fn, tick);
      const ir::ExprHandle call = fn.add({{}, ir::Call{tick, {}}});
      ir::Block exit;
      exit.statements.push_back({{}, ir::Break{}});
      l->body.statements.insert(l->body.statements.begin(), ir::Statement{{}, ir::If{call, std::move(exit), {}}});
      ++count;
    }
  }
  return count;
}

TEST(Editing, InsertedStatementsAndExpressionsValidateAgain) {
  const std::string text = R"(
var<private> budget: u32 = 0u;
fn tick() -> bool { budget += 1u; return budget > 100u; }
fn work(n: i32) -> i32 {
  var s = 0;
  for (var i = 0; i < n; i++) {
    switch (i) {
      case 1 { while (s < 3) { s++; } }
      default { if (s > 2) { loop { s--; if (s < 0) { break; } } } }
    }
  }
  loop {
    continuing {
      for (var k = 0; k < 2; k++) { s += k; }
      break if s > 0;
    }
  }
  return s;
}
@compute @workgroup_size(1) fn main() { _ = work(3); })";
  CheckedModule c = checked(text);
  const auto tick = c.module.find_function("tick");
  const auto work = c.module.find_function("work");
  ASSERT_TRUE(tick && work);
  ir::Function& fn = c.module.function(*work);
  const std::size_t before = fn.expressions.size();
  // The five are the outer `for`, the `while`, the `loop` in the default case, the second `loop`,
  // and the `for` in its continuing block. Each adds one expression.
  EXPECT_EQ(insert_ticks(fn.body, fn, *tick), 5);
  EXPECT_EQ(fn.expressions.size(), before + 5);
  auto info = validate(c.module);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  // Types come from the new info, as c.info predates the inserted expressions. Index `before` is
  // the tick call of the `while`, since inner loops are handled before the loop around them.
  EXPECT_EQ(ir::type_name(info->types, info->functions[work->index].expression_types[before]), "bool");
}

TEST(Editing, ABrokenEditIsReportedWithTheFunctionFirstAndTheInsertedNodeLast) {
  const std::string text = "fn none() {}\nfn f() { loop { break; } }";
  CheckedModule c = checked(text);
  ir::Function& f = c.module.function(*c.module.find_function("f"));
  auto& loop = std::get<ir::Loop>(f.body.statements[0].kind);
  // none returns nothing, so its call cannot serve as a condition. The call and the If carry empty
  // spans, which is why the last label is Span{}.
  const ir::ExprHandle call = f.add({{}, ir::Call{*c.module.find_function("none"), {}}});
  loop.body.statements.insert(loop.body.statements.begin(), ir::Statement{{}, ir::If{call, {}, {}}});
  auto info = validate(c.module);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(), "the condition has no value");
  ASSERT_EQ(info.error().labels().size(), 2u);
  EXPECT_EQ(info.error().labels().front().span, f.span);
  EXPECT_EQ(info.error().labels().back().span, Span{});

  // A break moved out of its loop.
  ir::Function& g = c.module.function(*c.module.find_function("f"));
  // Appending the break and then erasing the loop leaves a body with nothing but the break. The
  // bad If goes with the loop, and `loop` dangles from here on.
  g.body.statements.push_back(ir::Statement{{}, ir::Break{}});
  g.body.statements.erase(g.body.statements.begin());
  auto again = validate(c.module);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "`break` must be inside a loop or a switch");
}

TEST(Validation, EntryPointsKeepSourceOrderAndFunctionsFollowTheirCallees) {
  const std::string text = R"(
@fragment fn fs() -> @location(0) vec4<f32> { return vec4(a()); }
fn a() -> f32 { return b(); }
@compute @workgroup_size(4, 2) fn cs() {}
fn b() -> f32 { return 1.0; }
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(b()); })";
  CheckedModule c = checked(text);
  // Entry points are kept apart from functions. Since a calls b, b comes first although it is
  // declared later.
  ASSERT_EQ(c.module.functions.size(), 2u);
  EXPECT_EQ(c.module.functions[0].name, "b");
  EXPECT_EQ(c.module.functions[1].name, "a");
  ASSERT_EQ(c.module.entry_points.size(), 3u);
  EXPECT_EQ(c.module.entry_points[0].name, "fs");
  EXPECT_EQ(c.module.entry_points[1].name, "cs");
  EXPECT_EQ(c.module.entry_points[1].workgroup_size, (std::array<std::uint32_t, 3>{4, 2, 1}));
  EXPECT_EQ(c.module.entry_points[2].stage, ir::ShaderStage::Vertex);
  EXPECT_EQ(ir::stage_name(c.module.entry_points[0].stage), "Fragment");
}

TEST(Validation, OverriddenWorkgroupSizeIsMarked) {
  CheckedModule c = checked("override n = 8u;\n@compute @workgroup_size(n, 1) fn main() {}");
  ASSERT_EQ(c.module.entry_points.size(), 1u);
  // n may be replaced when a pipeline is created, so the size of 8 is not final.
  EXPECT_TRUE(c.module.entry_points[0].workgroup_size_overridable);
  ASSERT_EQ(c.module.overrides.size(), 1u);
  EXPECT_EQ(c.module.overrides[0].name, "n");
}

// rounds comes from a uniform buffer, so all invocations run the first loop equally often and
// reach its barrier together. The `if` and the loop bounded by i differ between invocations, but
// both have ended before the second barrier.
TEST(Validation, UniformLoopsAndReconvergedCodeMayUseBarriers) {
  checked(R"(
var<workgroup> tile: array<f32, 64>;
@group(0) @binding(0) var<uniform> rounds: u32;
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
  for (var k = 0u; k < rounds; k++) {
    tile[i] = f32(k);
    workgroupBarrier();
  }
  if (i == 0u) { tile[0] = 1.0; }
  var acc = 0.0;
  for (var k = 0u; k < i; k++) { acc += tile[k]; }
  workgroupBarrier();
  tile[i] = acc;
})");
}

// Invocation 0 breaks at k = 1 while invocation 7 runs all eight rounds. Both are back together
// after the inner loop, and the outer bound is constant, so the barrier stands in uniform control
// flow.
TEST(Validation, ALoopThatOnlySomeInvocationsLeaveEarlyReconverges) {
  checked(R"(
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) i: u32) {
  for (var r = 0u; r < 4u; r++) {
    for (var k = 0u; k < 8u; k++) { if (k > i) { break; } }
    workgroupBarrier();
  }
})");
}

// The uniformity analysis probes every loop; nested probes must not multiply.
TEST(Validation, DeeplyNestedLoopsAroundABarrier) {
  std::string text = "@compute @workgroup_size(1) fn main() {\n";
  // With two probes of the body per level, 60 levels would mean 2^60 visits to the innermost one,
  // so a regression shows up as a test that does not finish.
  const int depth = 60;
  for (int i = 0; i < depth; ++i)
    text +=
        "for (var k" + std::to_string(i) + " = 0; k" + std::to_string(i) + " < 2; k" + std::to_string(i) + "++) {\n";
  text += "workgroupBarrier();\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  text += "}\n";
  checked(text);
}

}  // namespace
}  // namespace wgsl
