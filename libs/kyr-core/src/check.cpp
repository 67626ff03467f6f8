/*
 * Writes the caller's message, which need not be null-terminated, to stderr and aborts.
 */
#include "kyr_core/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace kyr_core {

void panic(std::string_view message) noexcept {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kyr_core
