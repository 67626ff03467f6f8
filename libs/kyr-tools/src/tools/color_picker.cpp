// Takes one pixel of the active layer (or of its mask while the mask is
// edited) into the primary or secondary colour while the button is down.
#include <cmath>

#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

// Reads the pixel under the pointer on press, on every drag and again on release, each time
// through sample, which writes straight into the context. The last position inside the surface
// therefore decides the colour. Release samples first and then, depending on the picker behaviour,
// asks for another tool through ctx.switch_tool.
class ColorPickerTool final : public Tool {
 public:
  void press(ToolContext& ctx, const ToolInput& input) override { sample(ctx, input); }
  void drag(ToolContext& ctx, const ToolInput& input) override { sample(ctx, input); }

  void release(ToolContext& ctx, const ToolInput& input) override {
    sample(ctx, input);
    switch (ctx.env.picker_behavior) {
      case PickerBehavior::NoToolSwitch: break;
      case PickerBehavior::SwitchToLastTool: ctx.switch_tool = previous_tool_switch; break;
      case PickerBehavior::SwitchToPencil: ctx.switch_tool = ToolKind::Pencil; break;
    }
  }

 private:
  static void sample(ToolContext& ctx, const ToolInput& input) {
    if (ctx.layer >= ctx.document.layers.size()) return;
    const kyr_doc::Layer& layer = ctx.document.layers[ctx.layer];
    const kyr_core::Surface* source = nullptr;
    if (!ctx.editing_mask)
      source = &layer.content_surface();
    else if (layer.mask)
      source = &layer.mask->surface();
    if (!source) return;
    const double px = std::floor(input.position.x);
    const double py = std::floor(input.position.y);
    // Tested on the floored doubles before the cast to unsigned: -0.5 floors to -1 and is refused
    // instead of truncating to column 0. The negated form also refuses NaN, for which each
    // comparison is false.
    if (!(px >= 0 && py >= 0 && px < source->width() && py < source->height())) return;
    const kyr_core::ColorBgra c = source->row(static_cast<std::uint32_t>(py))[static_cast<std::uint32_t>(px)];
    (input.secondary ? ctx.set_secondary : ctx.set_primary) = c;
  }
};

}  // namespace

std::unique_ptr<Tool> make_color_picker_tool() { return std::make_unique<ColorPickerTool>(); }

}  // namespace kyr_tools
