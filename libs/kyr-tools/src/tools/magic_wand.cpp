// Magic Wand: selects the pixels that resemble the clicked one, around it or
// everywhere on the layer, on the press alone.
#include <algorithm>
#include <cmath>

#include "kyr_core/flood.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/selection_tools.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class MagicWandTool final : public Tool {
 public:
  void press(ToolContext& ctx, const ToolInput& input) override {
    if (ctx.layer >= ctx.document.layers.size()) return;
    const kyr_doc::Layer& layer = ctx.document.layers[ctx.layer];
    if (ctx.editing_mask && !layer.mask) return;
    const kyr_core::Surface& surface = ctx.editing_mask ? layer.mask->surface() : layer.content_surface();
    const float x = std::floor(input.position.x), y = std::floor(input.position.y);
    // A click off the canvas (or a position that is no number) selects nothing.
    if (!(x >= 0 && y >= 0 && x < static_cast<float>(surface.width()) && y < static_cast<float>(surface.height())))
      return;
    kyr_core::Mask mask =
        kyr_core::flood_fill(surface, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                             static_cast<std::uint32_t>(std::max(integer_tolerance(ctx.env.tolerance), 0)),
                             ctx.env.flood_mode == FloodMode::Global);
    if (mask.bounds().is_empty()) return;
    combine_selection(ctx.document, ctx.history, std::move(mask), gesture_combine_mode(input, ctx.env.combine_mode),
                      "Magic Wand");
  }
};

}  // namespace

std::unique_ptr<Tool> make_magic_wand_tool() { return std::make_unique<MagicWandTool>(); }

}  // namespace kyr_tools
