/*
 * Resolves a list of brush names to presets, giving library entries precedence over built-in ones.
 * The result borrows from the state's lists, so it must be dropped before either list changes.
 */
#include "app/brushes/preset_lookup.hpp"

#include <algorithm>

#include "app/state.hpp"

namespace brelva {

std::vector<const kyr_brush::BrushPreset*> find_presets_by_name(const AppState& state,
                                                                std::span<const std::string> names,
                                                                std::size_t limit) {
  std::vector<const kyr_brush::BrushPreset*> found;
  const auto named = [](const std::string& name) {
    return [&name](const kyr_brush::BrushPreset& preset) { return preset.name == name; };
  };
  for (const std::string& name : names) {
    // Counts the presets found, so a name that matches nothing does not use up the limit.
    if (found.size() >= limit) break;
    if (auto own = std::ranges::find_if(state.brush_library, named(name)); own != state.brush_library.end())
      found.push_back(&*own);
    else if (auto builtin = std::ranges::find_if(state.builtin_brushes, named(name));
             builtin != state.builtin_brushes.end())
      found.push_back(&*builtin);
  }
  return found;
}

}  // namespace brelva
