#pragma once
// Constant evaluation over ir::Value: WGSL's rules for constant expressions,
// which refuse what would overflow, divide by zero or leave the range of the
// result type, and keep abstract numbers exact as far as an int64 or a double
// can hold them.

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "wgsl/ir.hpp"

namespace wgsl::detail {

std::expected<ir::Value, std::string> fold_unary(ir::TypeArena& types, UnaryOp op, const ir::Value& v);
std::expected<ir::Value, std::string> fold_binary(ir::TypeArena& types, BinaryOp op, const ir::Value& lhs,
                                                  const ir::Value& rhs, ir::TypeId result);
// Converts a scalar or vector (or, componentwise, a matrix or array of them)
// to scalar kind `to`; fails when a value does not fit (a float to an integer
// is truncated and clamped as WGSL's value conversion does, an abstract
// number to a concrete type must be representable).
std::expected<ir::Value, std::string> fold_convert(ir::TypeArena& types, const ir::Value& v, ir::Scalar to,
                                                   bool materialize);
ir::Value fold_bitcast(ir::TypeArena& types, const ir::Value& v, ir::TypeId to);
// The value of built-in fn applied to constants, or nullopt when it is not
// evaluated at compile time.
std::optional<std::expected<ir::Value, std::string>> fold_builtin(ir::TypeArena& types, ir::BuiltinFunction fn,
                                                                  std::span<const ir::Value> args, ir::TypeId result);
ir::Value fold_access(ir::TypeArena& types, const ir::Value& v, std::uint32_t index, ir::TypeId element);
ir::Value fold_swizzle(ir::TypeArena& types, const ir::Value& v, std::span<const std::uint8_t> pattern);
ir::Value fold_splat(ir::TypeArena& types, const ir::Value& v, std::uint8_t size);
ir::Value fold_compose(ir::TypeId type, std::span<const ir::Value> parts);
ir::Value zero_value(ir::TypeArena& types, ir::TypeId type);

// A scalar constant.
ir::Value scalar_value(ir::TypeArena& types, ir::Scalar s, std::int64_t i, double f);

}  // namespace wgsl::detail
