#pragma once
// The size block of the Resize Image and Canvas Size sheets and the Resize
// Image sheet's resampling choices.

#include "app/resize_summary.hpp"
#include "kyr_core/resample.hpp"

namespace brelva::ui {

// "By percentage" with its field, "By absolute size", the width and height
// (disabled by percentage) with "Maintain aspect ratio", and the summary line.
void resize_mode_and_summary(ResizeFields& fields, const char* grid_id);
// One selectable label per resampling method; a click makes it the current one.
void resize_method_list(kyr_core::ResizeMethod& method);

}  // namespace brelva::ui
