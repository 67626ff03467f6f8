/*
 * Runs the checked WGSL tree directly on the CPU, so tests can compare results without a GPU. A
 * value of whatever type is a flat list of scalars, its leaves, in declaration order and without
 * padding; type sizes and offsets are counted in leaves. Construction fills the globals, which
 * callers then adjust through global, resize and set_member before they run an entry point or call
 * a function. A call builds a Frame and passes the body to exec, which walks the statements and
 * reports through Flow how each one ended; eval computes values, while place finds the memory
 * behind a reference. What the interpreter does not handle throws.
 */
#include "interpreter.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kyr_plugins::testing_support {

namespace ir = wgsl::ir;
using wgsl::BinaryOp;
using wgsl::UnaryOp;
using Kind = ir::ScalarKind;

namespace {

// Being noreturn, it can close a function or a visitor branch that would otherwise have to return
// a value.
[[noreturn]] void unsupported(const std::string& what) { throw std::runtime_error("interpreter: " + what); }

// Brings a result computed in 64 bits back to what a 32-bit shader value can hold. Integer
// arithmetic relies on it: Uint 3 - 5 gives -2 here and becomes 4294967294. Afterwards a Uint lies
// in 0 to 4294967295 and a Sint in its signed range, which lets comparisons and divisions work on
// the plain 64-bit field.
Scalar normal(Scalar s, Kind kind) {
  switch (kind) {
    case Kind::Uint:
      s.i = static_cast<std::int64_t>(static_cast<std::uint32_t>(s.i));
      break;
    case Kind::Sint:
      // Going through 32 unsigned bits drops the upper half first, so 2147483648 turns into
      // -2147483648.
      s.i = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.i));
      break;
    case Kind::Float:
      // Arithmetic runs in double; rounding to float after each step keeps extra precision from
      // piling up across operations.
      s.f = static_cast<float>(s.f);
      break;
    case Kind::Bool:
      s.i = s.i != 0;
      break;
    default:
      unsupported("abstract value at run time");
  }
  return s;
}

bool is_float(Kind kind) { return kind == Kind::Float; }

// Converts by value, unlike Bitcast, which keeps the bits. Bools are held as 0 or 1, so they take
// the integer paths.
Scalar convert(Scalar s, Kind from, Kind to) {
  // A 32-bit integer fits a double exactly, so it is rounded once, to float: 16777217 becomes
  // 16777216.
  if (to == Kind::Float) return normal({0, is_float(from) ? s.f : static_cast<double>(s.i)}, to);
  if (to == Kind::Bool) return {is_float(from) ? s.f != 0 : s.i != 0, 0};
  // Between integer kinds the low 32 bits stay as they are: Sint -1 becomes Uint 4294967295.
  if (!is_float(from)) return normal({s.i, 0}, to);
  // A float becomes the nearest integer of the range, truncated toward zero.
  const double low = to == Kind::Sint ? std::numeric_limits<std::int32_t>::min() : 0.0;
  const double high = to == Kind::Sint ? std::numeric_limits<std::int32_t>::max() : 4294967295.0;
  // Clamping before the cast keeps the value inside the target range: 3e9 to Sint gives
  // 2147483647, -1.5 to Uint gives 0, and -2.7 to Sint gives -2. NaN is tested first because fmax
  // would drop it and return the low bound.
  const double v = std::isnan(s.f) ? 0.0 : std::trunc(std::fmin(std::fmax(s.f, low), high));
  return {static_cast<std::int64_t>(v), 0};
}

// Applies one operator to one pair of components. The kind is that of the operands, not of the
// result, so comparisons know which field to read; they return 0 or 1 in the integer field.
Scalar binary(BinaryOp op, Scalar a, Scalar b, Kind kind) {
  const bool f = is_float(kind);
  switch (op) {
    case BinaryOp::Add:
      // Two 32-bit operands can't overflow the 64-bit sum, so wrapping is left to normal: Uint
      // 4294967295 + 1 becomes 0.
      return normal(f ? Scalar{0, a.f + b.f} : Scalar{a.i + b.i, 0}, kind);
    case BinaryOp::Subtract:
      return normal(f ? Scalar{0, a.f - b.f} : Scalar{a.i - b.i, 0}, kind);
    case BinaryOp::Multiply:
      if (f) return normal({0, a.f * b.f}, kind);
      // The product of two large Uint values can exceed a signed 64-bit integer, which would be
      // undefined. Unsigned multiplication wraps instead, and its low 32 bits are also right for
      // negative factors.
      return normal({static_cast<std::int64_t>(static_cast<std::uint64_t>(a.i) * static_cast<std::uint64_t>(b.i)), 0},
                    kind);
    case BinaryOp::Divide:
      if (f) return normal({0, a.f / b.f}, kind);
      // Integer division by zero yields the dividend, so 7 / 0 is 7. The smallest Sint divided by
      // -1 also yields itself, since 2147483648 does not fit.
      if (b.i == 0 || (kind == Kind::Sint && a.i == std::numeric_limits<std::int32_t>::min() && b.i == -1)) return a;
      return normal({a.i / b.i, 0}, kind);
    case BinaryOp::Remainder:
      // fmod takes the sign of the dividend: -5.5 % 2 is -1.5.
      if (f) return normal({0, std::fmod(a.f, b.f)}, kind);
      // The same two cases as in Divide, but here the remainder is 0.
      if (b.i == 0 || (kind == Kind::Sint && a.i == std::numeric_limits<std::int32_t>::min() && b.i == -1)) {
        return {0, 0};
      }
      return normal({a.i % b.i, 0}, kind);
    case BinaryOp::Equal:
      return {f ? a.f == b.f : a.i == b.i, 0};
    case BinaryOp::NotEqual:
      return {f ? a.f != b.f : a.i != b.i, 0};
    case BinaryOp::Less:
      return {f ? a.f < b.f : a.i < b.i, 0};
    case BinaryOp::LessEqual:
      return {f ? a.f <= b.f : a.i <= b.i, 0};
    case BinaryOp::Greater:
      return {f ? a.f > b.f : a.i > b.i, 0};
    case BinaryOp::GreaterEqual:
      return {f ? a.f >= b.f : a.i >= b.i, 0};
    case BinaryOp::BitAnd:
    // Bools are 0 or 1, so the bitwise operator gives the logical result too. Skipping the right
    // operand is up to eval, which has evaluated both by the time it gets here.
    case BinaryOp::LogicalAnd:
      return normal({a.i & b.i, 0}, kind);
    case BinaryOp::BitOr:
    case BinaryOp::LogicalOr:
      return normal({a.i | b.i, 0}, kind);
    case BinaryOp::BitXor:
      return normal({a.i ^ b.i, 0}, kind);
    case BinaryOp::ShiftLeft:
      // Only the low five bits of the count are used, so a shift by 33 shifts by 1. The unsigned
      // cast avoids shifting a negative number, and normal cuts off bits pushed past the 32nd.
      return normal({static_cast<std::int64_t>(static_cast<std::uint64_t>(a.i) << (b.i & 31)), 0}, kind);
    case BinaryOp::ShiftRight:
      // Uint fills with zeros from the left, while Sint below copies the sign: -8 >> 1 is -4.
      if (kind == Kind::Uint) return {static_cast<std::int64_t>(static_cast<std::uint32_t>(a.i) >> (b.i & 31)), 0};
      return {static_cast<std::int32_t>(a.i) >> (b.i & 31), 0};
  }
  unsupported("binary operator");
}

}  // namespace

// The state of one running call. It refers to the function and its type information without owning
// them, so the module and the info must outlive the call.
struct Interpreter::Frame {
  const ir::Function& function;
  const wgsl::FunctionInfo& info;
  std::vector<Value> args;
  // Indexed by the handle of the variable; an entry stays empty until its Var statement runs.
  std::vector<Value> locals;
  std::vector<Value> lets;
  // Filled by a Return statement with a value; stays empty otherwise.
  Value result;
};

// Every global starts as zeros, then takes its initializer if it has one. Module and info have to
// describe the same shader, because handles from one index into the other.
Interpreter::Interpreter(const ir::Module& module, const wgsl::ModuleInfo& info)
    : module_(module), info_(info), globals_(module.globals.size()) {
  for (std::size_t i = 0; i < module.globals.size(); ++i) {
    const ir::GlobalVariable& global = module.globals[i];
    globals_[i].assign(leaves(global.type), Scalar{});
    if (global.initializer) {
      // Stops at the shorter of the two lists, so leaves without an initial value keep their
      // zeros.
      for (std::size_t k = 0; k < global.initializer->leaves.size() && k < globals_[i].size(); ++k) {
        globals_[i][k] = {global.initializer->leaves[k].i, global.initializer->leaves[k].f};
      }
    }
  }
}

// Counts the scalars in a type, recursively. An array of 4 vec3 has 12, and a struct of a vec3 and
// a u32 has 4, as no alignment gaps are counted.
std::size_t Interpreter::leaves(ir::TypeId type) const {
  return std::visit(
      [&](const auto& t) -> std::size_t {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ir::VectorType>) {
          return t.size;
        } else if constexpr (std::is_same_v<T, ir::MatrixType>) {
          return std::size_t{t.columns} * t.rows;
        } else if constexpr (std::is_same_v<T, ir::ArrayType>) {
          // A count of zero is taken as one element, so the memory is not empty before resize
          // gives it the wanted length.
          return (t.count ? t.count : 1) * leaves(t.base);
        } else if constexpr (std::is_same_v<T, ir::StructType>) {
          std::size_t n = 0;
          for (const ir::StructMember& m : t.members) n += leaves(m.type);
          return n;
        } else {
          // Scalars and the remaining types, atomics among them, take one leaf.
          return 1;
        }
      },
      info_.types.inner(type));
}

// Arrays and pointers are followed down to their base. A struct may mix kinds and has no single
// answer, so it throws.
ir::Scalar Interpreter::leaf_scalar(ir::TypeId type) const {
  const ir::TypeInner& inner = info_.types.inner(type);
  if (const auto* s = std::get_if<ir::ScalarType>(&inner)) return s->scalar;
  if (const auto* v = std::get_if<ir::VectorType>(&inner)) return v->scalar;
  if (const auto* m = std::get_if<ir::MatrixType>(&inner)) return m->scalar;
  if (const auto* a = std::get_if<ir::AtomicType>(&inner)) return a->scalar;
  if (const auto* a = std::get_if<ir::ArrayType>(&inner)) return leaf_scalar(a->base);
  if (const auto* p = std::get_if<ir::PointerType>(&inner)) return leaf_scalar(p->base);
  unsupported("no scalar kind for " + ir::type_name(info_.types, type));
}

ir::TypeId Interpreter::type_of(const Frame& frame, ir::ExprHandle handle) const {
  return frame.info.expression_types.at(handle.index);
}

// Hands out the live storage, so callers can fill inputs before a run and read outputs after it.
// Iterators into it do not survive a resize.
Value& Interpreter::global(std::string_view name) {
  const auto handle = module_.find_global(name);
  if (!handle) unsupported("no global " + std::string(name));
  return globals_[handle->index];
}

// Replaces the whole content with zeros, so call it before filling the data. The size is given in
// elements: 10 elements of vec4 make 40 leaves. The global itself must be an array, otherwise
// std::get throws.
void Interpreter::resize(std::string_view name, std::size_t elements) {
  const auto& global_type = info_.types.inner(module_.global(*module_.find_global(name)).type);
  global(name).assign(elements * leaves(std::get<ir::ArrayType>(global_type).base), Scalar{});
}

// Finds the member by adding up the leaves of those before it: after a vec3, the next member
// starts at 3. The components are copied unconverted, so the caller must fill the field that fits
// the kind, i for integers and bools, f for floats.
void Interpreter::set_member(std::string_view global_name, std::string_view member, const Value& value) {
  const auto& type =
      std::get<ir::StructType>(info_.types.inner(module_.global(*module_.find_global(global_name)).type));
  std::size_t offset = 0;
  for (const ir::StructMember& m : type.members) {
    if (m.name == member) {
      // Checked before copying, since a longer value would run into the next member.
      if (value.size() != leaves(m.type)) unsupported("wrong number of components for " + std::string(member));
      std::copy(value.begin(), value.end(), global(global_name).begin() + static_cast<std::ptrdiff_t>(offset));
      return;
    }
    offset += leaves(m.type);
  }
  unsupported("no member " + std::string(member));
}

void Interpreter::run_entry_point(std::size_t index, const std::vector<Value>& args) {
  // One index serves both lists, so entry points must stand in the same order in the module and
  // the info. A returned value is dropped.
  call(module_.entry_points.at(index).function, info_.entry_points.at(index), args);
}

Value Interpreter::call(std::string_view name, const std::vector<Value>& args) {
  const auto handle = module_.find_function(name);
  if (!handle) unsupported("no function " + std::string(name));
  return call(module_.function(*handle), info_.functions.at(handle->index), args);
}

Value Interpreter::call(const ir::Function& function, const wgsl::FunctionInfo& info, std::vector<Value> args) {
  // Interpreted calls recurse on the native stack, so the depth is capped: the 64th nested call
  // still runs and the 65th throws.
  if (++depth_ > 64) unsupported("calls too deep");
  Frame frame{function,
              info,
              std::move(args),
              std::vector<Value>(function.locals.size()),
              std::vector<Value>(function.lets.size()),
              {}};
  // The Flow is of no interest here: a Return and running off the end both finish the call.
  exec(frame, function.body);
  --depth_;
  // A member of a local is not moved implicitly, so without std::move the result would be copied.
  return std::move(frame.result);
}

// Turns a reference expression into the vector that holds it, a leaf offset and a type, walking
// from the outermost access down to the variable and adding offsets on the way back. With a struct
// of a u32 followed by an array of vec4 called items, items[2].y lands at 1 + 2 * 4 + 1 = 10.
Interpreter::Place Interpreter::place(Frame& frame, ir::ExprHandle handle) {
  const ir::Expression& e = frame.function.expr(handle);
  if (const auto* local = std::get_if<ir::LocalVariableRef>(&e.kind)) {
    return {&frame.locals.at(local->handle.index), 0, frame.function.locals.at(local->handle.index).type};
  }
  if (const auto* g = std::get_if<ir::GlobalVariableRef>(&e.kind)) {
    return {&globals_.at(g->handle.index), 0, module_.global(g->handle).type};
  }
  std::uint32_t index = 0;
  ir::ExprHandle base_handle;
  if (const auto* access = std::get_if<ir::AccessIndex>(&e.kind)) {
    base_handle = access->base;
    index = access->index;
  } else if (const auto* access = std::get_if<ir::AccessExpr>(&e.kind)) {
    base_handle = access->base;
    // A negative index wraps to a huge unsigned one, so the upper bound checks below catch it as
    // well.
    index = static_cast<std::uint32_t>(eval(frame, access->index).at(0).i);
  } else {
    unsupported("not a reference");
  }
  Place base = place(frame, base_handle);
  if (base.component) unsupported("access into a scalar");
  const ir::TypeInner& inner = info_.types.inner(base.type);
  if (const auto* s = std::get_if<ir::StructType>(&inner)) {
    for (std::uint32_t k = 0; k < index; ++k) base.offset += leaves(s->members.at(k).type);
    base.type = s->members.at(index).type;
  } else if (const auto* a = std::get_if<ir::ArrayType>(&inner)) {
    const std::size_t element = leaves(a->base);
    // Compares with the memory and not with the type's count, because resize changes the length
    // without touching the type. Widening before the + 1 keeps index 4294967295 from wrapping to
    // 0.
    if (base.offset + (std::size_t{index} + 1) * element > base.memory->size()) unsupported("index out of bounds");
    base.offset += index * element;
    base.type = a->base;
  } else if (const auto* v = std::get_if<ir::VectorType>(&inner)) {
    if (index >= v->size) unsupported("vector index out of bounds");
    base.offset += index;
    // The type stays that of the vector, so the flag has to say that a single component is meant.
    // The scalar kind can still be read from the type.
    base.component = true;
  } else {
    unsupported("access into " + ir::type_name(info_.types, base.type));
  }
  return base;
}

// Computes an expression into a fresh flat value. References are not values here: they are
// resolved by place, through Load, assignments and atomics.
Value Interpreter::eval(Frame& frame, ir::ExprHandle handle) {
  const ir::Expression& e = frame.function.expr(handle);
  const ir::TypeId type = type_of(frame, handle);
  return std::visit(
      [&](const auto& x) -> Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ir::Constant>) {
          Value v;
          for (const ir::Leaf& leaf : x.value.leaves) v.push_back({leaf.i, leaf.f});
          return v;
        } else if constexpr (std::is_same_v<T, ir::FunctionArgument>) {
          return frame.args.at(x.index);
        } else if constexpr (std::is_same_v<T, ir::LetRef>) {
          return frame.lets.at(x.handle.index);
        } else if constexpr (std::is_same_v<T, ir::Load>) {
          // The leaves are copied out, so a later store to the variable does not change a value
          // already loaded.
          const Place p = place(frame, x.pointer);
          const std::size_t n = leaves(p);
          return Value(p.memory->begin() + static_cast<std::ptrdiff_t>(p.offset),
                       p.memory->begin() + static_cast<std::ptrdiff_t>(p.offset + n));
        } else if constexpr (std::is_same_v<T, ir::AccessIndex> || std::is_same_v<T, ir::AccessExpr>) {
          // Accesses with a pointer type belong to place; this branch picks parts out of values
          // that have no memory of their own.
          if (std::holds_alternative<ir::PointerType>(info_.types.inner(type))) unsupported("pointer value");
          const Value base = eval(frame, x.base);
          std::uint32_t index = 0;
          if constexpr (std::is_same_v<T, ir::AccessIndex>) {
            index = x.index;
          } else {
            index = static_cast<std::uint32_t>(eval(frame, x.index).at(0).i);
          }
          const ir::TypeInner& inner = info_.types.inner(type_of(frame, x.base));
          std::size_t offset = 0;
          if (const auto* s = std::get_if<ir::StructType>(&inner)) {
            for (std::uint32_t k = 0; k < index; ++k) offset += leaves(s->members.at(k).type);
          } else {
            // Elements of arrays, components of vectors and columns of matrices all have the size
            // of the result: column 2 of a matrix with 3 rows starts at 6.
            offset = std::size_t{index} * leaves(type);
          }
          if (offset + leaves(type) > base.size()) unsupported("index out of bounds");
          return Value(base.begin() + static_cast<std::ptrdiff_t>(offset),
                       base.begin() + static_cast<std::ptrdiff_t>(offset + leaves(type)));
        } else if constexpr (std::is_same_v<T, ir::Swizzle>) {
          const Value v = eval(frame, x.vector);
          Value out;
          // The pattern holds source positions: .zx reads components 2 and 0, in that order.
          for (std::uint8_t k = 0; k < x.size; ++k) out.push_back(v.at(x.pattern[k]));
          return out;
        } else if constexpr (std::is_same_v<T, ir::Splat>) {
          return Value(x.size, eval(frame, x.value).at(0));
        } else if constexpr (std::is_same_v<T, ir::Compose>) {
          Value out;
          for (ir::ExprHandle c : x.components) {
            const Value v = eval(frame, c);
            // Parts are joined end to end, so a vec2 and two scalars make the four leaves of a
            // vec4.
            out.insert(out.end(), v.begin(), v.end());
          }
          return out;
        } else if constexpr (std::is_same_v<T, ir::Unary>) {
          Value v = eval(frame, x.operand);
          const Kind kind = leaf_scalar(type).kind;
          for (Scalar& s : v) {
            // Negating the smallest Sint gives 2147483648, which normal wraps back to -2147483648.
            // Complement needs normal as well, since ~0 is -1 in 64 bits but 4294967295 as a Uint.
            if (x.op == UnaryOp::Negate)
              s = normal(is_float(kind) ? Scalar{0, -s.f} : Scalar{-s.i, 0}, kind);
            else if (x.op == UnaryOp::Not)
              s.i = !s.i;
            else if (x.op == UnaryOp::Complement)
              s = normal({~s.i, 0}, kind);
            else
              unsupported("unary operator");
          }
          return v;
        } else if constexpr (std::is_same_v<T, ir::Binary>) {
          // Taken from the left operand, because a comparison has a bool result whatever it
          // compares, and a shift follows the type of the shifted value.
          const Kind kind = leaf_scalar(type_of(frame, x.lhs)).kind;
          Value a = eval(frame, x.lhs);
          // Returns before the right side is evaluated, so calls and atomic writes in it do not
          // happen.
          if (x.op == BinaryOp::LogicalAnd && a.size() == 1 && !a[0].i) return a;
          if (x.op == BinaryOp::LogicalOr && a.size() == 1 && a[0].i) return a;
          Value b = eval(frame, x.rhs);
          // A scalar next to a vector is repeated for each component, as in 2.0 * v.
          if (a.size() < b.size()) a.assign(b.size(), a.at(0));
          if (b.size() < a.size()) b.assign(a.size(), b.at(0));
          for (std::size_t k = 0; k < a.size(); ++k) a[k] = binary(x.op, a[k], b[k], kind);
          return a;
        } else if constexpr (std::is_same_v<T, ir::Convert>) {
          Value v = eval(frame, x.value);
          const Kind from = leaf_scalar(type_of(frame, x.value)).kind;
          for (Scalar& s : v) s = convert(s, from, x.to.kind);
          return v;
        } else if constexpr (std::is_same_v<T, ir::Bitcast>) {
          Value v = eval(frame, x.value);
          const Kind from = leaf_scalar(type_of(frame, x.value)).kind;
          const Kind to = leaf_scalar(x.to).kind;
          for (Scalar& s : v) {
            // Takes the 32 bits as they would lie in memory. The field is a double, so it is
            // narrowed to float first: 1.0 gives 1065353216.
            const std::uint32_t bits = is_float(from) ? std::bit_cast<std::uint32_t>(static_cast<float>(s.f))
                                                      : static_cast<std::uint32_t>(s.i);
            s = is_float(to) ? Scalar{0, std::bit_cast<float>(bits)} : normal({bits, 0}, to);
          }
          return v;
        } else if constexpr (std::is_same_v<T, ir::Builtin>) {
          return builtin(frame, x, type);
        } else if constexpr (std::is_same_v<T, ir::Call>) {
          std::vector<Value> args;
          // Arguments are evaluated from left to right in the caller's frame and passed as values,
          // so a bare variable reference as an argument throws.
          for (ir::ExprHandle arg : x.args) args.push_back(eval(frame, arg));
          return call(module_.function(x.function), info_.functions.at(x.function.index), std::move(args));
        } else {
          unsupported("expression kind " + std::to_string(e.kind.index()));
        }
      },
      e.kind);
}

// Handles atomics first, then All and Any, and runs the rest component by component.
Value Interpreter::builtin(Frame& frame, const ir::Builtin& b, ir::TypeId result) {
  using F = ir::BuiltinFunction;
  const auto arg = [&](std::size_t k) { return eval(frame, b.args.at(k)); };
  if (b.function == F::AtomicAdd || b.function == F::AtomicOr || b.function == F::AtomicLoad ||
      b.function == F::AtomicStore) {
    // The first argument is a reference, which eval would reject, so atomics must be handled
    // before the arguments are evaluated below.
    const Place p = place(frame, b.args.at(0));
    Scalar& word = p.memory->at(p.offset);
    // What the call returns is the value from before the change: adding 3 to 5 stores 8 and
    // returns 5. With one invocation running at a time, plain reads and writes are enough.
    const Scalar old = word;
    const Kind kind = leaf_scalar(p.type).kind;
    if (b.function == F::AtomicAdd) word = normal({word.i + arg(1).at(0).i, 0}, kind);
    if (b.function == F::AtomicOr) word = normal({word.i | arg(1).at(0).i, 0}, kind);
    if (b.function == F::AtomicStore) word = arg(1).at(0);
    return {old};
  }
  std::vector<Value> args;
  for (std::size_t k = 0; k < b.args.size(); ++k) args.push_back(arg(k));
  // The first argument decides between float and integer arithmetic; for Select that is a value,
  // as the condition comes last.
  const Kind kind = leaf_scalar(b.args.empty() ? result : type_of(frame, b.args.at(0))).kind;
  const bool f = is_float(kind);
  // These fold a whole vector into one bool, so they can't go through the loop below.
  if (b.function == F::All || b.function == F::Any) {
    bool all = true;
    bool any = false;
    for (const Scalar& s : args[0]) all &= s.i != 0, any |= s.i != 0;
    return {{b.function == F::All ? all : any, 0}};
  }
  std::size_t width = 0;
  // Scalar arguments are widened to the longest one, so a scalar condition of Select applies to
  // all components.
  for (const Value& v : args) width = std::max(width, v.size());
  for (Value& v : args) {
    if (v.size() < width) v.assign(width, v.at(0));
  }
  Value out(width);
  for (std::size_t k = 0; k < width; ++k) {
    const Scalar x = args[0][k];
    Scalar r;
    switch (b.function) {
      case F::Abs:
        // The absolute value of the smallest Sint does not fit and is wrapped back to itself by
        // normal.
        r = f ? Scalar{0, std::fabs(x.f)} : Scalar{x.i < 0 ? -x.i : x.i, 0};
        break;
      case F::Sign:
        // Zero gives 0, and so does NaN, since both comparisons are false.
        r = f ? Scalar{0, double((x.f > 0) - (x.f < 0))} : Scalar{(x.i > 0) - (x.i < 0), 0};
        break;
      case F::Floor:
        r = {0, std::floor(x.f)};
        break;
      case F::Ceil:
        r = {0, std::ceil(x.f)};
        break;
      case F::Trunc:
        r = {0, std::trunc(x.f)};
        break;
      case F::Fract:
        // Subtracting the floor keeps negative input positive: -1.25 gives -1.25 + 2 = 0.75.
        r = {0, x.f - std::floor(x.f)};
        break;
      case F::Sqrt:
        r = {0, std::sqrt(x.f)};
        break;
      case F::Sin:
        r = {0, std::sin(x.f)};
        break;
      case F::Cos:
        r = {0, std::cos(x.f)};
        break;
      case F::Atan2:
        r = {0, std::atan2(x.f, args[1][k].f)};
        break;
      case F::Min:
        // If one float is NaN, fmin returns the other one; fmax below does the same.
        r = f ? Scalar{0, std::fmin(x.f, args[1][k].f)} : Scalar{std::min(x.i, args[1][k].i), 0};
        break;
      case F::Max:
        r = f ? Scalar{0, std::fmax(x.f, args[1][k].f)} : Scalar{std::max(x.i, args[1][k].i), 0};
        break;
      case F::Clamp:
        // The upper bound is applied last and wins when the bounds are crossed: clamping 5 to 8
        // and 3 gives 3.
        r = f ? Scalar{0, std::fmin(std::fmax(x.f, args[1][k].f), args[2][k].f)}
              : Scalar{std::min(std::max(x.i, args[1][k].i), args[2][k].i), 0};
        break;
      case F::Select:
        // Argument order is false value, true value, condition.
        r = args[2][k].i ? args[1][k] : x;
        break;
      default:
        unsupported("built-in " + std::string(ir::builtin_function_name(b.function)));
    }
    // Select passes on a value that is already in range; the others were computed in 64 bits and
    // still have to be narrowed.
    out[k] = b.function == F::Select ? r : normal(r, kind);
  }
  return out;
}

// The first statement that ends in something other than Next stops the block, and its Flow goes up
// to the loop, switch or call that handles it.
Interpreter::Flow Interpreter::exec(Frame& frame, const ir::Block& block) {
  for (const ir::Statement& s : block.statements) {
    const Flow flow = exec(frame, s);
    if (flow != Flow::Next) return flow;
  }
  return Flow::Next;
}

Interpreter::Flow Interpreter::exec(Frame& frame, const ir::Statement& statement) {
  const auto& kind = statement.kind;
  if (const auto* nested = std::get_if<ir::BlockStmt>(&kind)) return exec(frame, nested->block);
  if (const auto* branch = std::get_if<ir::If>(&kind)) {
    // Passes the Flow of the chosen branch on, so a Break inside an if reaches the loop or switch
    // around it.
    return exec(frame, eval(frame, branch->condition).at(0).i ? branch->accept : branch->reject);
  }
  if (const auto* choice = std::get_if<ir::Switch>(&kind)) {
    const std::int64_t value = eval(frame, choice->selector).at(0).i;
    const ir::SwitchCase* chosen = nullptr;
    const ir::SwitchCase* fallback = nullptr;
    for (const ir::SwitchCase& each : choice->cases) {
      for (const ir::CaseSelector& selector : each.selectors) {
        // The default is only remembered, as it may stand before the matching case; it is used
        // once all selectors have failed to match.
        if (selector.is_default)
          fallback = &each;
        else if (selector.value == value && !chosen)
          chosen = &each;
      }
    }
    if (!chosen) chosen = fallback;
    const Flow flow = chosen ? exec(frame, chosen->body) : Flow::Next;
    // A Break ends just the switch. Continue and Return are meant for the loop or the call outside
    // and pass through.
    return flow == Flow::Break ? Flow::Next : flow;
  }
  if (const auto* loop = std::get_if<ir::Loop>(&kind)) {
    for (;;) {
      const Flow flow = exec(frame, loop->body);
      if (flow == Flow::Return) return flow;
      if (flow == Flow::Break) break;
      // Reached after Next and after Continue alike, so the continuing block, where a loop counter
      // would be stepped, is not skipped by a continue.
      if (exec(frame, loop->continuing) == Flow::Return) return Flow::Return;
      // Tested after the continuing block, so the condition can use what that block has just
      // computed.
      if (loop->break_if && eval(frame, *loop->break_if).at(0).i) break;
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
    const ir::LocalVariable& local = frame.function.locals.at(var->local.index);
    // Runs each time the statement is reached, so a variable declared in a loop body starts afresh
    // in every round. Without an initializer it becomes zeros.
    frame.locals.at(var->local.index) =
        local.initializer ? eval(frame, *local.initializer) : Value(leaves(local.type), Scalar{});
    return Flow::Next;
  }
  if (const auto* let = std::get_if<ir::Let>(&kind)) {
    frame.lets.at(let->let.index) = eval(frame, let->value);
    return Flow::Next;
  }
  if (const auto* assign = std::get_if<ir::Assign>(&kind)) {
    // The target is resolved before the right side is evaluated, so an index in it is computed
    // first.
    const Place p = place(frame, assign->pointer);
    Value value = eval(frame, assign->value);
    const std::size_t n = leaves(p);
    if (assign->op) {
      const Kind k = leaf_scalar(p.type).kind;
      if (value.size() < n) value.assign(n, value.at(0));
      // The old value is read after the right side was evaluated, so a change made there to the
      // same place is seen. A scalar on the right was widened above, as in v *= 2.0.
      for (std::size_t i = 0; i < n; ++i) value[i] = binary(*assign->op, p.memory->at(p.offset + i), value[i], k);
    }
    // A longer value would overwrite the leaves behind the target, and a shorter one would leave
    // part of it unchanged.
    if (value.size() != n) unsupported("assignment of the wrong size");
    std::copy(value.begin(), value.end(), p.memory->begin() + static_cast<std::ptrdiff_t>(p.offset));
    return Flow::Next;
  }
  if (const auto* evaluate = std::get_if<ir::Evaluate>(&kind)) {
    // Evaluated for its effects, such as calls and atomics; the value is dropped.
    eval(frame, evaluate->value);
    return Flow::Next;
  }
  unsupported("statement kind " + std::to_string(kind.index()));
}

}  // namespace kyr_plugins::testing_support
