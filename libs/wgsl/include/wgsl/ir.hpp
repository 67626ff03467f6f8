#pragma once
// The intermediate form of a WGSL module: names resolved, types interned,
// constant expressions evaluated, and every function a tree of statements
// over an arena of typed-by-rule expressions.
//
// `lower` (validate.hpp) builds it from the syntax tree; `validate` checks it
// and computes the type of every expression. A pass may edit a module between
// the two: append expressions to a function's arena with Function::add, insert
// statements into any Block (statements own their blocks by value), then run
// `validate` again. Nodes that no source text produced carry the span (0, 0).
//
// Shape of the form:
// - Every expression of a function lives in Function::expressions and is
//   referred to by ExprHandle. Runtime expressions have concrete types only:
//   abstract numbers exist during lowering alone and reach the form as
//   Constant expressions of a concrete type.
// - Variables are memory: a GlobalVariableRef or LocalVariableRef is a pointer
//   (ptr<space, T, access>), and so are Access/AccessIndex into a pointer.
//   Reading the memory is an explicit Load. `&x` and `*p` leave no node.
// - `let` is a Let statement that evaluates its value once; later uses are
//   LetRef expressions. `var` in a function is a Var statement; the variable's
//   initializer, if any, is evaluated there.
// - Every loop form is a Loop statement: `for` and `while` put their
//   condition as `if (!cond) { break; }` at the top of the body and a `for`
//   its update in the continuing block; a `for` initializer goes before the
//   loop in an enclosing Block.
// - Calls are expressions (Call for the module's functions, Builtin for
//   built-in functions, atomics and barriers); an Evaluate statement runs an
//   expression for its effects and drops the value (call statements and `_ =`).
// - An expression is referenced by exactly one parent, except that a compound
//   assignment keeps its pointer once, in the Assign statement.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wgsl/ast.hpp"
#include "wgsl/source.hpp"

namespace wgsl::ir {

// An index into one of the module's arenas; the tag keeps kinds apart.
template <class Tag>
struct Handle {
  std::uint32_t index = 0;
  friend bool operator==(Handle, Handle) = default;
  friend auto operator<=>(Handle, Handle) = default;
};

using TypeId = Handle<struct TypeTag>;
using ExprHandle = Handle<struct ExprTag>;
using FunctionHandle = Handle<struct FunctionTag>;
using GlobalHandle = Handle<struct GlobalTag>;
using ConstantHandle = Handle<struct ConstantTag>;
using OverrideHandle = Handle<struct OverrideTag>;
using LocalHandle = Handle<struct LocalTag>;
using LetHandle = Handle<struct LetTag>;

// ---- Types ----

enum class ScalarKind : std::uint8_t { Bool, Sint, Uint, Float, AbstractInt, AbstractFloat };

struct Scalar {
  ScalarKind kind = ScalarKind::Bool;
  std::uint8_t width = 1;  // bytes: bool 1, i32/u32/f32 4, f16 2, abstract 8

  static constexpr Scalar boolean() { return {ScalarKind::Bool, 1}; }
  static constexpr Scalar i32() { return {ScalarKind::Sint, 4}; }
  static constexpr Scalar u32() { return {ScalarKind::Uint, 4}; }
  static constexpr Scalar f32() { return {ScalarKind::Float, 4}; }
  static constexpr Scalar abstract_int() { return {ScalarKind::AbstractInt, 8}; }
  static constexpr Scalar abstract_float() { return {ScalarKind::AbstractFloat, 8}; }
  friend bool operator==(Scalar, Scalar) = default;
};

enum class AddressSpace : std::uint8_t { Function, Private, Workgroup, Uniform, Storage, Handle };
enum class Access : std::uint8_t { Read, Write, ReadWrite };

struct ScalarType {
  Scalar scalar;
  friend bool operator==(const ScalarType&, const ScalarType&) = default;
};
struct VectorType {
  std::uint8_t size = 2;  // 2, 3 or 4
  Scalar scalar;
  friend bool operator==(const VectorType&, const VectorType&) = default;
};
struct MatrixType {
  std::uint8_t columns = 2;
  std::uint8_t rows = 2;
  Scalar scalar;
  friend bool operator==(const MatrixType&, const MatrixType&) = default;
};
struct AtomicType {
  Scalar scalar;  // i32 or u32
  friend bool operator==(const AtomicType&, const AtomicType&) = default;
};
struct PointerType {
  TypeId base;
  AddressSpace space = AddressSpace::Function;
  Access access = Access::ReadWrite;
  friend bool operator==(const PointerType&, const PointerType&) = default;
};
// `array<base, count>`; count 0 is a runtime-sized array. stride is the
// element size rounded up to its alignment.
struct ArrayType {
  TypeId base;
  std::uint32_t count = 0;
  std::uint32_t stride = 0;
  friend bool operator==(const ArrayType&, const ArrayType&) = default;
};

enum class BuiltinValue : std::uint8_t {
  Position,
  VertexIndex,
  InstanceIndex,
  FrontFacing,
  FragDepth,
  SampleIndex,
  SampleMask,
  LocalInvocationId,
  LocalInvocationIndex,
  GlobalInvocationId,
  WorkgroupId,
  NumWorkgroups,
};
// The WGSL name ("global_invocation_id").
std::string_view builtin_value_name(BuiltinValue value);

// Where an entry point's input or output comes from or goes to.
struct IoBinding {
  std::optional<BuiltinValue> builtin;
  std::optional<std::uint32_t> location;  // exactly one of the two is set
  bool invariant = false;
  std::optional<std::uint32_t> blend_src;
  std::string interpolation;  // as written, e.g. "flat", "perspective, centroid"; empty when absent
  friend bool operator==(const IoBinding&, const IoBinding&) = default;
};

struct StructMember {
  std::string name;
  TypeId type;
  std::uint32_t offset = 0;
  Span span;
  std::optional<IoBinding> binding;
  friend bool operator==(const StructMember&, const StructMember&) = default;
};
// Each struct declaration is a type of its own, also when two are equal.
struct StructType {
  std::string name;
  std::vector<StructMember> members;
  Span span;  // of the name in the declaration
  friend bool operator==(const StructType&, const StructType&) = default;
};
// A texture or sampler type, kept so that a module that declares one can be
// refused by name; no built-in function reads them.
struct OpaqueType {
  std::string spelling;  // "texture_2d<f32>", "sampler"
  friend bool operator==(const OpaqueType&, const OpaqueType&) = default;
};

using TypeInner =
    std::variant<ScalarType, VectorType, MatrixType, AtomicType, PointerType, ArrayType, StructType, OpaqueType>;

struct Type {
  TypeInner inner;
  // The WGSL memory layout: AlignOf and SizeOf (a runtime-sized array has the
  // size of one element; a pointer or opaque type 0).
  std::uint32_t size = 0;
  std::uint32_t align = 1;
};

// The types of a module. Equal types other than structs share one id.
// Adding a type never moves the others: references to them stay valid.
class TypeArena {
 public:
  // The id of inner, added with its layout when new.
  TypeId intern(const TypeInner& inner);
  // Adds a struct, computing member offsets (members with an @align or @size
  // attribute pass it in align_overrides/size_overrides; 0 means none).
  TypeId add_struct(StructType type, const std::vector<std::uint32_t>& align_overrides = {},
                    const std::vector<std::uint32_t>& size_overrides = {});

  const Type& operator[](TypeId id) const { return types_[id.index]; }
  const TypeInner& inner(TypeId id) const { return types_[id.index].inner; }
  std::size_t size() const { return types_.size(); }

  TypeId scalar(Scalar s) { return intern(ScalarType{s}); }
  TypeId vector(std::uint8_t size, Scalar s) { return intern(VectorType{size, s}); }

 private:
  std::deque<Type> types_;
};

// The type in WGSL notation: "f32", "vec2<i32>", "array<u32, 4>",
// "ptr<storage, u32, read>", a struct's name.
std::string type_name(const TypeArena& types, TypeId id);
std::string_view address_space_name(AddressSpace space);
std::string_view access_name(Access access);

// ---- Constant values ----

// One scalar of a constant: booleans and integers in i, floats in f.
struct Leaf {
  std::int64_t i = 0;
  double f = 0;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

// A constant of a concrete or abstract type: its scalars in order, flattened
// (vector components, matrix columns one after the other, array elements,
// struct members).
struct Value {
  TypeId type;
  std::vector<Leaf> leaves;
  friend bool operator==(const Value&, const Value&) = default;
};

// ---- Expressions ----

enum class BuiltinFunction : std::uint16_t {
  // numeric
  Abs,
  Acos,
  Acosh,
  Asin,
  Asinh,
  Atan,
  Atanh,
  Atan2,
  Ceil,
  Clamp,
  Cos,
  Cosh,
  CountLeadingZeros,
  CountOneBits,
  CountTrailingZeros,
  Cross,
  Degrees,
  Determinant,
  Distance,
  Dot,
  Dot4U8Packed,
  Dot4I8Packed,
  Exp,
  Exp2,
  ExtractBits,
  FaceForward,
  FirstLeadingBit,
  FirstTrailingBit,
  Floor,
  Fma,
  Fract,
  Frexp,
  InsertBits,
  InverseSqrt,
  Ldexp,
  Length,
  Log,
  Log2,
  Max,
  Min,
  Mix,
  Modf,
  Normalize,
  Pow,
  QuantizeToF16,
  Radians,
  Reflect,
  Refract,
  ReverseBits,
  Round,
  Saturate,
  Sign,
  Sin,
  Sinh,
  Smoothstep,
  Sqrt,
  Step,
  Tan,
  Tanh,
  Transpose,
  Trunc,
  // logical and arrays
  All,
  Any,
  Select,
  ArrayLength,
  // packing
  Pack4x8Snorm,
  Pack4x8Unorm,
  Pack4xI8,
  Pack4xU8,
  Pack4xI8Clamp,
  Pack4xU8Clamp,
  Pack2x16Snorm,
  Pack2x16Unorm,
  Pack2x16Float,
  Unpack4x8Snorm,
  Unpack4x8Unorm,
  Unpack4xI8,
  Unpack4xU8,
  Unpack2x16Snorm,
  Unpack2x16Unorm,
  Unpack2x16Float,
  // atomics (first argument a pointer to an atomic)
  AtomicLoad,
  AtomicStore,
  AtomicAdd,
  AtomicSub,
  AtomicMax,
  AtomicMin,
  AtomicAnd,
  AtomicOr,
  AtomicXor,
  AtomicExchange,
  AtomicCompareExchangeWeak,
  // synchronization
  StorageBarrier,
  WorkgroupBarrier,
  WorkgroupUniformLoad,
};
// The WGSL name ("atomicAdd").
std::string_view builtin_function_name(BuiltinFunction fn);
std::optional<BuiltinFunction> find_builtin_function(std::string_view name);

// A constant expression's value, of a concrete type.
struct Constant {
  Value value;
};
// The value of a pipeline-overridable constant.
struct OverrideRef {
  OverrideHandle handle;
};
// The value of the function's argument at index.
struct FunctionArgument {
  std::uint32_t index = 0;
};
// A pointer to a module-scope variable.
struct GlobalVariableRef {
  GlobalHandle handle;
};
// A pointer to a function-scope variable.
struct LocalVariableRef {
  LocalHandle handle;
};
// The value a Let statement bound.
struct LetRef {
  LetHandle handle;
};
struct Load {
  ExprHandle pointer;
};
// base[index] with a runtime index; base is a vector, matrix or array value
// or a pointer to one (then the result is a pointer).
struct AccessExpr {
  ExprHandle base;
  ExprHandle index;
};
// base.member or base[constant]: index is the struct member's index or the
// element's; base as for AccessExpr.
struct AccessIndex {
  ExprHandle base;
  std::uint32_t index = 0;
};
// A swizzle of two to four components of a vector value.
struct Swizzle {
  ExprHandle vector;
  std::uint8_t size = 2;
  std::array<std::uint8_t, 4> pattern{};
};
// A vector of size copies of a scalar value.
struct Splat {
  ExprHandle value;
  std::uint8_t size = 2;
};
// A vector, matrix, array or struct built from its components (a vector may
// take smaller vectors; a matrix takes its column vectors).
struct Compose {
  TypeId type;
  std::vector<ExprHandle> components;
};
// -e, !e, ~e
struct Unary {
  UnaryOp op{};
  ExprHandle operand;
};
struct Binary {
  BinaryOp op{};
  ExprHandle lhs;
  ExprHandle rhs;
};
// A value conversion to another scalar kind, component by component
// (`f32(i)`, `vec2<u32>(v)`).
struct Convert {
  ExprHandle value;
  Scalar to;
};
struct Bitcast {
  ExprHandle value;
  TypeId to;
};
struct Builtin {
  BuiltinFunction function{};
  std::vector<ExprHandle> args;
};
struct Call {
  FunctionHandle function;
  std::vector<ExprHandle> args;
};

using ExpressionKind =
    std::variant<Constant, OverrideRef, FunctionArgument, GlobalVariableRef, LocalVariableRef, LetRef, Load, AccessExpr,
                 AccessIndex, Swizzle, Splat, Compose, Unary, Binary, Convert, Bitcast, Builtin, Call>;

struct Expression {
  Span span;
  ExpressionKind kind;
};

// ---- Statements ----

struct Statement;

struct Block {
  Span span;
  std::vector<Statement> statements;
};

struct BlockStmt {
  Block block;
};
struct If {
  ExprHandle condition;
  Block accept;
  Block reject;  // empty when there is no else
};
struct CaseSelector {
  Span span;
  bool is_default = false;
  std::int64_t value = 0;  // the selector's value, of the switch's type
};
struct SwitchCase {
  Span span;
  std::vector<CaseSelector> selectors;
  Block body;
};
struct Switch {
  ExprHandle selector;
  std::vector<SwitchCase> cases;
};
struct Loop {
  Block body;
  Block continuing;
  std::optional<ExprHandle> break_if;
};
struct Break {};
struct Continue {};
struct Return {
  std::optional<ExprHandle> value;
};
// `discard`
struct Kill {};
// Declares a function variable and evaluates its initializer.
struct Var {
  LocalHandle local;
};
struct Let {
  LetHandle let;
  ExprHandle value;
};
// *pointer = value, or *pointer = *pointer op value once with op.
struct Assign {
  ExprHandle pointer;
  ExprHandle value;
  std::optional<BinaryOp> op;
};
// Evaluates an expression for its effects (a call statement, `_ = e`).
struct Evaluate {
  ExprHandle value;
  bool phony = false;  // written `_ = e`, which may drop a value that must be used
};

using StatementKind =
    std::variant<BlockStmt, If, Switch, Loop, Break, Continue, Return, Kill, Var, Let, Assign, Evaluate>;

struct Statement {
  Span span;
  StatementKind kind;
};

// ---- Module ----

struct ResourceBinding {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  friend bool operator==(const ResourceBinding&, const ResourceBinding&) = default;
};

struct GlobalVariable {
  std::string name;
  Span span;  // of the declaration
  AddressSpace space = AddressSpace::Private;
  Access access = Access::ReadWrite;
  TypeId type;  // the store type
  std::optional<ResourceBinding> binding;
  std::optional<Value> initializer;
};

struct ModuleConstant {
  std::string name;
  Span span;
  Value value;  // may be of an abstract type
};

struct Override {
  std::string name;
  Span span;
  TypeId type;
  std::optional<std::uint32_t> id;
  std::optional<Value> initializer;  // when the initializer is a constant expression
};

struct Argument {
  std::string name;
  Span span;
  TypeId type;
  std::optional<IoBinding> binding;
};

struct FunctionResult {
  TypeId type;
  std::optional<IoBinding> binding;
};

struct LocalVariable {
  std::string name;
  Span span;
  TypeId type;
  std::optional<ExprHandle> initializer;
};

struct LetBinding {
  std::string name;
  Span span;
};

struct Function {
  std::string name;
  Span span;       // of the whole declaration, from `fn`
  Span name_span;  // of the name
  std::vector<Argument> arguments;
  std::optional<FunctionResult> result;
  std::vector<LocalVariable> locals;
  std::vector<LetBinding> lets;
  std::vector<Expression> expressions;
  Block body;
  bool must_use = false;  // @must_use: a call may not drop the result

  ExprHandle add(Expression e) {
    expressions.push_back(std::move(e));
    return {static_cast<std::uint32_t>(expressions.size() - 1)};
  }
  const Expression& expr(ExprHandle h) const { return expressions[h.index]; }
  Expression& expr(ExprHandle h) { return expressions[h.index]; }
};

enum class ShaderStage : std::uint8_t { Vertex, Fragment, Compute };
// "Vertex", "Fragment", "Compute".
std::string_view stage_name(ShaderStage stage);

struct EntryPoint {
  std::string name;
  ShaderStage stage = ShaderStage::Compute;
  // @workgroup_size of a compute entry point (missing dimensions are 1);
  // when an argument depends on an override, the size is not known here and
  // workgroup_size_overridable is set.
  std::array<std::uint32_t, 3> workgroup_size{1, 1, 1};
  bool workgroup_size_overridable = false;
  Function function;
};

struct Module {
  TypeArena types;
  std::vector<ModuleConstant> constants;  // in declaration order
  std::vector<Override> overrides;
  std::vector<GlobalVariable> globals;
  // Functions other than entry points; a function comes after every function
  // it calls.
  std::vector<Function> functions;
  std::vector<EntryPoint> entry_points;

  const Function& function(FunctionHandle h) const { return functions[h.index]; }
  Function& function(FunctionHandle h) { return functions[h.index]; }
  const GlobalVariable& global(GlobalHandle h) const { return globals[h.index]; }
  // The first function named name.
  std::optional<FunctionHandle> find_function(std::string_view name) const;
  // The first struct type named name.
  std::optional<TypeId> find_struct(std::string_view name) const;
  std::optional<GlobalHandle> find_global(std::string_view name) const;
};

}  // namespace wgsl::ir
