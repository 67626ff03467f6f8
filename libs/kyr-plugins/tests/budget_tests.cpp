#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kyr_plugins/budget.hpp"

namespace kyr_plugins {
namespace {

namespace ir = wgsl::ir;

// Statements carry the span (n, n + 1) so that the original ones can be told
// from the inserted ones, which have (0, 0).
ir::Statement statement(ir::StatementKind kind, std::uint32_t n = 1) { return {{n, n + 1}, std::move(kind)}; }

ir::Block block(std::vector<ir::Statement> statements) { return {{1, 2}, std::move(statements)}; }

ir::Statement loop(std::vector<ir::Statement> body, std::vector<ir::Statement> continuing = {}, std::uint32_t n = 1) {
  return statement(ir::Loop{block(std::move(body)), block(std::move(continuing)), std::nullopt}, n);
}

const ir::FunctionHandle tick{7};

// The tick a loop got: its body starts with `if (kyr_tick()) { break; }`; the
// handle of the call, or nothing when the body has no such start.
std::optional<ir::ExprHandle> tick_of(const ir::Statement& s, const std::vector<ir::Expression>& expressions,
                                      ir::FunctionHandle expected_tick = tick) {
  const auto& body = std::get<ir::Loop>(s.kind).body.statements;
  if (body.empty()) return std::nullopt;
  const auto* check = std::get_if<ir::If>(&body.front().kind);
  if (!check || body.front().span != wgsl::Span{}) return std::nullopt;
  EXPECT_EQ(check->accept.statements.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ir::Break>(check->accept.statements.front().kind));
  EXPECT_EQ(check->accept.statements.front().span, wgsl::Span{});
  EXPECT_TRUE(check->reject.statements.empty());
  const ir::Expression& call = expressions.at(check->condition.index);
  EXPECT_EQ(call.span, wgsl::Span{});
  const auto& c = std::get<ir::Call>(call.kind);
  EXPECT_EQ(c.function, expected_tick);
  EXPECT_TRUE(c.args.empty());
  return check->condition;
}

// A function body with a loop in every place a loop can hide:
//   loop A { loop B { } continuing { loop C { } }
//            if x { loop D { } } else { { loop E { } } }
//            switch x { case: { loop F { } } default: { } } }
// and a statement that is no loop before and after.
TEST(InsertLoopBudgetTicks, TicksEveryLoopInnerOnesFirstButNoContinuingBlock) {
  std::vector<ir::Expression> expressions(3, ir::Expression{{1, 2}, ir::Constant{}});
  ir::Switch choice{ir::ExprHandle{0}, {}};
  choice.cases.push_back({{1, 2}, {}, block({loop({}, {}, 60)})});
  choice.cases.push_back({{1, 2}, {}, block({})});
  ir::Block body = block({
      statement(ir::Evaluate{ir::ExprHandle{1}}, 10),
      loop({loop({}, {loop({}, {}, 30)}, 20),
            statement(ir::If{ir::ExprHandle{0}, block({loop({}, {}, 40)}),
                             block({statement(ir::BlockStmt{block({loop({}, {}, 50)})})})}),
            statement(std::move(choice))},
           {}, 11),
      statement(ir::Return{}, 12),
  });

  EXPECT_EQ(insert_loop_budget_ticks(body, expressions, tick), 6u);
  ASSERT_EQ(expressions.size(), 9u);
  ASSERT_EQ(body.statements.size(), 3u);
  EXPECT_EQ(body.statements[0].span.start, 10u);
  EXPECT_EQ(body.statements[2].span.start, 12u);

  const ir::Statement& a = body.statements[1];
  const auto& a_body = std::get<ir::Loop>(a.kind).body.statements;
  ASSERT_EQ(a_body.size(), 4u);  // the tick, then B, the if and the switch
  const ir::Statement& b = a_body[1];
  const ir::Statement& c = std::get<ir::Loop>(b.kind).continuing.statements.at(0);
  const auto& branch = std::get<ir::If>(a_body[2].kind);
  const ir::Statement& d = branch.accept.statements.at(0);
  const ir::Statement& e = std::get<ir::BlockStmt>(branch.reject.statements.at(0).kind).block.statements.at(0);
  const ir::Statement& f = std::get<ir::Switch>(a_body[3].kind).cases.at(0).body.statements.at(0);
  EXPECT_TRUE(std::get<ir::Switch>(a_body[3].kind).cases.at(1).body.statements.empty());

  // Each loop has its own call, appended in the order the loops were finished.
  const std::pair<const ir::Statement*, std::uint32_t> expected[] = {{&c, 3}, {&b, 4}, {&d, 5},
                                                                     {&e, 6}, {&f, 7}, {&a, 8}};
  for (const auto& [s, handle] : expected) {
    SCOPED_TRACE(s->span.start);
    EXPECT_EQ(tick_of(*s, expressions), ir::ExprHandle{handle});
    EXPECT_EQ(std::get<ir::Loop>(s->kind).body.statements.size(), s == &a ? 4u : 1u);
  }
  // The continuing block of B holds C alone: no tick of its own.
  EXPECT_EQ(std::get<ir::Loop>(b.kind).continuing.statements.size(), 1u);
}

TEST(InsertLoopBudgetTicks, LeavesABlockWithoutLoopsAlone) {
  std::vector<ir::Expression> expressions(1, ir::Expression{{1, 2}, ir::Constant{}});
  ir::Block body = block(
      {statement(ir::If{ir::ExprHandle{0}, block({statement(ir::Break{})}), block({})}), statement(ir::Return{})});
  EXPECT_EQ(insert_loop_budget_ticks(body, expressions, tick), 0u);
  EXPECT_EQ(expressions.size(), 1u);
  EXPECT_EQ(body.statements.size(), 2u);
}

// A module as lowering leaves it: the prelude's functions before user_start,
// the author's after it.
struct BudgetModule {
  AssembledShader shader{std::string(200, ' '), 100};
  std::string wgsl = std::string(100, ' ');
  ir::Module module;

  ir::Function& add(std::string name, wgsl::Span span, bool with_loop) {
    ir::Function function;
    function.name = std::move(name);
    function.span = span;
    if (with_loop) function.body = block({loop({})});
    module.functions.push_back(std::move(function));
    return module.functions.back();
  }
};

TEST(InsertLoopBudget, InstrumentsTheAuthorsFunctionsAndTheEntryPointOnly) {
  BudgetModule m;
  m.add("kyr_helper", {40, 60}, true);  // in the prelude
  m.add("kyr_tick", {10, 30}, false);
  m.add("blur", {150, 180}, true);
  m.add("made_up", {0, 0}, true);  // generated, no source
  m.add("at_the_very_end", {200, 200}, true);
  ir::EntryPoint entry;
  entry.name = "main";
  entry.function.span = {180, 199};
  entry.function.body = block({loop({loop({})})});
  m.module.entry_points.push_back(std::move(entry));

  EXPECT_EQ(insert_loop_budget(m.module, m.shader, m.wgsl), 4u);
  const auto body_size = [&](std::size_t i) {
    return std::get<ir::Loop>(m.module.functions[i].body.statements.at(0).kind).body.statements.size();
  };
  EXPECT_EQ(body_size(0), 0u);
  EXPECT_EQ(body_size(2), 1u);
  EXPECT_EQ(body_size(3), 0u);
  EXPECT_EQ(body_size(4), 1u);
  const ir::FunctionHandle kyr_tick{1};
  EXPECT_EQ(tick_of(m.module.functions[2].body.statements.at(0), m.module.functions[2].expressions, kyr_tick),
            ir::ExprHandle{0});
  const ir::Statement& outer = m.module.entry_points[0].function.body.statements.at(0);
  const ir::Statement& inner = std::get<ir::Loop>(outer.kind).body.statements.at(1);
  EXPECT_EQ(tick_of(inner, m.module.entry_points[0].function.expressions, kyr_tick), ir::ExprHandle{0});
  EXPECT_EQ(tick_of(outer, m.module.entry_points[0].function.expressions, kyr_tick), ir::ExprHandle{1});
  EXPECT_EQ(m.module.entry_points[0].function.expressions.size(), 2u);
}

TEST(InsertLoopBudget, DoesNothingWithoutKyrTick) {
  BudgetModule m;
  m.add("blur", {150, 180}, true);
  EXPECT_EQ(insert_loop_budget(m.module, m.shader, m.wgsl), 0u);
  EXPECT_TRUE(m.module.functions[0].expressions.empty());
}

}  // namespace
}  // namespace kyr_plugins
