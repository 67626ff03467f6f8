#pragma once
// Numbers as the user reads them.

#include <cmath>

namespace brelva {

// The value to show at `decimals` places: one that would read "-0" there
// (−0.3 at none, −0.004 at two, −0.0 itself) is shown as 0.
inline double without_minus_zero(double value, int decimals) {
  return std::round(value * std::pow(10.0, decimals)) == 0.0 ? 0.0 : value;
}

}  // namespace brelva
