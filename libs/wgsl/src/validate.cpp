// Validation of the intermediate form: the rules of WGSL that lowering does
// not already guarantee, checked again after any pass edited the module.

#include "wgsl/validate.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "kyr_core/try.hpp"
#include "typing.hpp"

namespace wgsl {

namespace {

using detail::kNone;
using detail::TypeFacts;
using ir::AddressSpace;
using ir::ExprHandle;
using ir::Scalar;
using ir::ScalarKind;
using ir::TypeId;

// Holds either a value or the Error that stopped the check; validation ends at the first failure,
// which travels up to run().
template <class T>
using Result = std::expected<T, Error>;

std::string tick(std::string_view name) { return "`" + std::string(name) + "`"; }

// The handles an expression reads.
std::vector<ExprHandle> operands(const ir::Expression& e) {
  // LetRef lands in the empty fallback, since it names a let and not an expression handle. Walks
  // that must see through a let, type_of and uniform_expr, treat LetRef themselves. A new
  // expression kind with operands needs a branch here, or typing, call scans and the uniformity
  // test pass over its operands without notice.
  return std::visit(
      [](const auto& x) -> std::vector<ExprHandle> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ir::Load>) {
          return {x.pointer};
        } else if constexpr (std::is_same_v<T, ir::AccessExpr>) {
          return {x.base, x.index};
        } else if constexpr (std::is_same_v<T, ir::AccessIndex>) {
          return {x.base};
        } else if constexpr (std::is_same_v<T, ir::Swizzle>) {
          return {x.vector};
        } else if constexpr (std::is_same_v<T, ir::Splat>) {
          return {x.value};
        } else if constexpr (std::is_same_v<T, ir::Compose>) {
          return x.components;
        } else if constexpr (std::is_same_v<T, ir::Unary>) {
          return {x.operand};
        } else if constexpr (std::is_same_v<T, ir::Binary>) {
          return {x.lhs, x.rhs};
        } else if constexpr (std::is_same_v<T, ir::Convert> || std::is_same_v<T, ir::Bitcast>) {
          return {x.value};
        } else if constexpr (std::is_same_v<T, ir::Builtin> || std::is_same_v<T, ir::Call>) {
          return x.args;
        } else {
          return {};
        }
      },
      e.kind);
}

// WorkgroupUniformLoad counts as a barrier because WGSL gives it barrier semantics, so it needs
// uniform control flow like the other two. check_function uses this to set needs_uniformity, and
// uniform_calls uses it to pick the calls it reports.
bool is_barrier(ir::BuiltinFunction fn) {
  return fn == ir::BuiltinFunction::StorageBarrier || fn == ir::BuiltinFunction::WorkgroupBarrier ||
         fn == ir::BuiltinFunction::WorkgroupUniformLoad;
}

// Tests a range of enumerators, so it holds only while the atomic functions stand together in
// ir::BuiltinFunction. An atomic added outside that range would be read as an ordinary builtin,
// whose result can count as uniform and must be used.
bool is_atomic(ir::BuiltinFunction fn) {
  return fn >= ir::BuiltinFunction::AtomicLoad && fn <= ir::BuiltinFunction::AtomicCompareExchangeWeak;
}

// Calls `on_let` with every Let statement of the body and of the blocks nested in it, depth first.
template <class OnLet>
void for_each_let(const ir::Block& body, OnLet&& on_let) {
  // An explicit stack takes the place of recursion. Nested blocks wait until the rest of their
  // parent is scanned, so lets do not arrive in source order: for `{ let a; { let b; } let c; }`
  // on_let sees a, c, then b. The callers fill tables by let index and do not depend on the order
  // as long as each let is bound once.
  std::vector<const ir::Block*> blocks{&body};
  while (!blocks.empty()) {
    const ir::Block* b = blocks.back();
    blocks.pop_back();
    for (const ir::Statement& s : b->statements) {
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ir::Let>) {
              on_let(x);
            } else if constexpr (std::is_same_v<T, ir::BlockStmt>) {
              blocks.push_back(&x.block);
            } else if constexpr (std::is_same_v<T, ir::If>) {
              blocks.push_back(&x.accept);
              blocks.push_back(&x.reject);
            } else if constexpr (std::is_same_v<T, ir::Switch>) {
              for (const ir::SwitchCase& c : x.cases) blocks.push_back(&c.body);
            } else if constexpr (std::is_same_v<T, ir::Loop>) {
              blocks.push_back(&x.body);
              blocks.push_back(&x.continuing);
            }
          },
          s.kind);
    }
  }
}

// What callers need to know about a function that has been checked. check_function fills it for
// one body and folds in the facts of the callees, which are final by then, so a single step covers
// the whole call chain.
struct FunctionFacts {
  bool needs_uniformity = false;  // calls a barrier, itself or through a callee
  bool kills = false;             // has a `discard`, itself or through a callee
  // Indices into the module's functions, one entry per Call expression, so a function called from
  // two places appears twice.
  std::vector<std::uint32_t> callees;
};

// Checks one module and collects its ModuleInfo on the way. run() takes globals, then functions in
// order, then entry points; each function goes through statements, leftover expressions, callees,
// return paths and, where a barrier is in reach, uniformity. An object serves for one run, because
// run() moves info_ out. Types are compared by TypeId, so the checks count on equal types having
// equal ids in info_.types.
class Validator {
 public:
  explicit Validator(const ir::Module& m) : m_(m) {}

  Result<ModuleInfo> run();

 private:
  TypeFacts facts() { return TypeFacts{info_.types}; }
  std::string type_name(TypeId t) { return ir::type_name(info_.types, t); }

  // Checks module-scope variables by address space, then overrides, and adds up the workgroup
  // memory for ModuleInfo.
  Result<void> check_globals();
  // Goes down through arrays and structs to apply the 16-byte rules of the uniform address space;
  // other types pass at once. span and var describe the variable and stay the same on the way
  // down, so an error in a deep member still names it.
  Result<void> check_uniform_layout(TypeId t, Span span, const std::string& var);
  // Types the body into out and gathers ff. stage is empty for a plain function and set for an
  // entry point, which changes two things: pointer parameters are refused, and some builtin inputs
  // may count as uniform.
  Result<void> check_function(const ir::Function& fn, FunctionInfo& out, FunctionFacts& ff,
                              std::optional<ir::ShaderStage> stage);
  // Must run after check_function for the same entry point, because it reads ff.kills with the
  // callees already folded in.
  Result<void> check_entry_point(const ir::EntryPoint& ep, const FunctionFacts& ff);

  // Per function.
  struct Walk {
    const ir::Function* fn = nullptr;
    FunctionInfo* info = nullptr;
    FunctionFacts* facts = nullptr;
    // Both tables are indexed by let and filled before any statement is checked: the bound
    // expression, and whether a Let statement for it exists.
    std::vector<ExprHandle> let_values;
    std::vector<std::uint8_t> let_seen;
    std::vector<std::uint8_t> state;  // 0 untyped, 1 in progress, 2 typed
    // Filled when a LetRef to the let is typed, not at its Let statement; kNone until then.
    std::vector<TypeId> let_types;
    std::vector<std::uint8_t> local_declared;
  };
  // Places the error at the function as a whole and adds the precise spot as a label, so a message
  // carries both.
  Error fault(const Walk& w, std::string message, Span span) {
    Error e(std::move(message), w.fn->span, "in function " + tick(w.fn->name));
    e.with_label(span, "");
    return e;
  }
  // Returns the cached type, or computes it after typing the operands, and records callees as it
  // meets them. kNone is a proper answer, for a call without a result; valued() is the variant
  // that refuses it.
  Result<TypeId> type_of(Walk& w, ExprHandle h, std::uint32_t depth = 0);
  // loops and switches count the enclosing constructs that a break or continue may refer to.
  // in_continuing bars `return` and picks the wording when a break or continue finds no target.
  Result<void> check_block(Walk& w, const ir::Block& block, int loops, int switches, bool in_continuing);
  Result<void> check_statement(Walk& w, const ir::Statement& s, int loops, int switches, bool in_continuing);
  Result<TypeId> valued(Walk& w, ExprHandle h, Span at, std::string_view what);
  std::string describe_root(const Walk& w, ExprHandle pointer);

  // Uniformity.
  struct Uniformity {
    const ir::Function* fn = nullptr;
    std::optional<ir::ShaderStage> stage;
    // One flag per local, for the whole variable: a non-uniform write to one element marks all of
    // it. Flags only go from 0 to 1 while the rounds of mark_locals run.
    std::vector<std::uint8_t> nonuniform_locals;
    // A probe looks for exits that only some invocations take, reporting nothing.
    bool probe = false;
    bool nonuniform_return = false;  // set by a probe that met such a return or discard
  };
  // Needs an entry in let_values_of_, because a LetRef is looked up in the last one;
  // check_uniformity provides it.
  bool uniform_expr(Uniformity& u, ExprHandle h, std::uint32_t depth = 0);
  std::optional<ExprHandle> root_local(const ir::Function& fn, ExprHandle h);
  // Walks a block along with the state of control flow. nonuniform says whether the invocations
  // may already have parted on entry, and why is the span to blame for it. after_exit is both read
  // and written: once it is set, the statements that follow in the block count as non-uniform.
  Result<void> uniform_block(Uniformity& u, const ir::Block& b, bool nonuniform, std::optional<Span> why,
                             bool& after_exit);
  Result<void> uniform_calls(Uniformity& u, ExprHandle h, bool nonuniform, std::optional<Span> why);
  // Makes a single pass over the block; the caller repeats it until changed stays false.
  void mark_locals(Uniformity& u, const ir::Block& b, bool nonuniform, bool& changed);
  bool exits_nonuniformly(const Uniformity& u, const ir::Loop& loop);
  Result<void> check_uniformity(const ir::Function& fn, std::optional<ir::ShaderStage> stage);

  static bool falls_through(const ir::Block& b);
  static bool statement_falls_through(const ir::Statement& s);
  static bool breaks_out(const ir::Block& b);

  // Held by reference, so the module must outlive the validator.
  const ir::Module& m_;
  // Its types start as a copy of the module's, so type ids from the module work here, and looking
  // up further types leaves the input module untouched.
  ModuleInfo info_;
  // Indexed like the module's functions. While function i is checked it holds exactly i entries,
  // which is how a call to itself or to a later function is noticed. Entry points are not added.
  std::vector<FunctionFacts> function_facts_;
  std::vector<std::vector<ExprHandle>> let_values_of_;  // per function under uniformity analysis
};

// ---------------------------------------------------------------- globals

Result<void> Validator::check_uniform_layout(TypeId t, Span span, const std::string& var) {
  TypeFacts f = facts();
  if (const auto* a = std::get_if<ir::ArrayType>(&info_.types.inner(t))) {
    // In WGSL array<f32, 4> has stride 4 and fails, as 4 % 16 is 4; array<vec4<f32>, 4> has stride
    // 16 and passes. The element type is checked next, since an array of structs must meet the
    // struct rules as well.
    if (a->stride % 16 != 0) {
      return std::unexpected(
          Error("uniform " + tick(var) +
                    ": an array in the uniform address space needs an element stride that is a multiple of 16; " +
                    type_name(t) + " has stride " + std::to_string(a->stride),
                span));
    }
    return check_uniform_layout(a->base, span, var);
  }
  if (const auto* st = std::get_if<ir::StructType>(&info_.types.inner(t))) {
    for (std::size_t i = 0; i < st->members.size(); ++i) {
      const ir::StructMember& mem = st->members[i];
      const ir::TypeInner& mi = info_.types.inner(mem.type);
      // Only nested structs and arrays need a 16-byte offset; a scalar member may sit at offset 4.
      const bool aggregate = std::holds_alternative<ir::StructType>(mi) || std::holds_alternative<ir::ArrayType>(mi);
      if (aggregate && mem.offset % 16 != 0) {
        return std::unexpected(Error("uniform " + tick(var) + ": member " + tick(mem.name) + " of struct " +
                                         tick(st->name) + " is at offset " + std::to_string(mem.offset) +
                                         ", which must be a multiple of 16 in the uniform address space",
                                     mem.span.empty() ? span : mem.span));
      }
      if (i > 0 && std::holds_alternative<ir::StructType>(info_.types.inner(st->members[i - 1].type))) {
        const ir::StructMember& prev = st->members[i - 1];
        // Rounds the size of the preceding struct up to a multiple of 16. With offset 16 and size
        // 24 this gives 16 + (24 + 15) / 16 * 16 = 16 + 32 = 48, so a member at 40 is refused and
        // one at 48 passes.
        const std::uint32_t end = prev.offset + (info_.types[prev.type].size + 15) / 16 * 16;
        if (mem.offset < end) {
          return std::unexpected(Error("uniform " + tick(var) + ": member " + tick(mem.name) +
                                           " must start at least 16-byte aligned after the struct before it",
                                       mem.span.empty() ? span : mem.span));
        }
      }
      KYR_TRY(check_uniform_layout(mem.type, span, var));
    }
  }
  (void)f;
  return {};
}

Result<void> Validator::check_globals() {
  TypeFacts f = facts();
  // Keyed by group and binding across the whole module, whichever entry points use the variables.
  // The stored name lets the error mention both sides of a clash.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> bindings;
  for (const ir::GlobalVariable& g : m_.globals) {
    auto fail = [&](std::string message) { return std::unexpected(Error(std::move(message), g.span)); };
    const std::string name = tick(g.name);
    const bool atomic = f.contains_atomic(g.type);
    if (g.binding) {
      auto [it, inserted] = bindings.try_emplace({g.binding->group, g.binding->binding}, g.name);
      if (!inserted) {
        return fail("@group(" + std::to_string(g.binding->group) + ") @binding(" + std::to_string(g.binding->binding) +
                    ") is used by both " + tick(it->second) + " and " + name);
      }
    }
    switch (g.space) {
      case AddressSpace::Function:
        return fail("module-scope variable " + name + " cannot be in the function address space");
      case AddressSpace::Private:
      case AddressSpace::Workgroup: {
        // The two spaces share most rules. Workgroup variables may also hold atomics, but take no
        // initializer and count towards workgroup_memory.
        const bool workgroup = g.space == AddressSpace::Workgroup;
        if (g.binding)
          return fail("variable " + name + " in the " + std::string(ir::address_space_name(g.space)) +
                      " address space cannot have @group or @binding");
        if (atomic && !workgroup) {
          return fail("variable " + name +
                      ": atomic types are only allowed in workgroup variables and read_write storage buffers");
        }
        // Needed besides the constructible test, which is waived for atomics: without this line a
        // workgroup array<atomic<u32>> of runtime size would pass.
        if (f.contains_runtime_array(g.type))
          return fail("variable " + name + " cannot hold a runtime-sized array outside storage");
        // Atomic types are not constructible in WGSL, so a workgroup variable that holds one skips
        // this test; private ones were refused above.
        if (!atomic && !f.constructible(g.type))
          return fail("variable " + name + " cannot have type " + type_name(g.type));
        if (workgroup && g.initializer) return fail("workgroup variable " + name + " cannot have an initializer");
        if (workgroup) info_.workgroup_memory += info_.types[g.type].size;
        break;
      }
      case AddressSpace::Uniform:
        if (!g.binding) return fail("uniform variable " + name + " needs @group and @binding");
        if (atomic)
          return fail("uniform variable " + name +
                      ": atomic types are only allowed in workgroup variables and read_write storage buffers");
        if (!f.constructible(g.type) || !f.host_shareable(g.type))
          return fail("uniform variable " + name + " cannot have type " + type_name(g.type));
        // Comes after the type tests, so the layout walk meets only constructible, host-shareable
        // types.
        KYR_TRY(check_uniform_layout(g.type, g.span, g.name));
        if (g.initializer) return fail("uniform variable " + name + " cannot have an initializer");
        break;
      case AddressSpace::Storage:
        if (!g.binding) return fail("storage variable " + name + " needs @group and @binding");
        // constructible is not asked for here, which leaves room for runtime-sized arrays and
        // atomics, both of which WGSL allows in storage.
        if (!f.host_shareable(g.type))
          return fail("storage variable " + name + " cannot have type " + type_name(g.type));
        if (atomic && g.access != ir::Access::ReadWrite) {
          return fail("storage variable " + name + " holds atomics and must be read_write");
        }
        if (g.access == ir::Access::Write) return fail("storage variable " + name + " cannot be write-only");
        if (g.initializer) return fail("storage variable " + name + " cannot have an initializer");
        break;
      case AddressSpace::Handle:
        if (!g.binding) return fail("texture or sampler " + name + " needs @group and @binding");
        break;
    }
    // Types must match exactly by id; no conversion is applied at this point.
    if (g.initializer && g.initializer->type != g.type) {
      return fail("the initializer of " + name + " must be " + type_name(g.type) + ", not " +
                  type_name(g.initializer->type));
    }
  }
  std::set<std::uint32_t> ids;
  for (const ir::Override& o : m_.overrides) {
    // Only explicit ids can clash. An override without @id stops at the first operand and inserts
    // nothing.
    if (o.id && !ids.insert(*o.id).second)
      return std::unexpected(Error("two overrides have @id(" + std::to_string(*o.id) + ")", o.span));
    if (!f.is_scalar(o.type) || f.is_abstract(o.type))
      return std::unexpected(Error("override " + tick(o.name) + " must be a concrete scalar", o.span));
  }
  return {};
}

// ---------------------------------------------------------------- expressions

Result<TypeId> Validator::type_of(Walk& w, ExprHandle h, std::uint32_t depth) {
  // Passes may have edited the handles, so the index is tested before any table is read with it.
  if (h.index >= w.fn->expressions.size()) {
    return std::unexpected(fault(w, "expression [" + std::to_string(h.index) + "] does not exist", w.fn->span));
  }
  // A shared subexpression is typed once. This also keeps callees to one entry per Call
  // expression.
  if (w.state[h.index] == 2) return w.info->expression_types[h.index];
  const ir::Expression& e = w.fn->expressions[h.index];
  // State 1 means the walk came back to an expression that is still being typed. The depth limit
  // bounds the recursion and reports with the same message, so nesting past 1024 levels is refused
  // as well.
  if (w.state[h.index] == 1 || depth > 1024) return std::unexpected(fault(w, "an expression refers to itself", e.span));
  w.state[h.index] = 1;
  // Operands go first, because type_expression reads their types from expression_types.
  for (ExprHandle op : operands(e)) {
    auto t = type_of(w, op, depth + 1);
    if (!t) return t;
  }
  if (const auto* let = std::get_if<ir::LetRef>(&e.kind)) {
    if (let->handle.index >= w.let_values.size() || !w.let_seen[let->handle.index]) {
      return std::unexpected(fault(w, "a `let` is used where it is not declared", e.span));
    }
    // A let has the type of its value, resolved on demand, so the order of statements plays no
    // part here. A let whose value refers back to itself runs into state 1 above and fails.
    auto t = type_of(w, w.let_values[let->handle.index], depth + 1);
    if (!t) return t;
    w.let_types[let->handle.index] = *t;
  }
  detail::TypingContext context{m_, *w.fn, w.let_types};
  auto t = detail::type_expression(info_.types, context, e, w.info->expression_types);
  if (!t) return std::unexpected(fault(w, t.error(), e.span));
  // Only recorded here. check_function tests the order of the indices and merges the callees'
  // facts once the whole body has been typed.
  if (const auto* call = std::get_if<ir::Call>(&e.kind)) {
    if (w.facts) w.facts->callees.push_back(call->function.index);
  }
  w.info->expression_types[h.index] = *t;
  w.state[h.index] = 2;
  return *t;
}

Result<TypeId> Validator::valued(Walk& w, ExprHandle h, Span at, std::string_view what) {
  auto t = type_of(w, h);
  if (!t) return t;
  // A call to a function without a result is typed as kNone. Positions that need a value refuse it
  // here, with `what` as the subject of the message.
  if (*t == kNone) return std::unexpected(fault(w, std::string(what) + " has no value", at));
  return t;
}

// "variable `x`" for the variable a pointer expression leads to.
std::string Validator::describe_root(const Walk& w, ExprHandle pointer) {
  ExprHandle h = pointer;
  // The bound ends a cyclic chain of accesses, which then gets the general wording below. The
  // result only feeds messages.
  for (int guard = 0; guard < 1024 && h.index < w.fn->expressions.size(); ++guard) {
    const auto& kind = w.fn->expressions[h.index].kind;
    if (const auto* a = std::get_if<ir::AccessExpr>(&kind)) {
      h = a->base;
    } else if (const auto* a = std::get_if<ir::AccessIndex>(&kind)) {
      h = a->base;
    } else if (const auto* g = std::get_if<ir::GlobalVariableRef>(&kind)) {
      return tick(m_.globals[g->handle.index].name);
    } else if (const auto* l = std::get_if<ir::LocalVariableRef>(&kind)) {
      return tick(w.fn->locals[l->handle.index].name);
    } else if (const auto* a = std::get_if<ir::FunctionArgument>(&kind)) {
      return tick(w.fn->arguments[a->index].name);
    } else if (const auto* l = std::get_if<ir::LetRef>(&kind)) {
      // A pointer held in a let is reported under the name of the let; its value is not followed
      // further.
      return tick(w.fn->lets[l->handle.index].name);
    } else {
      break;
    }
  }
  return "this memory";
}

// ---------------------------------------------------------------- statements

Result<void> Validator::check_block(Walk& w, const ir::Block& block, int loops, int switches, bool in_continuing) {
  for (const ir::Statement& s : block.statements) KYR_TRY(check_statement(w, s, loops, switches, in_continuing));
  return {};
}

Result<void> Validator::check_statement(Walk& w, const ir::Statement& s, int loops, int switches, bool in_continuing) {
  TypeFacts f = facts();
  const TypeId boolean = info_.types.scalar(Scalar::boolean());
  return std::visit(
      [&](const auto& x) -> Result<void> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ir::BlockStmt>) {
          return check_block(w, x.block, loops, switches, in_continuing);
        } else if constexpr (std::is_same_v<T, ir::If>) {
          auto t = valued(w, x.condition, s.span, "the condition");
          if (!t) return std::unexpected(t.error());
          if (*t != boolean) {
            return std::unexpected(
                fault(w, "an if condition must be bool, not " + type_name(*t), w.fn->expr(x.condition).span));
          }
          KYR_TRY(check_block(w, x.accept, loops, switches, in_continuing));
          return check_block(w, x.reject, loops, switches, in_continuing);
        } else if constexpr (std::is_same_v<T, ir::Switch>) {
          auto t = valued(w, x.selector, s.span, "the selector");
          if (!t) return std::unexpected(t.error());
          const auto sc = f.scalar_of(*t);
          if (!f.is_scalar(*t) || !sc || (sc->kind != ScalarKind::Sint && sc->kind != ScalarKind::Uint)) {
            return std::unexpected(
                fault(w, "a switch selector must be i32 or u32, not " + type_name(*t), w.fn->expr(x.selector).span));
          }
          // Values are compared over the entire switch, not case by case: `case 1, 2` followed by
          // `case 2` inserts 1 and 2, then fails on the second 2.
          std::set<std::int64_t> seen;
          int defaults = 0;
          for (const ir::SwitchCase& c : x.cases) {
            for (const ir::CaseSelector& sel : c.selectors) {
              if (sel.is_default) {
                if (++defaults > 1) return std::unexpected(fault(w, "a switch has more than one `default`", sel.span));
              } else if (!seen.insert(sel.value).second) {
                return std::unexpected(
                    fault(w, "the case value " + std::to_string(sel.value) + " appears twice in a switch", sel.span));
              }
            }
            // loops passes through unchanged, so a `continue` in a case still reaches an enclosing
            // loop, while the raised switches makes `break` legal even outside loops.
            KYR_TRY(check_block(w, c.body, loops, switches + 1, in_continuing));
          }
          if (defaults == 0) return std::unexpected(fault(w, "a switch needs a `default` case", s.span));
          return {};
        } else if constexpr (std::is_same_v<T, ir::Loop>) {
          KYR_TRY(check_block(w, x.body, loops + 1, 0, false));
          // Both counts drop to zero although the block belongs to a loop. A `break` is therefore
          // refused until a nested loop or switch opens, and a `continue` until a nested loop
          // does.
          KYR_TRY(check_block(w, x.continuing, 0, 0, true));
          // The condition is kept on the loop and not among the statements of the continuing
          // block, so its bool test has to be made here.
          if (x.break_if) {
            KYR_TRY_ASSIGN(auto t, valued(w, *x.break_if, s.span, "the `break if` condition"));
            if (t != boolean) {
              return std::unexpected(
                  fault(w, "a `break if` condition must be bool, not " + type_name(t), w.fn->expr(*x.break_if).span));
            }
          }
          return {};
        } else if constexpr (std::is_same_v<T, ir::Break>) {
          if (loops == 0 && switches == 0) {
            return std::unexpected(fault(w,
                                         in_continuing ? "`break` is not allowed in a continuing block; use `break if`"
                                                       : "`break` must be inside a loop or a switch",
                                         s.span));
          }
          return {};
        } else if constexpr (std::is_same_v<T, ir::Continue>) {
          if (loops == 0) {
            return std::unexpected(fault(
                w,
                in_continuing ? "`continue` is not allowed in a continuing block" : "`continue` must be inside a loop",
                s.span));
          }
          return {};
        } else if constexpr (std::is_same_v<T, ir::Return>) {
          if (in_continuing) return std::unexpected(fault(w, "`return` is not allowed in a continuing block", s.span));
          // A value requires a declared result of the same type id, and a bare `return` requires
          // that there is none. Whether each path returns at all is a separate question, answered
          // by falls_through.
          if (x.value) {
            KYR_TRY_ASSIGN(auto t, valued(w, *x.value, s.span, "the returned expression"));
            if (!w.fn->result) {
              return std::unexpected(fault(
                  w, "function " + tick(w.fn->name) + " returns no value, but this returns " + type_name(t), s.span));
            }
            if (t != w.fn->result->type) {
              return std::unexpected(fault(w,
                                           "function " + tick(w.fn->name) + " returns " +
                                               type_name(w.fn->result->type) + ", not " + type_name(t),
                                           w.fn->expr(*x.value).span));
            }
          } else if (w.fn->result) {
            return std::unexpected(fault(
                w, "function " + tick(w.fn->name) + " must return a value of type " + type_name(w.fn->result->type),
                s.span));
          }
          return {};
        } else if constexpr (std::is_same_v<T, ir::Kill>) {
          // Only noted, because a plain function does not know which stage it will run in.
          // check_entry_point decides once the flag has come up through the callers.
          w.facts->kills = true;
          return {};
        } else if constexpr (std::is_same_v<T, ir::Var>) {
          if (x.local.index >= w.fn->locals.size()) return std::unexpected(fault(w, "unknown local variable", s.span));
          // The old count is tested: the first Var finds 0 and leaves 1, and a second one finds 1
          // and fails. That failure ends validation, so the 8-bit counter cannot wrap.
          if (w.local_declared[x.local.index]++) {
            return std::unexpected(
                fault(w, "variable " + tick(w.fn->locals[x.local.index].name) + " is declared twice", s.span));
          }
          const ir::LocalVariable& local = w.fn->locals[x.local.index];
          // Rules out pointers, runtime-sized arrays and atomics, none of which is constructible
          // in WGSL. Atomics get a hint on where they are allowed.
          if (!f.constructible(local.type)) {
            return std::unexpected(
                fault(w,
                      "variable " + tick(local.name) + " cannot have type " + type_name(local.type) +
                          (f.contains_atomic(local.type)
                               ? ": atomic types are only allowed in workgroup variables and read_write storage buffers"
                               : ""),
                      local.span));
          }
          if (local.initializer) {
            KYR_TRY_ASSIGN(auto t, valued(w, *local.initializer, local.span, "the initializer"));
            if (t != local.type) {
              return std::unexpected(fault(w,
                                           "the initializer of " + tick(local.name) + " must be " +
                                               type_name(local.type) + ", not " + type_name(t),
                                           w.fn->expr(*local.initializer).span));
            }
          }
          return {};
        } else if constexpr (std::is_same_v<T, ir::Let>) {
          auto t = valued(w, x.value, s.span, "the value of a `let`");
          if (!t) return std::unexpected(t.error());
          // Pointers are admitted besides constructible types, since WGSL lets a `let` name a
          // pointer.
          if (!f.constructible(*t) && !f.is_pointer(*t)) {
            return std::unexpected(fault(w, "a `let` cannot hold " + type_name(*t), s.span));
          }
          return {};
        } else if constexpr (std::is_same_v<T, ir::Assign>) {
          KYR_TRY_ASSIGN(auto pt, valued(w, x.pointer, s.span, "the assigned expression"));
          const Span target = w.fn->expr(x.pointer).span;
          const auto* p = f.pointer(pt);
          if (p == nullptr)
            return std::unexpected(
                fault(w, "cannot assign to a value of type " + type_name(pt) + ": it is not a reference", target));
          const std::string root = describe_root(w, x.pointer);
          // Stands before the access test, so a uniform variable is reported by its address space
          // and not as read-only storage.
          if (p->space == AddressSpace::Uniform) {
            return std::unexpected(
                fault(w, "cannot write to " + root + ": variables in the uniform address space are read-only", target));
          }
          if (p->access == ir::Access::Read) {
            return std::unexpected(fault(w, "cannot write to " + root + ": it is read-only storage", target));
          }
          // Looks inside aggregates, so a struct with a single atomic member cannot be assigned as
          // a whole either.
          if (f.contains_atomic(p->base)) {
            return std::unexpected(
                fault(w,
                      "cannot assign to " + root +
                          ": atomics are written with atomicStore and the other atomic built-in functions",
                      target));
          }
          if (!f.constructible(p->base))
            return std::unexpected(fault(w, "cannot assign a value of type " + type_name(p->base), target));
          KYR_TRY_ASSIGN(auto vt, valued(w, x.value, s.span, "the assigned value"));
          // A compound assignment must yield the type it is stored to. In WGSL `v *= 2.0` on a
          // vec3<f32> gives vec3<f32> and passes, while `s *= v` on an f32 also gives vec3<f32>
          // and fails.
          if (x.op) {
            auto r = detail::binary_result(info_.types, *x.op, p->base, vt);
            if (!r) return std::unexpected(fault(w, r.error(), s.span));
            if (*r != p->base) {
              return std::unexpected(fault(w,
                                           "the result of `" + std::string(op_text(*x.op)) + "=` must be " +
                                               type_name(p->base) + ", not " + type_name(*r),
                                           s.span));
            }
          } else if (vt != p->base) {
            return std::unexpected(
                fault(w, "cannot assign " + type_name(vt) + " to " + root + " of type " + type_name(p->base),
                      w.fn->expr(x.value).span));
          }
          return {};
        } else {
          static_assert(std::is_same_v<T, ir::Evaluate>);
          // Uses type_of and not valued(), since a call without a result is a proper statement.
          KYR_TRY_ASSIGN(auto t, type_of(w, x.value));
          const auto& kind = w.fn->expr(x.value).kind;
          // `_ = ...` takes any expression that has a value, call or not, and skips the must-use
          // tests below.
          if (x.phony) {
            if (t == kNone) return std::unexpected(fault(w, "`_ =` needs a value, and this call returns none", s.span));
            return {};
          }
          if (const auto* b = std::get_if<ir::Builtin>(&kind)) {
            // Builtins with a result must have it used, except for atomics and
            // workgroupUniformLoad, which also have an effect of their own.
            if (t != kNone && !is_atomic(b->function) && b->function != ir::BuiltinFunction::WorkgroupUniformLoad) {
              return std::unexpected(fault(w,
                                           "the result of " + tick(ir::builtin_function_name(b->function)) +
                                               " must be used; write `_ = ...` to drop it",
                                           s.span));
            }
            return {};
          }
          const auto* call = std::get_if<ir::Call>(&kind);
          if (call == nullptr) return std::unexpected(fault(w, "only a function call can be a statement", s.span));
          // Functions of the module follow the opposite default to builtins: the result may be
          // dropped unless the function is marked must_use.
          if (m_.functions[call->function.index].must_use) {
            return std::unexpected(fault(w,
                                         "the result of " + tick(m_.functions[call->function.index].name) +
                                             " must be used; write `_ = ...` to drop it",
                                         s.span));
          }
          return {};
        }
      },
      s.kind);
}

// ---------------------------------------------------------------- behaviours

// Whether a loop body can leave its loop (a `break` that belongs to it).
bool Validator::breaks_out(const ir::Block& b) {
  // Each statement is looked at without asking whether it can be reached, so a break after a
  // `return` counts too. That errs towards saying control goes on, which makes the missing-return
  // check stricter, not looser.
  for (const ir::Statement& s : b.statements) {
    const bool found = std::visit(
        [](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ir::Break>) {
            return true;
          } else if constexpr (std::is_same_v<T, ir::BlockStmt>) {
            return breaks_out(x.block);
          } else if constexpr (std::is_same_v<T, ir::If>) {
            return breaks_out(x.accept) || breaks_out(x.reject);
          } else {
            return false;  // a break in a nested loop or switch leaves that one
          }
        },
        s.kind);
    if (found) return true;
  }
  return false;
}

// Tells whether control can reach the point just after the statement. Break and continue answer
// no, because the next statement does not run; the enclosing loop or switch accounts for a break
// through breaks_out.
bool Validator::statement_falls_through(const ir::Statement& s) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ir::Return> || std::is_same_v<T, ir::Break> ||
                      std::is_same_v<T, ir::Continue>) {
          return false;
        } else if constexpr (std::is_same_v<T, ir::BlockStmt>) {
          return falls_through(x.block);
        } else if constexpr (std::is_same_v<T, ir::If>) {
          // An empty reject block falls through, so an `if` without an `else` does too, even when
          // its accept block returns.
          return falls_through(x.accept) || falls_through(x.reject);
        } else if constexpr (std::is_same_v<T, ir::Switch>) {
          for (const ir::SwitchCase& c : x.cases) {
            // A case leads past the switch by running off its end or through its own break. One of
            // the cases is sure to run, because check_statement has already demanded a `default`.
            if (falls_through(c.body) || breaks_out(c.body)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, ir::Loop>) {
          // Only a break or a `break if` leads past a loop, since the end of the body goes round
          // again. A function may therefore end in `loop { return 1; }` with nothing after it.
          return breaks_out(x.body) || x.break_if.has_value();
        } else {
          // Kill ends up here: a path with a `discard` still needs its `return`.
          return true;
        }
      },
      s.kind);
}

bool Validator::falls_through(const ir::Block& b) {
  // One statement that stops control is enough to stop the block. An empty block falls through, as
  // all_of is true over nothing.
  return std::ranges::all_of(b.statements, [](const ir::Statement& s) { return statement_falls_through(s); });
}

// ---------------------------------------------------------------- uniformity

std::optional<ExprHandle> Validator::root_local(const ir::Function& fn, ExprHandle h) {
  // Follows an access chain to the local it starts from and returns the handle of the
  // LocalVariableRef expression, not the index of the local. For `a.b[i]` it strips the index,
  // then the member, and ends at a. A chain that starts elsewhere gives nullopt, and so does a
  // cyclic one once the bound is reached.
  for (int guard = 0; guard < 1024 && h.index < fn.expressions.size(); ++guard) {
    const auto& kind = fn.expressions[h.index].kind;
    if (const auto* a = std::get_if<ir::AccessExpr>(&kind)) {
      h = a->base;
    } else if (const auto* a = std::get_if<ir::AccessIndex>(&kind)) {
      h = a->base;
    } else if (std::holds_alternative<ir::LocalVariableRef>(kind)) {
      return h;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Whether every invocation of a workgroup computes the same value: a
// conservative reading of WGSL's uniformity analysis.
bool Validator::uniform_expr(Uniformity& u, ExprHandle h, std::uint32_t depth) {
  // Giving up means answering non-uniform, the cautious side: it can cause an extra error but
  // cannot hide one.
  if (depth > 1024 || h.index >= u.fn->expressions.size()) return false;
  const ir::Expression& e = u.fn->expressions[h.index];
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ir::Constant> || std::is_same_v<T, ir::OverrideRef>) {
          return true;
        } else if constexpr (std::is_same_v<T, ir::FunctionArgument>) {
          // A plain function may be called with differing values, so its arguments count as
          // non-uniform. In an entry point only workgroup_id and num_workgroups qualify, and only
          // when bound directly to a parameter; a parameter without a binding of its own, such as
          // a struct with bound members, counts as non-uniform.
          if (!u.stage) return false;
          const ir::Argument& a = u.fn->arguments[x.index];
          return a.binding && a.binding->builtin &&
                 (*a.binding->builtin == ir::BuiltinValue::WorkgroupId ||
                  *a.binding->builtin == ir::BuiltinValue::NumWorkgroups);
        } else if constexpr (std::is_same_v<T, ir::GlobalVariableRef>) {
          const ir::GlobalVariable& g = m_.globals[x.handle.index];
          // Uniform buffers and read-only storage show the same contents to all invocations;
          // private, workgroup and writable storage variables count as non-uniform. An index is
          // judged apart, as an operand of the access, so `u.items[id.x]` is non-uniform because
          // of id.x.
          return g.space == AddressSpace::Uniform ||
                 (g.space == AddressSpace::Storage && g.access == ir::Access::Read) || g.space == AddressSpace::Handle;
        } else if constexpr (std::is_same_v<T, ir::LocalVariableRef>) {
          // The flags come from mark_locals. Until its rounds settle, this can answer true too
          // early, which is why they are repeated.
          return !u.nonuniform_locals[x.handle.index];
        } else if constexpr (std::is_same_v<T, ir::LetRef>) {
          const auto& values = let_values_of_.back();
          return x.handle.index < values.size() && uniform_expr(u, values[x.handle.index], depth + 1);
        } else if constexpr (std::is_same_v<T, ir::Call>) {
          // The callee's body is not looked into, so even a function called with constants gives a
          // non-uniform result.
          return false;
        } else if constexpr (std::is_same_v<T, ir::Builtin>) {
          // An atomic returns what the invocation happens to find in memory, so equal arguments
          // prove nothing. workgroupUniformLoad hands one value to the whole workgroup, whatever
          // its pointer. Other builtins are as uniform as their arguments, and uniform when they
          // have none.
          if (is_atomic(x.function)) return false;
          if (x.function == ir::BuiltinFunction::WorkgroupUniformLoad) return true;
          return std::ranges::all_of(x.args, [&](ExprHandle a) { return uniform_expr(u, a, depth + 1); });
        } else {
          return std::ranges::all_of(operands(e), [&](ExprHandle a) { return uniform_expr(u, a, depth + 1); });
        }
      },
      e.kind);
}

// Whether some invocations may leave the loop (or skip to its next
// iteration) while others go on.
bool Validator::exits_nonuniformly(const Uniformity& u, const ir::Loop& loop) {
  // Works on a copy, so neither the probe flag nor nonuniform_return leaks into the caller's
  // state. Starting with nonuniform false asks about the loop alone: a break that all invocations
  // take together does not count, one directly under a condition on invocation data does. The
  // results are dropped because uniform_calls raises no error while probe is set.
  Uniformity probe = u;
  probe.probe = true;
  bool exit = false;
  (void)uniform_block(probe, loop.body, false, std::nullopt, exit);
  (void)uniform_block(probe, loop.continuing, false, std::nullopt, exit);
  // exit reports what the loop's own statements do. nonuniform_return adds the returns and
  // discards inside nested loops, whose exit flags are not passed outwards.
  return exit || probe.nonuniform_return || (loop.break_if && !uniform_expr(probe, *loop.break_if));
}

// Marks local variables that may hold different values in different invocations.
void Validator::mark_locals(Uniformity& u, const ir::Block& b, bool nonuniform, bool& changed) {
  // changed is raised only when a flag goes from 0 to 1, so the rounds in check_uniformity come to
  // rest once nothing new is marked. A pointer that does not lead to a local is ignored.
  auto mark = [&](ExprHandle pointer) {
    if (auto root = root_local(*u.fn, pointer)) {
      const auto& ref = std::get<ir::LocalVariableRef>(u.fn->expressions[root->index].kind);
      if (!u.nonuniform_locals[ref.handle.index]) {
        u.nonuniform_locals[ref.handle.index] = 1;
        changed = true;
      }
    }
  };
  // Pointers to locals handed to calls may be written through.
  std::vector<ExprHandle> stack;
  // Walks the whole expression tree, so a call nested in the arguments of another is found too.
  // Arguments that are plain values have no root local, and mark leaves them alone. The callee is
  // not consulted: a local passed by pointer is marked even if the function only reads it.
  auto scan_calls = [&](ExprHandle h) {
    stack.assign(1, h);
    while (!stack.empty()) {
      const ExprHandle e = stack.back();
      stack.pop_back();
      if (e.index >= u.fn->expressions.size()) continue;
      const ir::Expression& ex = u.fn->expressions[e.index];
      if (const auto* c = std::get_if<ir::Call>(&ex.kind)) {
        for (ExprHandle a : c->args) mark(a);
      }
      for (ExprHandle op : operands(ex)) stack.push_back(op);
    }
  };
  for (const ir::Statement& s : b.statements) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ir::BlockStmt>) {
            mark_locals(u, x.block, nonuniform, changed);
          } else if constexpr (std::is_same_v<T, ir::If>) {
            scan_calls(x.condition);
            // Carried into both arms, because a write under a non-uniform condition makes the
            // variable non-uniform even when the value is constant. After `if (id.x > 0u) { n = 1;
            // }` some invocations hold 1 and others the old value.
            const bool n = nonuniform || !uniform_expr(u, x.condition);
            mark_locals(u, x.accept, n, changed);
            mark_locals(u, x.reject, n, changed);
          } else if constexpr (std::is_same_v<T, ir::Switch>) {
            scan_calls(x.selector);
            const bool n = nonuniform || !uniform_expr(u, x.selector);
            for (const ir::SwitchCase& c : x.cases) mark_locals(u, c.body, n, changed);
          } else if constexpr (std::is_same_v<T, ir::Loop>) {
            // A loop's iterations may differ once any exit depends on invocation data.
            const bool n = nonuniform || exits_nonuniformly(u, x);
            mark_locals(u, x.body, n, changed);
            mark_locals(u, x.continuing, n, changed);
          } else if constexpr (std::is_same_v<T, ir::Var>) {
            const ir::LocalVariable& l = u.fn->locals[x.local.index];
            if (l.initializer) {
              scan_calls(*l.initializer);
              // The statement names the local itself, so there is no pointer to trace and the flag
              // is set directly.
              if ((nonuniform || !uniform_expr(u, *l.initializer)) && !u.nonuniform_locals[x.local.index]) {
                u.nonuniform_locals[x.local.index] = 1;
                changed = true;
              }
            }
          } else if constexpr (std::is_same_v<T, ir::Assign>) {
            scan_calls(x.value);
            // Control flow, the value or the place can each make the write non-uniform. `a[id.x] =
            // 1` marks a because of the pointer: the value is the same, but the invocations change
            // different elements.
            if (nonuniform || !uniform_expr(u, x.value) || !uniform_expr(u, x.pointer)) mark(x.pointer);
          } else if constexpr (std::is_same_v<T, ir::Let>) {
            // The let itself needs no flag, since uniform_expr judges it by its value; only calls
            // within that value matter here.
            scan_calls(x.value);
          } else if constexpr (std::is_same_v<T, ir::Evaluate>) {
            scan_calls(x.value);
          } else if constexpr (std::is_same_v<T, ir::Return>) {
            if (x.value) scan_calls(*x.value);
          }
        },
        s.kind);
  }
}

Result<void> Validator::uniform_calls(Uniformity& u, ExprHandle h, bool nonuniform, std::optional<Span> why) {
  // Searches the whole expression tree for barriers and for calls to functions already known to
  // reach one. The explicit stack keeps deep expressions from using up the call stack.
  std::vector<ExprHandle> stack{h};
  while (!stack.empty()) {
    const ExprHandle e = stack.back();
    stack.pop_back();
    if (e.index >= u.fn->expressions.size()) continue;
    const ir::Expression& ex = u.fn->expressions[e.index];
    std::optional<std::string> needs;
    if (const auto* b = std::get_if<ir::Builtin>(&ex.kind); b && is_barrier(b->function)) {
      needs = tick(ir::builtin_function_name(b->function));
    } else if (const auto* c = std::get_if<ir::Call>(&ex.kind);
               c && c->function.index < function_facts_.size() && function_facts_[c->function.index].needs_uniformity) {
      needs = tick(m_.functions[c->function.index].name) + ", which calls a barrier,";
    }
    // All three must hold for an error. During a probe the control flow is only being explored, so
    // nothing is reported then.
    if (needs && nonuniform && !u.probe) {
      Error err(*needs + " must only be called from uniform control flow", u.fn->span,
                "in function " + tick(u.fn->name));
      // why can be empty, as when an earlier exit at the top level made control flow non-uniform;
      // then only the call itself is labelled.
      if (why) err.with_label(*why, "this depends on values that differ between invocations");
      err.with_label(ex.span, "");
      return std::unexpected(std::move(err));
    }
    for (ExprHandle op : operands(ex)) stack.push_back(op);
  }
  return {};
}

Result<void> Validator::uniform_block(Uniformity& u, const ir::Block& b, bool nonuniform, std::optional<Span> why,
                                      bool& after_exit) {
  for (const ir::Statement& s : b.statements) {
    // Computed anew for each statement, since the one before may have set after_exit. In `if (id.x
    // > 0u) { return; } workgroupBarrier();` the condition is non-uniform, so the return sets
    // exit_a and the `if` sets after_exit; n is then true for the barrier, which is refused.
    const bool n = nonuniform || after_exit;
    Result<void> r = std::visit(
        [&](const auto& x) -> Result<void> {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ir::BlockStmt>) {
            // A plain block shares after_exit with its parent, so an exit inside it also affects
            // the statements after the block.
            return uniform_block(u, x.block, n, why, after_exit);
          } else if constexpr (std::is_same_v<T, ir::If>) {
            KYR_TRY(uniform_calls(u, x.condition, n, why));
            const bool c = !uniform_expr(u, x.condition);
            // The condition that first splits the invocations keeps the blame. A deeper one, met
            // with n already true, passes the outer span on.
            const auto w = c && !n ? std::optional<Span>(u.fn->expr(x.condition).span) : why;
            // Each arm has its own flag, so an exit in the accept block does not make the reject
            // block count as code that follows it.
            bool exit_a = false, exit_b = false;
            KYR_TRY(uniform_block(u, x.accept, n || c, w, exit_a));
            KYR_TRY(uniform_block(u, x.reject, n || c, w, exit_b));
            if ((exit_a || exit_b) && (n || c)) after_exit = true;
            return {};
          } else if constexpr (std::is_same_v<T, ir::Switch>) {
            KYR_TRY(uniform_calls(u, x.selector, n, why));
            const bool c = !uniform_expr(u, x.selector);
            const auto w = c && !n ? std::optional<Span>(u.fn->expr(x.selector).span) : why;
            for (const ir::SwitchCase& sc : x.cases) {
              bool exit = false;
              KYR_TRY(uniform_block(u, sc.body, n || c, w, exit));
              if (exit && (n || c)) after_exit = true;
            }
            return {};
          } else if constexpr (std::is_same_v<T, ir::Loop>) {
            if (u.probe) {
              // Inside a probe, a nested loop's own breaks do not leave the
              // outer loop; its returns do, and the probe notes them.
              bool inner = false;
              // Walking with nonuniform set makes any return in the nested loop count against the
              // outer one, even a return that all invocations take together. No further probe is
              // started from here, so nested loops do not multiply the work.
              KYR_TRY(uniform_block(u, x.body, true, why, inner));
              return uniform_block(u, x.continuing, true, why, inner);
            }
            // With an exit that only some invocations take, the whole loop
            // runs in non-uniform control flow.
            const bool loop_nonuniform = n || exits_nonuniformly(u, x);
            std::optional<Span> w = why;
            // The loop as a whole takes the blame, not the exit inside it; a cause inherited from
            // outside is kept.
            if (loop_nonuniform && !n) w = s.span;
            bool inner = false;
            KYR_TRY(uniform_block(u, x.body, loop_nonuniform, w, inner));
            KYR_TRY(uniform_block(u, x.continuing, loop_nonuniform, w, inner));
            // The condition is evaluated on each round inside the loop, so its calls are judged by
            // the loop's state and not by the state before it.
            if (x.break_if) KYR_TRY(uniform_calls(u, *x.break_if, loop_nonuniform, w));
            return {};
          } else if constexpr (std::is_same_v<T, ir::Break> || std::is_same_v<T, ir::Continue>) {
            // When all invocations break or continue together, control flow stays uniform, so the
            // exit matters only under n.
            if (n) after_exit = true;
            return {};
          } else if constexpr (std::is_same_v<T, ir::Return> || std::is_same_v<T, ir::Kill>) {
            if constexpr (std::is_same_v<T, ir::Return>) {
              if (x.value) KYR_TRY(uniform_calls(u, *x.value, n, why));
            }
            if (n) {
              after_exit = true;
              // Kept apart from after_exit, because a probe throws away the exit flag of a nested
              // loop, whereas a return or discard there reaches past the outer loop as well.
              if (u.probe) u.nonuniform_return = true;
            }
            return {};
          } else if constexpr (std::is_same_v<T, ir::Var>) {
            const ir::LocalVariable& l = u.fn->locals[x.local.index];
            if (l.initializer) return uniform_calls(u, *l.initializer, n, why);
            return {};
          } else if constexpr (std::is_same_v<T, ir::Let> || std::is_same_v<T, ir::Evaluate>) {
            return uniform_calls(u, x.value, n, why);
          } else {
            static_assert(std::is_same_v<T, ir::Assign>);
            // The left side can hold calls too, for example in an index.
            KYR_TRY(uniform_calls(u, x.pointer, n, why));
            return uniform_calls(u, x.value, n, why);
          }
        },
        s.kind);
    if (!r) return r;
  }
  return {};
}

// Works in two stages: mark_locals runs until the set of non-uniform locals settles, then
// uniform_block walks the body with that set and reports barriers in non-uniform control flow. The
// marks have to come first, because a condition on an unmarked local would pass for uniform.
Result<void> Validator::check_uniformity(const ir::Function& fn, std::optional<ir::ShaderStage> stage) {
  Uniformity u;
  u.fn = &fn;
  u.stage = stage;
  u.nonuniform_locals.assign(fn.locals.size(), 0);
  // The let values, for LetRef.
  std::vector<ExprHandle> lets(fn.lets.size());
  for_each_let(fn.body, [&](const ir::Let& let) {
    if (let.let.index < lets.size()) lets[let.let.index] = let.value;
  });
  // uniform_expr reads the last entry, so the push must precede both stages. The matching pop runs
  // on failure too, because the result is held in r and returned afterwards.
  let_values_of_.push_back(std::move(lets));
  // A few rounds settle real code; past them, every local counts as
  // non-uniform, which is safe and bounds the work on contrived input.
  bool changed = true;
  // One round can miss what a later statement causes. In `loop { b = a; a = id.x; }` the first
  // round finds a still uniform at `b = a` and then marks a; the second marks b; the third changes
  // nothing and ends the search.
  for (int round = 0; changed && round < 8; ++round) {
    changed = false;
    mark_locals(u, fn.body, false, changed);
  }
  if (changed) u.nonuniform_locals.assign(fn.locals.size(), 1);
  bool exit = false;
  auto r = uniform_block(u, fn.body, false, std::nullopt, exit);
  let_values_of_.pop_back();
  return r;
}

// ---------------------------------------------------------------- functions

Result<void> Validator::check_function(const ir::Function& fn, FunctionInfo& out, FunctionFacts& ff,
                                       std::optional<ir::ShaderStage> stage) {
  TypeFacts f = facts();
  Walk w;
  w.fn = &fn;
  w.info = &out;
  w.facts = &ff;
  // The tables are sized before anything is typed, one entry per expression, let or local. kNone
  // stands for a type not known yet.
  out.expression_types.assign(fn.expressions.size(), kNone);
  w.state.assign(fn.expressions.size(), 0);
  w.let_values.assign(fn.lets.size(), ExprHandle{});
  w.let_seen.assign(fn.lets.size(), 0);
  w.let_types.assign(fn.lets.size(), kNone);
  w.local_declared.assign(fn.locals.size(), 0);
  for (const ir::Argument& a : fn.arguments) {
    if (a.type.index >= info_.types.size()) return std::unexpected(fault(w, "unknown type", a.span));
    if (const auto* p = f.pointer(a.type)) {
      if (stage) return std::unexpected(fault(w, "an entry point cannot take a pointer", a.span));
      // Arguments of the remaining address spaces pass here.
      if (p->space == AddressSpace::Uniform || p->space == AddressSpace::Handle) {
        return std::unexpected(fault(w,
                                     "parameter " + tick(a.name) + ": pointers to the " +
                                         std::string(ir::address_space_name(p->space)) +
                                         " address space cannot be passed",
                                     a.span));
      }
    } else if (!f.constructible(a.type)) {
      return std::unexpected(fault(w, "parameter " + tick(a.name) + " cannot have type " + type_name(a.type), a.span));
    }
  }
  if (fn.result && !f.constructible(fn.result->type)) {
    return std::unexpected(
        fault(w, "function " + tick(fn.name) + " cannot return " + type_name(fn.result->type), fn.name_span));
  }
  // Lets: each bound by one Let statement, before its uses in statement order.
  for_each_let(fn.body, [&](const ir::Let& let) {
    // Filled ahead of the walk, because type_of resolves a LetRef through these tables. An index
    // past the end is dropped here, and a LetRef to it is then refused in type_of.
    if (let.let.index < w.let_values.size()) {
      w.let_values[let.let.index] = let.value;
      w.let_seen[let.let.index] = 1;
    }
  });
  KYR_TRY(check_block(w, fn.body, 0, 0, false));
  // Expressions no statement reaches are typed too, so a pass cannot hide a bad one.
  for (std::uint32_t i = 0; i < fn.expressions.size(); ++i) {
    const auto* let = std::get_if<ir::LetRef>(&fn.expressions[i].kind);
    // A LetRef whose Let statement is gone is tolerated while nothing uses it. If a statement or
    // another expression does, type_of reaches it as an operand and fails.
    if (let && (let->handle.index >= w.let_seen.size() || !w.let_seen[let->handle.index])) continue;
    KYR_TRY(type_of(w, ExprHandle{i}));
  }
  for (std::uint32_t callee : ff.callees) {
    // For function 2 the table holds the facts of 0 and 1, so a call to 2 itself or to 3 is
    // refused and no cycle of calls can arise. For an entry point it holds all the functions. The
    // test must wait until all expressions are typed, because type_of is what fills callees.
    if (callee >= function_facts_.size()) {
      return std::unexpected(fault(w,
                                   "function " + tick(fn.name) + " calls " + tick(m_.functions[callee].name) +
                                       ", which is declared after it: recursion is not allowed",
                                   fn.name_span));
    }
    ff.needs_uniformity = ff.needs_uniformity || function_facts_[callee].needs_uniformity;
    ff.kills = ff.kills || function_facts_[callee].kills;
  }
  for (const ir::Expression& e : fn.expressions) {
    // Goes over the complete list, so a barrier that no statement reaches also sets the flag, for
    // this function and for its callers.
    if (const auto* b = std::get_if<ir::Builtin>(&e.kind); b && is_barrier(b->function)) ff.needs_uniformity = true;
  }
  // Must follow check_block, because falls_through relies on each switch having a `default`.
  if (fn.result && falls_through(fn.body)) {
    return std::unexpected(fault(
        w,
        "function " + tick(fn.name) + " must return a value of type " + type_name(fn.result->type) + " on every path",
        fn.name_span));
  }
  // With no barrier in reach uniform_calls has nothing to report, so the whole analysis is left
  // out.
  if (ff.needs_uniformity) KYR_TRY(check_uniformity(fn, stage));
  return {};
}

// ---------------------------------------------------------------- entry points

Result<void> Validator::check_entry_point(const ir::EntryPoint& ep, const FunctionFacts& ff) {
  const ir::Function& fn = ep.function;
  TypeFacts f = facts();
  using BV = ir::BuiltinValue;
  auto fail = [&](std::string message, Span span) {
    Error e(std::move(message), fn.span, "in entry point " + tick(ep.name));
    e.with_label(span, "");
    return std::unexpected(std::move(e));
  };
  if (ep.stage == ir::ShaderStage::Compute) {
    for (std::uint32_t s : ep.workgroup_size) {
      // A zero is let through when the size is marked overridable, and no error is raised for it
      // here.
      if (s == 0 && !ep.workgroup_size_overridable)
        return fail("@workgroup_size values must be positive", fn.name_span);
    }
  }
  // The flag includes callees, so a compute entry point is refused even for a `discard` two calls
  // down.
  if (ff.kills && ep.stage != ir::ShaderStage::Fragment) {
    return fail("`discard` is only allowed in fragment shaders", fn.name_span);
  }
  // Shared by all parameters, because loose parameters and the members of struct parameters form
  // one interface: @location(0) on both is a clash.
  std::set<BV> builtins;
  std::set<std::uint32_t> locations;
  // One binding of an input (output false) or output.
  auto check_io = [&](const ir::IoBinding& b, TypeId t, bool output, Span span, std::string_view what) -> Result<void> {
    if (b.builtin) {
      const BV v = *b.builtin;
      const TypeId u32 = info_.types.scalar(Scalar::u32());
      const TypeId uvec3 = info_.types.vector(3, Scalar::u32());
      const TypeId vec4 = info_.types.vector(4, Scalar::f32());
      // One permitted use of a builtin. Value, stage and direction select the row, and type is
      // what the binding must then have. A builtin can have several rows: Position is an output of
      // vertex shaders and an input of fragment shaders.
      struct Rule {
        BV value;
        ir::ShaderStage stage;
        bool output;
        TypeId type;
      };
      const Rule rules[] = {
          {BV::VertexIndex, ir::ShaderStage::Vertex, false, u32},
          {BV::InstanceIndex, ir::ShaderStage::Vertex, false, u32},
          {BV::Position, ir::ShaderStage::Vertex, true, vec4},
          {BV::Position, ir::ShaderStage::Fragment, false, vec4},
          {BV::FrontFacing, ir::ShaderStage::Fragment, false, info_.types.scalar(Scalar::boolean())},
          {BV::FragDepth, ir::ShaderStage::Fragment, true, info_.types.scalar(Scalar::f32())},
          {BV::SampleIndex, ir::ShaderStage::Fragment, false, u32},
          {BV::SampleMask, ir::ShaderStage::Fragment, false, u32},
          {BV::SampleMask, ir::ShaderStage::Fragment, true, u32},
          {BV::LocalInvocationId, ir::ShaderStage::Compute, false, uvec3},
          {BV::LocalInvocationIndex, ir::ShaderStage::Compute, false, u32},
          {BV::GlobalInvocationId, ir::ShaderStage::Compute, false, uvec3},
          {BV::WorkgroupId, ir::ShaderStage::Compute, false, uvec3},
          {BV::NumWorkgroups, ir::ShaderStage::Compute, false, uvec3},
      };
      const Rule* rule = nullptr;
      // No two rows share value, stage and direction, so at most one matches, and going on after a
      // hit changes nothing.
      for (const Rule& r : rules) {
        if (r.value == v && r.stage == ep.stage && r.output == output) rule = &r;
      }
      const std::string name(ir::builtin_value_name(v));
      if (rule == nullptr) {
        return fail("@builtin(" + name + ") is not " + (output ? "an output" : "an input") + " of a " +
                        std::string(ir::stage_name(ep.stage)) + " shader",
                    span);
      }
      if (t != rule->type) {
        return fail("@builtin(" + name + ") must have type " + type_name(rule->type) + ", not " + type_name(t), span);
      }
      if (!builtins.insert(v).second) return fail("@builtin(" + name + ") appears twice in " + std::string(what), span);
      return {};
    }
    // Stands after the builtin branch, so compute shaders keep their builtin inputs.
    if (ep.stage == ir::ShaderStage::Compute) return fail("compute shaders have no @location inputs or outputs", span);
    const auto s = f.scalar_of(t);
    if (!s || !detail::is_numeric(*s))
      return fail("@location values must be numeric scalars or vectors, not " + type_name(t), span);
    // Values are interpolated between vertex outputs and fragment inputs, which WGSL does not do
    // for integers, hence the demand for flat below. Vertex inputs and fragment outputs may be
    // integers without it.
    const bool interpolated =
        (ep.stage == ir::ShaderStage::Vertex && output) || (ep.stage == ir::ShaderStage::Fragment && !output);
    if (interpolated && detail::is_integer(*s) && !b.interpolation.starts_with("flat")) {
      return fail("@location values of integer type must be @interpolate(flat)", span);
    }
    // Relies on a binding that is not a builtin having a location.
    if (!locations.insert(*b.location).second) {
      return fail("@location(" + std::to_string(*b.location) + ") appears twice in " + std::string(what), span);
    }
    return {};
  };
  auto check_value = [&](const std::optional<ir::IoBinding>& b, TypeId t, bool output, Span span,
                         std::string_view what) -> Result<void> {
    // A binding on the value itself settles the matter; otherwise the value must be a struct with
    // a binding on each member. This goes one level deep: a member that is itself a struct is
    // handed to check_io as a single value.
    if (b) return check_io(*b, t, output, span, what);
    const auto* st = std::get_if<ir::StructType>(&info_.types.inner(t));
    if (st == nullptr) {
      return fail(std::string(what) + " of an entry point needs @builtin or @location", span);
    }
    for (const ir::StructMember& m : st->members) {
      if (!m.binding)
        return fail("member " + tick(m.name) + " of " + tick(st->name) +
                        " needs @builtin or @location to be an entry point " + (output ? "output" : "input"),
                    m.span.empty() ? span : m.span);
      KYR_TRY(check_io(*m.binding, m.type, output, m.span.empty() ? span : m.span, what));
    }
    return {};
  };
  for (const ir::Argument& a : fn.arguments) KYR_TRY(check_value(a.binding, a.type, false, a.span, "the inputs"));
  // Inputs and outputs are counted apart, so @location(0) may appear once on each side.
  builtins.clear();
  locations.clear();
  if (fn.result) {
    if (ep.stage == ir::ShaderStage::Compute) return fail("a compute shader returns nothing", fn.name_span);
    KYR_TRY(check_value(fn.result->binding, fn.result->type, true, fn.name_span, "the outputs"));
  }
  // Only outputs are left in the set by now. The test stands outside the block for the result, so
  // a vertex shader that returns nothing fails as well.
  if (ep.stage == ir::ShaderStage::Vertex && !builtins.contains(BV::Position)) {
    return fail("a vertex shader must return @builtin(position)", fn.name_span);
  }
  return {};
}

Result<ModuleInfo> Validator::run() {
  // Must come first, because facts() and the type lookups in all the checks read info_.types.
  info_.types = m_.types;
  KYR_TRY(check_globals());
  info_.functions.resize(m_.functions.size());
  for (std::size_t i = 0; i < m_.functions.size(); ++i) {
    FunctionFacts ff;
    // Callees must come first: function_facts_ holds exactly the earlier ones.
    KYR_TRY(check_function(m_.functions[i], info_.functions[i], ff, std::nullopt));
    for (std::uint32_t c : ff.callees) {
      if (c >= i) {
        return std::unexpected(Error("function " + tick(m_.functions[i].name) + " calls " + tick(m_.functions[c].name) +
                                         " (recursion, or a callee after its caller)",
                                     m_.functions[i].name_span));
      }
    }
    // Appended only once the function has passed, which keeps the size of the table equal to the
    // index of the next function.
    function_facts_.push_back(std::move(ff));
  }
  info_.entry_points.resize(m_.entry_points.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < m_.entry_points.size(); ++i) {
    const ir::EntryPoint& ep = m_.entry_points[i];
    // Names are compared across stages, so a vertex and a fragment entry point both called `main`
    // are refused. Plain functions are not part of this comparison.
    if (!names.insert(ep.name).second)
      return std::unexpected(Error("two entry points are named " + tick(ep.name), ep.function.name_span));
    FunctionFacts ff;
    // The facts of an entry point serve check_entry_point and are then dropped.
    KYR_TRY(check_function(ep.function, info_.entry_points[i], ff, ep.stage));
    KYR_TRY(check_entry_point(ep, ff));
  }
  // info_ is a member, so without std::move it would be copied. The validator is spent after this.
  return std::move(info_);
}

}  // namespace

// Uses a new Validator for each call, so calls share no state. Type ids in the result refer to the
// types in ModuleInfo, which can hold more than the module's own.
std::expected<ModuleInfo, Error> validate(const ir::Module& module) {
  Validator v(module);
  return v.run();
}

// Stops before validation: errors from parsing and lowering come back, but the rules in validate()
// are not applied. check() adds them.
std::expected<ir::Module, Error> parse_module(std::string_view source, const ParseOptions& options) {
  KYR_TRY_ASSIGN(auto ast, parse(source, options));
  return lower(ast);
}

// Parses, lowers and validates. The module is moved into the result only after validate() has
// returned, since validation reads it by reference.
std::expected<CheckedModule, Error> check(std::string_view source, const ParseOptions& options) {
  KYR_TRY_ASSIGN(auto module, parse_module(source, options));
  KYR_TRY_ASSIGN(auto info, validate(module));
  return CheckedModule{std::move(module), std::move(info)};
}

}  // namespace wgsl
