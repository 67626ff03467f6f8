// Hard one-pixel lines: every pixel on the path between pointer samples at
// full coverage, through a stroke edit so blending, the selection and mask
// editing behave as for the brushes.
#include <cmath>
#include <cstdlib>

#include "kyr_tools/context.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/stroke_edit.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

constexpr std::string_view pencil_title = "Pencil";

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(PixelPoint, PixelPoint) = default;
};

PixelPoint pixel_of(kyr_core::PointF p) {
  return {static_cast<std::int32_t>(std::floor(p.x)), static_cast<std::int32_t>(std::floor(p.y))};
}

class PencilTool final : public Tool {
 public:
  void press(ToolContext& ctx, const ToolInput& input) override {
    // A stroke whose release never came is kept as its own step rather than
    // left in the layer with nothing to undo it.
    commit(ctx);
    const kyr_core::ColorBgra c = input.secondary ? ctx.env.secondary : ctx.env.primary;
    edit_ = StrokeEdit::create(ctx.document, ctx.layer, ctx.editing_mask, PaintMode::Paint{c},
                               ctx.env.alpha_blending);
    last_ = pixel_of(input.position);
    line_to(ctx, last_);
  }

  void drag(ToolContext& ctx, const ToolInput& input) override { line_to(ctx, pixel_of(input.position)); }

  void release(ToolContext& ctx, const ToolInput& input) override {
    line_to(ctx, pixel_of(input.position));
    commit(ctx);
  }

  void commit(ToolContext& ctx) override {
    if (!edit_) return;
    StrokeEdit edit = std::move(*edit_);
    edit_.reset();
    std::move(edit).commit(ctx, pencil_title, kyr_doc::HistoryIcon::ToolEdit);
  }

  void cancel(ToolContext& ctx) override {
    if (!edit_) return;
    StrokeEdit edit = std::move(*edit_);
    edit_.reset();
    std::move(edit).cancel(ctx);
  }

  void reset() override { edit_.reset(); }

  bool key(ToolContext& ctx, ToolKey key) override {
    return commit_or_cancel_on_key(*this, ctx, key, edit_.has_value());
  }

  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) override {
    return this->key(ctx, key);
  }

  bool is_busy() const override { return edit_.has_value(); }

 private:
  // Bresenham from the last pixel to `to`, both ends included.
  void line_to(ToolContext& ctx, PixelPoint to) {
    if (!edit_) return;
    const PixelPoint from = last_;
    const std::int32_t dx = std::abs(to.x - from.x);
    const std::int32_t dy = std::abs(to.y - from.y);
    const std::int32_t sx = from.x < to.x ? 1 : -1;
    const std::int32_t sy = from.y < to.y ? 1 : -1;
    PositionedMask mask{std::vector<std::uint8_t>(std::size_t(dx + 1) * std::size_t(dy + 1), 0),
                        std::min(from.x, to.x), std::min(from.y, to.y), static_cast<std::uint32_t>(dx + 1),
                        static_cast<std::uint32_t>(dy + 1)};
    std::int32_t err = dx - dy;
    PixelPoint p = from;
    for (;;) {
      mask.bytes[std::size_t(p.y - mask.y) * mask.w + std::size_t(p.x - mask.x)] = 255;
      if (p == to) break;
      const std::int32_t e2 = 2 * err;
      if (e2 >= -dy) {
        err -= dy;
        p.x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        p.y += sy;
      }
    }
    edit_->add_coverage(mask, CoverageParams{});
    edit_->flush(ctx, edit_->take_pending());
    last_ = to;
  }

  std::optional<StrokeEdit> edit_;
  PixelPoint last_;
};

}  // namespace

std::unique_ptr<Tool> make_pencil_tool() { return std::make_unique<PencilTool>(); }

}  // namespace kyr_tools
