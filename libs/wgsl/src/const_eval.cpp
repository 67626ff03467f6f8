/*
 * Evaluates constant expressions on flat values: a Value is a type plus one Leaf per scalar in it,
 * with matrices stored column by column. Integers and bools live in a leaf's i field and floats in
 * f, so the arithmetic folds first ask leaf_scalar which field counts. They compute in a wider
 * type, __int128 or double, and pass the result through fit_int or fit_float, which refuse or
 * narrow it. Failures come back as message text without a source position.
 */
#include "const_eval.hpp"
#include "kyr_core/try.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "typing.hpp"

namespace wgsl::detail {

using namespace ir;

namespace {

// Finds the scalar kind shared by a value's leaves, descending through nested arrays to the
// innermost element. A type that matches none of these cases yields bool, so folds that depend on
// the kind must not be given one.
Scalar leaf_scalar(TypeArena& types, TypeId t) {
  TypeFacts f{types};
  if (auto s = f.scalar_of(t)) return *s;
  if (const auto* m = std::get_if<MatrixType>(&types.inner(t))) return m->scalar;
  if (const auto* a = std::get_if<ArrayType>(&types.inner(t))) return leaf_scalar(types, a->base);
  return Scalar::boolean();
}

// Checks that an integer fits its type; abstract ints must fit int64, which
// the arithmetic below checks on its own.
std::expected<std::int64_t, std::string> fit_int(Scalar s, __int128 v, bool wrap) {
  // With wrap set, an i32 or u32 is reduced modulo 2^32 instead of refused: 4294967295 becomes -1
  // as i32, and -1 becomes 4294967295 as u32.
  if (s.kind == ScalarKind::Sint) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      if (!wrap) return fail("value " + std::to_string(static_cast<long long>(v)) + " does not fit in i32");
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    }
    return static_cast<std::int64_t>(v);
  }
  if (s.kind == ScalarKind::Uint) {
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
      if (!wrap) return fail("value " + std::to_string(static_cast<long long>(v)) + " does not fit in u32");
      return static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    }
    return static_cast<std::int64_t>(v);
  }
  if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max()) {
    return fail("the constant expression overflows AbstractInt");
  }
  return static_cast<std::int64_t>(v);
}

// Infinity and NaN are refused. An f32 is also rounded to the nearest float, though still held in
// a double, so 0.1 picks up its f32 rounding error here, while an abstract float keeps full double
// precision.
std::expected<double, std::string> fit_float(Scalar s, double v) {
  if (!std::isfinite(v)) return fail("the constant expression is not finite");
  if (s.kind == ScalarKind::Float) {
    if (std::fabs(v) > std::numeric_limits<float>::max()) return fail("value does not fit in f32");
    return static_cast<double>(static_cast<float>(v));
  }
  return v;
}

int bit_width(Scalar s) { return s.kind == ScalarKind::AbstractInt ? 64 : 32; }

}  // namespace

Value scalar_value(TypeArena& types, Scalar s, std::int64_t i, double f) {
  return Value{types.scalar(s), {Leaf{i, f}}};
}

Value zero_value(TypeArena& types, TypeId type) {
  TypeFacts facts{types};
  return Value{type, std::vector<Leaf>(facts.leaf_count(type))};
}

std::expected<Value, std::string> fold_unary(TypeArena& types, UnaryOp op, const Value& v) {
  const Scalar s = leaf_scalar(types, v.type);
  Value out = v;
  for (Leaf& l : out.leaves) {
    switch (op) {
      case UnaryOp::Negate:
        if (is_float(s)) {
          l.f = -l.f;
        } else {
          // Widened first so that negating the lowest int64 is defined. fit_int then refuses it,
          // as it refuses -(-2147483648) in i32 and the negation of a nonzero u32.
          KYR_TRY_ASSIGN(auto r, fit_int(s, -static_cast<__int128>(l.i), false));
          l.i = r;
        }
        break;
      case UnaryOp::Not:
        l.i = l.i == 0 ? 1 : 0;
        break;
      case UnaryOp::Complement:
        // A u32 is complemented in 32 bits, since flipping all 64 would give a negative number
        // where ~0u must be 4294967295. For i32 the sign-extended form makes ~0 equal -1 without
        // narrowing.
        l.i = s.kind == ScalarKind::Uint ? static_cast<std::int64_t>(~static_cast<std::uint32_t>(l.i)) : ~l.i;
        break;
      default:
        return fail("not a constant operator");
    }
  }
  return out;
}

// The scalar kind is taken from lhs, so apart from shift amounts both operands must already have
// the same kind. The caller supplies the result type, which must match the shape computed here.
std::expected<Value, std::string> fold_binary(TypeArena& types, BinaryOp op, const Value& lhs, const Value& rhs,
                                              TypeId result) {
  TypeFacts f{types};
  const bool lm = std::holds_alternative<MatrixType>(types.inner(lhs.type));
  const bool rm = std::holds_alternative<MatrixType>(types.inner(rhs.type));
  const Scalar s = leaf_scalar(types, lhs.type);
  // A matrix with a single-leaf operand is scaling, which the leaf-by-leaf path below handles.
  // This branch is left with matrix * matrix, matrix * vector and vector * matrix.
  if (op == BinaryOp::Multiply && (lm || rm) && !(lm && rhs.leaves.size() == 1) && !(rm && lhs.leaves.size() == 1)) {
    // Matrix products: columns are rows-long vectors.
    const MatrixType* a = std::get_if<MatrixType>(&types.inner(lhs.type));
    const MatrixType* b = std::get_if<MatrixType>(&types.inner(rhs.type));
    // A null pointer means that side is a vector. For a matrix of 2 columns and 3 rows times a
    // vec2, n is 3, k is 2 and m is 1, so the result has 3 leaves.
    const std::uint32_t n = a ? a->rows : 1;                        // rows of the result
    const std::uint32_t k = a ? a->columns : f.width_of(lhs.type);  // inner dimension
    const std::uint32_t m = b ? b->columns : 1;                     // columns of the result
    Value out{result, std::vector<Leaf>(static_cast<std::size_t>(n) * m)};
    if (!a) {
      // vector * matrix: result[j] = dot(v, column j)
      for (std::uint32_t j = 0; j < m; ++j) {
        double sum = 0;
        // Column j of b starts at leaf j * b->rows. The sum stays in double and is rounded once at
        // the end.
        for (std::uint32_t i = 0; i < b->rows; ++i) sum += lhs.leaves[i].f * rhs.leaves[j * b->rows + i].f;
        KYR_TRY_ASSIGN(auto r, fit_float(s, sum));
        out.leaves[j].f = r;
      }
      return out;
    }
    for (std::uint32_t j = 0; j < m; ++j) {
      for (std::uint32_t i = 0; i < n; ++i) {
        double sum = 0;
        // Row i of column t lies at t * n + i in a, and row t of column j at j * k + t in b. When
        // b is a vector, j stays 0 and the second index is just t.
        for (std::uint32_t t = 0; t < k; ++t) sum += lhs.leaves[t * n + i].f * rhs.leaves[j * k + t].f;
        KYR_TRY_ASSIGN(auto r, fit_float(s, sum));
        out.leaves[j * n + i].f = r;
      }
    }
    return out;
  }
  // A one-leaf operand is repeated for each leaf of the other, so vec3 + scalar gives 3 leaves.
  // Otherwise both must have the same number of leaves.
  const std::size_t count = std::max(lhs.leaves.size(), rhs.leaves.size());
  Value out{result, std::vector<Leaf>(count)};
  for (std::size_t i = 0; i < count; ++i) {
    const Leaf& a = lhs.leaves[lhs.leaves.size() == 1 ? 0 : i];
    const Leaf& b = rhs.leaves[rhs.leaves.size() == 1 ? 0 : i];
    Leaf& o = out.leaves[i];
    // Logical and comparison operators store 0 or 1 in i and continue, because the range checks
    // further down are for the operand kind s, not for a bool result.
    switch (op) {
      case BinaryOp::LogicalAnd:
        o.i = a.i != 0 && b.i != 0;
        continue;
      case BinaryOp::LogicalOr:
        o.i = a.i != 0 || b.i != 0;
        continue;
      case BinaryOp::Equal:
        o.i = is_float(s) ? a.f == b.f : a.i == b.i;
        continue;
      case BinaryOp::NotEqual:
        o.i = is_float(s) ? a.f != b.f : a.i != b.i;
        continue;
      case BinaryOp::Less:
        o.i = is_float(s) ? a.f < b.f : a.i < b.i;
        continue;
      case BinaryOp::LessEqual:
        o.i = is_float(s) ? a.f <= b.f : a.i <= b.i;
        continue;
      case BinaryOp::Greater:
        o.i = is_float(s) ? a.f > b.f : a.i > b.i;
        continue;
      case BinaryOp::GreaterEqual:
        o.i = is_float(s) ? a.f >= b.f : a.i >= b.i;
        continue;
      default:
        break;
    }
    if (is_float(s)) {
      double v = 0;
      switch (op) {
        case BinaryOp::Add:
          v = a.f + b.f;
          break;
        case BinaryOp::Subtract:
          v = a.f - b.f;
          break;
        case BinaryOp::Multiply:
          v = a.f * b.f;
          break;
        case BinaryOp::Divide:
          if (b.f == 0) return fail("division by zero in a constant expression");
          v = a.f / b.f;
          break;
        case BinaryOp::Remainder:
          if (b.f == 0) return fail("division by zero in a constant expression");
          // Truncation gives the remainder the sign of the dividend: 5.5 % 2 is 5.5 - 2 * 2 = 1.5,
          // and -5.5 % 2 is -5.5 + 4 = -1.5.
          v = a.f - b.f * std::trunc(a.f / b.f);
          break;
        default:
          return fail("not a constant operator");
      }
      KYR_TRY_ASSIGN(auto r, fit_float(s, v));
      o.f = r;
      continue;
    }
    // Constant arithmetic that overflows is an error, for concrete types too.
    const bool wrap = false;
    // 128 bits hold the sum, difference or product of any two int64 values, so an overflow shows
    // up as a number fit_int can refuse rather than as undefined behavior.
    __int128 v = 0;
    switch (op) {
      case BinaryOp::Add:
        v = static_cast<__int128>(a.i) + b.i;
        break;
      case BinaryOp::Subtract:
        v = static_cast<__int128>(a.i) - b.i;
        break;
      case BinaryOp::Multiply:
        v = static_cast<__int128>(a.i) * b.i;
        break;
      case BinaryOp::Divide:
      case BinaryOp::Remainder: {
        if (b.i == 0) return fail("division by zero in a constant expression");
        const __int128 q = static_cast<__int128>(a.i) / b.i;
        // The quotient that exceeds the type is the lowest value divided by -1: for i32,
        // -2147483648 / -1 is 2147483648. The check precedes the choice of operator, so the
        // matching remainder fails too.
        if (s.kind != ScalarKind::Uint && (q > (s.kind == ScalarKind::Sint ? 0x7FFFFFFF : INT64_MAX))) {
          return fail("the constant division overflows");
        }
        v = op == BinaryOp::Divide ? q : static_cast<__int128>(a.i) % b.i;
        break;
      }
      case BinaryOp::BitAnd:
        v = a.i & b.i;
        break;
      case BinaryOp::BitOr:
        v = a.i | b.i;
        break;
      case BinaryOp::BitXor:
        v = a.i ^ b.i;
        break;
      case BinaryOp::ShiftLeft:
      case BinaryOp::ShiftRight: {
        const int width = bit_width(s);
        // The width is that of the left operand's type. The check also keeps the C++ shifts below
        // defined.
        if (b.i < 0 || b.i >= width) {
          return fail("shift by " + std::to_string(b.i) + " is not less than the bit width " + std::to_string(width));
        }
        if (op == BinaryOp::ShiftRight) {
          // An i32 is stored sign-extended and a u32 as a non-negative number, so this one shift
          // copies the sign for the first and brings in zeros for the second: -8 >> 1 is -4.
          v = a.i >> b.i;
        } else if (s.kind == ScalarKind::Uint) {
          v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(a.i) << b.i);
        } else if (s.kind == ScalarKind::Sint) {
          v = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a.i) << b.i));
        } else {
          // An int64 shifted by at most 63 places fits in 128 bits, so fit_int can see the
          // overflow: 1 << 63 is refused.
          v = static_cast<__int128>(a.i) << b.i;
        }
        break;
      }
      default:
        return fail("not a constant operator");
    }
    // Bools get here through operators such as & and |. fit_int has no case for them, and the leaf
    // must be 0 or 1.
    if (s.kind == ScalarKind::Bool) {
      o.i = v != 0;
      continue;
    }
    KYR_TRY_ASSIGN(auto r, fit_int(s, v, wrap));
    o.i = r;
  }
  return out;
}

// Converts each leaf and rebuilds the type around the new scalar, keeping the shape. With
// materialize set, as for an implicit conversion, an integer that does not fit is an error;
// without it, an i32 or u32 wraps and a float is truncated and clamped.
std::expected<Value, std::string> fold_convert(TypeArena& types, const Value& v, Scalar to, bool materialize) {
  TypeFacts f{types};
  const Scalar from = leaf_scalar(types, v.type);
  TypeId type;
  const TypeInner& inner = types.inner(v.type);
  if (const auto* m = std::get_if<MatrixType>(&inner)) {
    type = types.intern(MatrixType{m->columns, m->rows, to});
  } else if (const auto* a = std::get_if<ArrayType>(&inner)) {
    // Arrays of abstract values materialize element by element.
    auto e = fold_convert(types, Value{a->base, std::vector<Leaf>(f.leaf_count(a->base))}, to, materialize);
    if (!e) return e;
    const TypeId base = e->type;
    // Rounds the element size up to its alignment: size 12 with alignment 16 gives (12 + 15) / 16
    // * 16 = 16.
    const std::uint32_t stride = (types[base].size + types[base].align - 1) / types[base].align * types[base].align;
    type = types.intern(ArrayType{base, a->count, stride});
  } else {
    type = f.with_scalar(v.type, to);
  }
  Value out{type, v.leaves};
  for (Leaf& l : out.leaves) {
    if (is_float(to)) {
      const double x = is_float(from)                  ? l.f
                       : from.kind == ScalarKind::Bool ? (l.i != 0 ? 1.0 : 0.0)
                                                       : static_cast<double>(l.i);
      auto r = fit_float(to, x);
      if (!r) return std::unexpected(r.error());
      l = Leaf{0, *r};
    } else if (to.kind == ScalarKind::Bool) {
      l = Leaf{is_float(from) ? l.f != 0 : l.i != 0, 0};
    } else if (is_float(from)) {
      // The value does not matter: 2.0 is refused like 2.5.
      if (materialize && from.kind == ScalarKind::AbstractFloat) {
        return fail("cannot convert the abstract float " + std::to_string(l.f) + " to an integer implicitly");
      }
      // Value conversion of a float truncates toward zero and clamps to the range.
      double x = std::trunc(l.f);
      const double lo = to.kind == ScalarKind::Sint ? -2147483648.0 : 0.0;
      // The upper bounds are the largest f32 values below 2^31 and 2^32, namely 2^31 - 128 and
      // 2^32 - 256. So 3e9 to i32 gives 2147483520, and -1.5 to u32 truncates to -1 and clamps to
      // 0.
      const double hi = to.kind == ScalarKind::Sint ? 2147483520.0 : 4294967040.0;
      x = std::clamp(x, lo, hi);
      l = Leaf{static_cast<std::int64_t>(x), 0};
    } else {
      const __int128 x = from.kind == ScalarKind::Bool ? (l.i != 0) : l.i;
      // Wrapping is for explicit conversions between concrete types: i32 -1 becomes u32
      // 4294967295. An abstract int has to fit even when the conversion is explicit, so 4294967295
      // to i32 fails.
      KYR_TRY_ASSIGN(auto r, fit_int(to, x, !materialize && from.kind != ScalarKind::AbstractInt));
      l = Leaf{r, 0};
    }
  }
  return out;
}

// Reinterprets each leaf through its 32-bit pattern: 1.0 has the bits 0x3F800000 and becomes
// 1065353216 as i32 or u32. Leaves map one to one, so the target type must have as many as v.
Value fold_bitcast(TypeArena& types, const Value& v, TypeId to) {
  const Scalar from = leaf_scalar(types, v.type);
  const Scalar target = leaf_scalar(types, to);
  Value out{to, v.leaves};
  for (Leaf& l : out.leaves) {
    std::uint32_t bits = 0;
    if (is_float(from)) {
      const float x = static_cast<float>(l.f);
      std::memcpy(&bits, &x, 4);
    } else {
      bits = static_cast<std::uint32_t>(l.i);
    }
    if (target.kind == ScalarKind::Float) {
      float x = 0;
      std::memcpy(&x, &bits, 4);
      l = Leaf{0, static_cast<double>(x)};
    } else if (target.kind == ScalarKind::Sint) {
      // Going through int32 restores the sign-extended form the other folds expect: 0xFFFFFFFF is
      // stored as -1 for i32, but as 4294967295 for u32.
      l = Leaf{static_cast<std::int32_t>(bits), 0};
    } else {
      l = Leaf{bits, 0};
    }
  }
  return out;
}

// The index must lie within the value, and element must be the type found there.
Value fold_access(TypeArena& types, const Value& v, std::uint32_t index, TypeId element) {
  TypeFacts f{types};
  std::uint32_t start = 0;
  // Struct members differ in size, so the leaf counts of those before index are added up. With
  // members f32, vec3 and f32, member 2 starts at leaf 1 + 3 = 4.
  if (const auto* st = std::get_if<StructType>(&types.inner(v.type))) {
    for (std::uint32_t i = 0; i < index; ++i) start += f.leaf_count(st->members[i].type);
  } else {
    start = index * f.leaf_count(element);
  }
  const std::uint32_t n = f.leaf_count(element);
  return Value{element, std::vector<Leaf>(v.leaves.begin() + start, v.leaves.begin() + start + n)};
}

Value fold_swizzle(TypeArena& types, const Value& v, std::span<const std::uint8_t> pattern) {
  const Scalar s = leaf_scalar(types, v.type);
  Value out{types.vector(static_cast<std::uint8_t>(pattern.size()), s), {}};
  // Pattern entries are component indices and may repeat: {2, 0} on leaves (5, 6, 7) gives (7, 5).
  for (std::uint8_t p : pattern) out.leaves.push_back(v.leaves[p]);
  return out;
}

Value fold_splat(TypeArena& types, const Value& v, std::uint8_t size) {
  const Scalar s = leaf_scalar(types, v.type);
  return Value{types.vector(size, s), std::vector<Leaf>(size, v.leaves[0])};
}

// Joins the parts in order without converting them, so they must already have the component type.
// Parts may be vectors too: a vec2 and two scalars make the 4 leaves of a vec4.
Value fold_compose(TypeId type, std::span<const Value> parts) {
  Value out{type, {}};
  for (const Value& p : parts) out.leaves.insert(out.leaves.end(), p.leaves.begin(), p.leaves.end());
  return out;
}

// The outer optional separates "not folded here" from "tried and failed": nullopt means there are
// no arguments or no case for fn, while an inner error means the arguments have no valid constant
// result.
std::optional<std::expected<Value, std::string>> fold_builtin(TypeArena& types, BuiltinFunction fn,
                                                              std::span<const Value> args, TypeId result) {
  using B = BuiltinFunction;
  TypeFacts facts{types};
  if (args.empty()) return std::nullopt;
  const Scalar s = leaf_scalar(types, args[0].type);
  const bool flt = is_float(s);
  // Runs op once per leaf of the result. In it, at(a) is the matching leaf of argument a, or its
  // single leaf if the argument is a scalar, which lets mix take one factor for a whole vector.
  auto each = [&](auto op) -> std::expected<Value, std::string> {
    Value out{result, std::vector<Leaf>(facts.leaf_count(result))};
    for (std::size_t i = 0; i < out.leaves.size(); ++i) {
      auto at = [&](std::size_t a) -> const Leaf& { return args[a].leaves[args[a].leaves.size() == 1 ? 0 : i]; };
      KYR_TRY_ASSIGN(auto r, op(at));
      out.leaves[i] = r;
    }
    return out;
  };
  // Domain errors need no checks of their own: sqrt(-1) gives NaN and log(0) minus infinity, and
  // fit_float refuses both.
  auto float1 = [&](double (*g)(double)) -> std::optional<std::expected<Value, std::string>> {
    return each([&](auto at) -> std::expected<Leaf, std::string> {
      auto r = fit_float(s, g(at(0).f));
      if (!r) return std::unexpected("the built-in's result is not finite");
      return Leaf{0, *r};
    });
  };
  switch (fn) {
    case B::Sin:
      return float1([](double x) { return std::sin(x); });
    case B::Cos:
      return float1([](double x) { return std::cos(x); });
    case B::Tan:
      return float1([](double x) { return std::tan(x); });
    case B::Asin:
      return float1([](double x) { return std::asin(x); });
    case B::Acos:
      return float1([](double x) { return std::acos(x); });
    case B::Atan:
      return float1([](double x) { return std::atan(x); });
    case B::Sinh:
      return float1([](double x) { return std::sinh(x); });
    case B::Cosh:
      return float1([](double x) { return std::cosh(x); });
    case B::Tanh:
      return float1([](double x) { return std::tanh(x); });
    case B::Asinh:
      return float1([](double x) { return std::asinh(x); });
    case B::Acosh:
      return float1([](double x) { return std::acosh(x); });
    case B::Atanh:
      return float1([](double x) { return std::atanh(x); });
    case B::Exp:
      return float1([](double x) { return std::exp(x); });
    case B::Exp2:
      return float1([](double x) { return std::exp2(x); });
    case B::Log:
      return float1([](double x) { return std::log(x); });
    case B::Log2:
      return float1([](double x) { return std::log2(x); });
    case B::Sqrt:
      return float1([](double x) { return std::sqrt(x); });
    case B::InverseSqrt:
      return float1([](double x) { return 1.0 / std::sqrt(x); });
    case B::Floor:
      return float1([](double x) { return std::floor(x); });
    case B::Ceil:
      return float1([](double x) { return std::ceil(x); });
    case B::Trunc:
      return float1([](double x) { return std::trunc(x); });
    case B::Round:
      // In the default rounding mode ties go to the even neighbor: 2.5 becomes 2 and 3.5 becomes
      // 4.
      return float1([](double x) { return std::nearbyint(x); });
    case B::Fract:
      return float1([](double x) { return x - std::floor(x); });
    case B::Saturate:
      return float1([](double x) { return std::clamp(x, 0.0, 1.0); });
    case B::Degrees:
      return float1([](double x) { return x * 57.295779513082322865; });
    case B::Radians:
      return float1([](double x) { return x * 0.017453292519943295769; });
    case B::Abs:
      return each([&](auto at) -> std::expected<Leaf, std::string> {
        if (flt) return Leaf{0, std::fabs(at(0).f)};
        if (s.kind == ScalarKind::Uint) return at(0);
        // Wrap is on because the lowest i32 has no positive counterpart: 2147483648 wraps back to
        // -2147483648 instead of failing.
        KYR_TRY_ASSIGN(auto r, fit_int(s, at(0).i < 0 ? -static_cast<__int128>(at(0).i) : at(0).i, true));
        return Leaf{r, 0};
      });
    case B::Sign:
      return each([&](auto at) -> std::expected<Leaf, std::string> {
        if (flt) return Leaf{0, static_cast<double>((at(0).f > 0) - (at(0).f < 0))};
        return Leaf{(at(0).i > 0) - (at(0).i < 0), 0};
      });
    case B::Min:
    case B::Max:
      return each([&](auto at) -> std::expected<Leaf, std::string> {
        const bool less = flt ? at(0).f < at(1).f : at(0).i < at(1).i;
        // Min takes the first argument when it is less, max when it is not. For 3 and 5, less is
        // true, so min gives 3 and max gives 5.
        return (fn == B::Min) == less ? at(0) : at(1);
      });
    case B::Clamp:
      return each([&](auto at) -> std::expected<Leaf, std::string> {
        if (flt) return Leaf{0, std::min(std::max(at(0).f, at(1).f), at(2).f)};
        return Leaf{std::min(std::max(at(0).i, at(1).i), at(2).i), 0};
      });
    case B::Atan2:
    case B::Pow:
    case B::Step:
      return each([&](auto at) -> std::expected<Leaf, std::string> {
        const double a = at(0).f, b = at(1).f;
        // For step, a is the edge and b the value tested: an edge of 2 gives 0 for 1.5 and 1 for
        // 2.
        const double v = fn == B::Atan2 ? std::atan2(a, b) : fn == B::Pow ? std::pow(a, b) : (b >= a ? 1.0 : 0.0);
        auto r = fit_float(s, v);
        if (!r) return std::unexpected("the built-in's result is not finite");
        return Leaf{0, *r};
      });
    case B::Fma:
    case B::Mix:
    case B::Smoothstep:
      return each([&](auto at) -> std::expected<Leaf, std::string> {
        const double a = at(0).f, b = at(1).f, c = at(2).f;
        double v = 0;
        if (fn == B::Fma) {
          v = a * b + c;
        } else if (fn == B::Mix) {
          v = a * (1 - c) + b * c;
        } else {
          // The position of c between the edges a and b, limited to 0..1. Edges 0 and 4 with c = 1
          // give t = 0.25 and a result of 0.0625 * 2.5 = 0.15625.
          const double t = std::clamp((c - a) / (b - a), 0.0, 1.0);
          v = t * t * (3 - 2 * t);
        }
        auto r = fit_float(s, v);
        if (!r) return std::unexpected("the built-in's result is not finite");
        return Leaf{0, *r};
      });
    case B::Select:
      // The condition comes last, and the second argument is the value for true.
      return each([&](auto at) -> std::expected<Leaf, std::string> { return at(2).i != 0 ? at(1) : at(0); });
    case B::All:
    case B::Any: {
      bool all = true, any = false;
      for (const Leaf& l : args[0].leaves) {
        all = all && l.i != 0;
        any = any || l.i != 0;
      }
      return Value{result, {Leaf{fn == B::All ? all : any, 0}}};
    }
    case B::Dot: {
      Leaf out{};
      __int128 sum = 0;  // four products of int64 values fit
      for (std::size_t i = 0; i < args[0].leaves.size(); ++i) {
        if (flt) {
          out.f += args[0].leaves[i].f * args[1].leaves[i].f;
        } else {
          sum += static_cast<__int128>(args[0].leaves[i].i) * args[1].leaves[i].i;
        }
      }
      if (flt) {
        auto r = fit_float(s, out.f);
        if (!r) return std::unexpected(r.error());
        out.f = *r;
      } else {
        // Wrap is off, so an i32 dot product outside the i32 range is an error.
        KYR_TRY_ASSIGN(auto r, fit_int(s, sum, false));
        out.i = r;
      }
      return Value{result, {out}};
    }
    case B::Cross: {
      const auto& a = args[0].leaves;
      const auto& b = args[1].leaves;
      Value out{result,
                {Leaf{0, a[1].f * b[2].f - a[2].f * b[1].f}, Leaf{0, a[2].f * b[0].f - a[0].f * b[2].f},
                 Leaf{0, a[0].f * b[1].f - a[1].f * b[0].f}}};
      for (Leaf& l : out.leaves) {
        KYR_TRY_ASSIGN(auto r, fit_float(s, l.f));
        l.f = r;
      }
      return out;
    }
    case B::Distance:
    case B::Normalize: {
      double sum = 0;
      for (std::size_t i = 0; i < args[0].leaves.size(); ++i) {
        // Both functions need the root of a sum of squares: distance over the component
        // differences, normalize over the components themselves.
        const double d = args[0].leaves[i].f - (fn == B::Distance ? args[1].leaves[i].f : 0.0);
        sum += d * d;
      }
      const double length = std::sqrt(sum);
      if (fn == B::Distance) {
        KYR_TRY_ASSIGN(auto r, fit_float(s, length));
        return Value{result, {Leaf{0, r}}};
      }
      // Without this check the division below would be 0 / 0 and fail with a less specific
      // message.
      if (length == 0) return std::unexpected(std::string("normalize of a zero vector in a constant expression"));
      Value out = args[0];
      for (Leaf& l : out.leaves) {
        KYR_TRY_ASSIGN(auto r, fit_float(s, l.f / length));
        l.f = r;
      }
      return out;
    }
    case B::CountOneBits:
    case B::CountLeadingZeros:
    case B::CountTrailingZeros:
    case B::ReverseBits:
      return each([&](auto at) -> std::expected<Leaf, std::string> {
        // Narrowing matters for i32: -1 is held as 64 set bits, but the count must be 32.
        const auto x = static_cast<std::uint32_t>(at(0).i);
        std::uint32_t v = 0;
        if (fn == B::CountOneBits) {
          v = static_cast<std::uint32_t>(std::popcount(x));
        } else if (fn == B::CountLeadingZeros) {
          v = static_cast<std::uint32_t>(std::countl_zero(x));
        } else if (fn == B::CountTrailingZeros) {
          v = static_cast<std::uint32_t>(std::countr_zero(x));
        } else {
          for (int b = 0; b < 32; ++b) v |= ((x >> b) & 1u) << (31 - b);
        }
        // For i32 the cast sign-extends: reversing the bits of 1 sets bit 31, which is -2147483648
        // as i32 and 2147483648 as u32.
        return Leaf{s.kind == ScalarKind::Sint ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v), 0};
      });
    case B::Length: {
      double sum = 0;
      for (const Leaf& l : args[0].leaves) sum += l.f * l.f;
      KYR_TRY_ASSIGN(auto r, fit_float(s, std::sqrt(sum)));
      return Value{result, {Leaf{0, r}}};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace wgsl::detail
