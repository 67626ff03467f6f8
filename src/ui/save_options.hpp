#pragma once
// The save sheet's body: the chosen format's option widgets, then the file
// size and what the save will not keep.

#include <string_view>

#include "kyr_io/format.hpp"

namespace brelva::ui {

// Edits `options` in place. `size_line` is the file-size text; the warning
// about flattened layers shows when `layers_warning` is set, and `note`
// when it is not empty.
void save_options_body(kyr_io::SaveOptions& options, std::string_view size_line, bool layers_warning,
                       std::string_view note);

}  // namespace brelva::ui
