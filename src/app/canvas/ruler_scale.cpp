/*
 * Picks ruler tick distances and prints tick values. The points per unit times the zoom give the
 * scale that ruler_steps needs.
 */
#include "app/canvas/ruler_scale.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/core/number_text.hpp"

namespace brelva {

double ruler_points_per_unit(kyr_settings::LengthUnit unit, double dpi) {
  switch (unit) {
    case kyr_settings::LengthUnit::Pixels:
      return 1.0;
    case kyr_settings::LengthUnit::Inches:
      return dpi;
    case kyr_settings::LengthUnit::Centimeters:
      return dpi / 2.54;
  }
  return 1.0;
}

RulerSteps ruler_steps(double scale) {
  RulerSteps steps{1e10, 0.0};
  bool found = false;
  for (int exponent = -3; exponent <= 10 && !found; ++exponent)
    for (const double factor : {1.0, 2.0, 5.0}) {
      if (exponent == 10 && factor > 1.0) break;
      const double m = factor * std::pow(10.0, exponent);
      if (m * scale >= 60.0) {
        steps.major = m;
        found = true;
        break;
      }
    }
  // A step found by the search spans at least 60 points, so its fifth spans 12 or more; the half
  // is used only after falling back to 1e10.
  steps.minor = steps.major / 5.0 * scale >= 6.0 ? steps.major / 5.0 : steps.major / 2.0;
  return steps;
}

std::string ruler_label(double value) {
  // The integer cast also turns -0.0 into 0.
  if (std::abs(value - std::round(value)) < 1e-6) return fmt::format("{}", static_cast<long long>(std::round(value)));
  return fmt::format("{:.1f}", without_minus_zero(value, 1));
}

}  // namespace brelva
