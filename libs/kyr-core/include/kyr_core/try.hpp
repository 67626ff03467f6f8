#pragma once
// Early returns for functions that give back std::expected: the error of a
// failed step becomes the enclosing function's own error. The enclosing error
// type must be constructible from the step's error without a cast; where the
// two differ that conversion is the one place that decides the user's message.
// Header only, standard library only: every library may use it.

#include <expected>
#include <utility>

#define KYR_TRY_CONCAT_INNER_(a, b) a##b
#define KYR_TRY_CONCAT_(a, b) KYR_TRY_CONCAT_INNER_(a, b)
#define KYR_TRY_RESULT_ KYR_TRY_CONCAT_(kyr_try_result_, __LINE__)

// Returns the error of `expr`, if any; its value is dropped.
#define KYR_TRY(expr)                                                                            \
  do {                                                                                           \
    if (auto kyr_try_step_ = (expr); !kyr_try_step_) [[unlikely]]                                \
      return std::unexpected(std::move(kyr_try_step_).error());                                  \
  } while (false)

// Moves the value of `expr` into `target`, or returns its error. `target` is a
// declaration (`auto header`, `const std::size_t count`) or an existing
// variable. It expands to statements of the enclosing block, so it stands in a
// block of its own, never as the lone body of an unbraced `if` or loop.
#define KYR_TRY_ASSIGN(target, expr)                                                       \
  auto KYR_TRY_RESULT_ = (expr);                                                           \
  if (!KYR_TRY_RESULT_) [[unlikely]]                                                       \
    return std::unexpected(std::move(KYR_TRY_RESULT_).error());                            \
  target = std::move(*KYR_TRY_RESULT_)
