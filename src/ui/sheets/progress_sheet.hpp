#pragma once
// The sheet that watches one effect render until it answers: invisible for
// its first 0.15 seconds (it blocks input, and an Escape stops the render as
// Cancel would), then "Applying {name}…" with a bar and Cancel.

#include <memory>

#include "app/sheets/sheet.hpp"

namespace brelva {
struct EffectProgress;
}

namespace brelva::ui {

std::unique_ptr<Sheet> make_progress_sheet(EffectProgress progress);

}  // namespace brelva::ui
