#pragma once
// The presets a brush tag names, for the popup palette: in the tag's order,
// each found by its exact name in the user's library first, then among the
// built-in presets. Names without a preset are skipped.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "kyr_brush/preset.hpp"

namespace brelva {

struct AppState;

// At most `limit` presets; they point into the state's lists.
std::vector<const kyr_brush::BrushPreset*> find_presets_by_name(const AppState& state,
                                                                std::span<const std::string> names,
                                                                std::size_t limit);

}  // namespace brelva
