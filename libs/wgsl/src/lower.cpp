// Lowering: the syntax tree to the intermediate form. Names are resolved
// here, types are interned, abstract numbers are evaluated as constants and
// materialized where they meet a concrete type, and every expression is typed
// as it is built, so what comes out is well-typed expression by expression;
// the statement-level rules are validation's.

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "const_eval.hpp"
#include "kyr_core/try.hpp"
#include "typing.hpp"
#include "wgsl/validate.hpp"

namespace wgsl {

namespace {

using detail::kNone;
using detail::TypeFacts;
using ir::Scalar;
using ir::ScalarKind;
using ir::TypeId;
using ir::Value;

// Shared return type of the fallible steps: KYR_TRY and KYR_TRY_ASSIGN pass the Error up to the
// caller, so the first error normally ends the lowering. A few callers test the result by hand
// instead, for example to replace the message for a bad array size.
template <class T>
using Result = std::expected<T, Error>;

std::string tick(std::string_view name) { return "`" + std::string(name) + "`"; }

// The two travel together because an address space fixes a default access; an explicit access mode
// may later overwrite `access`, and the callers allow that for storage alone.
struct SpaceAndAccess {
  ir::AddressSpace space;
  ir::Access access;
};

// An address space by its WGSL name, with the access it has when none is written.
std::optional<SpaceAndAccess> address_space_named(std::string_view s) {
  // The Handle space has no entry, so it cannot be written by name: resource variables get it in
  // resolve_global from their opaque type. The access is a default, and storage starts as Read
  // until an explicit `read_write` widens it.
  if (s == "function") return SpaceAndAccess{ir::AddressSpace::Function, ir::Access::ReadWrite};
  if (s == "private") return SpaceAndAccess{ir::AddressSpace::Private, ir::Access::ReadWrite};
  if (s == "workgroup") return SpaceAndAccess{ir::AddressSpace::Workgroup, ir::Access::ReadWrite};
  if (s == "uniform") return SpaceAndAccess{ir::AddressSpace::Uniform, ir::Access::Read};
  if (s == "storage") return SpaceAndAccess{ir::AddressSpace::Storage, ir::Access::Read};
  return std::nullopt;
}

// The access modes a storage variable or pointer may name.
std::optional<ir::Access> storage_access_named(std::string_view s) {
  // `write` is left out on purpose of both callers: resolve_global tests for it first to give its
  // own message, and for pointers it falls into the general unsupported-mode error.
  if (s == "read") return ir::Access::Read;
  if (s == "read_write") return ir::Access::ReadWrite;
  return std::nullopt;
}

// Upper bound on the scalars of one zero value built by lower_construct, 65536. Values are stored
// one leaf per scalar, so `array<u32, 1000000>()` would otherwise allocate a million leaves from a
// few characters of source.
constexpr std::uint32_t kMaxConstantScalars = 1u << 16;
// Every use of a named constant puts a copy of its value into the function, so
// a large table used often would otherwise grow the module without bound.
constexpr std::uint64_t kMaxFunctionConstantScalars = std::uint64_t{1} << 20;

// An expression on its way into a function: either a constant that has no
// node yet (it may be abstract) or a node of the arena.
struct Operand {
  // Where the operand stands in the source. Operators that reuse an operand instead of building a
  // new one, such as `&`, `*` and a conversion to the same type, overwrite it with the span of the
  // whole expression.
  Span span;
  // While this is set, `handle` means nothing and `type` must equal the type of the value; code
  // that replaces the constant has to keep the two in step. Abstract types occur only in this
  // state, because materialize makes a value concrete before it becomes a node.
  std::optional<Value> constant;
  // Valid only once `constant` is empty. It indexes the arena of the FnBuilder that produced it,
  // so an operand must not be carried from one builder to another unless it is still a constant.
  ir::ExprHandle handle{};
  // For a reference this is the pointer type of the memory view, not the type of the stored value;
  // value_of replaces it with the loaded type. It is kNone for a call to a function without a
  // result.
  TypeId type{};
  // A memory view that is loaded when its value is needed.
  bool reference = false;
  // The name the expression started from, for messages ("let binding `x`").
  std::string root;
};

// What a name inside a function stands for. `index` counts within the list that belongs to the
// kind: arguments, locals or lets of the function being built. A Const has no index and carries
// its value, so using it costs no node until it is materialized.
struct LocalName {
  enum class Kind { Argument, Var, Let, Const } kind = Kind::Let;
  std::uint32_t index = 0;
  std::optional<Value> value;  // Const
};

// Which declaration a module-scope name refers to, and how far its lowering got.
struct GlobalName {
  // Kept so that a redeclaration can point at the first declaration, and so that a use can look at
  // the kind of declaration before deciding whether to resolve it.
  DeclId decl;
  enum class State { Todo, Busy, Done } state = State::Todo;
  // Set for structs and aliases alone, and meaningful only in state Done; the other kinds use
  // `index`, a position in the matching list of the output module.
  TypeId type{};            // struct, alias
  std::uint32_t index = 0;  // constant, override, global variable, function
};

// `f16` counts as a scalar name although resolve_type_name refuses it, so a module cannot declare
// something called `f16` either.
bool is_scalar_name(std::string_view n) { return n == "bool" || n == "i32" || n == "u32" || n == "f32" || n == "f16"; }

// Types, type generators, their shorthand aliases and built-in functions.
bool is_predeclared_name(std::string_view n) {
  // Both lambdas index into n without a bounds test of their own for digits, so the conditions
  // below check the length first.
  const auto digit = [&](std::size_t i) { return n[i] >= '2' && n[i] <= '4'; };
  // Accepts the end of the name or exactly one element letter: from position 4, `vec3` and `vec3f`
  // pass while `vec3x` and `vec3ff` do not.
  const auto suffix = [&](std::size_t i) {
    return n.size() == i || (n.size() == i + 1 && (n[i] == 'f' || n[i] == 'h' || n[i] == 'i' || n[i] == 'u'));
  };
  if (is_scalar_name(n) || ir::find_builtin_function(n) || n == "array" || n == "atomic" || n == "ptr" ||
      n == "bitcast") {
    return true;
  }
  // The length test must come first because digit(3) reads n[3]. `vec4u` is predeclared; `vec5`
  // fails the digit test and is free for a program to declare.
  if (n.size() >= 4 && n.starts_with("vec") && digit(3)) return suffix(4);
  // Matrix shorthands exist for `f` and `h` only, so `mat4x4f` is taken but `mat4x4i` is not.
  if (n.size() >= 6 && n.starts_with("mat") && digit(3) && n[4] == 'x' && digit(5)) {
    return n.size() == 6 || (n.size() == 7 && (n[6] == 'f' || n[6] == 'h'));
  }
  return false;
}

// Lowers one module, once. run() registers the module-scope names, resolves the declarations other
// than functions on demand, orders the functions so that callees come first, and lowers them one
// at a time. Expressions travel as Operands: constants are folded without creating nodes, and the
// rest are emitted into the FnBuilder of the current function. The object keeps a reference to the
// syntax tree, which must outlive it, and run() moves the result out, so an instance cannot be
// used a second time.
class Lowerer {
 public:
  explicit Lowerer(const Module& ast) : ast_(ast) {}

  Result<ir::Module> run();

 private:
  // Everything that belongs to the function being lowered. Constant expressions get a throwaway
  // one: whatever nodes they emit vanish with it, while the types they intern stay in the module.
  // An empty `fn.name` is how lower_call recognizes such a scratch builder.
  struct FnBuilder {
    ir::Function fn;
    // Runs parallel to the expression arena of `fn`: entry i is the type of the node with handle
    // index i. emit() is the one place that appends to both, and adding a node any other way would
    // shift every later type.
    std::vector<TypeId> expr_types;
    // Runs parallel to `fn.lets`, so that a LetRef can be typed from its index. lower_local_decl
    // appends to both lists together.
    std::vector<TypeId> let_types;
    // Innermost scope last, keyed by symbol index. declare_local writes to the last map, so at
    // least one scope must exist before anything is declared.
    std::vector<std::unordered_map<std::uint32_t, LocalName>> scopes;
  };
  // Opens a scope for its own lifetime. The pop sits in the destructor because the KYR_TRY macros
  // leave functions early, and a scope left behind would keep its names visible. Copying is
  // disabled since a second destructor would pop a scope it did not push.
  struct ScopeGuard {
    explicit ScopeGuard(FnBuilder& b) : b(b) { b.scopes.emplace_back(); }
    ~ScopeGuard() { b.scopes.pop_back(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    FnBuilder& b;
  };

  // ---- helpers ----
  std::string_view name(const Ident& id) const { return ast_.name(id); }
  // The type or enumerant as written, rebuilt from the tree.
  std::string spelling(ExprId id) const;
  // A light view over the type store, built anew at each call so that it sees types interned a
  // moment ago.
  TypeFacts facts() { return TypeFacts{out_.types}; }
  Error error(std::string message, Span span) const { return Error(std::move(message), span); }

  Result<ir::ExprHandle> emit(FnBuilder& b, ir::Expression e);
  Result<ir::ExprHandle> materialize(FnBuilder& b, Operand& op);
  Result<Operand> value_of(FnBuilder& b, Operand op);
  Result<Value> concretize(const Value& v, Span span);
  Result<Value> convert_constant(const Value& v, Scalar to, Span span);
  Result<Operand> convert_to(FnBuilder& b, Operand op, TypeId target, Span span, std::string_view what);
  Result<Operand> to_scalar_kind(FnBuilder& b, Operand op, Scalar s);
  Scalar leaf_scalar(TypeId t);

  // ---- module scope ----
  Result<void> collect_globals();
  Result<void> resolve_global(GlobalName& g);
  Result<TypeId> resolve_type(ExprId id);
  Result<TypeId> resolve_type_name(const IdentExpr& ident, Span span);
  Result<Value> const_expr(ExprId id, std::string_view what);
  Result<std::uint32_t> const_u32(ExprId id, std::string_view what, bool positive);
  Result<std::optional<ir::IoBinding>> io_binding(const std::vector<Attribute>& attrs);
  Result<void> order_functions(std::vector<DeclId>& order);
  Result<void> lower_function(DeclId id);

  // ---- expressions ----
  Result<Operand> lower_expr(FnBuilder& b, ExprId id);
  Result<Operand> lower_ident(FnBuilder& b, const IdentExpr& ident, Span span);
  Result<Operand> lower_call(FnBuilder& b, const CallExpr& call, Span span);
  Result<Operand> lower_construct(FnBuilder& b, const IdentExpr& callee, std::vector<Operand> args, Span span);
  Result<Operand> lower_builtin(FnBuilder& b, ir::BuiltinFunction fn, std::vector<Operand> args, Span span);
  Result<Operand> lower_unary(FnBuilder& b, UnaryOp op, Operand v, Span span);
  Result<Operand> lower_binary(FnBuilder& b, BinaryOp op, Operand l, Operand r, Span span);
  Result<Operand> lower_index(FnBuilder& b, Operand base, Operand index, Span span);
  Result<Operand> lower_member(FnBuilder& b, Operand base, const Ident& member, Span span);
  Result<Operand> finish(FnBuilder& b, ir::Expression e, const std::vector<const Operand*>& operands);

  // ---- statements ----
  Result<ir::Block> lower_block(FnBuilder& b, const Block& block, bool new_scope = true);
  Result<void> lower_stmt(FnBuilder& b, StmtId id, std::vector<ir::Statement>& out);
  Result<void> lower_local_decl(FnBuilder& b, const Decl& decl, std::vector<ir::Statement>& out);
  Result<ir::Statement> lower_assign(FnBuilder& b, const AssignStmt& s, Span span);
  Result<void> declare_local(FnBuilder& b, const Ident& id, LocalName local);
  std::optional<LocalName> find_local(FnBuilder& b, Symbol s);

  // Held by reference and read throughout, including for the names in messages.
  const Module& ast_;
  ir::Module out_;
  // Keyed by symbol index. Entries are inserted by collect_globals alone, before any resolving
  // starts, so a GlobalName& stays valid while resolve_global recurses into other entries.
  std::unordered_map<std::uint32_t, GlobalName> globals_;
  // An entry appears only after lower_function has finished a function that is not an entry point.
  // A missing entry therefore tells lower_call that the callee has not been lowered yet.
  std::unordered_map<std::uint32_t, std::uint32_t> function_of_decl_;  // decl index -> function index
  // Nesting of resolve_global calls, limited there so that a long chain of declarations ends in an
  // error instead of exhausting the stack.
  std::uint32_t depth_ = 0;
  // Running total over the whole module, not reset between functions; scratch builders add to it
  // as well when they materialize a constant.
  std::uint64_t function_constant_scalars_ = 0;
};

// ---------------------------------------------------------------- helpers

std::string Lowerer::spelling(ExprId id) const {
  // Recurses through template arguments, so `texture_storage_2d<rgba8unorm, write>` comes back
  // with one space after each comma whatever the source spacing was. Integer literals lose their
  // suffix, and other expressions turn into "?", so the text serves names and enumerants, not
  // arbitrary expressions.
  const Expr& e = ast_.expr(id);
  if (const auto* i = std::get_if<IdentExpr>(&e.kind)) {
    std::string text(name(i->name));
    if (!i->template_args.empty()) {
      text += "<";
      for (std::size_t k = 0; k < i->template_args.size(); ++k) text += (k ? ", " : "") + spelling(i->template_args[k]);
      text += ">";
    }
    return text;
  }
  if (const auto* l = std::get_if<IntLiteral>(&e.kind)) return std::to_string(l->value);
  return "?";
}

// Finds the scalar at the bottom of a type: `array<array<vec2<f32>, 2>, 3>` gives f32 by
// descending through both arrays. Types without a single leaf scalar, such as structs, yield bool.
// That is a harmless default for the callers that ask whether a type is abstract, but it does not
// prove that the type holds bools.
Scalar Lowerer::leaf_scalar(TypeId t) {
  TypeFacts f = facts();
  if (auto s = f.scalar_of(t)) return *s;
  if (const auto* m = std::get_if<ir::MatrixType>(&out_.types.inner(t))) return m->scalar;
  if (const auto* a = std::get_if<ir::ArrayType>(&out_.types.inner(t))) return leaf_scalar(a->base);
  return Scalar::boolean();
}

// The single gate into the arena. The node is typed against the types of the nodes before it, so
// operands must be emitted first, and an ill-typed node is rejected before anything is added. The
// span is copied up front because it is still needed for the message after e has been handed on.
Result<ir::ExprHandle> Lowerer::emit(FnBuilder& b, ir::Expression e) {
  const Span span = e.span;
  detail::TypingContext context{out_, b.fn, b.let_types};
  auto type = detail::type_expression(out_.types, context, e, b.expr_types);
  if (!type) return std::unexpected(error(type.error(), span));
  // Adding the node and recording its type must stay together: `expr_types[h.index]` is read all
  // over this code straight after emit.
  const ir::ExprHandle h = b.fn.add(std::move(e));
  b.expr_types.push_back(*type);
  return h;
}

// Gives an abstract value its default concrete type: AbstractInt becomes i32 and AbstractFloat
// becomes f32, for vectors, matrices and arrays as well, since the leaf scalar decides. A concrete
// value is returned untouched. An integer that does not fit i32 surfaces here as a conversion
// error at span.
Result<Value> Lowerer::concretize(const Value& v, Span span) {
  const Scalar s = leaf_scalar(v.type);
  if (s.kind == ScalarKind::AbstractInt) return convert_constant(v, Scalar::i32(), span);
  if (s.kind == ScalarKind::AbstractFloat) return convert_constant(v, Scalar::f32(), span);
  return v;
}

// Converts by leaf scalar and keeps the shape. The last argument of fold_convert is true for
// implicit conversions such as these; the explicit conversion in lower_construct is the one that
// passes false.
Result<Value> Lowerer::convert_constant(const Value& v, Scalar to, Span span) {
  if (leaf_scalar(v.type) == to) return v;
  auto r = detail::fold_convert(out_.types, v, to, true);
  if (!r) return std::unexpected(error(r.error(), span));
  return *r;
}

// Turns a pending constant into a Constant node and records that in op itself, so calling it again
// returns the same handle without a second copy. An operand that already has a node gives back its
// handle unchanged, and for a reference that is the memory view, not the stored value: callers
// that want the value must go through value_of first.
Result<ir::ExprHandle> Lowerer::materialize(FnBuilder& b, Operand& op) {
  if (!op.constant) return op.handle;
  KYR_TRY_ASSIGN(auto v, concretize(*op.constant, op.span));
  // Counted per use, not per declaration. A table of 65536 scalars can be used 16 times, which
  // reaches exactly 1048576 and still passes; the 17th use fails.
  function_constant_scalars_ += v.leaves.size();
  if (function_constant_scalars_ > kMaxFunctionConstantScalars) {
    return std::unexpected(error("the constant values that functions use hold more than " +
                                     std::to_string(kMaxFunctionConstantScalars) + " scalars in all",
                                 op.span));
  }
  // The type has to follow the concretized value: an abstract `1` arrives with an abstract type
  // and leaves as i32.
  op.type = v.type;
  op.constant.reset();
  KYR_TRY_ASSIGN(auto h, emit(b, ir::Expression{op.span, ir::Constant{v}}));
  op.handle = h;
  return h;
}

// Applies the load rule: a reference becomes a Load node and carries the loaded type afterwards,
// while constants and plain values pass through. It is also where a call without a result is
// caught when its value is wanted, which is why a call statement must not use it.
Result<Operand> Lowerer::value_of(FnBuilder& b, Operand op) {
  if (!op.constant && op.type == kNone) return std::unexpected(error("this call returns no value", op.span));
  if (!op.reference) return op;
  KYR_TRY_ASSIGN(auto h, emit(b, ir::Expression{op.span, ir::Load{op.handle}}));
  op.handle = h;
  op.type = b.expr_types[h.index];
  op.reference = false;
  return op;
}

// Converts an operand to the scalar kind s when it is an abstract constant.
Result<Operand> Lowerer::to_scalar_kind(FnBuilder&, Operand op, Scalar s) {
  // Operands that cannot convert come back unchanged instead of failing: runtime values, concrete
  // constants, an abstract float where an integer is wanted, and anything aimed at bool. The type
  // check that follows can then name both types. In `n + 1.5` with an i32 `n`, 1.5 stays abstract
  // here, materializes as f32 and is refused by the typing of the addition.
  if (!op.constant) return op;
  const Scalar from = leaf_scalar(op.constant->type);
  if (from == s) return op;
  if (from.kind != ScalarKind::AbstractInt && from.kind != ScalarKind::AbstractFloat) return op;
  if (from.kind == ScalarKind::AbstractFloat && !detail::is_float(s)) return op;  // reported by typing
  if (s.kind == ScalarKind::Bool) return op;
  KYR_TRY_ASSIGN(auto v, convert_constant(*op.constant, s, op.span));
  op.constant = v;
  op.type = v.type;
  return op;
}

// Converts op (a value) to exactly the type target, which is how values meet
// declared types: only abstract constants convert implicitly.
Result<Operand> Lowerer::convert_to(FnBuilder& b, Operand op, TypeId target, Span span, std::string_view what) {
  // Loading comes first so that a variable is compared by the type it stores and not by its
  // pointer type.
  KYR_TRY_ASSIGN(auto v, value_of(b, std::move(op)));
  // Only abstract constants enter this branch. A concrete mismatch, such as an i32 constant for a
  // u32 parameter, goes straight to the error below.
  if (v.constant && v.type != target && facts().is_abstract(v.type)) {
    const Scalar s = leaf_scalar(target);
    auto c = detail::fold_convert(out_.types, *v.constant, s, true);
    // The conversion changes the scalar but not the shape, so the result may still differ from the
    // target: `vec2(1, 2)` meant for a vec3<f32> becomes vec2<f32>, fails this comparison and is
    // reported as a type mismatch.
    if (c && c->type == target) {
      v.constant = *c;
      v.type = target;
      return v;
    }
    // For an abstract integer the conversion's own error is the useful one, for instance a value
    // out of range. For an abstract float the plain message below, saying which type was expected,
    // reads better.
    if (!c && leaf_scalar(v.constant->type).kind != ScalarKind::AbstractFloat) {
      return std::unexpected(error(c.error(), v.span));
    }
  }
  if (v.type != target) {
    return std::unexpected(
        error(std::string(what) + " must be " + facts().name(target) + ", not " + facts().name(v.type), span));
  }
  return v;
}

// Emits a node and wraps it as an Operand. A node of pointer type is taken for a memory view and
// marked as a reference, which suits variables; callers whose node is a pointer value, such as a
// parameter or a `let`, must clear the flag again, or the pointer would be loaded at its first
// use.
Result<Operand> Lowerer::finish(FnBuilder& b, ir::Expression e, const std::vector<const Operand*>&) {
  const Span span = e.span;
  KYR_TRY_ASSIGN(auto h, emit(b, std::move(e)));
  Operand r;
  r.span = span;
  r.handle = h;
  r.type = b.expr_types[h.index];
  r.reference = r.type != kNone && facts().is_pointer(r.type);
  return r;
}

// ---------------------------------------------------------------- module scope

Result<void> Lowerer::collect_globals() {
  // Registers each named module-scope declaration before any is resolved, which lets declarations
  // refer to later ones. A declaration without a name, such as const_assert, is passed over and
  // handled in run().
  for (DeclId id : ast_.globals) {
    const auto n = decl_name(ast_.decl(id));
    if (!n) continue;
    const std::string_view text = name(*n);
    if (is_predeclared_name(text)) {
      // Shadowing a predeclared name is legal WGSL but would make our own
      // lookups ambiguous, and code wrapped around the declaring module would
      // then fail far from the declaration; nothing in a plugin needs it.
      return std::unexpected(error(tick(text) + " is a predeclared name and cannot be declared again", n->span));
    }
    // try_emplace leaves the first entry in place on a duplicate, so `it` still leads to the
    // earlier declaration for the label.
    auto [it, inserted] = globals_.try_emplace(n->name.index, GlobalName{id});
    if (!inserted) {
      const auto prev = decl_name(ast_.decl(it->second.decl));
      return std::unexpected(
          error("redeclaration of " + tick(text), n->span).with_label(prev->span, "previous declaration"));
    }
  }
  return {};
}

Result<std::uint32_t> Lowerer::const_u32(ExprId id, std::string_view what, bool positive) {
  // Evaluates an attribute argument or array size to 32 bits. An abstract integer is accepted as
  // it stands, and because leaves are 64-bit, the range test sees the written value before
  // anything is cut off.
  KYR_TRY_ASSIGN(auto v, const_expr(id, what));
  const Scalar s = leaf_scalar(v.type);
  const Span span = ast_.expr(id).span;
  // The leaf scalar alone would let `vec2(1, 2)` through, since its leaf is an integer too; the
  // count of leaves rules that out.
  if (!detail::is_integer(s) || v.leaves.size() != 1) {
    return std::unexpected(error(std::string(what) + " must be an integer", span));
  }
  const std::int64_t x = v.leaves[0].i;
  // The lower bound is 1 for sizes and alignments and 0 for indices such as @group and @location;
  // the upper bound is the largest u32, so the cast below loses nothing.
  if (x < (positive ? 1 : 0) || x > 0xFFFFFFFFll) {
    return std::unexpected(
        error(std::string(what) + " must be " + (positive ? "positive" : "non-negative") + ", not " + std::to_string(x),
              span));
  }
  return static_cast<std::uint32_t>(x);
}

Result<Value> Lowerer::const_expr(ExprId id, std::string_view what) {
  // Lowers into a throwaway builder and then asks whether a constant came out. Anything that
  // needed a node, such as a variable, an override or a user function, leaves `constant` empty and
  // is refused. The value may still be abstract; the caller decides whether to convert it.
  FnBuilder scratch;
  scratch.scopes.emplace_back();
  KYR_TRY_ASSIGN(auto op, lower_expr(scratch, id));
  if (op.reference || !op.constant) {
    return std::unexpected(error(std::string(what) + " must be a constant expression", ast_.expr(id).span));
  }
  return *op.constant;
}

// Lowers one declaration the first time something needs it and returns at once afterwards.
// Dependencies resolve recursively from inside the visitor, so by the time this entry is appended
// to a module list, the entries it refers to are already there.
Result<void> Lowerer::resolve_global(GlobalName& g) {
  if (g.state == GlobalName::State::Done) return {};
  const Decl& decl = ast_.decl(g.decl);
  // `const a = b; const b = a;` arrives here: a is Busy, b is Busy, and the use of a inside b
  // finds the first one unfinished.
  if (g.state == GlobalName::State::Busy) {
    return std::unexpected(
        error("cyclic dependency: " + tick(name(*decl_name(decl))) + " refers to itself", decl_name(decl)->span));
  }
  // The counter grows on entry and shrinks after the visitor, so it measures how deep the chain is
  // at this moment and not how many declarations the module has.
  if (++depth_ > 256) return std::unexpected(error("declarations depend on each other too deeply", decl.span));
  // Must be set before the visitor runs, since the visitor is what may come back to this same
  // entry.
  g.state = GlobalName::State::Busy;
  Result<void> result = std::visit(
      [&](const auto& d) -> Result<void> {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, StructDecl>) {
          ir::StructType st;
          st.name = std::string(name(d.name));
          st.span = d.name.span;
          // Explicit @align and @size values, one entry per member in step with st.members. Zero
          // means not given, which is unambiguous because const_u32 demands at least 1 for both.
          std::vector<std::uint32_t> aligns, sizes;
          for (const StructMember& m : d.members) {
            for (const ir::StructMember& prev : st.members) {
              if (prev.name == name(m.name)) {
                return std::unexpected(
                    error("duplicate member " + tick(name(m.name)) + " in struct " + tick(st.name), m.name.span));
              }
            }
            KYR_TRY_ASSIGN(auto t, resolve_type(m.type));
            // Atomics and runtime-sized arrays are not constructible but are still legal members,
            // so they are let in separately; what remains, such as pointers and textures, is
            // refused.
            if (!facts().constructible(t) && !facts().contains_atomic(t) && !facts().contains_runtime_array(t)) {
              return std::unexpected(
                  error("struct member " + tick(name(m.name)) + " cannot have type " + facts().name(t), m.span));
            }
            // Declared per member, so an attribute on one member does not carry over to the next.
            std::uint32_t align = 0, size = 0;
            for (const Attribute& a : m.attributes) {
              if (a.kind == AttributeKind::Align) {
                KYR_TRY_ASSIGN(auto v, const_u32(a.args[0], "@align", true));
                // A power of two has one bit set, so clearing the lowest set bit gives zero: 16 &
                // 15 is 0, while 12 & 11 is 8 and is refused.
                if ((v & (v - 1)) != 0) return std::unexpected(error("@align must be a power of two", a.span));
                // Attributes may only widen the layout. An alignment below the type's own would
                // misplace the member.
                if (v < out_.types[t].align) {
                  return std::unexpected(error(
                      "@align(" + std::to_string(v) + ") is less than the alignment of " + facts().name(t), a.span));
                }
                align = v;
              } else if (a.kind == AttributeKind::Size) {
                KYR_TRY_ASSIGN(auto v, const_u32(a.args[0], "@size", true));
                if (v < out_.types[t].size) {
                  return std::unexpected(
                      error("@size(" + std::to_string(v) + ") is less than the size of " + facts().name(t), a.span));
                }
                size = v;
              }
            }
            KYR_TRY_ASSIGN(auto binding, io_binding(m.attributes));
            // The offset is left at 0 here; aligns and sizes go to add_struct together with the
            // members.
            st.members.push_back(ir::StructMember{std::string(name(m.name)), t, 0, m.span, binding});
            aligns.push_back(align);
            sizes.push_back(size);
          }
          if (st.members.empty())
            return std::unexpected(error("struct " + tick(st.name) + " has no members", d.name.span));
          // The layout must fit the 32-bit offsets and sizes of the form.
          std::uint64_t end = 0, struct_align = 1;
          // Repeats the layout in 64 bits before it is committed. Each offset is rounded up to the
          // member's alignment: a member of size 4 and alignment 4 followed by one of size 12 and
          // alignment 16 gives end = 4, then 16 + 12 = 28, and the final rounding to 16 makes the
          // struct 32 bytes.
          for (std::size_t i = 0; i < st.members.size(); ++i) {
            const ir::Type& mt = out_.types[st.members[i].type];
            // An explicit @align or @size replaces the type's own number, and the largest
            // alignment used becomes that of the struct.
            const std::uint64_t a = aligns[i] != 0 ? aligns[i] : mt.align;
            end = (end + a - 1) / a * a + (sizes[i] != 0 ? sizes[i] : mt.size);
            struct_align = std::max(struct_align, a);
          }
          if ((end + struct_align - 1) / struct_align * struct_align > 0xFFFFFFFFull) {
            return std::unexpected(error("struct " + tick(st.name) + " is too large", d.name.span));
          }
          // Stops before the last member, which is the one place where a runtime-sized array may
          // stand.
          for (std::size_t i = 0; i + 1 < st.members.size(); ++i) {
            if (facts().contains_runtime_array(st.members[i].type)) {
              return std::unexpected(
                  error("only the last member of a struct may be a runtime-sized array", st.members[i].span));
            }
          }
          // The struct gets its type id only here, after its members are resolved, so a struct
          // that contains itself is stopped as a cycle before it can have one.
          g.type = out_.types.add_struct(std::move(st), aligns, sizes);
          return {};
        } else if constexpr (std::is_same_v<T, AliasDecl>) {
          KYR_TRY_ASSIGN(auto t, resolve_type(d.type));
          // An alias adds no type of its own: it shares the id of what it names, so both spellings
          // compare equal.
          g.type = t;
          return {};
        } else if constexpr (std::is_same_v<T, ConstDecl>) {
          KYR_TRY_ASSIGN(auto v, const_expr(d.initializer, "the initializer of a `const`"));
          Value value = v;
          // Without a written type the value keeps its abstract type: `const n = 3;` can still
          // serve as i32, u32 or f32 at each use.
          if (d.type) {
            KYR_TRY_ASSIGN(auto t, resolve_type(*d.type));
            FnBuilder scratch;
            Operand op{ast_.expr(d.initializer).span, value, {}, value.type, false, {}};
            KYR_TRY_ASSIGN(auto c, convert_to(scratch, op, t, op.span, "the initializer of " + tick(name(d.name))));
            // Safe to dereference: convert_to either fails or, given a constant, returns one.
            value = *c.constant;
          }
          // The index is taken before the push, so it names the element about to be added.
          // Resolving the initializer may have appended other constants, which is why it cannot be
          // taken any earlier.
          g.index = static_cast<std::uint32_t>(out_.constants.size());
          out_.constants.push_back(ir::ModuleConstant{std::string(name(d.name)), decl.span, value});
          return {};
        } else if constexpr (std::is_same_v<T, OverrideDecl>) {
          ir::Override o{std::string(name(d.name)), decl.span, {}, std::nullopt, std::nullopt};
          std::optional<TypeId> type;
          if (d.type) {
            KYR_TRY_ASSIGN(auto t, resolve_type(*d.type));
            type = t;
          }
          if (d.initializer) {
            auto v = const_expr(*d.initializer, "the initializer");
            if (v) {
              KYR_TRY_ASSIGN(auto c,
                             type ? convert_constant(*v, leaf_scalar(*type), decl.span) : concretize(*v, decl.span));
              o.initializer = c;
              if (!type) type = c.type;
            }
          }
          if (!type) return std::unexpected(error("an override needs a type or a constant initializer", decl.span));
          const auto s = facts().scalar_of(*type);
          if (!facts().is_scalar(*type) || !s) {
            return std::unexpected(error("an override must be a scalar, not " + facts().name(*type), decl.span));
          }
          // By this point the type is known to be a scalar, taken from the declaration or from the
          // initializer.
          o.type = *type;
          for (const Attribute& a : d.attributes) {
            if (a.kind == AttributeKind::Id) {
              // Zero is a valid id, hence the non-negative check in const_u32.
              KYR_TRY_ASSIGN(auto v, const_u32(a.args[0], "@id", false));
              o.id = v;
            }
          }
          g.index = static_cast<std::uint32_t>(out_.overrides.size());
          out_.overrides.push_back(std::move(o));
          return {};
        } else if constexpr (std::is_same_v<T, VarDecl>) {
          ir::GlobalVariable v;
          v.name = std::string(name(d.name));
          v.span = decl.span;
          // Filled from the declaration or, failing that, from the initializer. It is an optional
          // because the address space has to be settled in between, and that needs to know whether
          // a type was written.
          std::optional<TypeId> type;
          if (d.type) {
            KYR_TRY_ASSIGN(auto t, resolve_type(*d.type));
            type = t;
          }
          if (d.address_space) {
            const auto* as = std::get_if<IdentExpr>(&ast_.expr(*d.address_space).kind);
            // An address space that is not a plain identifier becomes an empty name, which matches
            // nothing and ends in the error below.
            const std::string_view s = as ? name(as->name) : "";
            const std::optional<SpaceAndAccess> named = address_space_named(s);
            if (!named) {
              return std::unexpected(error("unknown address space " + tick(s), ast_.expr(*d.address_space).span));
            }
            if (named->space == ir::AddressSpace::Function) {
              return std::unexpected(error("module-scope variables cannot be in the function address space",
                                           ast_.expr(*d.address_space).span));
            }
            v.space = named->space;
            v.access = named->access;
          } else if (type && std::holds_alternative<ir::OpaqueType>(out_.types.inner(*type))) {
            v.space = ir::AddressSpace::Handle;
            v.access = ir::Access::Read;
          } else {
            return std::unexpected(error(
                "module-scope variable " + tick(v.name) + " needs an address space, e.g. var<private>", decl.span));
          }
          // Checked after the space is known, because the mode is legal for storage only.
          // `var<storage, read_write>` replaces the Read default set above.
          if (d.access_mode) {
            const auto* am = std::get_if<IdentExpr>(&ast_.expr(*d.access_mode).kind);
            const std::string_view s = am ? name(am->name) : "";
            const Span at = ast_.expr(*d.access_mode).span;
            if (v.space != ir::AddressSpace::Storage) {
              return std::unexpected(error("only storage variables take an access mode", at));
            }
            if (s == "write") return std::unexpected(error("storage variables cannot be write-only", at));
            const std::optional<ir::Access> access = storage_access_named(s);
            if (!access) return std::unexpected(error("unknown access mode " + tick(s), at));
            v.access = *access;
          }
          if (d.initializer) {
            KYR_TRY_ASSIGN(auto c, const_expr(*d.initializer, "the initializer of a module-scope variable"));
            Value value = c;
            if (type) {
              FnBuilder scratch;
              Operand op{ast_.expr(*d.initializer).span, value, {}, value.type, false, {}};
              KYR_TRY_ASSIGN(auto cv, convert_to(scratch, op, *type, op.span, "the initializer of " + tick(v.name)));
              value = *cv.constant;
            } else {
              // With no declared type, an abstract initializer settles on its default type, since
              // a variable must have a concrete store type: `var<private> x = 1;` is an i32.
              KYR_TRY_ASSIGN(auto cv, concretize(value, decl.span));
              value = cv;
              type = value.type;
            }
            v.initializer = value;
          }
          if (!type) return std::unexpected(error("variable " + tick(v.name) + " needs a type", decl.span));
          v.type = *type;
          std::optional<std::uint32_t> group, binding;
          for (const Attribute& a : d.attributes) {
            if (a.kind == AttributeKind::Group) {
              KYR_TRY_ASSIGN(auto x, const_u32(a.args[0], "@group", false));
              group = x;
            } else if (a.kind == AttributeKind::Binding) {
              KYR_TRY_ASSIGN(auto x, const_u32(a.args[0], "@binding", false));
              binding = x;
            }
          }
          // The two are collected independently, so one without the other shows up as unequal
          // has_value() flags. Neither is fine here.
          if (group.has_value() != binding.has_value()) {
            return std::unexpected(error("a resource needs both @group and @binding", decl.span));
          }
          // Testing `group` is enough: the check above guarantees that `binding` is set with it.
          if (group) v.binding = ir::ResourceBinding{*group, *binding};
          g.index = static_cast<std::uint32_t>(out_.globals.size());
          out_.globals.push_back(std::move(v));
          return {};
        } else {
          return {};
        }
      },
      decl.kind);
  // Undone on failure as well. Some callers discard the error of a nested evaluation and carry on,
  // and the count has to be right for them.
  --depth_;
  if (!result) return result;
  g.state = GlobalName::State::Done;
  return {};
}

// Types appear in the tree as ordinary expressions, and an identifier with optional template
// arguments is the only form that can name one.
Result<TypeId> Lowerer::resolve_type(ExprId id) {
  const Expr& e = ast_.expr(id);
  const auto* ident = std::get_if<IdentExpr>(&e.kind);
  if (ident == nullptr) return std::unexpected(error("expected a type", e.span));
  return resolve_type_name(*ident, e.span);
}

// Maps a name with its template arguments to an interned type id. Interning means that equal types
// have equal ids, so the rest of the code compares types with ==. A name that fits a pattern
// loosely but has a wrong suffix falls through the branches to the unknown-type error at the end.
Result<TypeId> Lowerer::resolve_type_name(const IdentExpr& ident, Span span) {
  const std::string_view n = name(ident.name);
  const auto& targs = ident.template_args;
  auto no_templates = [&]() -> Result<void> {
    if (!targs.empty()) return std::unexpected(error(tick(n) + " takes no template arguments", span));
    return {};
  };
  // Returned from several branches so that f16 and its shorthands such as `vec3h` and `mat4x4h`
  // give the same message instead of an unknown type.
  auto f16 = [&]() {
    return std::unexpected(error("f16 needs `enable f16;`, and extensions are not supported", span));
  };
  // A user's declaration shadows the predeclared names.
  if (auto it = globals_.find(ident.name.name.index); it != globals_.end()) {
    // The kind is tested before resolving, so using a constant or function as a type reports just
    // that and does not pull in its declaration.
    const Decl& d = ast_.decl(it->second.decl);
    if (!std::holds_alternative<StructDecl>(d.kind) && !std::holds_alternative<AliasDecl>(d.kind)) {
      return std::unexpected(error(tick(n) + " is not a type", span));
    }
    KYR_TRY(no_templates());
    KYR_TRY(resolve_global(it->second));
    return it->second.type;
  }
  if (n == "bool" || n == "i32" || n == "u32" || n == "f32") {
    KYR_TRY(no_templates());
    const Scalar s = n == "bool"  ? Scalar::boolean()
                     : n == "i32" ? Scalar::i32()
                     : n == "u32" ? Scalar::u32()
                                  : Scalar::f32();
    return out_.types.scalar(s);
  }
  if (n == "f16") return f16();
  // Resolves template argument i as a full type, which lets aliases work inside `vec3<...>`, and
  // then insists on a plain scalar. Callers check the number of arguments first.
  auto scalar_arg = [&](std::size_t i) -> Result<Scalar> {
    KYR_TRY_ASSIGN(auto t, resolve_type(targs[i]));
    const auto s = facts().scalar_of(t);
    if (!s || !facts().is_scalar(t)) {
      return std::unexpected(error("expected a scalar type, not " + facts().name(t), ast_.expr(targs[i]).span));
    }
    return *s;
  };
  if (n.size() == 4 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4') {
    if (targs.size() != 1)
      return std::unexpected(error(tick(n) + " needs one template argument, e.g. " + std::string(n) + "<f32>", span));
    KYR_TRY_ASSIGN(auto s, scalar_arg(0));
    // The digit test above limits n[3] to '2' through '4', so the subtraction yields 2, 3 or 4.
    return out_.types.vector(static_cast<std::uint8_t>(n[3] - '0'), s);
  }
  if (n.size() == 5 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4') {
    KYR_TRY(no_templates());
    const char c = n[4];
    if (c == 'h') return f16();
    // The final bool is a filler for letters that are no element type; the next line returns only
    // for i, u and f, and other names drop to the end.
    const Scalar s = c == 'i' ? Scalar::i32() : c == 'u' ? Scalar::u32() : c == 'f' ? Scalar::f32() : Scalar::boolean();
    if (c == 'i' || c == 'u' || c == 'f') return out_.types.vector(static_cast<std::uint8_t>(n[3] - '0'), s);
  }
  if (n.size() >= 6 && n.starts_with("mat") && n[3] >= '2' && n[3] <= '4' && n[4] == 'x' && n[5] >= '2' &&
      n[5] <= '4' && n.size() <= 7) {
    // Columns first, then rows, as in the name: `mat2x3` has 2 columns of 3 rows.
    const auto c = static_cast<std::uint8_t>(n[3] - '0');
    const auto r = static_cast<std::uint8_t>(n[5] - '0');
    if (n.size() == 7) {
      if (n[6] == 'h') return f16();
      if (n[6] == 'f') {
        KYR_TRY(no_templates());
        return out_.types.intern(ir::MatrixType{c, r, Scalar::f32()});
      }
    } else {
      if (targs.size() != 1) return std::unexpected(error(tick(n) + " needs one template argument", span));
      KYR_TRY_ASSIGN(auto s, scalar_arg(0));
      // The generic form needs this test because scalar_arg accepts any scalar; `mat2x2<i32>`
      // stops here.
      if (!detail::is_float(s)) return std::unexpected(error("matrices hold floats", span));
      return out_.types.intern(ir::MatrixType{c, r, s});
    }
  }
  if (n == "atomic") {
    if (targs.size() != 1) return std::unexpected(error("`atomic` needs one template argument", span));
    KYR_TRY_ASSIGN(auto s, scalar_arg(0));
    if (s.kind != ScalarKind::Sint && s.kind != ScalarKind::Uint) {
      return std::unexpected(error("atomics hold i32 or u32", span));
    }
    return out_.types.intern(ir::AtomicType{s});
  }
  if (n == "array") {
    if (targs.empty() || targs.size() > 2) return std::unexpected(error("`array` needs an element type", span));
    KYR_TRY_ASSIGN(auto base, resolve_type(targs[0]));
    const Span at = ast_.expr(targs[0]).span;
    // Atomics are not constructible yet may be array elements, so they are admitted explicitly.
    if (!facts().constructible(base) && !facts().contains_atomic(base)) {
      return std::unexpected(error("arrays cannot hold " + facts().name(base), at));
    }
    if (facts().contains_runtime_array(base))
      return std::unexpected(error("arrays cannot hold runtime-sized arrays", at));
    // Zero stands for a runtime-sized array. It cannot clash with a written size, because
    // const_u32 is asked for a positive value.
    std::uint32_t count = 0;
    if (targs.size() == 2) {
      // Evaluated once just to see whether it is constant, so that the message can speak about
      // override-sized arrays; const_u32 then evaluates it again for the range checks and the
      // number.
      auto v = const_expr(targs[1], "an array size");
      if (!v) {
        return std::unexpected(
            error("an array size must be a constant expression; override-sized arrays are not supported",
                  ast_.expr(targs[1]).span));
      }
      KYR_TRY_ASSIGN(auto c, const_u32(targs[1], "an array size", true));
      count = c;
    }
    const ir::Type& bt = out_.types[base];
    // The distance between elements is the size rounded up to the alignment: an element of size 12
    // and alignment 16 takes a stride of 16. The inferred array in lower_construct computes it the
    // same way, and the two must agree, or the same array would be interned as two types.
    const std::uint32_t stride = (bt.size + bt.align - 1) / bt.align * bt.align;
    // Multiplied in 64 bits so that the test sees the true product; with a stride of 16, a count
    // of 268435456 gives 4294967296 and is refused. A runtime-sized array has count 0 and passes.
    if (static_cast<std::uint64_t>(stride) * count > 0xFFFFFFFFull) {
      return std::unexpected(error("the array is too large", span));
    }
    return out_.types.intern(ir::ArrayType{base, count, stride});
  }
  if (n == "ptr") {
    if (targs.size() < 2 || targs.size() > 3)
      return std::unexpected(error("`ptr` needs an address space and a type", span));
    const auto* as = std::get_if<IdentExpr>(&ast_.expr(targs[0]).kind);
    const std::string_view s = as ? name(as->name) : "";
    const std::optional<SpaceAndAccess> named = address_space_named(s);
    if (!named) return std::unexpected(error("unknown address space " + tick(s), ast_.expr(targs[0]).span));
    ir::PointerType p;
    p.space = named->space;
    p.access = named->access;
    // Resolved as a type like any other, so the pointee may be an alias or a struct that has not
    // been lowered yet.
    KYR_TRY_ASSIGN(auto base, resolve_type(targs[1]));
    p.base = base;
    if (targs.size() == 3) {
      const auto* am = std::get_if<IdentExpr>(&ast_.expr(targs[2]).kind);
      const std::string_view a = am ? name(am->name) : "";
      if (p.space != ir::AddressSpace::Storage) {
        return std::unexpected(error("only storage pointers take an access mode", ast_.expr(targs[2]).span));
      }
      const std::optional<ir::Access> access = storage_access_named(a);
      if (!access) return std::unexpected(error("unsupported access mode " + tick(a), ast_.expr(targs[2]).span));
      p.access = *access;
    }
    return out_.types.intern(p);
  }
  if (n.starts_with("texture_") || n == "sampler" || n == "sampler_comparison") {
    // There is no structured form for textures and samplers: the rebuilt spelling is the type.
    // Equal spellings intern to one id, and because spelling() normalizes the spacing, layout in
    // the source makes no difference.
    std::string text(n);
    if (!targs.empty()) {
      text += "<";
      for (std::size_t i = 0; i < targs.size(); ++i) text += (i ? ", " : "") + spelling(targs[i]);
      text += ">";
    }
    return out_.types.intern(ir::OpaqueType{text});
  }
  return std::unexpected(error("unknown type " + tick(n), span));
}

// Collects the shader interface attributes of a struct member, parameter or return value. The
// result is empty when there are none. Other attributes, such as @align, are skipped here because
// their own handlers read them.
Result<std::optional<ir::IoBinding>> Lowerer::io_binding(const std::vector<Attribute>& attrs) {
  ir::IoBinding b;
  // Set by @builtin and @location only, the two that make a binding; the other attributes merely
  // qualify one.
  bool any = false;
  for (const Attribute& a : attrs) {
    switch (a.kind) {
      case AttributeKind::Builtin: {
        const auto* id = std::get_if<IdentExpr>(&ast_.expr(a.args[0]).kind);
        const std::string_view n = id ? name(id->name) : "";
        std::optional<ir::BuiltinValue> v;
        // Searches by name over the enum's range, which relies on the values being contiguous from
        // 0 with NumWorkgroups last. A value added after it would not be found until this bound is
        // moved.
        for (int i = 0; i <= static_cast<int>(ir::BuiltinValue::NumWorkgroups); ++i) {
          if (ir::builtin_value_name(static_cast<ir::BuiltinValue>(i)) == n) v = static_cast<ir::BuiltinValue>(i);
        }
        if (!v) return std::unexpected(error("unknown built-in value " + tick(n), ast_.expr(a.args[0]).span));
        b.builtin = v;
        any = true;
        break;
      }
      case AttributeKind::Location: {
        KYR_TRY_ASSIGN(auto x, const_u32(a.args[0], "@location", false));
        b.location = x;
        any = true;
        break;
      }
      case AttributeKind::Invariant:
        b.invariant = true;
        break;
      case AttributeKind::BlendSrc: {
        KYR_TRY_ASSIGN(auto x, const_u32(a.args[0], "@blend_src", false));
        b.blend_src = x;
        break;
      }
      case AttributeKind::Interpolate:
        // May hold one or two enumerants; they are kept as text, so `@interpolate(perspective,
        // center)` is stored as "perspective, center".
        for (std::size_t i = 0; i < a.args.size(); ++i) b.interpolation += (i ? ", " : "") + spelling(a.args[i]);
        break;
      default:
        break;
    }
  }
  if (b.builtin && b.location)
    return std::unexpected(error("@builtin and @location cannot be combined", attrs.front().span));
  // A qualifier without a binding is an error, but no attributes at all is the normal case of a
  // plain member.
  if (!any) {
    if (b.invariant || b.blend_src || !b.interpolation.empty()) {
      return std::unexpected(
          error("@invariant, @interpolate and @blend_src need @builtin or @location", attrs.front().span));
    }
    return std::optional<ir::IoBinding>{};
  }
  return std::optional<ir::IoBinding>{b};
}

// ---------------------------------------------------------------- expressions

std::optional<LocalName> Lowerer::find_local(FnBuilder& b, Symbol s) {
  // Searches from the innermost scope outward, so an inner declaration hides an outer one. The
  // result is a copy, which stays usable when scopes change.
  for (auto it = b.scopes.rbegin(); it != b.scopes.rend(); ++it) {
    if (auto f = it->find(s.index); f != it->end()) return f->second;
  }
  return std::nullopt;
}

Result<void> Lowerer::declare_local(FnBuilder& b, const Ident& id, LocalName local) {
  // Tests the innermost scope alone: shadowing a name of an outer scope is allowed, a second
  // declaration in the same one is not. Since a function body shares the parameters' scope, a
  // top-level local cannot reuse a parameter name.
  auto [it, inserted] = b.scopes.back().try_emplace(id.name.index, std::move(local));
  if (!inserted) return std::unexpected(error("redeclaration of " + tick(name(id)) + " in the same scope", id.span));
  return {};
}

// Turns a name into an operand. Locals win over module-scope names, and a module-scope declaration
// is resolved here if this is its first use. Constants come back as values without a node.
// Variables come back as references, while parameters, `let` bindings and overrides are values.
Result<Operand> Lowerer::lower_ident(FnBuilder& b, const IdentExpr& ident, Span span) {
  const std::string_view n = name(ident.name);
  if (!ident.template_args.empty()) return std::unexpected(error(tick(n) + " is a type, not a value", span));
  Operand op;
  op.span = span;
  if (auto local = find_local(b, ident.name.name)) {
    switch (local->kind) {
      case LocalName::Kind::Argument: {
        op.root = "parameter " + tick(n);
        auto r = finish(b, ir::Expression{span, ir::FunctionArgument{local->index}}, {});
        if (r) {
          // A parameter of pointer type would be marked as a reference by finish(). It is a
          // pointer value: it may be passed on or dereferenced, but must not be loaded implicitly.
          r->reference = false;
          r->root = op.root;
        }
        return r;
      }
      case LocalName::Kind::Var: {
        auto r = finish(b, ir::Expression{span, ir::LocalVariableRef{{local->index}}}, {});
        if (r) r->root = "variable " + tick(n);
        return r;
      }
      case LocalName::Kind::Let: {
        auto r = finish(b, ir::Expression{span, ir::LetRef{{local->index}}}, {});
        if (r) {
          // The same holds for `let p = &x;`: p is the pointer, and `*p` is what makes it a
          // reference again.
          r->reference = false;
          r->root = "`let` binding " + tick(n);
        }
        return r;
      }
      case LocalName::Kind::Const:
        // The value is copied and may be abstract, so each use can convert it on its own.
        op.constant = local->value;
        op.type = local->value->type;
        op.root = "constant " + tick(n);
        return op;
    }
  }
  auto it = globals_.find(ident.name.name.index);
  if (it == globals_.end()) {
    if (ir::find_builtin_function(n)) return std::unexpected(error(tick(n) + " is a function, not a value", span));
    return std::unexpected(error("unknown identifier " + tick(n), span));
  }
  GlobalName& g = it->second;
  const Decl& d = ast_.decl(g.decl);
  // Functions and types are turned away before resolve_global, so misuse is reported as misuse
  // even if the declaration itself has an error.
  if (std::holds_alternative<FnDecl>(d.kind)) {
    return std::unexpected(error(tick(n) + " is a function, not a value", span));
  }
  if (std::holds_alternative<StructDecl>(d.kind) || std::holds_alternative<AliasDecl>(d.kind)) {
    return std::unexpected(error(tick(n) + " is a type, not a value", span));
  }
  { KYR_TRY(resolve_global(g)); }
  if (std::holds_alternative<ConstDecl>(d.kind)) {
    // g.index is valid only now that resolve_global has succeeded; it must not be read before.
    op.constant = out_.constants[g.index].value;
    op.type = op.constant->type;
    op.root = "constant " + tick(n);
    return op;
  }
  if (std::holds_alternative<OverrideDecl>(d.kind)) {
    auto r = finish(b, ir::Expression{span, ir::OverrideRef{{g.index}}}, {});
    if (r) {
      r->reference = false;
      r->root = "override " + tick(n);
    }
    return r;
  }
  auto r = finish(b, ir::Expression{span, ir::GlobalVariableRef{{g.index}}}, {});
  if (r) {
    r->root = "variable " + tick(n);
    // Handle variables stand for the resource itself, so they are used directly; with the flag
    // left on, value_of would try to load a texture.
    if (out_.globals[g.index].space == ir::AddressSpace::Handle) r->reference = false;
  }
  return r;
}

// Dispatches on the node kind. Literals become constants, the composite forms lower their operands
// first and pass them to the matching helper. Nothing is loaded here: operands arrive as
// references, and each helper decides whether it needs the value or the memory view.
Result<Operand> Lowerer::lower_expr(FnBuilder& b, ExprId id) {
  const Expr& e = ast_.expr(id);
  const Span span = e.span;
  return std::visit(
      [&](const auto& x) -> Result<Operand> {
        using T = std::decay_t<decltype(x)>;
        Operand op;
        op.span = span;
        if constexpr (std::is_same_v<T, IntLiteral>) {
          // An unsuffixed integer is abstract and takes its type from where it is used; `1i` and
          // `1u` are fixed at once and do not convert implicitly any more.
          const Scalar s = x.suffix == IntSuffix::I   ? Scalar::i32()
                           : x.suffix == IntSuffix::U ? Scalar::u32()
                                                      : Scalar::abstract_int();
          op.constant = detail::scalar_value(out_.types, s, x.value, 0);
          op.type = op.constant->type;
          return op;
        } else if constexpr (std::is_same_v<T, FloatLiteral>) {
          if (x.suffix == FloatSuffix::H) {
            return std::unexpected(error("f16 needs `enable f16;`, and extensions are not supported", span));
          }
          const Scalar s = x.suffix == FloatSuffix::F ? Scalar::f32() : Scalar::abstract_float();
          // The fourth argument carries floating values and the third integers and bools; the
          // unused one is zero.
          op.constant = detail::scalar_value(out_.types, s, 0, x.value);
          op.type = op.constant->type;
          return op;
        } else if constexpr (std::is_same_v<T, BoolLiteral>) {
          op.constant = detail::scalar_value(out_.types, Scalar::boolean(), x.value ? 1 : 0, 0);
          op.type = op.constant->type;
          return op;
        } else if constexpr (std::is_same_v<T, IdentExpr>) {
          return lower_ident(b, x, span);
        } else if constexpr (std::is_same_v<T, CallExpr>) {
          return lower_call(b, x, span);
        } else if constexpr (std::is_same_v<T, UnaryExpr>) {
          KYR_TRY_ASSIGN(auto v, lower_expr(b, x.operand));
          return lower_unary(b, x.op, std::move(v), span);
        } else if constexpr (std::is_same_v<T, BinaryExpr>) {
          KYR_TRY_ASSIGN(auto l, lower_expr(b, x.lhs));
          KYR_TRY_ASSIGN(auto r, lower_expr(b, x.rhs));
          return lower_binary(b, x.op, std::move(l), std::move(r), span);
        } else if constexpr (std::is_same_v<T, IndexExpr>) {
          KYR_TRY_ASSIGN(auto base, lower_expr(b, x.base));
          KYR_TRY_ASSIGN(auto index, lower_expr(b, x.index));
          return lower_index(b, std::move(base), std::move(index), span);
        } else {
          static_assert(std::is_same_v<T, MemberExpr>);
          KYR_TRY_ASSIGN(auto base, lower_expr(b, x.base));
          return lower_member(b, std::move(base), x.member, span);
        }
      },
      e.kind);
}

Result<Operand> Lowerer::lower_unary(FnBuilder& b, UnaryOp op, Operand v, Span span) {
  // `&` and `*` create no node. The arena already holds a pointer-typed node for a memory view, so
  // the operators only flip the flag that says whether it is loaded when used.
  if (op == UnaryOp::AddressOf) {
    if (!v.reference)
      return std::unexpected(
          error("cannot take the address of " + (v.root.empty() ? std::string("a value") : v.root), span));
    if (const auto* p = facts().pointer(v.type); p && p->space == ir::AddressSpace::Handle) {
      return std::unexpected(error("cannot take the address of a texture or sampler", span));
    }
    v.reference = false;
    v.span = span;
    return v;
  }
  if (op == UnaryOp::Deref) {
    // value_of leaves a pointer value alone and loads a reference, so what is tested next is the
    // operand's actual value. Constants are refused because no constant is a pointer.
    KYR_TRY_ASSIGN(auto p, value_of(b, std::move(v)));
    if (p.constant || !facts().is_pointer(p.type)) {
      return std::unexpected(error("cannot dereference " + facts().name(p.type) + ", which is not a pointer", span));
    }
    p.reference = true;
    p.span = span;
    return p;
  }
  KYR_TRY_ASSIGN(auto x, value_of(b, std::move(v)));
  // The operand type is checked before folding, so fold_unary meets only operators that apply to
  // the type. The folded value may be abstract still: `-1` remains an AbstractInt.
  if (x.constant) {
    auto t = detail::unary_result(out_.types, op, x.type);
    if (!t) return std::unexpected(error(t.error(), span));
    auto r = detail::fold_unary(out_.types, op, *x.constant);
    if (!r) return std::unexpected(error(r.error(), span));
    x.constant = *r;
    x.span = span;
    // The result is a new value and no longer the named constant, so messages must not call it by
    // that name.
    x.root.clear();
    return x;
  }
  return finish(b, ir::Expression{span, ir::Unary{op, x.handle}}, {});
}

// Loads both sides, lets abstract constants adopt the other side's scalar kind, then folds if both
// are constant or emits a node otherwise. In `x + 1` with an f32 `x`, the 1 becomes an f32
// constant before it is materialized; without that step it would default to i32 and the types
// would clash.
Result<Operand> Lowerer::lower_binary(FnBuilder& b, BinaryOp op, Operand lo, Operand ro, Span span) {
  KYR_TRY_ASSIGN(auto l, value_of(b, std::move(lo)));
  KYR_TRY_ASSIGN(auto r, value_of(b, std::move(ro)));
  const bool shift = op == BinaryOp::ShiftLeft || op == BinaryOp::ShiftRight;
  const Scalar ls = leaf_scalar(l.type);
  const Scalar rs = leaf_scalar(r.type);
  auto abstract = [](Scalar s) { return s.kind == ScalarKind::AbstractInt || s.kind == ScalarKind::AbstractFloat; };
  // The shift amount does not follow the left side: it must be u32, so in `x << 1` with an i32 `x`
  // the 1 becomes 1u. When both sides are abstract, as in `1 << 4`, nothing is converted and the
  // result stays abstract.
  if (shift) {
    if (abstract(rs) && !(l.constant && abstract(ls))) {
      KYR_TRY_ASSIGN(auto c, to_scalar_kind(b, r, Scalar::u32()));
      r = c;
    }
  } else if (abstract(ls) && abstract(rs)) {
    // Differing abstract kinds mean one integer and one float, and the float wins: `1 + 2.5` is
    // computed as 1.0 + 2.5. The side that is already a float passes through unchanged.
    if (ls != rs) {
      KYR_TRY_ASSIGN(auto a, to_scalar_kind(b, l, Scalar::abstract_float()));
      KYR_TRY_ASSIGN(auto c, to_scalar_kind(b, r, Scalar::abstract_float()));
      l = a;
      r = c;
    }
  } else if (abstract(ls)) {
    KYR_TRY_ASSIGN(auto a, to_scalar_kind(b, l, rs));
    l = a;
  } else if (abstract(rs)) {
    KYR_TRY_ASSIGN(auto c, to_scalar_kind(b, r, ls));
    r = c;
  }
  // The result type is worked out first and handed to the fold, so ill-typed constant expressions
  // fail with the type error and not inside the arithmetic.
  if (l.constant && r.constant) {
    auto t = detail::binary_result(out_.types, op, l.type, r.type);
    if (!t) return std::unexpected(error(t.error(), span));
    auto v = detail::fold_binary(out_.types, op, *l.constant, *r.constant, *t);
    if (!v) return std::unexpected(error(v.error(), span));
    Operand out;
    out.span = span;
    out.constant = *v;
    out.type = v->type;
    return out;
  }
  // One side may still be constant here. Left side first, then right, so both operand nodes
  // precede the binary node, as emit() requires.
  KYR_TRY_ASSIGN(auto lh, materialize(b, l));
  KYR_TRY_ASSIGN(auto rh, materialize(b, r));
  return finish(b, ir::Expression{span, ir::Binary{op, lh, rh}}, {});
}

Result<Operand> Lowerer::lower_index(FnBuilder& b, Operand base, Operand index_op, Span span) {
  // A pointer value is indexed through the pointer, as if dereferenced first.
  if (!base.reference && !base.constant && base.type != kNone && facts().is_pointer(base.type)) base.reference = true;
  KYR_TRY_ASSIGN(auto index, value_of(b, std::move(index_op)));
  if (index.constant) {
    const Scalar s = leaf_scalar(index.type);
    if (!detail::is_integer(s) || !facts().is_scalar(index.type)) {
      return std::unexpected(error("an index must be i32 or u32, not " + facts().name(index.type), index.span));
    }
    // Read as 64 bits, so a negative index is seen as such and not as a huge unsigned one.
    const std::int64_t i = index.constant->leaves[0].i;
    if (i < 0) return std::unexpected(error("index " + std::to_string(i) + " is negative", index.span));
    // Both constant: the element is picked out now and no node is created. Indexing yields a
    // vector's scalar, a matrix column of m->rows scalars, or an array element.
    if (base.constant) {
      TypeId element = kNone;
      std::uint32_t bound = 0;
      const ir::TypeInner& bi = out_.types.inner(base.type);
      if (const auto* v = std::get_if<ir::VectorType>(&bi)) {
        element = out_.types.scalar(v->scalar);
        bound = v->size;
      } else if (const auto* m = std::get_if<ir::MatrixType>(&bi)) {
        element = out_.types.vector(m->rows, m->scalar);
        bound = m->columns;
      } else if (const auto* a = std::get_if<ir::ArrayType>(&bi)) {
        element = a->base;
        bound = a->count;
      } else {
        return std::unexpected(error("cannot index into a value of type " + facts().name(base.type), span));
      }
      // The bound is exclusive: index 3 on a vec3 fails, index 2 is the last one accepted.
      if (i >= bound) {
        return std::unexpected(
            error("index " + std::to_string(i) + " is out of bounds for " + facts().name(base.type), index.span));
      }
      Operand out;
      out.span = span;
      out.constant = detail::fold_access(out_.types, *base.constant, static_cast<std::uint32_t>(i), element);
      out.type = element;
      return out;
    }
    if (i > 0xFFFFFFFFll) return std::unexpected(error("index out of range", index.span));
    // Remembered before base is used, because indexing into a memory view yields a view of the
    // part, while indexing into a value yields a value. The flag is then copied to the result, so
    // `a[1] = x` finds a reference to assign to.
    const bool ref = base.reference;
    // At this point base is not a constant, so this merely fetches its handle. The base is
    // deliberately not loaded: going through the view avoids reading the whole array for one
    // element.
    KYR_TRY_ASSIGN(auto h, materialize(b, base));
    auto r = finish(b, ir::Expression{span, ir::AccessIndex{h, static_cast<std::uint32_t>(i)}}, {});
    if (r) {
      r->reference = ref;
      // The root follows along, so an error about `x[1]` can still name the variable or binding it
      // started from.
      r->root = base.root;
    }
    return r;
  }
  const bool ref = base.reference;
  // A constant base has to become a node now, because the index is known only at run time. An
  // abstract table is made concrete on the way: `array(1, 2, 3)[i]` reads i32 elements.
  KYR_TRY_ASSIGN(auto h, materialize(b, base));
  auto r = finish(b, ir::Expression{span, ir::AccessExpr{h, index.handle}}, {});
  if (r) {
    r->reference = ref;
    r->root = base.root;
  }
  return r;
}

// Handles struct members and vector swizzles. t is the type looked into, with the pointer stripped
// for a memory view, while base.type keeps the pointer type.
Result<Operand> Lowerer::lower_member(FnBuilder& b, Operand base, const Ident& member, Span span) {
  const std::string_view m = name(member);
  TypeId t = base.type;
  if (base.reference || (!base.constant && facts().is_pointer(t))) {
    // A pointer value's members are reached through the pointer too.
    t = facts().pointer(t)->base;
    base.reference = true;
  }
  if (const auto* st = std::get_if<ir::StructType>(&out_.types.inner(t))) {
    for (std::uint32_t i = 0; i < st->members.size(); ++i) {
      // The loop index is the member's position, and AccessIndex and fold_access both take it in
      // place of a name.
      if (st->members[i].name != m) continue;
      if (base.constant) {
        Operand out;
        out.span = span;
        out.constant = detail::fold_access(out_.types, *base.constant, i, st->members[i].type);
        out.type = st->members[i].type;
        return out;
      }
      const bool ref = base.reference;
      auto r = finish(b, ir::Expression{span, ir::AccessIndex{base.handle, i}}, {});
      if (r) {
        r->reference = ref;
        r->root = base.root;
      }
      return r;
    }
    return std::unexpected(error("struct " + tick(st->name) + " has no member " + tick(m), member.span));
  }
  const auto* v = std::get_if<ir::VectorType>(&out_.types.inner(t));
  if (v == nullptr) {
    return std::unexpected(error("a value of type " + facts().name(t) + " has no member " + tick(m), member.span));
  }
  std::array<std::uint8_t, 4> pattern{};
  // One letter from `rgba` selects that alphabet for the whole swizzle, so the sets cannot be
  // mixed: in `v.xg` the g picks rgba and the x is then not found.
  const bool rgba = m.find_first_of("rgba") != std::string_view::npos;
  if (m.size() > 4) return std::unexpected(error("invalid swizzle " + tick(m), member.span));
  for (std::size_t i = 0; i < m.size(); ++i) {
    const std::string_view set = rgba ? "rgba" : "xyzw";
    const auto p = set.find(m[i]);
    // The position in the alphabet is the component number; comparing with the size refuses `.z`,
    // position 2, on a two-component vector.
    if (p == std::string_view::npos || p >= v->size) {
      return std::unexpected(error("invalid swizzle " + tick(m) + " for " + facts().name(t), member.span));
    }
    pattern[i] = static_cast<std::uint8_t>(p);
  }
  // A single letter is an access like `v[0]` and keeps the reference, so `v.x = 1.0` works. Longer
  // swizzles below load the vector first and give a value, which cannot be assigned to.
  if (m.size() == 1) {
    if (base.constant) {
      Operand out;
      out.span = span;
      out.constant = detail::fold_access(out_.types, *base.constant, pattern[0], out_.types.scalar(v->scalar));
      out.type = out.constant->type;
      return out;
    }
    const bool ref = base.reference;
    auto r = finish(b, ir::Expression{span, ir::AccessIndex{base.handle, pattern[0]}}, {});
    if (r) {
      r->reference = ref;
      r->root = base.root;
    }
    return r;
  }
  KYR_TRY_ASSIGN(auto value, value_of(b, std::move(base)));
  if (value.constant) {
    Operand out;
    out.span = span;
    // The pattern array always has four slots, but just the first m.size() are meaningful, so the
    // span is cut to that length.
    out.constant = detail::fold_swizzle(out_.types, *value.constant, std::span(pattern.data(), m.size()));
    out.type = out.constant->type;
    return out;
  }
  return finish(b, ir::Expression{span, ir::Swizzle{value.handle, static_cast<std::uint8_t>(m.size()), pattern}}, {});
}

// Sorts out what a call means, in order: a local name, which is an error; a module-scope function;
// a module-scope type, which constructs a value; `bitcast`; a built-in function; and finally a
// predeclared type. Arguments are lowered beforehand, still unloaded, because some built-ins must
// see whether they were given a reference.
Result<Operand> Lowerer::lower_call(FnBuilder& b, const CallExpr& call, Span span) {
  const auto& callee = std::get<IdentExpr>(ast_.expr(call.callee).kind);
  const std::string_view n = name(callee.name);
  std::vector<Operand> args;
  for (ExprId a : call.args) {
    KYR_TRY_ASSIGN(auto op, lower_expr(b, a));
    args.push_back(std::move(op));
  }
  if (find_local(b, callee.name.name))
    return std::unexpected(error(tick(n) + " is not a function", ast_.expr(call.callee).span));
  if (auto it = globals_.find(callee.name.name.index); it != globals_.end()) {
    const Decl& d = ast_.decl(it->second.decl);
    if (const auto* fn = std::get_if<FnDecl>(&d.kind)) {
      if (!callee.template_args.empty()) return std::unexpected(error("functions take no template arguments", span));
      // Entry points are looked for in the attributes, since they are not entered in
      // function_of_decl_ and would otherwise be mistaken for recursion.
      for (const Attribute& a : fn->attributes) {
        if (a.kind == AttributeKind::Compute || a.kind == AttributeKind::Vertex || a.kind == AttributeKind::Fragment) {
          return std::unexpected(error("entry point " + tick(n) + " cannot be called", span));
        }
      }
      auto fi = function_of_decl_.find(it->second.decl.index);
      // Constant expressions are lowered before functions exist and in a builder with an empty
      // function name; that combination gets its own message. In a real function the order from
      // order_functions should already have put the callee in the map.
      if (fi == function_of_decl_.end() && b.fn.name.empty()) {
        return std::unexpected(error("function " + tick(n) + " cannot be called in a constant expression", span));
      }
      if (fi == function_of_decl_.end()) {
        return std::unexpected(
            error("function " + tick(n) + " is called before it can be: recursion is not allowed", span));
      }
      const ir::Function& target = out_.functions[fi->second];
      if (args.size() != target.arguments.size()) {
        return std::unexpected(error("function " + tick(n) + " takes " + std::to_string(target.arguments.size()) +
                                         " arguments, not " + std::to_string(args.size()),
                                     span));
      }
      std::vector<ir::ExprHandle> handles;
      // Each argument meets its parameter type exactly, with abstract constants converted, and
      // becomes a node before the Call node that refers to it.
      for (std::size_t i = 0; i < args.size(); ++i) {
        KYR_TRY_ASSIGN(auto c, convert_to(b, std::move(args[i]), target.arguments[i].type, args[i].span,
                                          "argument " + std::to_string(i + 1) + " of " + tick(n)));
        KYR_TRY_ASSIGN(auto h, materialize(b, c));
        handles.push_back(h);
      }
      return finish(b, ir::Expression{span, ir::Call{{fi->second}, std::move(handles)}}, {});
    }
    // Also reached for names that are no type at all, such as a constant; resolve_type_name then
    // reports that.
    return lower_construct(b, callee, std::move(args), span);
  }
  if (n == "bitcast") {
    if (callee.template_args.size() != 1 || args.size() != 1) {
      return std::unexpected(error("`bitcast` takes one type and one argument", span));
    }
    KYR_TRY_ASSIGN(auto to, resolve_type(callee.template_args[0]));
    KYR_TRY_ASSIGN(auto v, value_of(b, std::move(args[0])));
    if (v.constant) {
      // An abstract value has no bit pattern to reinterpret, so it takes its default type first:
      // `bitcast<u32>(1.0)` reads the bits of an f32.
      KYR_TRY_ASSIGN(auto c, concretize(*v.constant, v.span));
      // Checks the constant case with the same typing rules as the runtime one, without adding a
      // node: the probe's default operand handle looks up the single type in the list next to it.
      auto t = detail::type_expression(out_.types, {out_, b.fn, b.let_types}, ir::Expression{span, ir::Bitcast{{}, to}},
                                       std::vector<TypeId>{c.type});
      if (!t) return std::unexpected(error(t.error(), span));
      Operand out;
      out.span = span;
      out.constant = detail::fold_bitcast(out_.types, c, to);
      out.type = to;
      return out;
    }
    return finish(b, ir::Expression{span, ir::Bitcast{v.handle, to}}, {});
  }
  if (auto fn = ir::find_builtin_function(n)) {
    if (!callee.template_args.empty()) return std::unexpected(error(tick(n) + " takes no template arguments", span));
    return lower_builtin(b, *fn, std::move(args), span);
  }
  // Reached only when the name is no known built-in; it turns whole families of names into one
  // clear message in place of an unknown type.
  if (n.starts_with("texture") || n.starts_with("dpd") || n.starts_with("fwidth") || n.starts_with("subgroup") ||
      n.starts_with("quad")) {
    return std::unexpected(
        error(tick(n) + " is not supported: this front end has no textures, derivatives or subgroups",
              ast_.expr(call.callee).span));
  }
  return lower_construct(b, callee, std::move(args), span);
}

// Lowers a built-in function in stages: load the arguments, try to fold while all are abstract,
// settle one common scalar type, try to fold again, and emit a node if that fails. The first
// attempt has to precede the second, because afterwards nothing is abstract any more.
Result<Operand> Lowerer::lower_builtin(FnBuilder& b, ir::BuiltinFunction fn, std::vector<Operand> args, Span span) {
  using B = ir::BuiltinFunction;
  // The range test relies on the atomic functions being contiguous in the enum, from AtomicLoad to
  // AtomicCompareExchangeWeak; the lambda below uses the same range.
  const bool takes_pointer = fn == B::ArrayLength || fn == B::WorkgroupUniformLoad ||
                             (fn >= B::AtomicLoad && fn <= B::AtomicCompareExchangeWeak);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A reference here means that the `&` was forgotten. It has to be caught before value_of,
    // which would load the memory and lose the clue.
    if (args[i].reference && takes_pointer && i == 0) {
      return std::unexpected(
          error("the first argument of " + tick(ir::builtin_function_name(fn)) + " is a pointer: write `&` before it",
                args[i].span));
    }
    KYR_TRY_ASSIGN(auto v, value_of(b, std::move(args[i])));
    args[i] = std::move(v);
  }
  // The scalar an argument at position i must have, when fixed.
  auto fixed = [&](std::size_t i) -> std::optional<Scalar> {
    // Arguments listed here do not take part in finding the common type. In `extractBits(x, 2, 4)`
    // the offset and count become u32 even when x is i32, and the condition of `select` must not
    // make its other arguments bool.
    switch (fn) {
      case B::ExtractBits:
        if (i >= 1) return Scalar::u32();
        break;
      case B::InsertBits:
        if (i >= 2) return Scalar::u32();
        break;
      case B::Ldexp:
        if (i == 1) return Scalar::i32();
        break;
      case B::Select:
        if (i == 2) return Scalar::boolean();
        break;
      case B::Dot4I8Packed:
      case B::Dot4U8Packed:
      case B::Unpack4x8Snorm:
      case B::Unpack4x8Unorm:
      case B::Unpack4xI8:
      case B::Unpack4xU8:
      case B::Unpack2x16Snorm:
      case B::Unpack2x16Unorm:
      case B::Unpack2x16Float:
        return Scalar::u32();
      case B::Pack4x8Snorm:
      case B::Pack4x8Unorm:
      case B::Pack2x16Snorm:
      case B::Pack2x16Unorm:
      case B::Pack2x16Float:
        return Scalar::f32();
      case B::Pack4xI8:
      case B::Pack4xI8Clamp:
        return Scalar::i32();
      case B::Pack4xU8:
      case B::Pack4xU8Clamp:
        return Scalar::u32();
      default:
        break;
    }
    // The value operands of an atomic take the scalar behind the pointer: with a `ptr<storage,
    // atomic<u32>, read_write>`, the 1 in `atomicAdd(p, 1)` becomes 1u. This reads args[0].type,
    // so it works only after the loop above has loaded the arguments.
    if (fn >= B::AtomicLoad && fn <= B::AtomicCompareExchangeWeak && i >= 1 && !args.empty()) {
      if (const auto* p = facts().pointer(args[0].type)) {
        if (const auto* a = std::get_if<ir::AtomicType>(&out_.types.inner(p->base))) return a->scalar;
      }
    }
    return std::nullopt;
  };
  // Lists the functions that also accept non-floats; for all others an integer literal means a
  // float, so `sqrt(4)` works on 4.0.
  const bool float_only =
      !(fn == B::Abs || fn == B::Sign || fn == B::Min || fn == B::Max || fn == B::Clamp || fn == B::Dot ||
        fn == B::Select || fn == B::CountLeadingZeros || fn == B::CountOneBits || fn == B::CountTrailingZeros ||
        fn == B::FirstLeadingBit || fn == B::FirstTrailingBit || fn == B::ReverseBits || fn == B::ExtractBits ||
        fn == B::InsertBits || fn == B::All || fn == B::Any);
  // Abstract arguments alone give an abstract result where the value can be
  // computed now (`const x = max(1, 2);` is an AbstractInt).
  auto is_abstract = [&](const Operand& a) {
    const Scalar s = leaf_scalar(a.type);
    return a.constant && (s.kind == ScalarKind::AbstractInt || s.kind == ScalarKind::AbstractFloat);
  };
  // A single fixed argument rules out the abstract attempt, since that argument has a concrete
  // type.
  bool no_fixed = true;
  for (std::size_t i = 0; i < args.size(); ++i) no_fixed = no_fixed && !fixed(i);
  if (!args.empty() && no_fixed && std::ranges::all_of(args, is_abstract)) {
    const bool any_float = std::ranges::any_of(
        args, [&](const Operand& a) { return leaf_scalar(a.type).kind == ScalarKind::AbstractFloat; });
    // One type for all arguments: `max(1, 2.5)` compares 1.0 with 2.5, both abstract, while
    // `max(1, 2)` stays an AbstractInt.
    const Scalar target = float_only || any_float ? Scalar::abstract_float() : Scalar::abstract_int();
    std::vector<TypeId> types;
    std::vector<Value> values;
    for (const Operand& a : args) {
      KYR_TRY_ASSIGN(auto v, convert_constant(*a.constant, target, a.span));
      types.push_back(v.type);
      values.push_back(v);
    }
    // Either call may come back empty, when there is no abstract overload or no constant
    // evaluation for it. That is not an error: control drops to the concrete path below. Only a
    // fold that was tried and failed stops the lowering.
    if (auto t = detail::builtin_result(out_.types, fn, types)) {
      if (auto v = detail::fold_builtin(out_.types, fn, values, *t)) {
        if (!*v) return std::unexpected(error(v->error(), span));
        Operand out;
        out.span = span;
        out.constant = **v;
        out.type = *t;
        return out;
      }
    }
  }
  std::optional<Scalar> common;
  bool any_abstract_float = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (fixed(i)) continue;
    const Scalar s = leaf_scalar(args[i].type);
    if (s.kind == ScalarKind::AbstractFloat) any_abstract_float = true;
    // The first concrete argument sets the type for the abstract ones: in `clamp(x, 0, 1)` with an
    // f32 `x`, both bounds become f32. Later concrete arguments of another type are not converted,
    // so the type check sees the conflict.
    if (s.kind != ScalarKind::AbstractInt && s.kind != ScalarKind::AbstractFloat && !common) common = s;
  }
  // With nothing concrete to follow, the defaults apply: f32 if the function wants floats or an
  // abstract float is among the arguments, otherwise i32.
  if (!common) common = (float_only || any_abstract_float) ? Scalar::f32() : Scalar::i32();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Scalar target = fixed(i).value_or(*common);
    KYR_TRY_ASSIGN(auto c, to_scalar_kind(b, args[i], target));
    args[i] = std::move(c);
    if (args[i].constant) {
      // Picks up constants that to_scalar_kind left abstract because they cannot take the target
      // type, so that from here on every argument is concrete and a mismatch is reported with real
      // type names.
      KYR_TRY_ASSIGN(auto v, concretize(*args[i].constant, args[i].span));
      args[i].constant = v;
      args[i].type = v.type;
    }
  }
  const bool all_constant = std::ranges::all_of(args, [](const Operand& a) { return a.constant.has_value(); });
  // The test for emptiness matters because all_of is true for an empty list, and a call without
  // arguments has nothing to fold.
  if (all_constant && !args.empty()) {
    std::vector<TypeId> types;
    std::vector<Value> values;
    for (const Operand& a : args) {
      types.push_back(a.type);
      values.push_back(*a.constant);
    }
    auto t = detail::builtin_result(out_.types, fn, types);
    if (!t) return std::unexpected(error(t.error(), span));
    // No value means that the function cannot be evaluated now, so a node is emitted after all; an
    // error inside the value means that it was evaluated and is invalid.
    if (auto v = detail::fold_builtin(out_.types, fn, values, *t)) {
      if (!*v) return std::unexpected(error(v->error(), span));
      Operand out;
      out.span = span;
      out.constant = **v;
      out.type = *t;
      return out;
    }
  }
  std::vector<ir::ExprHandle> handles;
  for (Operand& a : args) {
    KYR_TRY_ASSIGN(auto h, materialize(b, a));
    handles.push_back(h);
  }
  return finish(b, ir::Expression{span, ir::Builtin{fn, std::move(handles)}}, {});
}

// Builds a value from a type name and arguments. The type is inferred or resolved first; then the
// cases are tried from special to general: no arguments give the zero value, one argument of
// matching shape converts, one scalar for a vector is splatted, and the rest is composed component
// by component.
Result<Operand> Lowerer::lower_construct(FnBuilder& b, const IdentExpr& callee, std::vector<Operand> args, Span span) {
  const std::string_view n = name(callee.name);
  for (Operand& a : args) {
    KYR_TRY_ASSIGN(auto v, value_of(b, std::move(a)));
    a = std::move(v);
  }
  // Inferred element types: vecN(...), matCxR(...), array(...).
  std::optional<TypeId> type;
  // A bare `vec3` has no type of its own, so it must not reach resolve_type_name, which would
  // demand a template argument. `vec3f` and `vec3<f32>` go that way instead.
  const bool vec_inferred =
      callee.template_args.empty() && n.size() == 4 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4';
  const bool mat_inferred = callee.template_args.empty() && n.size() == 6 && n.starts_with("mat") && n[4] == 'x';
  const bool array_inferred = callee.template_args.empty() && n == "array";
  // The scalar shared by the arguments. Concrete ones must agree, abstract ones adapt: `vec3(1, x,
  // 2.0)` with an f32 `x` gives f32. If all are abstract, the result stays abstract and is a float
  // as soon as one argument is.
  auto common_scalar = [&]() -> std::optional<Scalar> {
    std::optional<Scalar> c;
    bool af = false;
    for (const Operand& a : args) {
      const Scalar s = leaf_scalar(a.type);
      if (s.kind == ScalarKind::AbstractFloat) af = true;
      if (s.kind != ScalarKind::AbstractInt && s.kind != ScalarKind::AbstractFloat) {
        if (c && *c != s) return std::nullopt;
        c = s;
      }
    }
    if (c) return c;
    if (args.empty()) return std::nullopt;
    return af ? Scalar::abstract_float() : Scalar::abstract_int();
  };
  if (vec_inferred || mat_inferred) {
    if (args.empty()) return std::unexpected(error(tick(n) + " without arguments needs a template argument", span));
    auto s = common_scalar();
    if (!s) return std::unexpected(error("the arguments of " + tick(n) + " have different types", span));
    // Matrices hold floats only, so `mat2x2(1, 0, 0, 1)` is read as abstract floats.
    if (mat_inferred && s->kind == ScalarKind::AbstractInt) s = Scalar::abstract_float();
    if (vec_inferred) {
      type = out_.types.vector(static_cast<std::uint8_t>(n[3] - '0'), *s);
    } else {
      type = out_.types.intern(
          ir::MatrixType{static_cast<std::uint8_t>(n[3] - '0'), static_cast<std::uint8_t>(n[5] - '0'), *s});
    }
  } else if (array_inferred) {
    if (args.empty()) return std::unexpected(error("`array()` needs a template argument or elements", span));
    // The element type: the concrete type of any element, else the abstract one.
    std::optional<TypeId> element;
    for (const Operand& a : args) {
      if (!facts().is_abstract(a.type)) {
        element = a.type;
        break;
      }
    }
    // No concrete element exists, so the element type stays abstract. The first element supplies
    // its shape, and if any element is a float it is converted to get the float version of that
    // type: `array(1, 2.5)` holds abstract floats.
    if (!element) {
      element = args[0].type;
      for (const Operand& a : args) {
        if (leaf_scalar(a.type).kind == ScalarKind::AbstractFloat) {
          KYR_TRY_ASSIGN(auto v, convert_constant(*args[0].constant, Scalar::abstract_float(), span));
          element = v.type;
          break;
        }
      }
    }
    const ir::Type& et = out_.types[*element];
    const std::uint32_t stride = (et.size + et.align - 1) / et.align * et.align;
    // The element count becomes part of the type; `array(1, 2, 3)` has size 3.
    type = out_.types.intern(ir::ArrayType{*element, static_cast<std::uint32_t>(args.size()), stride});
  } else {
    KYR_TRY_ASSIGN(auto t, resolve_type_name(callee, span));
    type = t;
  }
  const TypeId t = *type;
  const ir::TypeInner& ti = out_.types.inner(t);
  if (!facts().constructible(t))
    return std::unexpected(error("cannot construct a value of type " + facts().name(t), span));
  if (args.empty()) {
    // Constants are held scalar by scalar; a huge zero value would exhaust memory.
    if (facts().leaf_count(t) > kMaxConstantScalars) {
      return std::unexpected(error("the zero value of " + facts().name(t) +
                                       " is too large for a constant expression (more than " +
                                       std::to_string(kMaxConstantScalars) + " scalars)",
                                   span));
    }
    Operand out;
    out.span = span;
    out.constant = detail::zero_value(out_.types, t);
    out.type = t;
    return out;
  }
  // Decided after the arguments were loaded. The conversions below keep a constant constant, so
  // the answer still holds when it is used for the composition.
  const bool all_constant = std::ranges::all_of(args, [](const Operand& a) { return a.constant.has_value(); });
  // Scalar conversion or vector/matrix conversion from one argument of the same shape.
  const auto target_scalar = facts().scalar_of(t);
  if (args.size() == 1 &&
      (facts().is_scalar(t) || (target_scalar && facts().width_of(args[0].type) == facts().width_of(t)) ||
       (std::holds_alternative<ir::MatrixType>(ti) &&
        std::holds_alternative<ir::MatrixType>(out_.types.inner(args[0].type))))) {
    Operand a = std::move(args[0]);
    const Scalar to = leaf_scalar(t);
    // A scalar target enters this branch whatever the argument is, so a vector given to `f32(...)`
    // is refused here.
    if (facts().is_scalar(t) && !facts().is_scalar(a.type)) {
      return std::unexpected(error("cannot convert " + facts().name(a.type) + " to " + facts().name(t), span));
    }
    // Nothing to convert: `f32(x)` with an f32 `x` returns the operand itself and adds no node. It
    // was loaded above, so the result is a value and not a reference.
    if (a.type == t) {
      a.span = span;
      return a;
    }
    if (a.constant) {
      // An explicit conversion, marked by false, so changes such as f32 to i32 that may not happen
      // silently are permitted here.
      auto v = detail::fold_convert(out_.types, *a.constant, to, false);
      if (!v) return std::unexpected(error(v.error(), span));
      // Only the scalar was converted. If the shape differs, as from a 2x3 to a 3x2 matrix, the
      // type does not match and the conversion is refused.
      if (v->type != t)
        return std::unexpected(error("cannot convert " + facts().name(a.type) + " to " + facts().name(t), span));
      Operand out;
      out.span = span;
      out.constant = *v;
      out.type = t;
      return out;
    }
    // At run time the Convert node holds just the target scalar, so it could not express a change
    // of shape; the dimensions must be compared before it is emitted.
    if (std::holds_alternative<ir::MatrixType>(ti)) {
      const auto& from = std::get<ir::MatrixType>(out_.types.inner(a.type));
      const auto& to_m = std::get<ir::MatrixType>(ti);
      if (from.columns != to_m.columns || from.rows != to_m.rows) {
        return std::unexpected(error("cannot convert " + facts().name(a.type) + " to " + facts().name(t), span));
      }
    }
    return finish(b, ir::Expression{span, ir::Convert{a.handle, to}}, {});
  }
  // Splat.
  if (target_scalar && facts().width_of(t) > 1 && args.size() == 1 && facts().is_scalar(args[0].type)) {
    // The scalar has to end up as exactly the component type. `vec3<f32>(1)` converts the abstract
    // 1, but `vec3<f32>(n)` with an i32 `n` is an error, since a concrete value does not convert
    // implicitly.
    KYR_TRY_ASSIGN(auto a, to_scalar_kind(b, args[0], *target_scalar));
    if (a.type != out_.types.scalar(*target_scalar)) {
      return std::unexpected(error("cannot construct " + facts().name(t) + " from " + facts().name(a.type), span));
    }
    if (a.constant) {
      Operand out;
      out.span = span;
      out.constant = detail::fold_splat(out_.types, *a.constant, facts().width_of(t));
      out.type = t;
      return out;
    }
    return finish(b, ir::Expression{span, ir::Splat{a.handle, facts().width_of(t)}}, {});
  }
  // Composition: every component converted to the element type.
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Set for structs and arrays, whose parts have a type of their own. It stays empty for vectors
    // and matrices, where only the scalar kind is adapted, because a component may be a scalar or
    // a smaller vector.
    std::optional<TypeId> want;
    if (const auto* st = std::get_if<ir::StructType>(&ti)) {
      // Surplus arguments for a struct get no wanted type and pass through; the count is judged by
      // the type check of the Compose expression.
      if (i < st->members.size()) want = st->members[i].type;
    } else if (const auto* a = std::get_if<ir::ArrayType>(&ti)) {
      want = a->base;
    }
    if (want) {
      if (args[i].constant && facts().is_abstract(args[i].type) && args[i].type != *want) {
        auto c = detail::fold_convert(out_.types, *args[i].constant, leaf_scalar(*want), true);
        // An argument that does not convert to the wanted type is left as it is, and the type
        // check further down reports it.
        if (c && c->type == *want) {
          args[i].constant = *c;
          args[i].type = *want;
        }
      }
    } else {
      KYR_TRY_ASSIGN(auto c, to_scalar_kind(b, args[i], leaf_scalar(t)));
      args[i] = std::move(c);
    }
  }
  if (all_constant) {
    std::vector<TypeId> types;
    std::vector<Value> values;
    for (const Operand& a : args) {
      types.push_back(a.type);
      values.push_back(*a.constant);
    }
    // Matrices built from scalars and vectors from vectors flatten alike.
    ir::Expression probe{span, ir::Compose{t, {}}};
    auto& compose = std::get<ir::Compose>(probe.kind);
    // The probe's component handles are simply 0, 1, 2 and so on, which index the local `types`
    // list in place of the function's arena. The constant path is thus held to the same rules as a
    // real Compose node.
    for (std::uint32_t i = 0; i < args.size(); ++i) compose.components.push_back({i});
    auto ok = detail::type_expression(out_.types, {out_, b.fn, b.let_types}, probe, types);
    if (!ok) return std::unexpected(error(ok.error(), span));
    Operand out;
    out.span = span;
    out.constant = detail::fold_compose(t, values);
    out.type = t;
    return out;
  }
  std::vector<ir::ExprHandle> handles;
  for (Operand& a : args) {
    // A mix of constant and runtime arguments: constants that are still abstract take the scalar
    // of the target before materialize can give them their default type.
    if (a.constant && facts().is_abstract(a.type) && !facts().is_abstract(t)) {
      KYR_TRY_ASSIGN(auto c, to_scalar_kind(b, a, leaf_scalar(t)));
      a = std::move(c);
    }
    KYR_TRY_ASSIGN(auto h, materialize(b, a));
    handles.push_back(h);
  }
  if (facts().is_abstract(t)) {
    // An inferred vector met a runtime component only after conversion: retype it.
    return std::unexpected(error("cannot construct " + facts().name(t) + " at run time", span));
  }
  return finish(b, ir::Expression{span, ir::Compose{t, std::move(handles)}}, {});
}

// ---------------------------------------------------------------- statements

Result<ir::Block> Lowerer::lower_block(FnBuilder& b, const Block& block, bool new_scope) {
  // The guard is optional because some callers have opened the scope themselves and need it to
  // outlast the block: function bodies share it with the parameters, and loop bodies with their
  // continuing block.
  std::optional<ScopeGuard> scope;
  if (new_scope) scope.emplace(b);
  ir::Block out{block.span, {}};
  for (StmtId s : block.statements) {
    // Statements append to the list they are given, because one source statement may produce none,
    // as a `const` does, or one.
    KYR_TRY(lower_stmt(b, s, out.statements));
  }
  return out;
}

// Lowers a declaration inside a function. In every branch the initializer is lowered before the
// name is declared, so `let x = x + 1;` in an inner block reads the outer x.
Result<void> Lowerer::lower_local_decl(FnBuilder& b, const Decl& decl, std::vector<ir::Statement>& out) {
  return std::visit(
      [&](const auto& d) -> Result<void> {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, VarDecl>) {
          if (d.address_space) {
            const auto* as = std::get_if<IdentExpr>(&ast_.expr(*d.address_space).kind);
            if (as == nullptr || name(as->name) != "function") {
              return std::unexpected(
                  error("variables in a function are in the function address space", ast_.expr(*d.address_space).span));
            }
          }
          std::optional<TypeId> type;
          if (d.type) {
            KYR_TRY_ASSIGN(auto t, resolve_type(*d.type));
            type = t;
          }
          std::optional<ir::ExprHandle> init;
          if (d.initializer) {
            KYR_TRY_ASSIGN(auto v, lower_expr(b, *d.initializer));
            Operand value = std::move(v);
            if (type) {
              KYR_TRY_ASSIGN(auto c, convert_to(b, std::move(value), *type, ast_.expr(*d.initializer).span,
                                                "the initializer of " + tick(name(d.name))));
              value = std::move(c);
            } else {
              KYR_TRY_ASSIGN(auto c, value_of(b, std::move(value)));
              value = std::move(c);
            }
            KYR_TRY_ASSIGN(auto h, materialize(b, value));
            init = h;
            // The type is taken from the emitted node, after an abstract value has become
            // concrete, so `var x = 1;` is an i32 variable.
            if (!type) type = b.expr_types[h.index];
          }
          if (!type)
            return std::unexpected(
                error("variable " + tick(name(d.name)) + " needs a type or an initializer", decl.span));
          // The index must be read before the push. The local's initializer is stored with the
          // variable, and the Var statement marks the point where the declaration takes effect.
          const auto local = static_cast<std::uint32_t>(b.fn.locals.size());
          b.fn.locals.push_back(ir::LocalVariable{std::string(name(d.name)), decl.span, *type, init});
          KYR_TRY(declare_local(b, d.name, LocalName{LocalName::Kind::Var, local, {}}));
          out.push_back(ir::Statement{decl.span, ir::Var{{local}}});
          return {};
        } else if constexpr (std::is_same_v<T, LetDecl>) {
          KYR_TRY_ASSIGN(auto v, lower_expr(b, d.initializer));
          Operand value = std::move(v);
          if (d.type) {
            KYR_TRY_ASSIGN(auto t, resolve_type(*d.type));
            KYR_TRY_ASSIGN(auto c, convert_to(b, std::move(value), t, ast_.expr(d.initializer).span,
                                              "the initializer of " + tick(name(d.name))));
            value = std::move(c);
          } else {
            KYR_TRY_ASSIGN(auto c, value_of(b, std::move(value)));
            value = std::move(c);
          }
          KYR_TRY_ASSIGN(auto h, materialize(b, value));
          const auto let = static_cast<std::uint32_t>(b.fn.lets.size());
          // Both pushes belong together: the LetRef emitted for a later use is typed through
          // `let_types` at the same index.
          b.fn.lets.push_back(ir::LetBinding{std::string(name(d.name)), decl.span});
          b.let_types.push_back(b.expr_types[h.index]);
          KYR_TRY(declare_local(b, d.name, LocalName{LocalName::Kind::Let, let, {}}));
          out.push_back(ir::Statement{decl.span, ir::Let{{let}, h}});
          return {};
        } else if constexpr (std::is_same_v<T, ConstDecl>) {
          KYR_TRY_ASSIGN(auto v, lower_expr(b, d.initializer));
          // A constant expression leaves neither a node nor a statement behind; the value lives in
          // the scope and is copied out at each use.
          if (!v.constant || v.reference) {
            return std::unexpected(
                error("the initializer of a `const` must be a constant expression", ast_.expr(d.initializer).span));
          }
          Operand value = std::move(v);
          if (d.type) {
            KYR_TRY_ASSIGN(auto t, resolve_type(*d.type));
            KYR_TRY_ASSIGN(auto c, convert_to(b, std::move(value), t, ast_.expr(d.initializer).span,
                                              "the initializer of " + tick(name(d.name))));
            value = std::move(c);
          }
          KYR_TRY(declare_local(b, d.name, LocalName{LocalName::Kind::Const, 0, value.constant}));
          return {};
        } else if constexpr (std::is_same_v<T, ConstAssertDecl>) {
          KYR_TRY_ASSIGN(auto v, lower_expr(b, d.condition));
          // Comparing with the bool type directly also rejects vectors of bool, so leaves[0] below
          // is the whole condition.
          if (!v.constant || v.type != out_.types.scalar(Scalar::boolean())) {
            return std::unexpected(error("const_assert needs a constant bool", ast_.expr(d.condition).span));
          }
          if (v.constant->leaves[0].i == 0) return std::unexpected(error("const_assert failed", decl.span));
          return {};
        } else {
          return std::unexpected(error("this declaration is not allowed in a function", decl.span));
        }
      },
      decl.kind);
}

Result<ir::Statement> Lowerer::lower_assign(FnBuilder& b, const AssignStmt& s, Span span) {
  KYR_TRY_ASSIGN(auto value, lower_expr(b, s.value));
  // The phony assignment `_ = e;` has no target. The true in Evaluate sets it apart from a call
  // statement, which passes false.
  if (!s.target) {
    KYR_TRY_ASSIGN(auto v, value_of(b, std::move(value)));
    KYR_TRY_ASSIGN(auto h, materialize(b, v));
    return ir::Statement{span, ir::Evaluate{h, true}};
  }
  KYR_TRY_ASSIGN(auto target, lower_expr(b, *s.target));
  const Span tspan = ast_.expr(*s.target).span;
  // Parameters and `let` bindings arrive as values, and so does a swizzle of several letters, so
  // all of these end here. The root, when there is one, gives the message a name.
  if (!target.reference) {
    std::string what = target.root.empty() ? std::string("this expression") : target.root;
    return std::unexpected(error("cannot assign to " + what + ": it is not a variable or a reference", tspan));
  }
  // The target's type is the pointer to the memory; `store` is the type of the value kept there,
  // which is what the right side has to match.
  const TypeId store = facts().pointer(target.type)->base;
  if (facts().contains_atomic(store)) {
    return std::unexpected(error("cannot assign to " + target.root +
                                     ": atomics are written with atomicStore and the other atomic built-in functions",
                                 tspan));
  }
  Operand v = std::move(value);
  // A compound assignment stays one Assign carrying its operator, so the target expression appears
  // once. For that reason no Binary node is emitted, and its type rules are checked by hand below.
  if (s.op) {
    KYR_TRY_ASSIGN(auto x, value_of(b, std::move(v)));
    v = std::move(x);
    const bool shift = *s.op == BinaryOp::ShiftLeft || *s.op == BinaryOp::ShiftRight;
    // Mirrors lower_binary: a shift amount becomes u32, other abstract constants take the scalar
    // of the target, so `v *= 2` on a vec3<f32> multiplies by an f32.
    KYR_TRY_ASSIGN(auto c, to_scalar_kind(b, v, shift ? Scalar::u32() : leaf_scalar(store)));
    v = std::move(c);
    KYR_TRY_ASSIGN(auto h, materialize(b, v));
    auto t = detail::binary_result(out_.types, *s.op, store, b.expr_types[h.index]);
    if (!t) return std::unexpected(error(t.error(), span));
    // The operation can be valid and still not fit back: an f32 variable times a vec3<f32> gives a
    // vec3<f32>, so `f *= v` is refused.
    if (*t != store) {
      return std::unexpected(error("the result of `" + std::string(op_text(*s.op)) + "=` must be " +
                                       facts().name(store) + ", not " + facts().name(*t),
                                   span));
    }
    return ir::Statement{span, ir::Assign{target.handle, h, s.op}};
  }
  KYR_TRY_ASSIGN(auto c, convert_to(b, std::move(v), store, ast_.expr(s.value).span, "the assigned value"));
  Operand cv = std::move(c);
  KYR_TRY_ASSIGN(auto h, materialize(b, cv));
  return ir::Statement{span, ir::Assign{target.handle, h, std::nullopt}};
}

Result<void> Lowerer::lower_stmt(FnBuilder& b, StmtId id, std::vector<ir::Statement>& out) {
  const Stmt& stmt = ast_.stmt(id);
  const Span span = stmt.span;
  return std::visit(
      [&](const auto& s) -> Result<void> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, CompoundStmt>) {
          KYR_TRY_ASSIGN(auto block, lower_block(b, s.block));
          out.push_back(ir::Statement{span, ir::BlockStmt{std::move(block)}});
        } else if constexpr (std::is_same_v<T, ReturnStmt>) {
          std::optional<ir::ExprHandle> value;
          if (s.value) {
            KYR_TRY_ASSIGN(auto v, lower_expr(b, *s.value));
            Operand op = std::move(v);
            // A value returned from a function without a result type is lowered all the same;
            // whether it may be returned is a statement-level matter.
            if (b.fn.result) {
              KYR_TRY_ASSIGN(auto c, convert_to(b, std::move(op), b.fn.result->type, ast_.expr(*s.value).span,
                                                "the returned value"));
              op = std::move(c);
            } else {
              KYR_TRY_ASSIGN(auto c, value_of(b, std::move(op)));
              op = std::move(c);
            }
            KYR_TRY_ASSIGN(auto h, materialize(b, op));
            value = h;
          }
          out.push_back(ir::Statement{span, ir::Return{value}});
        } else if constexpr (std::is_same_v<T, IfStmt>) {
          KYR_TRY_ASSIGN(auto c, lower_expr(b, s.condition));
          KYR_TRY_ASSIGN(auto cv, value_of(b, std::move(c)));
          // The condition is emitted before either branch is lowered, so its nodes come earlier in
          // the arena. Its type is not tested here.
          KYR_TRY_ASSIGN(auto h, materialize(b, cv));
          KYR_TRY_ASSIGN(auto accept, lower_block(b, s.accept));
          ir::Block reject{};
          if (s.reject) {
            const Stmt& r = ast_.stmt(*s.reject);
            // `else { ... }` is lowered straight into the reject block. For `else if`, the nested
            // if becomes the single statement of that block, so chains of any length nest without
            // a special form.
            if (const auto* compound = std::get_if<CompoundStmt>(&r.kind)) {
              KYR_TRY_ASSIGN(auto blk, lower_block(b, compound->block));
              reject = std::move(blk);
            } else {
              reject.span = r.span;
              KYR_TRY(lower_stmt(b, *s.reject, reject.statements));
            }
          }
          out.push_back(ir::Statement{span, ir::If{h, std::move(accept), std::move(reject)}});
        } else if constexpr (std::is_same_v<T, SwitchStmt>) {
          KYR_TRY_ASSIGN(auto sel, lower_expr(b, s.selector));
          KYR_TRY_ASSIGN(auto sv, value_of(b, std::move(sel)));
          Operand selector = std::move(sv);
          // The selector and the case values share one type: a concrete one if any has it.
          std::optional<Scalar> common;
          // A selector with a concrete type decides alone. An abstract one leaves the choice to
          // the cases: in `switch 3 { case 1u: ... }` everything becomes u32, and with no concrete
          // value anywhere it is i32.
          if (!selector.constant || !facts().is_abstract(selector.type)) common = leaf_scalar(selector.type);
          std::vector<std::pair<Span, Value>> values;
          for (const SwitchClause& clause : s.clauses) {
            for (const CaseSelector& cs : clause.selectors) {
              if (!cs.value) continue;
              KYR_TRY_ASSIGN(auto v, const_expr(*cs.value, "a case selector"));
              if (!facts().is_abstract(v.type) && !common) common = leaf_scalar(v.type);
              // Collected as one flat list in source order, with `default` left out. The second
              // pass below reads it back by counting, so both loops must visit and skip the same
              // selectors.
              values.emplace_back(cs.span, v);
            }
          }
          const Scalar st = common.value_or(Scalar::i32());
          if (st.kind != ScalarKind::Sint && st.kind != ScalarKind::Uint) {
            return std::unexpected(error("a switch selector must be i32 or u32, not " + facts().name(selector.type),
                                         ast_.expr(s.selector).span));
          }
          KYR_TRY_ASSIGN(auto sc, to_scalar_kind(b, selector, st));
          KYR_TRY_ASSIGN(auto h, materialize(b, sc));
          // Testing the leaf scalar above is not enough, because a vec2<i32> has the leaf i32 as
          // well; the full type is compared here.
          if (b.expr_types[h.index] != out_.types.scalar(st)) {
            return std::unexpected(
                error("a switch selector must be i32 or u32, not " + facts().name(b.expr_types[h.index]),
                      ast_.expr(s.selector).span));
          }
          ir::Switch sw{h, {}};
          std::size_t next = 0;
          for (const SwitchClause& clause : s.clauses) {
            ir::SwitchCase c{clause.span, {}, {}};
            for (const CaseSelector& cs : clause.selectors) {
              // The second field marks `default`, whose value stays 0 and has no meaning.
              ir::CaseSelector out_sel{cs.span, !cs.value.has_value(), 0};
              if (cs.value) {
                // Advances only for selectors that have a value, in step with the first pass.
                const Value& v = values[next++].second;
                auto conv = convert_constant(v, st, cs.span);
                if (!conv || conv->type != out_.types.scalar(st)) {
                  return std::unexpected(error("the case selector must be " + facts().name(out_.types.scalar(st)) +
                                                   ", not " + facts().name(v.type),
                                               cs.span));
                }
                out_sel.value = conv->leaves[0].i;
              }
              c.selectors.push_back(out_sel);
            }
            KYR_TRY_ASSIGN(auto body, lower_block(b, clause.body));
            c.body = std::move(body);
            sw.cases.push_back(std::move(c));
          }
          out.push_back(ir::Statement{span, std::move(sw)});
        } else if constexpr (std::is_same_v<T, LoopStmt>) {
          // Opened here and not by lower_block, so that the names of the body are still visible
          // while the continuing block is lowered.
          ScopeGuard body_scope(b);
          ir::Loop loop;
          KYR_TRY_ASSIGN(auto body, lower_block(b, s.body, false));
          loop.body = std::move(body);
          if (s.continuing) {
            // The continuing block and its `break if` see the body's names.
            ScopeGuard continuing_scope(b);
            KYR_TRY_ASSIGN(auto cont, lower_block(b, s.continuing->body, false));
            loop.continuing = std::move(cont);
            // lower_block took the span of the inner braces; this widens it to the whole
            // continuing construct.
            loop.continuing.span = s.continuing->span;
            // Lowered inside continuing_scope, and therefore before that guard closes at the end
            // of this branch.
            if (s.continuing->break_if) {
              KYR_TRY_ASSIGN(auto c, lower_expr(b, *s.continuing->break_if));
              KYR_TRY_ASSIGN(auto cv, value_of(b, std::move(c)));
              Operand cond = std::move(cv);
              KYR_TRY_ASSIGN(auto h, materialize(b, cond));
              loop.break_if = h;
            }
          }
          out.push_back(ir::Statement{span, std::move(loop)});
        } else if constexpr (std::is_same_v<T, ForStmt> || std::is_same_v<T, WhileStmt>) {
          // Holds the variable declared by a `for` header. It encloses condition, body and update
          // and ends with the statement, so the name does not leak into the code after it.
          ScopeGuard scope(b);
          ir::Block outer{span, {}};
          // Rewrites both forms to a plain Loop. `for (var i = 0; i < 4; i++) { f(i); }` becomes a
          // block with the Var of i and a loop whose body is `if !(i < 4) { break; }` followed by
          // f(i), with the increment in the continuing block.
          auto run = [&]() -> Result<void> {
            if constexpr (std::is_same_v<T, ForStmt>) {
              if (s.init) {
                KYR_TRY(lower_stmt(b, *s.init, outer.statements));
              }
            }
            ir::Loop loop;
            loop.body.span = s.body.span;
            std::optional<ExprId> condition;
            if constexpr (std::is_same_v<T, ForStmt>) {
              condition = s.condition;
            } else {
              condition = s.condition;
            }
            if (condition) {
              KYR_TRY_ASSIGN(auto c, lower_expr(b, *condition));
              KYR_TRY_ASSIGN(auto cv, value_of(b, std::move(c)));
              Operand cond = std::move(cv);
              const Span cspan = ast_.expr(*condition).span;
              // Tested here because the user never wrote the negation that comes next; without the
              // check a wrong type would be reported for an operator that is not in the source.
              if (cond.type != out_.types.scalar(Scalar::boolean())) {
                return std::unexpected(error("a loop condition must be bool, not " + facts().name(cond.type), cspan));
              }
              KYR_TRY_ASSIGN(auto h, materialize(b, cond));
              KYR_TRY_ASSIGN(auto n, emit(b, ir::Expression{cspan, ir::Unary{UnaryOp::Not, h}}));
              ir::Block exit{cspan, {}};
              exit.statements.push_back(ir::Statement{cspan, ir::Break{}});
              // Comes first in the loop body, so the condition is tested before each pass,
              // including the first.
              loop.body.statements.push_back(ir::Statement{cspan, ir::If{n, std::move(exit), {}}});
            }
            // Lowered with its own scope, then spliced in behind the exit test. Moving the
            // statements out of their block loses nothing, since uses refer to locals and lets by
            // index and no longer by name.
            KYR_TRY_ASSIGN(auto body, lower_block(b, s.body));
            for (ir::Statement& st : body.statements) loop.body.statements.push_back(std::move(st));
            if constexpr (std::is_same_v<T, ForStmt>) {
              if (s.update) {
                loop.continuing.span = ast_.stmt(*s.update).span;
                // Placed in the continuing block so that `continue` still runs the update. It is
                // lowered after the body's scope has closed, so it cannot see names declared in
                // the body.
                KYR_TRY(lower_stmt(b, *s.update, loop.continuing.statements));
              }
            }
            outer.statements.push_back(ir::Statement{span, std::move(loop)});
            return {};
          };
          auto r = run();
          if (!r) return r;
          // Without an initializer statement the loop stands alone and needs no block around it.
          if (outer.statements.size() == 1) {
            out.push_back(std::move(outer.statements.front()));
          } else {
            out.push_back(ir::Statement{span, ir::BlockStmt{std::move(outer)}});
          }
        } else if constexpr (std::is_same_v<T, BreakStmt>) {
          out.push_back(ir::Statement{span, ir::Break{}});
        } else if constexpr (std::is_same_v<T, ContinueStmt>) {
          out.push_back(ir::Statement{span, ir::Continue{}});
        } else if constexpr (std::is_same_v<T, DiscardStmt>) {
          out.push_back(ir::Statement{span, ir::Kill{}});
        } else if constexpr (std::is_same_v<T, CallStmt>) {
          KYR_TRY_ASSIGN(auto c, lower_expr(b, s.call));
          Operand call = std::move(c);
          // Materialized directly, without value_of, because a call that returns nothing is legal
          // here and value_of would reject it. The call itself is a node already; only a folded
          // built-in is still a constant at this point.
          KYR_TRY_ASSIGN(auto h, materialize(b, call));
          out.push_back(ir::Statement{span, ir::Evaluate{h, false}});
        } else if constexpr (std::is_same_v<T, DeclStmt>) {
          return lower_local_decl(b, ast_.decl(s.decl), out);
        } else if constexpr (std::is_same_v<T, AssignStmt>) {
          KYR_TRY_ASSIGN(auto st, lower_assign(b, s, span));
          out.push_back(std::move(st));
        } else {
          static_assert(std::is_same_v<T, IncDecStmt>);
          KYR_TRY_ASSIGN(auto target, lower_expr(b, s.target));
          const Span tspan = ast_.expr(s.target).span;
          if (!target.reference) {
            std::string what = target.root.empty() ? std::string("this expression") : target.root;
            return std::unexpected(error("cannot " + std::string(s.increment ? "increment " : "decrement ") + what +
                                             ": it is not a variable or a reference",
                                         tspan));
          }
          // Increment and decrement accept integer scalars alone, so vectors, floats and atomics
          // are refused with the store type in the message.
          const TypeId store = facts().pointer(target.type)->base;
          const auto sc = facts().scalar_of(store);
          if (!facts().is_scalar(store) || !sc || (sc->kind != ScalarKind::Sint && sc->kind != ScalarKind::Uint)) {
            return std::unexpected(
                error(std::string(s.increment ? "`++`" : "`--`") + " needs an i32 or u32, not " + facts().name(store),
                      tspan));
          }
          // The 1 is built in the target's own type, so `x++` on a u32 adds 1u, and the statement
          // becomes the same form as `x += 1`.
          KYR_TRY_ASSIGN(auto one,
                         emit(b, ir::Expression{span, ir::Constant{detail::scalar_value(out_.types, *sc, 1, 0)}}));
          out.push_back(
              ir::Statement{span, ir::Assign{target.handle, one, s.increment ? BinaryOp::Add : BinaryOp::Subtract}});
        }
        return {};
      },
      stmt.kind);
}

// ---------------------------------------------------------------- functions

// Orders functions so that every callee precedes its callers; a cycle is
// recursion, which WGSL forbids.
Result<void> Lowerer::order_functions(std::vector<DeclId>& order) {
  std::unordered_map<std::uint32_t, std::vector<std::pair<DeclId, Span>>> calls;  // decl -> callees
  std::vector<DeclId> fns;
  for (DeclId id : ast_.globals) {
    if (std::holds_alternative<FnDecl>(ast_.decl(id).kind)) fns.push_back(id);
  }
  // Expressions are found through the statements that hold them; walk them all.
  for (DeclId id : fns) {
    const auto& fn = std::get<FnDecl>(ast_.decl(id).kind);
    // The reference stays valid while the map grows, since unordered_map does not move its
    // elements. Creating the entry here also gives functions without calls an empty list.
    std::vector<std::pair<DeclId, Span>>& out = calls[id.index];
    // Two explicit worklists replace recursion: statements are taken apart first and drop their
    // expressions into `exprs`, which is then searched for calls. Only the edges matter, so names
    // and types are not resolved here.
    std::vector<ExprId> exprs;
    std::vector<StmtId> stmts(fn.body.statements.begin(), fn.body.statements.end());
    auto add_block = [&](const Block& blk) { stmts.insert(stmts.end(), blk.statements.begin(), blk.statements.end()); };
    while (!stmts.empty()) {
      const StmtId s = stmts.back();
      stmts.pop_back();
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, CompoundStmt>) {
              add_block(x.block);
            } else if constexpr (std::is_same_v<T, ReturnStmt>) {
              if (x.value) exprs.push_back(*x.value);
            } else if constexpr (std::is_same_v<T, IfStmt>) {
              exprs.push_back(x.condition);
              add_block(x.accept);
              if (x.reject) stmts.push_back(*x.reject);
            } else if constexpr (std::is_same_v<T, SwitchStmt>) {
              exprs.push_back(x.selector);
              // Case selectors are not searched. They are constant expressions, in which lowering
              // accepts no call of a user function, so they cannot add an edge.
              for (const SwitchClause& c : x.clauses) add_block(c.body);
            } else if constexpr (std::is_same_v<T, LoopStmt>) {
              add_block(x.body);
              if (x.continuing) {
                add_block(x.continuing->body);
                if (x.continuing->break_if) exprs.push_back(*x.continuing->break_if);
              }
            } else if constexpr (std::is_same_v<T, ForStmt>) {
              if (x.init) stmts.push_back(*x.init);
              if (x.condition) exprs.push_back(*x.condition);
              if (x.update) stmts.push_back(*x.update);
              add_block(x.body);
            } else if constexpr (std::is_same_v<T, WhileStmt>) {
              exprs.push_back(x.condition);
              add_block(x.body);
            } else if constexpr (std::is_same_v<T, CallStmt>) {
              exprs.push_back(x.call);
            } else if constexpr (std::is_same_v<T, DeclStmt>) {
              std::visit(
                  [&](const auto& d) {
                    using D = std::decay_t<decltype(d)>;
                    if constexpr (std::is_same_v<D, VarDecl>) {
                      if (d.initializer) exprs.push_back(*d.initializer);
                    } else if constexpr (std::is_same_v<D, LetDecl> || std::is_same_v<D, ConstDecl>) {
                      exprs.push_back(d.initializer);
                    }
                  },
                  ast_.decl(x.decl).kind);
            } else if constexpr (std::is_same_v<T, AssignStmt>) {
              if (x.target) exprs.push_back(*x.target);
              exprs.push_back(x.value);
            } else if constexpr (std::is_same_v<T, IncDecStmt>) {
              exprs.push_back(x.target);
            }
          },
          ast_.stmt(s).kind);
    }
    while (!exprs.empty()) {
      const ExprId e = exprs.back();
      exprs.pop_back();
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, CallExpr>) {
              const auto& callee = std::get<IdentExpr>(ast_.expr(x.callee).kind);
              if (auto it = globals_.find(callee.name.name.index);
                  it != globals_.end() && std::holds_alternative<FnDecl>(ast_.decl(it->second.decl).kind)) {
                // Counts module-scope functions only; built-ins and type constructors have no body
                // to order. The span of the call is kept for the message about a cycle.
                out.emplace_back(it->second.decl, ast_.expr(e).span);
              }
              // Arguments may hold calls of their own: `f(g(x))` yields edges to both f and g.
              exprs.insert(exprs.end(), x.args.begin(), x.args.end());
            } else if constexpr (std::is_same_v<T, UnaryExpr>) {
              exprs.push_back(x.operand);
            } else if constexpr (std::is_same_v<T, BinaryExpr>) {
              exprs.push_back(x.lhs);
              exprs.push_back(x.rhs);
            } else if constexpr (std::is_same_v<T, IndexExpr>) {
              exprs.push_back(x.base);
              exprs.push_back(x.index);
            } else if constexpr (std::is_same_v<T, MemberExpr>) {
              exprs.push_back(x.base);
            }
          },
          ast_.expr(e).kind);
    }
    // Source order of calls, for the first edge reported in a cycle.
    std::ranges::reverse(out);
  }
  // Depth-first, iteratively.
  enum class Mark : std::uint8_t { None, Active, Done };
  // A function not yet in the map reads as None, because operator[] creates a zero value and None
  // is the first enumerator.
  std::unordered_map<std::uint32_t, Mark> mark;
  for (DeclId root : fns) {
    if (mark[root.index] != Mark::None) continue;
    // Each entry is a function and the position of its next call to follow. Keeping the stack on
    // the heap means that a long chain of calls cannot overflow the native one.
    std::vector<std::pair<DeclId, std::size_t>> stack{{root, 0}};
    mark[root.index] = Mark::Active;
    while (!stack.empty()) {
      // References into the top entry. emplace_back below may move the stack's storage, so neither
      // may be touched after it; the `continue` that follows takes care of that.
      auto& [fn, next] = stack.back();
      const auto& edges = calls[fn.index];
      if (next < edges.size()) {
        // The position moves on before the callee is pushed, so returning to this function resumes
        // with the next call.
        const auto [callee, at] = edges[next++];
        const Mark m = mark[callee.index];
        // An Active callee is still on the stack, so this call closes a loop. A Done one was
        // merely reached by two paths, as when two functions share a helper, and is skipped.
        if (m == Mark::Active) {
          const std::string_view caller = name(std::get<FnDecl>(ast_.decl(fn).kind).name);
          const std::string_view target = name(std::get<FnDecl>(ast_.decl(callee).kind).name);
          return std::unexpected(error(caller == target
                                           ? "function " + tick(caller) + " calls itself: recursion is not allowed"
                                           : "recursion is not allowed: " + tick(caller) + " calls " + tick(target) +
                                                 ", which leads back to " + tick(caller),
                                       at));
        }
        if (m == Mark::None) {
          mark[callee.index] = Mark::Active;
          stack.emplace_back(callee, 0);
        }
        continue;
      }
      mark[fn.index] = Mark::Done;
      // Appended when all callees are finished, which puts them earlier in `order`. If a calls b
      // and b calls c, the result is c, b, a. fn refers into the stack, so it must be copied out
      // before the pop.
      order.push_back(fn);
      stack.pop_back();
    }
  }
  return {};
}

// Lowers one function into the module, as an ordinary function or as an entry point. It expects
// run() to have lowered the callees and resolved the other declarations first. The signature is
// built before the body, because `return` statements convert to b.fn.result and names look up the
// parameters.
Result<void> Lowerer::lower_function(DeclId id) {
  const Decl& decl = ast_.decl(id);
  const auto& d = std::get<FnDecl>(decl.kind);
  FnBuilder b;
  b.fn.name = std::string(name(d.name));
  b.fn.span = decl.span;
  b.fn.name_span = d.name.span;
  b.scopes.emplace_back();
  std::optional<ir::ShaderStage> stage;
  // Only remembered here, since the attributes may come in any order: `@workgroup_size(8)
  // @compute` is as valid as the reverse, and the stage is known only after the loop.
  const Attribute* workgroup = nullptr;
  for (const Attribute& a : d.attributes) {
    std::optional<ir::ShaderStage> s;
    if (a.kind == AttributeKind::Compute) s = ir::ShaderStage::Compute;
    if (a.kind == AttributeKind::Vertex) s = ir::ShaderStage::Vertex;
    if (a.kind == AttributeKind::Fragment) s = ir::ShaderStage::Fragment;
    // A second stage attribute is refused even if it repeats the first, because the test asks only
    // whether a stage is already set.
    if (s && stage) return std::unexpected(error("a function can be the entry point of one stage only", a.span));
    if (s) stage = s;
    if (a.kind == AttributeKind::WorkgroupSize) workgroup = &a;
    if (a.kind == AttributeKind::MustUse) {
      if (!d.return_type) return std::unexpected(error("@must_use needs a function that returns a value", a.span));
      b.fn.must_use = true;
    }
  }
  for (DeclId pid : d.params) {
    const Decl& pd = ast_.decl(pid);
    const auto& p = std::get<ParamDecl>(pd.kind);
    KYR_TRY_ASSIGN(auto t, resolve_type(p.type));
    KYR_TRY_ASSIGN(auto binding, io_binding(p.attributes));
    // The index in the argument list is what FunctionArgument nodes refer to, so parameters must
    // be pushed in declaration order.
    const auto index = static_cast<std::uint32_t>(b.fn.arguments.size());
    b.fn.arguments.push_back(ir::Argument{std::string(name(p.name)), pd.span, t, binding});
    KYR_TRY(declare_local(b, p.name, LocalName{LocalName::Kind::Argument, index, {}}));
  }
  if (d.return_type) {
    KYR_TRY_ASSIGN(auto t, resolve_type(*d.return_type));
    KYR_TRY_ASSIGN(auto binding, io_binding(d.return_attributes));
    b.fn.result = ir::FunctionResult{t, binding};
  }
  // Parameters live in the function's outermost scope, which its body shares.
  KYR_TRY_ASSIGN(auto body, lower_block(b, d.body, false));
  b.fn.body = std::move(body);
  if (!stage) {
    if (workgroup) return std::unexpected(error("@workgroup_size belongs on a @compute entry point", workgroup->span));
    // Registered after the body was lowered, with the index that the function is about to take.
    // Until then a call to it would be reported as recursion.
    function_of_decl_[id.index] = static_cast<std::uint32_t>(out_.functions.size());
    out_.functions.push_back(std::move(b.fn));
    return {};
  }
  ir::EntryPoint ep;
  ep.name = b.fn.name;
  ep.stage = *stage;
  if (workgroup) {
    if (*stage != ir::ShaderStage::Compute) {
      return std::unexpected(error("@workgroup_size belongs on a @compute entry point", workgroup->span));
    }
    std::optional<Scalar> kind;
    // Sizes are lowered here instead of through const_u32 because a value that is not constant,
    // such as an override, is permitted and just noted.
    for (std::size_t i = 0; i < workgroup->args.size(); ++i) {
      const ExprId arg = workgroup->args[i];
      FnBuilder scratch;
      scratch.scopes.emplace_back();
      KYR_TRY_ASSIGN(auto v, lower_expr(scratch, arg));
      const Span at = ast_.expr(arg).span;
      if (!v.constant) {
        ep.workgroup_size_overridable = true;
        continue;
      }
      const Scalar s = leaf_scalar(v.type);
      if (!detail::is_integer(s) || !facts().is_scalar(v.type)) {
        return std::unexpected(error("@workgroup_size takes i32 or u32 values, not " + facts().name(v.type), at));
      }
      // Abstract integers go with either type, so `@workgroup_size(8, 8u)` is fine, while
      // `@workgroup_size(8i, 8u)` names two types and fails.
      if (s.kind != ScalarKind::AbstractInt) {
        if (kind && *kind != s) return std::unexpected(error("the @workgroup_size values must have one type", at));
        kind = s;
      }
      const std::int64_t x = v.constant->leaves[0].i;
      if (x < 1 || x > 0xFFFFFFFFll) {
        return std::unexpected(error("@workgroup_size values must be positive, not " + std::to_string(x), at));
      }
      ep.workgroup_size[i] = static_cast<std::uint32_t>(x);
    }
    // One overridable dimension makes the whole size unknown, so the dimensions that were constant
    // are cleared too and a partly filled size cannot be taken for the real one.
    if (ep.workgroup_size_overridable) ep.workgroup_size = {0, 0, 0};
  } else if (*stage == ir::ShaderStage::Compute) {
    return std::unexpected(error("a @compute entry point needs @workgroup_size", d.name.span));
  }
  // The function moves in last, after its name was copied out above. Entry points go to their own
  // list and get no function index.
  ep.function = std::move(b.fn);
  out_.entry_points.push_back(std::move(ep));
  return {};
}

// Drives the phases, whose order matters: names are collected before anything is looked up,
// declarations are resolved before bodies that use them, and functions are ordered before they are
// lowered, so that a Call can read the signature and index of its callee.
Result<ir::Module> Lowerer::run() {
  for (const Directive& d : ast_.directives) {
    if (d.kind == DirectiveKind::Enable) {
      // The names are gathered only for the message; an `enable` directive is refused whatever it
      // lists, and other kinds of directive are passed over.
      std::string list;
      for (const Ident& n : d.names) list += (list.empty() ? "" : ", ") + std::string(name(n));
      return std::unexpected(error("extensions are not supported: `enable " + list + "`", d.span));
    }
  }
  { KYR_TRY(collect_globals()); }
  // Declarations in source order; each pulls in what it depends on first.
  for (DeclId id : ast_.globals) {
    const Decl& d = ast_.decl(id);
    // Functions wait for the second half, because they have to be lowered in call order and not in
    // source order.
    if (std::holds_alternative<FnDecl>(d.kind)) continue;
    // Has no name and so no entry in globals_; it is evaluated on the spot and leaves nothing in
    // the output.
    if (const auto* ca = std::get_if<ConstAssertDecl>(&d.kind)) {
      KYR_TRY_ASSIGN(auto v, const_expr(ca->condition, "a const_assert condition"));
      if (v.type != out_.types.scalar(Scalar::boolean())) {
        return std::unexpected(error("const_assert needs a bool", ast_.expr(ca->condition).span));
      }
      if (v.leaves[0].i == 0) return std::unexpected(error("const_assert failed", d.span));
      continue;
    }
    // The lookup cannot miss: collect_globals entered each named declaration. Many are Done
    // already because an earlier one needed them, and then this returns at once.
    KYR_TRY(resolve_global(globals_.at(decl_name(d)->name.index)));
  }
  std::vector<DeclId> order;
  { KYR_TRY(order_functions(order)); }
  // Callees first. lower_call depends on this, as it reads the callee's parameter list from
  // out_.functions.
  for (DeclId id : order) {
    KYR_TRY(lower_function(id));
  }
  // Entry points keep source order among themselves.
  std::vector<std::string_view> source_order;
  for (DeclId id : ast_.globals) {
    if (const auto* f = std::get_if<FnDecl>(&ast_.decl(id).kind)) source_order.push_back(name(f->name));
  }
  // The sort key is the position of the name in the source. Names identify functions uniquely here
  // because collect_globals refuses duplicates.
  std::ranges::stable_sort(out_.entry_points, {}, [&](const ir::EntryPoint& ep) {
    return std::ranges::find(source_order, ep.name) - source_order.begin();
  });
  // The explicit move is needed because out_ is a member and would otherwise be copied; it leaves
  // the Lowerer without its module.
  return std::move(out_);
}

}  // namespace

// Creates a fresh Lowerer for each call, so no state is shared between modules. The argument is
// only read, and it needs to live no longer than the call as far as the Lowerer's reference is
// concerned.
std::expected<ir::Module, Error> lower(const Module& module) {
  Lowerer l(module);
  return l.run();
}

}  // namespace wgsl
