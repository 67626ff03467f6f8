#pragma once
// Early returns for functions that give back std::expected: the error of a
// failed step becomes the enclosing function's own error.

#include <expected>
#include <utility>

// Returns the error of expr, if any.
#define KYR_TRY(expr)                                                             \
  do {                                                                            \
    if (auto kyr_ok_ = (expr); !kyr_ok_) return std::unexpected(kyr_ok_.error()); \
  } while (false)

// Moves the value of expr into target, or returns its error.
#define KYR_TRY_INTO(target, expr)                                 \
  do {                                                             \
    auto kyr_result_ = (expr);                                     \
    if (!kyr_result_) return std::unexpected(kyr_result_.error()); \
    target = std::move(*kyr_result_);                              \
  } while (false)
