/*
 * Holds the IR's type table with its memory layout rules, the spelling of types, built-ins and
 * enums, and lookups by name. Types are appended to one vector and a TypeId is a position in it,
 * so a base or member type must be added before the type that uses it, whose layout reads it.
 * intern reuses an equal entry, while add_struct makes a new one and works out member offsets. The
 * lookups scan from the front and return the first match, or nullopt.
 */
#include "wgsl/ir.hpp"

#include <algorithm>
#include <array>

namespace wgsl::ir {

namespace {

// Smallest multiple of align that is not below n: round_up(16, 20) is 35 / 16 * 16 = 32. The
// division requires a nonzero align.
std::uint32_t round_up(std::uint32_t align, std::uint32_t n) { return (n + align - 1) / align * align; }

std::string_view scalar_name(Scalar s) {
  switch (s.kind) {
    case ScalarKind::Bool:
      return "bool";
    case ScalarKind::Sint:
      return "i32";
    case ScalarKind::Uint:
      return "u32";
    case ScalarKind::Float:
      // Width counts bytes, so 2 selects f16.
      return s.width == 2 ? "f16" : "f32";
    case ScalarKind::AbstractInt:
      return "AbstractInt";
    case ScalarKind::AbstractFloat:
      return "AbstractFloat";
  }
  return "?";
}

// A bool takes four bytes in layouts, whatever its width field holds.
std::uint32_t scalar_size(Scalar s) { return s.kind == ScalarKind::Bool ? 4 : s.width; }

// Indexed by the value of the BuiltinValue enumerator, so the order must follow the enum.
constexpr std::array kBuiltinValueNames{
    "position",     "vertex_index",   "instance_index",      "front_facing",           "frag_depth",
    "sample_index", "sample_mask",    "local_invocation_id", "local_invocation_index", "global_invocation_id",
    "workgroup_id", "num_workgroups",
};

// The position of a name is the value of its BuiltinFunction enumerator, and both directions of
// the lookup rely on it. A new function goes at the same place in the enum and in this list.
constexpr std::array<std::string_view, 95> kBuiltinFunctionNames{
    "abs",
    "acos",
    "acosh",
    "asin",
    "asinh",
    "atan",
    "atanh",
    "atan2",
    "ceil",
    "clamp",
    "cos",
    "cosh",
    "countLeadingZeros",
    "countOneBits",
    "countTrailingZeros",
    "cross",
    "degrees",
    "determinant",
    "distance",
    "dot",
    "dot4U8Packed",
    "dot4I8Packed",
    "exp",
    "exp2",
    "extractBits",
    "faceForward",
    "firstLeadingBit",
    "firstTrailingBit",
    "floor",
    "fma",
    "fract",
    "frexp",
    "insertBits",
    "inverseSqrt",
    "ldexp",
    "length",
    "log",
    "log2",
    "max",
    "min",
    "mix",
    "modf",
    "normalize",
    "pow",
    "quantizeToF16",
    "radians",
    "reflect",
    "refract",
    "reverseBits",
    "round",
    "saturate",
    "sign",
    "sin",
    "sinh",
    "smoothstep",
    "sqrt",
    "step",
    "tan",
    "tanh",
    "transpose",
    "trunc",
    "all",
    "any",
    "select",
    "arrayLength",
    "pack4x8snorm",
    "pack4x8unorm",
    "pack4xI8",
    "pack4xU8",
    "pack4xI8Clamp",
    "pack4xU8Clamp",
    "pack2x16snorm",
    "pack2x16unorm",
    "pack2x16float",
    "unpack4x8snorm",
    "unpack4x8unorm",
    "unpack4xI8",
    "unpack4xU8",
    "unpack2x16snorm",
    "unpack2x16unorm",
    "unpack2x16float",
    "atomicLoad",
    "atomicStore",
    "atomicAdd",
    "atomicSub",
    "atomicMax",
    "atomicMin",
    "atomicAnd",
    "atomicOr",
    "atomicXor",
    "atomicExchange",
    "atomicCompareExchangeWeak",
    "storageBarrier",
    "workgroupBarrier",
    "workgroupUniformLoad",
};
// Notices a table and an enum of different length, but not two names in the wrong order.
static_assert(static_cast<std::size_t>(BuiltinFunction::WorkgroupUniformLoad) + 1 == kBuiltinFunctionNames.size());

}  // namespace

std::string_view builtin_value_name(BuiltinValue value) { return kBuiltinValueNames[static_cast<int>(value)]; }

std::string_view builtin_function_name(BuiltinFunction fn) {
  return kBuiltinFunctionNames[static_cast<std::size_t>(fn)];
}

// The inverse of builtin_function_name: the matching index is cast straight back to the enum. The
// match is exact, including case.
std::optional<BuiltinFunction> find_builtin_function(std::string_view name) {
  for (std::size_t i = 0; i < kBuiltinFunctionNames.size(); ++i) {
    if (kBuiltinFunctionNames[i] == name) return static_cast<BuiltinFunction>(i);
  }
  return std::nullopt;
}

// Returns the existing id for an equal type, so two non-struct types made here are the same
// exactly when their ids are. Structs are left out of the comparison.
TypeId TypeArena::intern(const TypeInner& inner) {
  for (std::size_t i = 0; i < types_.size(); ++i) {
    if (!std::holds_alternative<StructType>(inner) && types_[i].inner == inner) {
      return {static_cast<std::uint32_t>(i)};
    }
  }
  Type type{inner, 0, 1};
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ScalarType>) {
          type.size = type.align = scalar_size(t.scalar);
        } else if constexpr (std::is_same_v<T, VectorType>) {
          const std::uint32_t s = scalar_size(t.scalar);
          type.size = t.size * s;
          // A three-component vector is aligned like one of four: vec3<f32> has size 12 and
          // alignment 16, vec2<f32> has 8 and 8.
          type.align = (t.size == 2 ? 2 : 4) * s;
        } else if constexpr (std::is_same_v<T, MatrixType>) {
          const std::uint32_t s = scalar_size(t.scalar);
          const std::uint32_t col_align = (t.rows == 2 ? 2 : 4) * s;
          type.align = col_align;
          // A matrix is laid out as an array of column vectors, each padded to the column
          // alignment. For mat3x3<f32> a column of 12 bytes takes 16, so the size is 48.
          type.size = t.columns * round_up(col_align, t.rows * s);
        } else if constexpr (std::is_same_v<T, AtomicType>) {
          type.size = type.align = 4;
        } else if constexpr (std::is_same_v<T, ArrayType>) {
          type.align = types_[t.base.index].align;
          // A count of 0 marks a runtime-sized array, which is given the size of one element. The
          // stride is used as it arrives and is not derived from the base type here.
          type.size = t.stride * std::max<std::uint32_t>(t.count, 1);
        } else {
          // The remaining kinds get no size in memory; the layout of a struct is the work of
          // add_struct.
          type.size = 0;
          type.align = 1;
        }
      },
      inner);
  types_.push_back(std::move(type));
  return {static_cast<std::uint32_t>(types_.size() - 1)};
}

// Places members in order, each at the next offset that suits its alignment. An override of 0, or
// one past the end of its vector, means that the member type's own value applies. Take an f32
// followed by a vec3<f32>: the offsets are 0 and 16, the end is 28, the alignment 16 and the size
// 32.
TypeId TypeArena::add_struct(StructType st, const std::vector<std::uint32_t>& align_overrides,
                             const std::vector<std::uint32_t>& size_overrides) {
  std::uint32_t end = 0;
  std::uint32_t align = 1;
  for (std::size_t i = 0; i < st.members.size(); ++i) {
    // This reference into types_ stays good because nothing is appended until the loop is over.
    const Type& m = types_[st.members[i].type.index];
    const std::uint32_t a = i < align_overrides.size() && align_overrides[i] != 0 ? align_overrides[i] : m.align;
    const std::uint32_t s = i < size_overrides.size() && size_overrides[i] != 0 ? size_overrides[i] : m.size;
    const std::uint32_t offset = round_up(a, end);
    st.members[i].offset = offset;
    end = offset + s;
    align = std::max(align, a);
  }
  // Rounding the end up to the struct's alignment keeps the members aligned when structs follow
  // each other in an array.
  const std::uint32_t size = round_up(align, end);
  // No search for an equal entry: two structs with the same members remain distinct types.
  types_.push_back(Type{std::move(st), size, align});
  return {static_cast<std::uint32_t>(types_.size() - 1)};
}

std::string_view address_space_name(AddressSpace space) {
  switch (space) {
    case AddressSpace::Function:
      return "function";
    case AddressSpace::Private:
      return "private";
    case AddressSpace::Workgroup:
      return "workgroup";
    case AddressSpace::Uniform:
      return "uniform";
    case AddressSpace::Storage:
      return "storage";
    case AddressSpace::Handle:
      return "handle";
  }
  return "?";
}

std::string_view access_name(Access access) {
  switch (access) {
    case Access::Read:
      return "read";
    case Access::Write:
      return "write";
    case Access::ReadWrite:
      return "read_write";
  }
  return "?";
}

// Builds the WGSL spelling, recursing through base types, for example `array<vec4<f32>, 3>`.
// Structs give their declared name, without members.
std::string type_name(const TypeArena& types, TypeId id) {
  return std::visit(
      [&](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ScalarType>) {
          return std::string(scalar_name(t.scalar));
        } else if constexpr (std::is_same_v<T, VectorType>) {
          return "vec" + std::to_string(t.size) + "<" + std::string(scalar_name(t.scalar)) + ">";
        } else if constexpr (std::is_same_v<T, MatrixType>) {
          return "mat" + std::to_string(t.columns) + "x" + std::to_string(t.rows) + "<" +
                 std::string(scalar_name(t.scalar)) + ">";
        } else if constexpr (std::is_same_v<T, AtomicType>) {
          return "atomic<" + std::string(scalar_name(t.scalar)) + ">";
        } else if constexpr (std::is_same_v<T, PointerType>) {
          std::string s = "ptr<" + std::string(address_space_name(t.space)) + ", " + type_name(types, t.base);
          // The access mode is spelled out for storage pointers alone, the one address space where
          // WGSL lets it be written.
          if (t.space == AddressSpace::Storage) s += ", " + std::string(access_name(t.access));
          return s + ">";
        } else if constexpr (std::is_same_v<T, ArrayType>) {
          std::string s = "array<" + type_name(types, t.base);
          // Runtime-sized arrays have count 0 and print without a length, as `array<f32>`.
          if (t.count != 0) s += ", " + std::to_string(t.count);
          return s + ">";
        } else if constexpr (std::is_same_v<T, StructType>) {
          return t.name;
        } else {
          return t.spelling;
        }
      },
      types.inner(id));
}

std::string_view stage_name(ShaderStage stage) {
  switch (stage) {
    case ShaderStage::Vertex:
      return "Vertex";
    case ShaderStage::Fragment:
      return "Fragment";
    case ShaderStage::Compute:
      return "Compute";
  }
  return "?";
}

std::optional<FunctionHandle> Module::find_function(std::string_view name) const {
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (functions[i].name == name) return FunctionHandle{static_cast<std::uint32_t>(i)};
  }
  return std::nullopt;
}

// Structs share the table with all other types, so every entry is tested for being a struct before
// its name is compared.
std::optional<TypeId> Module::find_struct(std::string_view name) const {
  for (std::size_t i = 0; i < types.size(); ++i) {
    const auto* s = std::get_if<StructType>(&types.inner(TypeId{static_cast<std::uint32_t>(i)}));
    if (s != nullptr && s->name == name) return TypeId{static_cast<std::uint32_t>(i)};
  }
  return std::nullopt;
}

std::optional<GlobalHandle> Module::find_global(std::string_view name) const {
  for (std::size_t i = 0; i < globals.size(); ++i) {
    if (globals[i].name == name) return GlobalHandle{static_cast<std::uint32_t>(i)};
  }
  return std::nullopt;
}

}  // namespace wgsl::ir
