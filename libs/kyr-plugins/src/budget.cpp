/*
 * Puts a call of `kyr_tick` at the head of the loops in the author's functions and in the entry
 * points, so that each pass asks whether to leave the loop. One function picks the functions to
 * change; the other rewrites their statement trees in place, inner loops before the ones around
 * them.
 */
#include "kyr_plugins/budget.hpp"

#include <utility>

#include "author_code.hpp"

namespace kyr_plugins {

namespace ir = wgsl::ir;

std::uint32_t insert_loop_budget_ticks(ir::Block& block, std::vector<ir::Expression>& expressions,
                                       ir::FunctionHandle tick) {
  std::uint32_t count = 0;
  for (ir::Statement& statement : block.statements) {
    if (auto* nested = std::get_if<ir::BlockStmt>(&statement.kind)) {
      count += insert_loop_budget_ticks(nested->block, expressions, tick);
    } else if (auto* branch = std::get_if<ir::If>(&statement.kind)) {
      count += insert_loop_budget_ticks(branch->accept, expressions, tick);
      count += insert_loop_budget_ticks(branch->reject, expressions, tick);
    } else if (auto* choice = std::get_if<ir::Switch>(&statement.kind)) {
      for (ir::SwitchCase& each : choice->cases) count += insert_loop_budget_ticks(each.body, expressions, tick);
    } else if (auto* loop = std::get_if<ir::Loop>(&statement.kind)) {
      count += insert_loop_budget_ticks(loop->body, expressions, tick);
      count += insert_loop_budget_ticks(loop->continuing, expressions, tick);
      // The call joins the end of the list, so handles taken earlier stay valid; with 12
      // expressions before it, its own handle is 12.
      expressions.push_back({wgsl::Span{}, ir::Call{tick, {}}});
      const ir::ExprHandle spent{static_cast<std::uint32_t>(expressions.size() - 1)};
      ir::If check{spent, {}, {}};
      check.accept.statements.push_back({wgsl::Span{}, ir::Break{}});
      // The walks above come first, so the new check isn't walked itself. At the head of the body
      // it runs before a `continue` could skip it.
      loop->body.statements.insert(loop->body.statements.begin(), ir::Statement{wgsl::Span{}, std::move(check)});
      ++count;
    }
  }
  return count;
}

std::uint32_t insert_loop_budget(ir::Module& module, const AssembledShader& shader, std::string_view wgsl) {
  const auto tick = module.find_function("kyr_tick");
  if (!tick) return 0;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < module.functions.size(); ++i) {
    // A tick inside the tick function itself would make it recurse.
    if (i == tick->index) continue;
    ir::Function& function = module.functions[i];
    if (!in_author_code(shader, wgsl, function.span)) continue;
    count += insert_loop_budget_ticks(function.body, function.expressions, *tick);
  }
  for (ir::EntryPoint& entry : module.entry_points) {
    count += insert_loop_budget_ticks(entry.function.body, entry.function.expressions, *tick);
  }
  return count;
}

}  // namespace kyr_plugins
