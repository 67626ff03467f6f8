#pragma once
// Broken invariants are programming errors: they stop the program with a short
// lower-case message, in every build type.

#include <string_view>

namespace kyr_core {

[[noreturn]] void panic(std::string_view message) noexcept;

}  // namespace kyr_core

#define KYR_CHECK(condition, message)              \
  do {                                             \
    if (!(condition)) [[unlikely]]                 \
      ::kyr_core::panic(message);                  \
  } while (false)
