#pragma once
// Tick spacing and labels of the canvas rulers.

#include <string>

#include "kyr_settings/settings.hpp"

namespace brelva {

// Screen points per ruler unit at zoom 1.
double ruler_points_per_unit(kyr_settings::LengthUnit unit, double dpi);

struct RulerSteps {
  // Labelled ticks; in units.
  double major = 1.0;
  double minor = 0.2;
};
// For a scale in screen points per unit: labelled ticks at least 60 points
// apart on a 1-2-5 series, minor ticks a fifth (or a half) of that.
RulerSteps ruler_steps(double scale);

// Whole values as signed integers, others with one decimal.
std::string ruler_label(double value);

}  // namespace brelva
