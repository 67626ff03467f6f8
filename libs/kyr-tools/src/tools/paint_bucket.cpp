// Fills the region of similar colour around the clicked pixel (or every
// similar pixel) in one click, through a stroke edit so blending, the
// selection and mask editing apply as for painting.
#include <cmath>

#include "kyr_core/flood.hpp"
#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/stroke_edit.hpp"
#include "tools/factories.hpp"
#include "tools/paint_target.hpp"

namespace kyr_tools {

namespace {

// Does all its work in the press, so the class keeps no state between gestures. The clicked pixel
// seeds a flood fill on the layer's pixels or mask, the resulting region is cropped to its bounds
// as a coverage mask, and a stroke edit takes that mask and is committed before press returns. The
// early returns all come before the commit, so a click that finds nothing to fill records no step.
class PaintBucketTool final : public Tool {
 public:
  void press(ToolContext& ctx, const ToolInput& input) override {
    const kyr_core::Surface* target = paint_target_or_status(ctx);
    if (!target) return;
    const double fx = std::floor(input.position.x);
    const double fy = std::floor(input.position.y);
    // Written as a negated test so that a NaN position fails too, before the casts below. Flooring
    // sends -0.5 to -1, which is rejected, where a plain cast would give pixel 0.
    if (!(fx >= 0 && fy >= 0 && fx < target->width() && fy < target->height())) return;
    const kyr_core::Mask region =
        kyr_core::flood_fill(*target, static_cast<std::int32_t>(fx), static_cast<std::int32_t>(fy),
                             static_cast<std::uint32_t>(integer_tolerance(ctx.env.tolerance)),
                             ctx.env.flood_mode == FloodMode::Global);
    const kyr_core::RectI box = region.bounds();
    if (box.is_empty()) return;
    PositionedMask mask{std::vector<std::uint8_t>(std::size_t{box.width} * box.height), box.x, box.y, box.width,
                        box.height};
    for (std::uint32_t row = 0; row < box.height; ++row) {
      const auto src = region.row(static_cast<std::uint32_t>(box.y) + row).subspan(static_cast<std::size_t>(box.x),
                                                                                     box.width);
      // The row is widened to size_t before the multiplication, so a large box can't wrap in 32
      // bits.
      std::copy(src.begin(), src.end(), mask.bytes.begin() + std::ptrdiff_t(std::size_t{row} * box.width));
    }
    kyr_core::ColorBgra c = ctx.env.primary;
    kyr_core::ColorBgra other = ctx.env.secondary;
    // Both colours are swapped, so the secondary button also reverses the two hatch colours.
    if (input.secondary) std::swap(c, other);
    const FillStyle& fill = ctx.env.brush;
    PaintMode mode = fill.is_solid() ? PaintMode(PaintMode::Paint{c}) : PaintMode(PaintMode::Hatch{c, other, fill.hatch->index});
    std::optional<StrokeEdit> edit =
        StrokeEdit::create(ctx.document, ctx.layer, ctx.editing_mask, std::move(mode), ctx.env.alpha_blending);
    if (!edit) return;
    edit->add_coverage(mask, CoverageParams{});
    std::move(*edit).commit(ctx, "Paint Bucket", kyr_doc::HistoryIcon::Fill);
  }
};

}  // namespace

std::unique_ptr<Tool> make_paint_bucket_tool() { return std::make_unique<PaintBucketTool>(); }

}  // namespace kyr_tools
