#pragma once
// The label-and-control rows of the dialogs: two columns, the labels right
// beside their controls, with the given spacing between columns and rows.

#include <string_view>

namespace brelva::ui {

bool begin_form_grid(const char* id, float column_spacing, float row_spacing);
// Starts a row with its label; the control follows in the second column.
void form_label(std::string_view label);
void end_form_grid();

}  // namespace brelva::ui
