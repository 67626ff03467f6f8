#pragma once
// The surface the pixel-filling tools write to, and the message shown when the
// active layer has none.

#include "kyr_core/surface.hpp"
#include "kyr_tools/context.hpp"

namespace kyr_tools {

// The active layer's raster pixels, or its raster mask while the mask is
// edited; null, with the reason in the status text, when there is none.
inline kyr_core::Surface* paint_target_or_status(ToolContext& ctx) {
  kyr_core::Surface* target = ctx.document.pixel_target(ctx.layer, ctx.editing_mask);
  if (!target)
    ctx.status = ctx.editing_mask ? "This layer has no mask to paint on" : "This layer can't be painted on";
  return target;
}

}  // namespace kyr_tools
