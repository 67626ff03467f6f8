#pragma once
// The typing rules of the intermediate form, shared by lowering (which types
// each expression as it builds it) and validation (which types them again).

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "wgsl/ir.hpp"

namespace wgsl::detail {

using ir::TypeId;

inline constexpr TypeId kNone{0xFFFFFFFFu};

// A typing or evaluation error, as the message the checker reports.
inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Small questions about types.
struct TypeFacts {
  ir::TypeArena& types;

  const ir::TypeInner& inner(TypeId t) const { return types.inner(t); }
  // The scalar of a scalar or vector type.
  std::optional<ir::Scalar> scalar_of(TypeId t) const;
  // The component count of a vector (1 for a scalar, 0 otherwise).
  std::uint8_t width_of(TypeId t) const;
  bool is_scalar(TypeId t) const;
  bool is_pointer(TypeId t) const;
  const ir::PointerType* pointer(TypeId t) const { return std::get_if<ir::PointerType>(&inner(t)); }
  // A scalar or vector of the same shape as t with scalar s.
  TypeId with_scalar(TypeId t, ir::Scalar s);
  // Types WGSL can make values of (no atomics, no runtime arrays, no pointers).
  bool constructible(TypeId t) const;
  bool contains_atomic(TypeId t) const;
  bool contains_runtime_array(TypeId t) const;
  bool host_shareable(TypeId t) const;
  // Whether t is or contains an abstract scalar.
  bool is_abstract(TypeId t) const;
  // The count of leaves of a constant of type t.
  std::uint32_t leaf_count(TypeId t) const;
  std::string name(TypeId t) const;
};

bool is_integer(ir::Scalar s);
bool is_float(ir::Scalar s);
bool is_numeric(ir::Scalar s);
bool is_signed(ir::Scalar s);

// What typing needs to know about the names an expression can refer to.
struct TypingContext {
  const ir::Module& module;
  const ir::Function& function;
  // The type of each let's value (kNone until its Let is seen).
  std::span<const TypeId> let_types;
};

// The type of expression e, whose operands have the types in expr_types
// (indexed by handle). A pointer type for references; kNone for a call of a
// function without result. The error is one sentence.
std::expected<TypeId, std::string> type_expression(ir::TypeArena& types, const TypingContext& context,
                                                   const ir::Expression& e, std::span<const TypeId> expr_types);

// The result of a built-in function for the given argument types (concrete or
// abstract), or why no overload accepts them.
std::expected<TypeId, std::string> builtin_result(ir::TypeArena& types, ir::BuiltinFunction fn,
                                                  std::span<const TypeId> args);

// The result of a binary operator, or why its operands don't fit.
std::expected<TypeId, std::string> binary_result(ir::TypeArena& types, BinaryOp op, TypeId lhs, TypeId rhs);
std::expected<TypeId, std::string> unary_result(ir::TypeArena& types, UnaryOp op, TypeId operand);

// The atomic result struct of atomicCompareExchangeWeak for scalar s.
TypeId compare_exchange_result(ir::TypeArena& types, ir::Scalar s);
// The result structs of modf and frexp for t (f32 or a vector of it).
TypeId modf_result(ir::TypeArena& types, TypeId t);
TypeId frexp_result(ir::TypeArena& types, TypeId t);

}  // namespace wgsl::detail
