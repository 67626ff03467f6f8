/*
 * Small functions return std::expected and chain through KYR_TRY and KYR_TRY_ASSIGN; the tests
 * check that values flow on, that the first failure leaves the enclosing function, and that an
 * operand runs once. A negative input is the failure trigger, and the error carries that input, so
 * a test can tell which step failed.
 */
#include "kyr_core/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace {

struct StepError {
  int code = 0;
};

// A wider error that a step's error converts into.
struct WideError {
  std::string text;
  WideError(StepError e) : text("step " + std::to_string(e.code)) {}  // NOLINT(google-explicit-constructor)
};

std::expected<int, StepError> step(int value) {
  if (value < 0) return std::unexpected(StepError{value});
  return value * 2;
}

std::expected<std::unique_ptr<int>, StepError> owned(int value) {
  if (value < 0) return std::unexpected(StepError{value});
  return std::make_unique<int>(value);
}

std::expected<void, StepError> check(int value) {
  if (value < 0) return std::unexpected(StepError{value});
  return {};
}

std::expected<int, StepError> sum_of_steps(int a, int b) {
  KYR_TRY_ASSIGN(const int first, step(a));
  int second = 0;
  // Assigns to an existing variable, while the line for `first` declares a new one.
  KYR_TRY_ASSIGN(second, step(b));
  KYR_TRY(check(first + second));
  return first + second;
}

// The helpers fail with StepError, which becomes WideError through its implicit constructor.
std::expected<int, WideError> widened(int a) {
  KYR_TRY(check(a));
  KYR_TRY_ASSIGN(auto value, owned(a));  // a move-only value moves out
  return *value;
}

TEST(Try, PassesValuesOnAndReturnsTheFirstError) {
  EXPECT_EQ(sum_of_steps(2, 3), 10);
  EXPECT_EQ(sum_of_steps(-1, 3).error().code, -1);
  EXPECT_EQ(sum_of_steps(2, -7).error().code, -7);
}

TEST(Try, ConvertsTheErrorToTheEnclosingType) {
  EXPECT_EQ(widened(4), 4);
  EXPECT_EQ(widened(-3).error().text, "step -3");
}

TEST(Try, EvaluatesTheStepOnce) {
  int calls = 0;
  auto counted = [&]() -> std::expected<int, StepError> { return ++calls; };
  auto run = [&]() -> std::expected<int, StepError> {
    KYR_TRY(counted());
    KYR_TRY_ASSIGN(const int n, counted());
    return n;
  };
  // The first call's 1 is dropped, so n is 2.
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(calls, 2);
}

}  // namespace
