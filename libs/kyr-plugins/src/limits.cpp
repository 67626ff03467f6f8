#include "limits.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <span>
#include <string>

#include "kyr_plugins/check.hpp"

namespace kyr_plugins {

namespace ir = wgsl::ir;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A count that saturated says only that it is past the limit; its digits
// would name a number the shader never reached.
std::string count_text(std::uint64_t count, std::uint64_t limit) {
  if (count == std::numeric_limits<std::uint64_t>::max()) return "more than " + std::to_string(limit);
  return std::to_string(count);
}

void for_each_statement(const ir::Block& block, const std::function<void(const ir::Statement&)>& visit) {
  for (const ir::Statement& statement : block.statements) {
    visit(statement);
    if (const auto* nested = std::get_if<ir::BlockStmt>(&statement.kind)) {
      for_each_statement(nested->block, visit);
    } else if (const auto* branch = std::get_if<ir::If>(&statement.kind)) {
      for_each_statement(branch->accept, visit);
      for_each_statement(branch->reject, visit);
    } else if (const auto* choice = std::get_if<ir::Switch>(&statement.kind)) {
      for (const ir::SwitchCase& each : choice->cases) for_each_statement(each.body, visit);
    } else if (const auto* loop = std::get_if<ir::Loop>(&statement.kind)) {
      for_each_statement(loop->body, visit);
      for_each_statement(loop->continuing, visit);
    }
  }
}

const ir::Call* call_of(const ir::Expression& expression) { return std::get_if<ir::Call>(&expression.kind); }

// The module's functions followed by the entry point, so that a function's
// facts can sit in one list; callees always come before their callers.
struct CallGraph {
  std::vector<const ir::Function*> functions;

  CallGraph(const ir::Module& module, std::size_t entry_index) {
    for (const ir::Function& function : module.functions) functions.push_back(&function);
    functions.push_back(&module.entry_points[entry_index].function);
  }
  const ir::Function& entry() const { return *functions.back(); }

  // One value per function, in order: step(i, the values of the callees of
  // its calls, one per call).
  template <class Step>
  std::vector<std::uint64_t> fold(Step step) const {
    std::vector<std::uint64_t> values(functions.size());
    std::vector<std::uint64_t> callees;
    for (std::size_t i = 0; i < functions.size(); ++i) {
      callees.clear();
      for (const ir::Expression& expression : functions[i]->expressions) {
        // The front end orders callees first; a call that breaks the order adds nothing.
        const ir::Call* call = call_of(expression);
        if (call && call->function.index < i) callees.push_back(values[call->function.index]);
      }
      values[i] = step(i, std::span<const std::uint64_t>(callees));
    }
    return values;
  }

  // The first call of function whose callee has the largest value, or none.
  const ir::Expression* heaviest_call(const ir::Function& function, const std::vector<std::uint64_t>& values) const {
    const ir::Expression* best = nullptr;
    for (const ir::Expression& expression : function.expressions) {
      const ir::Call* call = call_of(expression);
      if (call && call->function.index < values.size() &&
          (!best || values[call->function.index] > values[call_of(*best)->function.index]))
        best = &expression;
    }
    return best;
  }
};

Diagnostic at_span(const AssembledShader& shader, std::string_view wgsl, wgsl::Span span, std::string message) {
  return diagnostic_in_generated_code(shader, wgsl, {span.start, span.end}, std::move(message));
}

}  // namespace

std::optional<Diagnostic> check_shader_size(std::string_view wgsl) {
  if (wgsl.size() <= max_shader_bytes) return std::nullopt;
  return Diagnostic{
      "effect.wgsl is " + std::to_string(wgsl.size()) + " bytes; the limit is " + std::to_string(max_shader_bytes),
      diagnostic_at(wgsl, max_shader_bytes), Severity::Error, DiagnosticFile::EffectWgsl};
}

std::vector<Diagnostic> check_call_limits(const ir::Module& module, std::size_t entry_index,
                                          const AssembledShader& shader, std::string_view wgsl) {
  const CallGraph graph(module, entry_index);
  std::vector<Diagnostic> out;

  // Calls nested below each function.
  const std::vector<std::uint64_t> depth = graph.fold([](std::size_t, std::span<const std::uint64_t> callees) {
    std::uint64_t deepest = 0;
    for (std::uint64_t callee : callees) deepest = std::max(deepest, callee + 1);
    return deepest;
  });
  if (depth.back() > max_call_depth) {
    // Follow the deepest chain to the call that goes past the limit.
    const ir::Function* function = &graph.entry();
    const ir::Expression* call = nullptr;
    for (std::uint64_t level = 0; level <= max_call_depth && function; ++level) {
      call = graph.heaviest_call(*function, depth);
      function = call ? &module.function(call_of(*call)->function) : nullptr;
    }
    out.push_back(at_span(shader, wgsl, call ? call->span : wgsl::Span{},
                          "function calls nest " + std::to_string(depth.back()) + " deep; the limit is " +
                              std::to_string(max_call_depth)));
  }

  // Statements and expressions, each call adding everything its callee holds.
  std::vector<std::uint64_t> statements(graph.functions.size());
  for (std::size_t i = 0; i < graph.functions.size(); ++i) {
    for_each_statement(graph.functions[i]->body, [&](const ir::Statement&) { ++statements[i]; });
  }
  // A constant counts each of its scalars: the driver is handed all of them
  // wherever a table is used.
  const auto weight = [](const ir::Expression& expression) -> std::uint64_t {
    const auto* constant = std::get_if<ir::Constant>(&expression.kind);
    return constant ? std::max<std::uint64_t>(1, constant->value.leaves.size()) : 1;
  };
  const std::vector<std::uint64_t> expanded = graph.fold([&](std::size_t i, std::span<const std::uint64_t> callees) {
    std::uint64_t count = statements[i];
    for (const ir::Expression& expression : graph.functions[i]->expressions) count += weight(expression);
    for (std::uint64_t callee : callees) count = saturating_add(count, callee);
    return count;
  });
  if (expanded.back() > max_shader_operations) {
    // The first expression of the entry point at which the count passes the limit.
    std::uint64_t running = statements.back();
    wgsl::Span span{};
    for (const ir::Expression& expression : graph.entry().expressions) {
      running = saturating_add(running, weight(expression));
      if (const ir::Call* call = call_of(expression)) running = saturating_add(running, expanded[call->function.index]);
      if (running > max_shader_operations) {
        span = expression.span;
        break;
      }
    }
    const std::string message = "the shader has " + count_text(expanded.back(), max_shader_operations) +
                                " statements and expressions once each call counts its function's and each constant "
                                "its scalars; the limit is " +
                                std::to_string(max_shader_operations);
    if (span.start == 0 && span.end == 0) {
      const ShaderSpan entry = describe_shader_function(shader, wgsl, graph.entry().name);
      out.push_back(diagnostic_in_generated_code(shader, wgsl, entry, message));
    } else {
      out.push_back(at_span(shader, wgsl, span, message));
    }
  }
  return out;
}

std::optional<Diagnostic> check_invocation_memory(const ir::Module& module, const wgsl::ModuleInfo& info,
                                                  std::size_t entry_index, const AssembledShader& shader,
                                                  std::string_view wgsl) {
  const CallGraph graph(module, entry_index);
  const auto size_of = [&](ir::TypeId type) -> std::uint64_t { return info.types[type].size; };
  const auto expression_types = [&](std::size_t i) -> const std::vector<ir::TypeId>& {
    return i + 1 < graph.functions.size() ? info.functions[i].expression_types
                                          : info.entry_points[entry_index].expression_types;
  };

  // What a function holds while it runs, item by item, in the order the
  // diagnostic walks them.
  const auto for_each_item = [&](std::size_t i, const std::function<void(std::uint64_t, wgsl::Span)>& visit) {
    const ir::Function& function = *graph.functions[i];
    for (const ir::Argument& argument : function.arguments) visit(size_of(argument.type), argument.span);
    for (const ir::LocalVariable& local : function.locals) visit(size_of(local.type), local.span);
    const std::vector<ir::TypeId>& types = expression_types(i);
    for_each_statement(function.body, [&](const ir::Statement& statement) {
      const auto* let = std::get_if<ir::Let>(&statement.kind);
      if (let && types[let->value.index] != wgsl::kNoType) {
        visit(size_of(types[let->value.index]), function.lets[let->let.index].span);
      }
    });
  };

  std::uint64_t private_bytes = 0;
  for (const ir::GlobalVariable& global : module.globals) {
    if (global.space == ir::AddressSpace::Private) private_bytes += size_of(global.type);
  }
  std::vector<std::uint64_t> own(graph.functions.size());
  for (std::size_t i = 0; i < graph.functions.size(); ++i) {
    for_each_item(i, [&](std::uint64_t size, wgsl::Span) { own[i] = saturating_add(own[i], size); });
  }
  // The most that a chain of calls starting at each function holds at once.
  const std::vector<std::uint64_t> chain = graph.fold([&](std::size_t i, std::span<const std::uint64_t> callees) {
    std::uint64_t heaviest = 0;
    for (std::uint64_t callee : callees) heaviest = std::max(heaviest, callee);
    return saturating_add(own[i], heaviest);
  });
  const std::uint64_t total = saturating_add(private_bytes, chain.back());
  if (total <= max_invocation_memory) return std::nullopt;

  // The item at which the sum passes the limit: private variables first, then
  // the heaviest chain of calls from the entry point down.
  std::uint64_t running = 0;
  std::optional<wgsl::Span> span;
  const auto add = [&](std::uint64_t size, wgsl::Span at) {
    running = saturating_add(running, size);
    if (running > max_invocation_memory && !span) span = at;
  };
  for (const ir::GlobalVariable& global : module.globals) {
    if (global.space == ir::AddressSpace::Private) add(size_of(global.type), global.span);
  }
  std::size_t index = graph.functions.size() - 1;
  while (!span) {
    for_each_item(index, add);
    const ir::Expression* call = graph.heaviest_call(*graph.functions[index], chain);
    if (!call) break;
    index = call_of(*call)->function.index;
  }
  return at_span(shader, wgsl, span.value_or(wgsl::Span{}),
                 "private and function-local memory is " + count_text(total, max_invocation_memory) +
                     " bytes per invocation; the limit is " + std::to_string(max_invocation_memory));
}

}  // namespace kyr_plugins
