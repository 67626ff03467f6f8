/*
 * Works out the type of an expression from the types of its operands, or gives a one-sentence
 * error. type_expression picks a branch by expression kind and passes operators and built-ins on
 * to unary_result, binary_result and builtin_result, which ask TypeFacts about shapes and scalars.
 * They share one type arena and may add result types to it, and they compare types by id. Nothing
 * here converts an operand implicitly, so conversions must already be expressions of their own.
 * Operands must be typed before the expression that uses them. kNone is a success that carries no
 * value, not an error.
 */
#include "typing.hpp"

#include <algorithm>

namespace wgsl::detail {

using namespace ir;

bool is_integer(Scalar s) {
  return s.kind == ScalarKind::Sint || s.kind == ScalarKind::Uint || s.kind == ScalarKind::AbstractInt;
}
bool is_float(Scalar s) { return s.kind == ScalarKind::Float || s.kind == ScalarKind::AbstractFloat; }
// Abstract ints and abstract floats count as numeric, since only Bool is ruled out.
bool is_numeric(Scalar s) { return s.kind != ScalarKind::Bool; }
// Abstract ints and both kinds of float count as signed here.
bool is_signed(Scalar s) { return s.kind != ScalarKind::Uint && s.kind != ScalarKind::Bool; }

// A matrix gives nullopt even though it has a scalar of its own. Callers rely on that: a filled
// result means "scalar or vector", and matrices are handled apart.
std::optional<Scalar> TypeFacts::scalar_of(TypeId t) const {
  if (const auto* s = std::get_if<ScalarType>(&inner(t))) return s->scalar;
  if (const auto* v = std::get_if<VectorType>(&inner(t))) return v->scalar;
  return std::nullopt;
}

std::uint8_t TypeFacts::width_of(TypeId t) const {
  if (std::holds_alternative<ScalarType>(inner(t))) return 1;
  if (const auto* v = std::get_if<VectorType>(&inner(t))) return v->size;
  // Zero stands for "neither scalar nor vector", so a test for width 1 or for width above 1 also
  // shuts out matrices, arrays and pointers.
  return 0;
}

bool TypeFacts::is_scalar(TypeId t) const { return std::holds_alternative<ScalarType>(inner(t)); }
bool TypeFacts::is_pointer(TypeId t) const { return std::holds_alternative<PointerType>(inner(t)); }

// Whatever isn't a vector becomes a plain scalar, matrices included. Callers therefore check
// scalar_of(t) first if t could be something else.
TypeId TypeFacts::with_scalar(TypeId t, Scalar s) {
  if (const auto* v = std::get_if<VectorType>(&inner(t))) return types.vector(v->size, s);
  return types.scalar(s);
}

// Recurses through arrays and structs down to scalars, vectors and matrices. One unfit member at
// any depth makes the whole type unfit, while a struct without members passes, because all_of is
// true on an empty list.
bool TypeFacts::constructible(TypeId t) const {
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ArrayType>) {
          // A count of 0 marks a runtime-sized array, which can't exist as a value.
          return x.count != 0 && constructible(x.base);
        } else if constexpr (std::is_same_v<T, StructType>) {
          return std::ranges::all_of(x.members, [&](const ir::StructMember& m) { return constructible(m.type); });
        } else {
          return std::is_same_v<T, ScalarType> || std::is_same_v<T, VectorType> || std::is_same_v<T, MatrixType>;
        }
      },
      inner(t));
}

// Looks into array elements and struct members but not through pointers, so a pointer to an atomic
// gives false.
bool TypeFacts::contains_atomic(TypeId t) const {
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ArrayType>) {
          return contains_atomic(x.base);
        } else if constexpr (std::is_same_v<T, StructType>) {
          return std::ranges::any_of(x.members, [&](const ir::StructMember& m) { return contains_atomic(m.type); });
        } else {
          return std::is_same_v<T, AtomicType>;
        }
      },
      inner(t));
}

bool TypeFacts::contains_runtime_array(TypeId t) const {
  // The outer count is tested first, then the element type, so a sized array of structs that end
  // in a runtime array is found too.
  if (const auto* a = std::get_if<ArrayType>(&inner(t))) return a->count == 0 || contains_runtime_array(a->base);
  if (const auto* s = std::get_if<StructType>(&inner(t))) {
    return std::ranges::any_of(s->members, [&](const ir::StructMember& m) { return contains_runtime_array(m.type); });
  }
  return false;
}

// Unlike constructible, this accepts atomics and runtime-sized arrays: the array branch looks only
// at the element type and ignores the count.
bool TypeFacts::host_shareable(TypeId t) const {
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ScalarType> || std::is_same_v<T, VectorType> || std::is_same_v<T, MatrixType>) {
          // Shuts out bool as well as the abstract kinds, leaving concrete numbers only.
          return is_numeric(x.scalar) && x.scalar.kind != ScalarKind::AbstractInt &&
                 x.scalar.kind != ScalarKind::AbstractFloat;
        } else if constexpr (std::is_same_v<T, AtomicType>) {
          return true;
        } else if constexpr (std::is_same_v<T, ArrayType>) {
          return host_shareable(x.base);
        } else if constexpr (std::is_same_v<T, StructType>) {
          return std::ranges::all_of(x.members, [&](const ir::StructMember& m) { return host_shareable(m.type); });
        } else {
          return false;
        }
      },
      inner(t));
}

// An array takes the answer of its element type. A struct gives false without a look at its
// members.
bool TypeFacts::is_abstract(TypeId t) const {
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ScalarType> || std::is_same_v<T, VectorType> || std::is_same_v<T, MatrixType>) {
          return x.scalar.kind == ScalarKind::AbstractInt || x.scalar.kind == ScalarKind::AbstractFloat;
        } else if constexpr (std::is_same_v<T, ArrayType>) {
          return is_abstract(x.base);
        } else {
          return false;
        }
      },
      inner(t));
}

// Counts scalars after flattening: a vec3 has 3, a matrix of 4 columns and 3 rows has 12, and an
// array of 5 vec3 has 5 * 3 = 15. A runtime-sized array counts as 0 because its count is 0, and so
// do pointers and atomics.
std::uint32_t TypeFacts::leaf_count(TypeId t) const {
  return std::visit(
      [&](const auto& x) -> std::uint32_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ScalarType>) {
          return 1;
        } else if constexpr (std::is_same_v<T, VectorType>) {
          return x.size;
        } else if constexpr (std::is_same_v<T, MatrixType>) {
          return static_cast<std::uint32_t>(x.columns) * x.rows;
        } else if constexpr (std::is_same_v<T, ArrayType>) {
          return x.count * leaf_count(x.base);
        } else if constexpr (std::is_same_v<T, StructType>) {
          // The sum is kept in 64 bits and capped at 0xFFFFFFFF, so that adding up many large
          // members can't wrap round to a small count.
          std::uint64_t n = 0;
          for (const ir::StructMember& m : x.members) n += leaf_count(m.type);
          return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu));
        } else {
          return 0;
        }
      },
      inner(t));
}

std::string TypeFacts::name(TypeId t) const { return type_name(types, t); }

// ---- operators ----

std::expected<TypeId, std::string> unary_result(TypeArena& types, UnaryOp op, TypeId operand) {
  TypeFacts f{types};
  const auto s = f.scalar_of(operand);
  switch (op) {
    case UnaryOp::Negate:
      // Covers scalars and vectors alike, as scalar_of sees through a vector. Unsigned operands
      // are refused; abstract ones keep their abstract type.
      if (s && is_numeric(*s) && s->kind != ScalarKind::Uint) return operand;
      // Matrices need their own test because scalar_of gives nothing for them.
      if (const auto* m = std::get_if<MatrixType>(&f.inner(operand))) {
        (void)m;
        return operand;
      }
      break;
    case UnaryOp::Not:
      if (s && s->kind == ScalarKind::Bool) return operand;
      break;
    case UnaryOp::Complement:
      if (s && is_integer(*s)) return operand;
      break;
    default:
      break;
  }
  // Cases that find no match break out of the switch and end up here, so they share one message.
  return fail("operator `" + std::string(op_text(op)) + "` cannot be applied to " + f.name(operand));
}

std::expected<TypeId, std::string> binary_result(TypeArena& types, BinaryOp op, TypeId lhs, TypeId rhs) {
  TypeFacts f{types};
  const auto ls = f.scalar_of(lhs);
  const auto rs = f.scalar_of(rhs);
  const std::uint8_t lw = f.width_of(lhs);
  const std::uint8_t rw = f.width_of(rhs);
  auto mismatch = [&]() {
    return fail("operator `" + std::string(op_text(op)) + "` cannot be applied to " + f.name(lhs) + " and " +
                f.name(rhs));
  };
  switch (op) {
    case BinaryOp::LogicalAnd:
    case BinaryOp::LogicalOr:
      // The width test keeps these operators to single bools; a vec2<bool> on either side is a
      // mismatch.
      if (ls && rs && lw == 1 && rw == 1 && ls->kind == ScalarKind::Bool && rs->kind == ScalarKind::Bool) {
        return lhs;
      }
      return mismatch();
    case BinaryOp::BitAnd:
    case BinaryOp::BitOr:
    case BinaryOp::BitXor:
      // Equal ids mean equal shape and scalar, so a scalar is not spread over a vector here. Bool
      // operands work with & and | but not with ^.
      if (lhs == rhs && ls && (is_integer(*ls) || (ls->kind == ScalarKind::Bool && op != BinaryOp::BitXor))) {
        return lhs;
      }
      return mismatch();
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
    case BinaryOp::Less:
    case BinaryOp::LessEqual:
    case BinaryOp::Greater:
    case BinaryOp::GreaterEqual: {
      // Equality also takes bools, while the four ordering operators need numbers.
      const bool ordered = op != BinaryOp::Equal && op != BinaryOp::NotEqual;
      // The result keeps the operand's shape: comparing two vec3<f32> gives vec3<bool>, and two
      // f32 give bool.
      if (lhs == rhs && ls && (!ordered || is_numeric(*ls))) return f.with_scalar(lhs, Scalar::boolean());
      return mismatch();
    }
    case BinaryOp::ShiftLeft:
    case BinaryOp::ShiftRight:
      // The two sides may differ in scalar but not in width: vec3<i32> shifts by vec3<u32>, not by
      // a single u32. The amount must be unsigned, except that an abstract int may be shifted by
      // another abstract int. The result has the type of the left side.
      if (ls && rs && is_integer(*ls) && lw == rw &&
          (rs->kind == ScalarKind::Uint ||
           (ls->kind == ScalarKind::AbstractInt && rs->kind == ScalarKind::AbstractInt))) {
        return lhs;
      }
      return mismatch();
    case BinaryOp::Add:
    case BinaryOp::Subtract:
    case BinaryOp::Multiply:
    case BinaryOp::Divide:
    case BinaryOp::Remainder: {
      // Reached only by scalars and vectors with the same scalar; i32 + f32 fails this test and,
      // with no matrix involved, ends as a mismatch below.
      if (ls && rs && is_numeric(*ls) && *ls == *rs) {
        if (lw == rw) return lhs;
        // A scalar is spread over the vector on the other side, so f32 * vec3<f32> gives
        // vec3<f32>. Two vectors of different widths fail.
        if (lw == 1) return rhs;
        if (rw == 1) return lhs;
        return mismatch();
      }
      const auto* lm = std::get_if<MatrixType>(&f.inner(lhs));
      const auto* rm = std::get_if<MatrixType>(&f.inner(rhs));
      // Matrices can be added or subtracted only when both have the same type. Past the next line
      // only multiplication is left.
      if ((op == BinaryOp::Add || op == BinaryOp::Subtract) && lm && lhs == rhs) return lhs;
      if (op != BinaryOp::Multiply) return mismatch();
      // Scaling a matrix by its own scalar keeps its type, in either order. Comparing an empty
      // optional with a scalar is false, so no dereference is needed.
      if (lm && rs && rw == 1 && rs == lm->scalar) return lhs;
      if (rm && ls && lw == 1 && ls == rm->scalar) return rhs;
      // Matrix times vector: the vector needs one component for each column, and the result has
      // one for each row. With 3 columns and 2 rows, a vec3 gives a vec2.
      if (lm && rs && rw == lm->columns && *rs == lm->scalar) return types.vector(lm->rows, lm->scalar);
      // Vector times matrix works the other way round: the vector matches the rows and the result
      // has one component for each column, so a vec2 times that same matrix gives a vec3.
      if (rm && ls && lw == rm->rows && *ls == rm->scalar) return types.vector(rm->columns, rm->scalar);
      // The inner sizes must agree. A left side of 3 columns and 2 rows times a right side of 4
      // columns and 3 rows gives 4 columns and 2 rows. MatrixType takes its columns first, then
      // its rows.
      if (lm && rm && lm->scalar == rm->scalar && lm->columns == rm->rows) {
        return types.intern(MatrixType{rm->columns, lm->rows, lm->scalar});
      }
      return mismatch();
    }
  }
  return mismatch();
}

// ---- built-in functions ----

TypeId compare_exchange_result(TypeArena& types, Scalar s) {
  const std::string name =
      s.kind == ScalarKind::Sint ? "__atomic_compare_exchange_result_i32" : "__atomic_compare_exchange_result_u32";
  // Looks for an existing struct before adding one, so repeated calls return the same id and the
  // results compare equal. The match is by name alone, which is why the scalar is part of the
  // name. A TypeId is the index of the type in the arena, which lets this loop build ids by
  // counting.
  for (std::size_t i = 0; i < types.size(); ++i) {
    const auto* st = std::get_if<StructType>(&types.inner(TypeId{static_cast<std::uint32_t>(i)}));
    if (st != nullptr && st->name == name) return TypeId{static_cast<std::uint32_t>(i)};
  }
  StructType st{
      name, {{"old_value", types.scalar(s), 0, {}, {}}, {"exchanged", types.scalar(Scalar::boolean()), 0, {}, {}}}, {}};
  return types.add_struct(std::move(st));
}

namespace {

// Finds or adds a struct by name, in the same way as compare_exchange_result. The first member is
// called "fract" for both modf and frexp; the caller names the second. As members aren't compared
// on a match, the name has to tell different shapes apart.
TypeId result_struct(TypeArena& types, const std::string& name, const std::string& second, TypeId first_type,
                     TypeId second_type) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    const auto* st = std::get_if<StructType>(&types.inner(TypeId{static_cast<std::uint32_t>(i)}));
    if (st != nullptr && st->name == name) return TypeId{static_cast<std::uint32_t>(i)};
  }
  StructType st{name, {{"fract", first_type, 0, {}, {}}, {second, second_type, 0, {}, {}}}, {}};
  return types.add_struct(std::move(st));
}

// Puts the shape into the struct name: a scalar gives "f32" and a three-component vector
// "vec3_f32", so modf on the latter returns "__modf_result_vec3_f32".
std::string suffix_of(TypeFacts& f, TypeId t) {
  const std::uint8_t w = f.width_of(t);
  return w == 1 ? "f32" : "vec" + std::to_string(w) + "_f32";
}

}  // namespace

TypeId modf_result(TypeArena& types, TypeId t) {
  TypeFacts f{types};
  return result_struct(types, "__modf_result_" + suffix_of(f, t), "whole", t, t);
}

// The exponent member has the shape of t with i32 components: for vec3<f32>, "fract" is vec3<f32>
// and "exp" is vec3<i32>.
TypeId frexp_result(TypeArena& types, TypeId t) {
  TypeFacts f{types};
  TypeId exp = f.with_scalar(t, Scalar::i32());
  TypeId r = result_struct(types, "__frexp_result_" + suffix_of(f, t), "exp", t, exp);
  return r;
}

std::expected<TypeId, std::string> builtin_result(TypeArena& types, BuiltinFunction fn, std::span<const TypeId> args) {
  using B = BuiltinFunction;
  TypeFacts f{types};
  const std::string name(builtin_function_name(fn));
  auto no_overload = [&]() {
    std::string list;
    for (TypeId a : args) list += (list.empty() ? "" : ", ") + f.name(a);
    return fail("no overload of `" + name + "` takes (" + list + ")");
  };
  auto count = [&](std::size_t n) { return args.size() == n; };
  // Reads args[i] without a bounds check, so the argument count has to be tested first. The
  // conditions below put count(n) or same(n, ...) in front for that reason.
  auto sc = [&](std::size_t i) { return f.scalar_of(args[i]); };
  // All arguments the same scalar or vector type, whose scalar passes ok.
  auto same = [&](std::size_t n, auto ok) -> bool {
    if (!count(n)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      // Ids are compared, so the shapes have to agree too: min(vec3<f32>, f32) finds no overload.
      if (args[i] != args[0]) return false;
    }
    // A matrix or pointer has no scalar_of and fails here. After same() succeeds, *sc(0) can be
    // dereferenced.
    const auto s = sc(0);
    return s && ok(*s);
  };
  auto is_vec = [&](std::size_t i) { return f.width_of(args[i]) > 1; };
  const auto fl = [](Scalar s) { return is_float(s); };
  const auto num = [](Scalar s) { return is_numeric(s); };
  const auto integer = [](Scalar s) { return is_integer(s); };
  const auto signed_num = [](Scalar s) { return is_numeric(s) && s.kind != ScalarKind::Uint; };
  const TypeId u32 = types.scalar(Scalar::u32());
  const TypeId f32 = types.scalar(Scalar::f32());

  switch (fn) {
    case B::Acos:
    case B::Acosh:
    case B::Asin:
    case B::Asinh:
    case B::Atan:
    case B::Atanh:
    case B::Ceil:
    case B::Cos:
    case B::Cosh:
    case B::Degrees:
    case B::Exp:
    case B::Exp2:
    case B::Floor:
    case B::Fract:
    case B::InverseSqrt:
    case B::Log:
    case B::Log2:
    case B::QuantizeToF16:
    case B::Radians:
    case B::Round:
    case B::Saturate:
    case B::Sin:
    case B::Sinh:
    case B::Sqrt:
    case B::Tan:
    case B::Tanh:
    case B::Trunc:
      // These work on each component, so the result has the argument's own type, be it a scalar, a
      // vector or an abstract type.
      if (same(1, fl)) return args[0];
      return no_overload();
    case B::Abs:
      if (same(1, num)) return args[0];
      return no_overload();
    case B::Sign:
      // Unlike abs just above, sign refuses unsigned arguments.
      if (same(1, signed_num)) return args[0];
      return no_overload();
    case B::CountLeadingZeros:
    case B::CountOneBits:
    case B::CountTrailingZeros:
    case B::FirstLeadingBit:
    case B::FirstTrailingBit:
    case B::ReverseBits:
      if (same(1, integer)) return args[0];
      return no_overload();
    case B::Atan2:
    case B::Pow:
    case B::Step:
      if (same(2, fl)) return args[0];
      return no_overload();
    case B::Min:
    case B::Max:
      if (same(2, num)) return args[0];
      return no_overload();
    case B::Clamp:
      if (same(3, num)) return args[0];
      return no_overload();
    case B::Fma:
    case B::Smoothstep:
      if (same(3, fl)) return args[0];
      return no_overload();
    case B::Mix:
      if (same(3, fl)) return args[0];
      // Second form of mix: two equal vectors blended by one scalar of the same scalar type, such
      // as (vec3<f32>, vec3<f32>, f32).
      if (count(3) && args[0] == args[1] && is_vec(0) && sc(0) && is_float(*sc(0)) && f.is_scalar(args[2]) &&
          sc(2) == sc(0)) {
        return args[0];
      }
      return no_overload();
    case B::Cross:
      if (same(2, fl) && f.width_of(args[0]) == 3) return args[0];
      return no_overload();
    case B::Dot:
      // dot also takes integer vectors and returns one component's type. It needs real vectors,
      // whereas distance and length accept plain scalars too.
      if (same(2, num) && is_vec(0)) return types.scalar(*sc(0));
      return no_overload();
    case B::Distance:
      if (same(2, fl)) return types.scalar(*sc(0));
      return no_overload();
    case B::Length:
      if (same(1, fl)) return types.scalar(*sc(0));
      return no_overload();
    case B::Normalize:
      if (same(1, fl) && is_vec(0)) return args[0];
      return no_overload();
    case B::FaceForward:
      if (same(3, fl) && is_vec(0)) return args[0];
      return no_overload();
    case B::Reflect:
      if (same(2, fl) && is_vec(0)) return args[0];
      return no_overload();
    case B::Refract:
      // Takes two equal vectors and a single scalar of the same scalar type, so same(3, ...) can't
      // be used: it would demand a vector in third place.
      if (count(3) && args[0] == args[1] && is_vec(0) && sc(0) && is_float(*sc(0)) && f.is_scalar(args[2]) &&
          sc(2) == sc(0)) {
        return args[0];
      }
      return no_overload();
    case B::Determinant:
      if (count(1)) {
        // Only square matrices have a determinant.
        if (const auto* m = std::get_if<MatrixType>(&f.inner(args[0])); m && m->columns == m->rows) {
          return types.scalar(m->scalar);
        }
      }
      return no_overload();
    case B::Transpose:
      if (count(1)) {
        if (const auto* m = std::get_if<MatrixType>(&f.inner(args[0]))) {
          // Rows and columns swap: 4 columns and 2 rows become 2 columns and 4 rows.
          return types.intern(MatrixType{m->rows, m->columns, m->scalar});
        }
      }
      return no_overload();
    case B::ExtractBits:
      // Offset and count are single u32 values even when the first argument is a vector.
      if (count(3) && sc(0) && is_integer(*sc(0)) && args[1] == u32 && args[2] == u32) return args[0];
      return no_overload();
    case B::InsertBits:
      if (count(4) && args[0] == args[1] && sc(0) && is_integer(*sc(0)) && args[2] == u32 && args[3] == u32) {
        return args[0];
      }
      return no_overload();
    case B::Ldexp:
      // The exponent must be i32 and as wide as the first argument: vec3<f32> goes with vec3<i32>.
      // An abstract int exponent is not accepted.
      if (count(2) && sc(0) && is_float(*sc(0)) && sc(1) && sc(1)->kind == ScalarKind::Sint &&
          f.width_of(args[0]) == f.width_of(args[1])) {
        return args[0];
      }
      return no_overload();
    case B::Modf:
      // same() lets abstract floats through, so the kind is tested again: the result struct exists
      // only for concrete floats.
      if (same(1, fl) && sc(0)->kind == ScalarKind::Float) return modf_result(types, args[0]);
      return no_overload();
    case B::Frexp:
      if (same(1, fl) && sc(0)->kind == ScalarKind::Float) return frexp_result(types, args[0]);
      return no_overload();
    case B::Select:
      // The condition is one bool for the whole value, or a bool vector with one component for
      // each component of the values. vec3<f32> goes with bool or vec3<bool>, not with vec2<bool>.
      if (count(3) && args[0] == args[1] && sc(0) && sc(2) && sc(2)->kind == ScalarKind::Bool &&
          (f.width_of(args[2]) == 1 || f.width_of(args[2]) == f.width_of(args[0]))) {
        return args[0];
      }
      return no_overload();
    case B::All:
    case B::Any:
      // Accepts a single bool as well as a vector, and gives one bool in both cases.
      if (count(1) && sc(0) && sc(0)->kind == ScalarKind::Bool) return types.scalar(Scalar::boolean());
      return no_overload();
    case B::ArrayLength:
      if (count(1)) {
        // The argument must point straight at the runtime-sized array (count 0) in storage; a
        // pointer to the struct around it is refused.
        if (const auto* p = f.pointer(args[0]); p && p->space == AddressSpace::Storage) {
          if (const auto* a = std::get_if<ArrayType>(&f.inner(p->base)); a && a->count == 0) return u32;
        }
      }
      return no_overload();
    case B::Dot4U8Packed:
      if (count(2) && args[0] == u32 && args[1] == u32) return u32;
      return no_overload();
    case B::Dot4I8Packed:
      if (count(2) && args[0] == u32 && args[1] == u32) return types.scalar(Scalar::i32());
      return no_overload();
    case B::Pack4x8Snorm:
    case B::Pack4x8Unorm:
      // The comparison relies on the arena giving equal types the same id. The same holds for the
      // u32 tests throughout.
      if (count(1) && args[0] == types.vector(4, Scalar::f32())) return u32;
      return no_overload();
    case B::Pack4xI8:
    case B::Pack4xI8Clamp:
      if (count(1) && args[0] == types.vector(4, Scalar::i32())) return u32;
      return no_overload();
    case B::Pack4xU8:
    case B::Pack4xU8Clamp:
      if (count(1) && args[0] == types.vector(4, Scalar::u32())) return u32;
      return no_overload();
    case B::Pack2x16Snorm:
    case B::Pack2x16Unorm:
    case B::Pack2x16Float:
      if (count(1) && args[0] == types.vector(2, Scalar::f32())) return u32;
      return no_overload();
    case B::Unpack4x8Snorm:
    case B::Unpack4x8Unorm:
      if (count(1) && args[0] == u32) return types.vector(4, Scalar::f32());
      return no_overload();
    case B::Unpack4xI8:
      if (count(1) && args[0] == u32) return types.vector(4, Scalar::i32());
      return no_overload();
    case B::Unpack4xU8:
      if (count(1) && args[0] == u32) return types.vector(4, Scalar::u32());
      return no_overload();
    case B::Unpack2x16Snorm:
    case B::Unpack2x16Unorm:
    case B::Unpack2x16Float:
      if (count(1) && args[0] == u32) return types.vector(2, Scalar::f32());
      return no_overload();
    case B::AtomicLoad:
    case B::AtomicStore:
    case B::AtomicAdd:
    case B::AtomicSub:
    case B::AtomicMax:
    case B::AtomicMin:
    case B::AtomicAnd:
    case B::AtomicOr:
    case B::AtomicXor:
    case B::AtomicExchange:
    case B::AtomicCompareExchangeWeak: {
      // The count includes the pointer: a load takes it alone, compare-exchange adds the compared
      // and the new value, and the rest add one value.
      const std::size_t n = fn == B::AtomicLoad ? 1 : fn == B::AtomicCompareExchangeWeak ? 3 : 2;
      if (!count(n)) return no_overload();
      const auto* p = f.pointer(args[0]);
      // Leaves a null both for an argument that is no pointer and for a pointer to something other
      // than an atomic, so one message covers the two.
      const auto* a = p ? std::get_if<AtomicType>(&f.inner(p->base)) : nullptr;
      if (a == nullptr) {
        return fail("the first argument of `" + name + "` must be a pointer to an atomic, not " + f.name(args[0]));
      }
      if (p->access != Access::ReadWrite) return fail("`" + name + "` needs a read_write atomic");
      const TypeId t = types.scalar(a->scalar);
      // Value arguments must have exactly the atomic's scalar type; an abstract int is not turned
      // into i32 or u32 here.
      for (std::size_t i = 1; i < n; ++i) {
        if (args[i] != t) return no_overload();
      }
      // A store succeeds but has no value. If its result is used as an operand, valued() in
      // type_expression reports that.
      if (fn == B::AtomicStore) return kNone;
      if (fn == B::AtomicCompareExchangeWeak) return compare_exchange_result(types, a->scalar);
      return t;
    }
    case B::StorageBarrier:
    case B::WorkgroupBarrier:
      if (count(0)) return kNone;
      return no_overload();
    case B::WorkgroupUniformLoad:
      if (count(1)) {
        // The result is the pointed-to value itself, so it must be constructible; a workgroup
        // variable that holds an atomic is refused.
        if (const auto* p = f.pointer(args[0]); p && p->space == AddressSpace::Workgroup && f.constructible(p->base)) {
          return p->base;
        }
      }
      return no_overload();
  }
  (void)f32;
  return no_overload();
}

// ---- expressions ----

std::expected<TypeId, std::string> type_expression(TypeArena& types, const TypingContext& context, const Expression& e,
                                                   std::span<const TypeId> expr_types) {
  TypeFacts f{types};
  // A handle beyond the end of expr_types reads as kNone, so an operand that hasn't been typed yet
  // is reported as having no value instead of being read out of bounds.
  auto of = [&](ExprHandle h) -> TypeId { return h.index < expr_types.size() ? expr_types[h.index] : kNone; };
  auto valued = [&](ExprHandle h, std::string_view what) -> std::expected<TypeId, std::string> {
    const TypeId t = of(h);
    if (t == kNone) return fail(std::string(what) + " has no value");
    return t;
  };
  return std::visit(
      [&](const auto& x) -> std::expected<TypeId, std::string> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Constant>) {
          return x.value.type;
        } else if constexpr (std::is_same_v<T, OverrideRef>) {
          if (x.handle.index >= context.module.overrides.size()) return fail("unknown override");
          return context.module.overrides[x.handle.index].type;
        } else if constexpr (std::is_same_v<T, FunctionArgument>) {
          if (x.index >= context.function.arguments.size()) return fail("unknown function argument");
          return context.function.arguments[x.index].type;
        } else if constexpr (std::is_same_v<T, GlobalVariableRef>) {
          if (x.handle.index >= context.module.globals.size()) return fail("unknown global variable");
          const GlobalVariable& g = context.module.globals[x.handle.index];
          // Variables in the handle space stand for their value directly, so no Load comes between
          // them and their use. Other globals give a pointer that carries their address space and
          // access.
          if (g.space == AddressSpace::Handle) return g.type;
          return types.intern(PointerType{g.type, g.space, g.access});
        } else if constexpr (std::is_same_v<T, LocalVariableRef>) {
          if (x.handle.index >= context.function.locals.size()) return fail("unknown local variable");
          return types.intern(
              PointerType{context.function.locals[x.handle.index].type, AddressSpace::Function, Access::ReadWrite});
        } else if constexpr (std::is_same_v<T, LetRef>) {
          // Both an index out of range and a let whose type is still kNone count as use before the
          // declaration.
          if (x.handle.index >= context.let_types.size() || context.let_types[x.handle.index] == kNone) {
            return fail("`let` used before its declaration");
          }
          return context.let_types[x.handle.index];
        } else if constexpr (std::is_same_v<T, Load>) {
          auto t = valued(x.pointer, "the loaded expression");
          if (!t) return t;
          const auto* p = f.pointer(*t);
          if (p == nullptr) return fail("cannot load from " + f.name(*t) + ", which is not a reference");
          // Comes before the constructible test, which would also refuse atomics but with a
          // message that doesn't point to atomicLoad.
          if (f.contains_atomic(p->base)) {
            return fail("atomics can only be read with atomicLoad and the other atomic built-in functions");
          }
          if (p->access == Access::Write) return fail("cannot read from write-only storage");
          // Stops loads of whole runtime-sized arrays and of structs that contain one.
          if (!f.constructible(p->base)) return fail("cannot load a value of type " + f.name(p->base));
          return p->base;
        } else if constexpr (std::is_same_v<T, AccessExpr> || std::is_same_v<T, AccessIndex>) {
          auto bt = valued(x.base, "the indexed expression");
          if (!bt) return bt;
          // The base may be a reference or a plain value. p stays null for a value and decides at
          // the end whether the element is wrapped in a pointer again.
          const PointerType* p = f.pointer(*bt);
          const TypeId base = p ? p->base : *bt;
          std::optional<std::uint32_t> index;
          if constexpr (std::is_same_v<T, AccessIndex>) {
            // Only AccessIndex knows its index while typing. For AccessExpr the optional stays
            // empty, which turns off the bounds test and rules out structs, whose member types
            // depend on the index.
            index = x.index;
          } else {
            auto it = valued(x.index, "the index");
            if (!it) return it;
            const auto s = f.scalar_of(*it);
            // Vectors and abstract ints are refused, so a literal index must be made concrete
            // before it gets here.
            if (!f.is_scalar(*it) || !s || (s->kind != ScalarKind::Sint && s->kind != ScalarKind::Uint)) {
              return fail("an index must be i32 or u32, not " + f.name(*it));
            }
          }
          TypeId element = kNone;
          std::uint32_t bound = 0;  // 0: unbounded
          const TypeInner& bi = f.inner(base);
          if (const auto* v = std::get_if<VectorType>(&bi)) {
            element = types.scalar(v->scalar);
            bound = v->size;
          } else if (const auto* m = std::get_if<MatrixType>(&bi)) {
            // Indexing a matrix picks a column, so the element has as many components as there are
            // rows and the bound is the number of columns.
            element = types.vector(m->rows, m->scalar);
            bound = m->columns;
          } else if (const auto* a = std::get_if<ArrayType>(&bi)) {
            element = a->base;
            bound = a->count;
          } else if (const auto* st = std::get_if<StructType>(&bi); st && index) {
            if (*index >= st->members.size())
              return fail("struct " + st->name + " has no member " + std::to_string(*index));
            element = st->members[*index].type;
          } else {
            // Also reached by a struct with an index that isn't known while typing.
            return fail("cannot index into a value of type " + f.name(base));
          }
          // Valid indices run from 0 to bound - 1: on a vec3, 2 passes and 3 fails. Structs leave
          // bound at 0, having had their own check above.
          if (index && bound != 0 && *index >= bound) {
            return fail("index " + std::to_string(*index) + " is out of bounds for " + f.name(base));
          }
          // A part of a reference is again a reference, with the same address space and access.
          // Indexing a storage reference to vec3<f32> gives a storage reference to f32, which
          // still needs a Load.
          if (p) return types.intern(PointerType{element, p->space, p->access});
          return element;
        } else if constexpr (std::is_same_v<T, Swizzle>) {
          auto t = valued(x.vector, "the swizzled expression");
          if (!t) return t;
          // There is no look through pointers here, so a vector behind a reference must be loaded
          // before it is swizzled.
          const auto* v = std::get_if<VectorType>(&f.inner(*t));
          if (v == nullptr) return fail("cannot swizzle a value of type " + f.name(*t));
          // Tested before the loop so that x.size is known to be at most 4 when it bounds the
          // reads of x.pattern.
          if (x.size < 2 || x.size > 4) return fail("a swizzle takes two to four components");
          for (std::uint8_t i = 0; i < x.size; ++i) {
            // Components count from 0, so on a vec2 only 0 and 1 pass. Repeats are allowed, and
            // the result may be wider than the source: a vec2 can give a vec4.
            if (x.pattern[i] >= v->size) return fail("swizzle component out of range for " + f.name(*t));
          }
          return types.vector(x.size, v->scalar);
        } else if constexpr (std::is_same_v<T, Splat>) {
          auto t = valued(x.value, "the splatted expression");
          if (!t) return t;
          if (!f.is_scalar(*t) || x.size < 2 || x.size > 4) return fail("cannot splat " + f.name(*t));
          return types.vector(x.size, *f.scalar_of(*t));
        } else if constexpr (std::is_same_v<T, Compose>) {
          // Must come before the first lookup of x.type in the arena.
          if (x.type.index >= types.size()) return fail("unknown type");
          std::vector<TypeId> parts;
          for (ExprHandle c : x.components) {
            auto t = valued(c, "a component");
            if (!t) return t;
            parts.push_back(*t);
          }
          const TypeInner& ti = f.inner(x.type);
          auto bad = [&]() {
            std::string list;
            for (TypeId t : parts) list += (list.empty() ? "" : ", ") + f.name(t);
            return fail("cannot construct " + f.name(x.type) + " from (" + list + ")");
          };
          if (const auto* v = std::get_if<VectorType>(&ti)) {
            // Parts may be scalars or shorter vectors as long as their widths add up: vec4<f32>
            // from (vec2<f32>, f32, f32) gives 2 + 1 + 1 = 4. A part without a scalar_of, such as
            // a matrix, compares unequal and is refused before its width is added.
            unsigned n = 0;
            for (TypeId t : parts) {
              if (f.scalar_of(t) != v->scalar) return bad();
              n += f.width_of(t);
            }
            if (n != v->size) return bad();
          } else if (const auto* m = std::get_if<MatrixType>(&ti)) {
            const TypeId column = types.vector(m->rows, m->scalar);
            const TypeId scalar = types.scalar(m->scalar);
            // A matrix is built either from whole columns or from single scalars, never a mix.
            // With 2 columns and 3 rows that means 2 vec3 or 6 scalars.
            const bool by_columns =
                parts.size() == m->columns && std::ranges::all_of(parts, [&](TypeId t) { return t == column; });
            const bool by_scalars = parts.size() == static_cast<std::size_t>(m->columns) * m->rows &&
                                    std::ranges::all_of(parts, [&](TypeId t) { return t == scalar; });
            if (!by_columns && !by_scalars) return bad();
          } else if (const auto* a = std::get_if<ArrayType>(&ti)) {
            // The number of parts must match exactly; missing elements are not filled in. A
            // runtime-sized array can't be constructed at all.
            if (a->count == 0 || parts.size() != a->count) return bad();
            for (TypeId t : parts) {
              if (t != a->base) return bad();
            }
          } else if (const auto* st = std::get_if<StructType>(&ti)) {
            // Parts are matched to members by position, and the count is compared first so that
            // the loop stays within both lists.
            if (parts.size() != st->members.size()) return bad();
            for (std::size_t i = 0; i < parts.size(); ++i) {
              if (parts[i] != st->members[i].type) return bad();
            }
          } else {
            return bad();
          }
          // Matching parts aren't enough: a type with a pointer or an atomic somewhere inside is
          // still refused.
          if (!f.constructible(x.type)) return bad();
          return x.type;
        } else if constexpr (std::is_same_v<T, Unary>) {
          auto t = valued(x.operand, "the operand");
          if (!t) return t;
          return unary_result(types, x.op, *t);
        } else if constexpr (std::is_same_v<T, Binary>) {
          auto l = valued(x.lhs, "the left operand");
          if (!l) return l;
          auto r = valued(x.rhs, "the right operand");
          if (!r) return r;
          return binary_result(types, x.op, *l, *r);
        } else if constexpr (std::is_same_v<T, Convert>) {
          auto t = valued(x.value, "the converted expression");
          if (!t) return t;
          // Scalars and vectors only. The shape is kept: vec3<i32> converted to a float scalar
          // gives vec3 of that scalar, while a matrix is refused.
          if (!f.scalar_of(*t)) return fail("cannot convert " + f.name(*t));
          return f.with_scalar(*t, x.to);
        } else if constexpr (std::is_same_v<T, Bitcast>) {
          auto t = valued(x.value, "the bitcast expression");
          if (!t) return t;
          if (x.to.index >= types.size()) return fail("unknown type");
          const auto from = f.scalar_of(*t);
          const auto to = f.scalar_of(x.to);
          // Bool and the abstract kinds fail here, as does a scalar whose width isn't 4.
          auto ok32 = [](std::optional<Scalar> s) {
            return s && (s->kind == ScalarKind::Sint || s->kind == ScalarKind::Uint || s->kind == ScalarKind::Float) &&
                   s->width == 4;
          };
          // Source and target need the same number of components: vec2<f32> can become vec2<u32>,
          // but not a single scalar.
          if (!ok32(from) || !ok32(to) || f.width_of(*t) != f.width_of(x.to)) {
            return fail("cannot bitcast " + f.name(*t) + " to " + f.name(x.to));
          }
          return x.to;
        } else if constexpr (std::is_same_v<T, Builtin>) {
          std::vector<TypeId> args;
          // Arguments without a value are caught here, so builtin_result gets real types only.
          for (ExprHandle a : x.args) {
            auto t = valued(a, "an argument");
            if (!t) return t;
            args.push_back(*t);
          }
          return builtin_result(types, x.function, args);
        } else {
          // The last branch takes whatever kind is left. If a new expression kind is added, this
          // stops the build until it has a branch of its own.
          static_assert(std::is_same_v<T, Call>);
          if (x.function.index >= context.module.functions.size()) return fail("call of an unknown function");
          const Function& callee = context.module.functions[x.function.index];
          // Comparing the counts first keeps callee.arguments[i] within range in the loop below.
          if (x.args.size() != callee.arguments.size()) {
            return fail("function `" + callee.name + "` takes " + std::to_string(callee.arguments.size()) +
                        " arguments, not " + std::to_string(x.args.size()));
          }
          for (std::size_t i = 0; i < x.args.size(); ++i) {
            auto t = valued(x.args[i], "an argument");
            if (!t) return t;
            // Argument types must match by id, with no conversion. The message counts arguments
            // from 1.
            if (*t != callee.arguments[i].type) {
              return fail("argument " + std::to_string(i + 1) + " of `" + callee.name + "` must be " +
                          f.name(callee.arguments[i].type) + ", not " + f.name(*t));
            }
          }
          // A call of a function without a result is valid by itself; the kNone only becomes an
          // error if another expression uses the call as an operand.
          return callee.result ? callee.result->type : kNone;
        }
      },
      e.kind);
}

}  // namespace wgsl::detail
