#pragma once
// The bodies of the Resize Image and Canvas Size sheets: the size block both
// share, the Resize Image sheet's resampling, resolution and print size, and
// the rasterize prompt's message.

#include <string>

#include "app/sheets/resize_summary.hpp"
#include "kyr_core/resample.hpp"

namespace brelva::ui {

// "By percentage" with its field, "By absolute size" with "Maintain aspect
// ratio", the width and height (each greyed while the other mode is chosen),
// and the summary line. The width field takes the focus when the sheet appears.
void resize_mode_and_summary(SizeChoice& fields, const char* grid_id);
// "Resampling:" and a drop-down of the four methods.
void resampling_row(kyr_core::ResizeMethod& method);
// "Resolution:" and a field held to 1…9999 pixels per inch.
void resolution_row(double& resolution);
// The Resize Image sheet's body, ending in the print size of this frame's values.
void resize_sheet_body(SizeChoice& size, kyr_core::ResizeMethod& method, double& resolution);
// The rasterize prompt's body: its message as one label.
void rasterize_prompt_body(std::string message);

}  // namespace brelva::ui
