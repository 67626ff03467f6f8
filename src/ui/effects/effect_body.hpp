#pragma once
// The body of the effect sheet: one row of controls per parameter (or the
// Curves and Levels editors), the preview's error and the Compare row. The
// controls edit the values in place; the sheet restarts the preview when
// they changed.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_effects/effect.hpp"

namespace brelva::ui {

struct EffectBodyInput {
  kyr_effects::EffectId effect_id;
  std::span<const kyr_effects::ParamSpec> specs;
  std::vector<kyr_effects::ParamValue>& values;
  const std::shared_ptr<const kyr_core::Surface>& source;
  kyr_core::RectI rect;
  std::uint32_t& reseed_count;
  const kyr_effects::EffectError* error;
  bool rendering;
  // The values the preview shows, renders or failed with; none before its
  // first render. Values changed in this frame that differ from them show
  // as rendering at once: their render starts after the body is drawn.
  const std::vector<kyr_effects::ParamValue>* previewed;
};

// Returns the compare request: true while Compare is held down.
bool effect_dialog_body(const EffectBodyInput& input);

// The parameter grid alone.
void effect_param_grid(std::span<const kyr_effects::ParamSpec> specs, std::vector<kyr_effects::ParamValue>& values,
                       std::uint32_t& reseed_count);

// The Curves and Levels editors, on the adjustment's single value.
void curves_editor(kyr_effects::CurvesConfig& curves);
void levels_editor(kyr_effects::LevelsConfig& levels, const std::shared_ptr<const kyr_core::Surface>& source,
                   kyr_core::RectI rect);
// "Transfer map:" with the Luminosity / RGB drop-down.
void transfer_map_row(kyr_effects::CurveMode& mode);

}  // namespace brelva::ui
