/*
 * Unwraps a render's outcome for tests: errors and cancellations record a non-fatal failure and
 * yield a shared default-constructed Surface.
 */
#include "support.hpp"

#include <gtest/gtest.h>

namespace kyr_effects::test {

const Surface& Rendered::surface() const {
  static const Surface none;
  if (!outcome.has_value()) {
    ADD_FAILURE() << "render failed: " << to_string(outcome.error());
    return none;
  }
  if (!outcome->has_value()) {
    ADD_FAILURE() << "render was cancelled";
    return none;
  }
  return **outcome;
}

}  // namespace kyr_effects::test
