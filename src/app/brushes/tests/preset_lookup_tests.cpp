/*
 * Checks that brush presets are looked up by name in the order of the names given, with the user's
 * library ahead of the built-in brushes, unknown names skipped and the result cut at a limit.
 */
#include "app/brushes/preset_lookup.hpp"

#include <gtest/gtest.h>

#include "app/state.hpp"

namespace brelva {
namespace {

TEST(PresetLookup, TagNamesFindTheUsersPresetFirstSkipMissingOnesAndStopAtTheLimit) {
  AppState state = default_editor_state();
  state.builtin_brushes.clear();
  state.brush_library.clear();
  const auto preset = [](std::string name, float size) {
    kyr_brush::BrushPreset p;
    p.name = std::move(name);
    p.size = size;
    return p;
  };
  state.builtin_brushes = {preset("Ink", 1), preset("Chalk", 2)};
  state.brush_library = {preset("Chalk", 30), preset("Mine", 4)};
  // "chalk" finds nothing because case matters, and "Gone" is in neither list, so five names give
  // three presets.
  const std::vector<std::string> names{"Gone", "Chalk", "Ink", "chalk", "Mine"};
  const std::vector<const kyr_brush::BrushPreset*> found = find_presets_by_name(state, names, 10);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], &state.brush_library[0]);
  EXPECT_EQ(found[1], &state.builtin_brushes[0]);
  EXPECT_EQ(found[2], &state.brush_library[1]);
  EXPECT_EQ(find_presets_by_name(state, names, 2).size(), 2u);
  EXPECT_TRUE(find_presets_by_name(state, std::vector<std::string>{"Gone", "Lost"}, 10).empty());
}

}  // namespace
}  // namespace brelva
