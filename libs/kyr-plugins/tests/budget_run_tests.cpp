// The loop budget at run time: the compiled module of a plugin is run by a
// small interpreter of the intermediate form (integers, booleans, scalar and
// array variables, calls, loops and atomics: what these shaders and the
// prelude's kyr_tick use), so the ticks that the inserted calls make are
// counted by the prelude's own kyr_loop_count and kyr_status.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kyr_plugins/check.hpp"
#include "kyr_plugins/codegen.hpp"

namespace kyr_plugins {
namespace {

namespace ir = wgsl::ir;

class Interpreter {
 public:
  explicit Interpreter(const ir::Module& module) : module_(module), globals_(module.globals.size()) {
    for (std::size_t i = 0; i < module.globals.size(); ++i) {
      const ir::GlobalVariable& global = module.globals[i];
      const auto* array = std::get_if<ir::ArrayType>(&module.types.inner(global.type));
      globals_[i].assign(array && array->count ? array->count : 1, 0);
      if (global.initializer && !global.initializer->leaves.empty() && !array) {
        globals_[i][0] = global.initializer->leaves[0].i;
      }
    }
  }

  void run_entry_point(std::size_t index) { call(module_.entry_points.at(index).function, {}); }

  std::int64_t global(std::string_view name, std::size_t element = 0) const {
    return globals_.at(module_.find_global(name)->index).at(element);
  }

 private:
  enum class Flow { Next, Break, Continue, Return };
  struct Pointer {
    bool local = false;
    std::uint32_t index = 0;
    std::uint32_t element = 0;
  };
  struct Frame {
    const ir::Function& function;
    std::vector<std::int64_t> args;
    std::vector<std::int64_t> locals;
    std::vector<std::int64_t> lets;
    std::int64_t result = 0;
  };

  std::int64_t call(const ir::Function& function, std::vector<std::int64_t> args) {
    if (++depth_ > 64) throw std::runtime_error("calls too deep");
    Frame frame{function, std::move(args), std::vector<std::int64_t>(function.locals.size()),
                std::vector<std::int64_t>(function.lets.size())};
    exec(frame, function.body);
    --depth_;
    return frame.result;
  }

  std::int64_t& at(Frame& frame, Pointer p) {
    return p.local ? frame.locals.at(p.index) : globals_.at(p.index).at(p.element);
  }

  Pointer pointer(Frame& frame, ir::ExprHandle handle) {
    const ir::Expression& e = frame.function.expr(handle);
    if (const auto* local = std::get_if<ir::LocalVariableRef>(&e.kind)) return {true, local->handle.index, 0};
    if (const auto* global = std::get_if<ir::GlobalVariableRef>(&e.kind)) return {false, global->handle.index, 0};
    if (const auto* access = std::get_if<ir::AccessIndex>(&e.kind)) {
      Pointer base = pointer(frame, access->base);
      base.element += access->index;
      return base;
    }
    if (const auto* access = std::get_if<ir::AccessExpr>(&e.kind)) {
      Pointer base = pointer(frame, access->base);
      base.element += static_cast<std::uint32_t>(eval(frame, access->index));
      return base;
    }
    throw std::runtime_error("not a pointer the interpreter knows");
  }

  std::int64_t eval(Frame& frame, ir::ExprHandle handle) {
    const ir::Expression& e = frame.function.expr(handle);
    if (const auto* constant = std::get_if<ir::Constant>(&e.kind)) return constant->value.leaves.at(0).i;
    if (const auto* argument = std::get_if<ir::FunctionArgument>(&e.kind)) return frame.args.at(argument->index);
    if (const auto* let = std::get_if<ir::LetRef>(&e.kind)) return frame.lets.at(let->handle.index);
    if (const auto* load = std::get_if<ir::Load>(&e.kind)) return at(frame, pointer(frame, load->pointer));
    if (const auto* convert = std::get_if<ir::Convert>(&e.kind)) return eval(frame, convert->value);
    if (const auto* unary = std::get_if<ir::Unary>(&e.kind)) {
      const std::int64_t v = eval(frame, unary->operand);
      if (unary->op == wgsl::UnaryOp::Not) return !v;
      if (unary->op == wgsl::UnaryOp::Negate) return -v;
      throw std::runtime_error("unary operator");
    }
    if (const auto* binary = std::get_if<ir::Binary>(&e.kind)) {
      const std::int64_t a = eval(frame, binary->lhs);
      if (binary->op == wgsl::BinaryOp::LogicalAnd && !a) return 0;
      if (binary->op == wgsl::BinaryOp::LogicalOr && a) return 1;
      return apply(binary->op, a, eval(frame, binary->rhs));
    }
    if (const auto* builtin = std::get_if<ir::Builtin>(&e.kind)) {
      std::int64_t& word = at(frame, pointer(frame, builtin->args.at(0)));
      const std::int64_t old = word;
      switch (builtin->function) {
        case ir::BuiltinFunction::AtomicOr:
          word |= eval(frame, builtin->args.at(1));
          return old;
        case ir::BuiltinFunction::AtomicAdd:
          word += eval(frame, builtin->args.at(1));
          return old;
        case ir::BuiltinFunction::AtomicLoad:
          return old;
        default:
          throw std::runtime_error("built-in function");
      }
    }
    if (const auto* c = std::get_if<ir::Call>(&e.kind)) {
      std::vector<std::int64_t> args;
      for (ir::ExprHandle arg : c->args) args.push_back(eval(frame, arg));
      return call(module_.function(c->function), std::move(args));
    }
    throw std::runtime_error("expression kind " + std::to_string(e.kind.index()));
  }

  static std::int64_t apply(wgsl::BinaryOp op, std::int64_t a, std::int64_t b) {
    using wgsl::BinaryOp;
    switch (op) {
      case BinaryOp::Add:
        return a + b;
      case BinaryOp::Subtract:
        return a - b;
      case BinaryOp::Multiply:
        return a * b;
      case BinaryOp::Less:
        return a < b;
      case BinaryOp::LessEqual:
        return a <= b;
      case BinaryOp::Greater:
        return a > b;
      case BinaryOp::GreaterEqual:
        return a >= b;
      case BinaryOp::Equal:
        return a == b;
      case BinaryOp::NotEqual:
        return a != b;
      case BinaryOp::LogicalAnd:
        return a && b;
      case BinaryOp::LogicalOr:
        return a || b;
      default:
        throw std::runtime_error("binary operator");
    }
  }

  Flow exec(Frame& frame, const ir::Block& block) {
    for (const ir::Statement& s : block.statements) {
      const Flow flow = exec(frame, s);
      if (flow != Flow::Next) return flow;
    }
    return Flow::Next;
  }

  Flow exec(Frame& frame, const ir::Statement& statement) {
    const auto& kind = statement.kind;
    if (const auto* nested = std::get_if<ir::BlockStmt>(&kind)) return exec(frame, nested->block);
    if (const auto* branch = std::get_if<ir::If>(&kind)) {
      return exec(frame, eval(frame, branch->condition) ? branch->accept : branch->reject);
    }
    if (const auto* choice = std::get_if<ir::Switch>(&kind)) {
      const std::int64_t value = eval(frame, choice->selector);
      const ir::SwitchCase* chosen = nullptr;
      for (const ir::SwitchCase& each : choice->cases) {
        for (const ir::CaseSelector& selector : each.selectors) {
          if (selector.is_default ? !chosen : selector.value == value) chosen = &each;
        }
      }
      const Flow flow = chosen ? exec(frame, chosen->body) : Flow::Next;
      return flow == Flow::Break ? Flow::Next : flow;
    }
    if (const auto* loop = std::get_if<ir::Loop>(&kind)) {
      for (;;) {
        const Flow flow = exec(frame, loop->body);
        if (flow == Flow::Return) return flow;
        if (flow == Flow::Break) break;
        if (exec(frame, loop->continuing) == Flow::Return) return Flow::Return;
        if (loop->break_if && eval(frame, *loop->break_if)) break;
      }
      return Flow::Next;
    }
    if (std::holds_alternative<ir::Break>(kind)) return Flow::Break;
    if (std::holds_alternative<ir::Continue>(kind)) return Flow::Continue;
    if (const auto* ret = std::get_if<ir::Return>(&kind)) {
      if (ret->value) frame.result = eval(frame, *ret->value);
      return Flow::Return;
    }
    if (const auto* var = std::get_if<ir::Var>(&kind)) {
      const auto& init = frame.function.locals.at(var->local.index).initializer;
      frame.locals.at(var->local.index) = init ? eval(frame, *init) : 0;
      return Flow::Next;
    }
    if (const auto* let = std::get_if<ir::Let>(&kind)) {
      frame.lets.at(let->let.index) = eval(frame, let->value);
      return Flow::Next;
    }
    if (const auto* assign = std::get_if<ir::Assign>(&kind)) {
      const Pointer p = pointer(frame, assign->pointer);
      const std::int64_t value = eval(frame, assign->value);
      std::int64_t& target = at(frame, p);
      target = assign->op ? apply(*assign->op, target, value) : value;
      return Flow::Next;
    }
    if (const auto* evaluate = std::get_if<ir::Evaluate>(&kind)) {
      eval(frame, evaluate->value);
      return Flow::Next;
    }
    throw std::runtime_error("statement kind " + std::to_string(kind.index()));
  }

  const ir::Module& module_;
  std::vector<std::vector<std::int64_t>> globals_;
  int depth_ = 0;
};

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
Outcome run(const std::string& wgsl, const std::vector<std::string>& names) {
  const auto compiled = compile_plugin_shader(no_parameters(), wgsl);
  if (!compiled) {
    ADD_FAILURE() << diagnostic_text(compiled.error().front());
    return {};
  }
  Interpreter interpreter((*compiled)->module);
  interpreter.run_entry_point(0);
  Outcome result{interpreter.global("kyr_loop_count"), interpreter.global("kyr_status", 1), {}};
  for (const std::string& name : names) result.values[name] = interpreter.global(name);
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

}  // namespace
}  // namespace kyr_plugins
