// Move Selection: moves, scales, turns and bends the selection outline with
// the transform frame, without touching pixels. Every change is computed
// from one copy of the selection, so repeated changes do not blur it, as long
// as nothing else changed the document in between.
#include "kyr_tools/context.hpp"
#include "kyr_tools/floating.hpp"
#include "kyr_tools/transform_frame.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

using kyr_core::Mask;

namespace {

// The copy of the selection every change starts from.
struct SelectionFrame {
  // Never overwritten with a transformed result; map_mask_to_quad reads it afresh for each change.
  Mask base_mask;
  // Bounds of base_mask, and the source rectangle that quad is measured against.
  RectI rect;
  // Where rect is drawn in the current selection.
  Quad quad{};
  // The document revision the copy belongs to.
  std::uint64_t revision = 0;
};

// A drag changes only the quad in drag_; the document's selection is replaced once, on release.
// Nudges and transform commands end in the same apply_selection_quad, so they all share the cached
// base copy.
class MoveSelectionTool final : public Tool {
 public:
  void press(ToolContext& ctx, const ToolInput& input) override {
    const SelectionFrame* frame = selection_frame(ctx.document);
    if (!frame) return;
    drag_ = press_frame(frame->rect, frame->quad, input);
  }

  void drag(ToolContext& /*ctx*/, const ToolInput& input) override {
    if (drag_) drag_frame_quad(*drag_, input.position, input.shift);
  }

  void release(ToolContext& ctx, const ToolInput& input) override {
    if (!drag_) return;
    drag_frame_quad(*drag_, input.position, input.shift);
    finish_drag(ctx);
  }

  void hover(const kyr_doc::Document& document, const ToolInput& input) override {
    const auto view = frame_view(document);
    // An empty rectangle has no frame to point at, so it counts as hovering nothing.
    hover_ = view && !view->first.is_empty() ? frame_hover(view->first, view->second, input) : 0;
  }

  // Dropping the drag is enough, because the selection has not been altered before release.
  void cancel(ToolContext& /*ctx*/) override { drag_.reset(); }
  void reset() override { drag_.reset(); }

  bool key(ToolContext& /*ctx*/, ToolKey key) override {
    if (!drag_) return false;
    if (key == ToolKey::Escape) drag_.reset();
    // Enter is consumed during a drag but leaves it running; other keys are passed on, as are all
    // keys when no drag is active.
    return key == ToolKey::Escape || key == ToolKey::Enter;
  }

  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) override {
    return this->key(ctx, key);
  }

  bool nudge(ToolContext& ctx, std::int32_t dx, std::int32_t dy) override {
    if (drag_) return false;
    const SelectionFrame* frame = selection_frame(ctx.document);
    if (!frame) return false;
    // Plays a whole move drag from the origin, so the end position (dx, dy) is itself the offset.
    // It works on the stored quad: two nudges by 1 map the base copy once by 2, not a moved copy
    // again.
    drag_ = begin_frame_drag(frame->rect, frame->quad, {0, 0}, FrameDragKind::Move, 0);
    drag_frame_quad(*drag_, {static_cast<float>(dx), static_cast<float>(dy)}, false);
    finish_drag(ctx);
    return true;
  }

  std::vector<OverlayShape> overlay(const kyr_doc::Document& document) const override {
    const auto view = frame_view(document);
    if (!view) return {};
    return frame_handle_shapes(view->first, view->second);
  }

  std::optional<kyr_core::Homography> preview_transform() const override {
    if (!drag_ || !frame_) return std::nullopt;
    return frame_drag_change(*drag_);
  }

  bool transform_command(ToolContext& ctx, const TransformCommand& command) override {
    if (drag_) return false;
    const SelectionFrame* frame = selection_frame(ctx.document);
    if (!frame) return false;
    const std::optional<Quad> quad = apply_transform_command(frame->quad, command);
    return quad && apply_selection_quad(ctx, *quad);
  }

  std::optional<float> rotation_degrees(const kyr_doc::Document& document) const override {
    const auto view = frame_view(document);
    if (!view) return std::nullopt;
    return frame_rotation_degrees(view->second);
  }

  CursorHint cursor_hint() const override { return frame_cursor_hint(drag_, hover_); }

  bool is_busy() const override { return drag_.has_value(); }

 private:
  // The cached copy, rebuilt when the document changed since it was taken.
  const SelectionFrame* selection_frame(const kyr_doc::Document& document) {
    if (!document.selection) return nullptr;
    // A differing revision means something else changed the document, so the copy may no longer
    // match the selection and is taken anew with an untransformed quad.
    if (!frame_ || frame_->revision != document.revision) {
      const RectI rect = document.selection->bounds();
      frame_ = SelectionFrame{*document.selection, rect, rect_corners(rect), document.revision};
    }
    return &*frame_;
  }

  // The rectangle and quad as shown now.
  std::optional<std::pair<RectI, Quad>> frame_view(const kyr_doc::Document& document) const {
    if (!document.selection) return std::nullopt;
    // A const view cannot refresh the cache, so a stale one is bypassed and plain bounds are
    // returned. During a drag the cached frame is kept regardless, because the drag's quad belongs
    // to its rectangle.
    if (!frame_ || (!drag_ && frame_->revision != document.revision)) {
      const RectI rect = document.selection->bounds();
      return std::pair{rect, rect_corners(rect)};
    }
    return std::pair{frame_->rect, drag_ ? drag_->current : frame_->quad};
  }

  void finish_drag(ToolContext& ctx) {
    // Copied out because the reset destroys the original, and the tool should no longer count as
    // busy when the change is applied.
    const FrameDrag drag = *drag_;
    drag_.reset();
    // A click that ends where it began applies nothing and so adds no history entry.
    if (drag.current != drag.start) apply_selection_quad(ctx, drag.current);
  }

  bool apply_selection_quad(ToolContext& ctx, const Quad& quad) {
    if (!frame_) return false;
    Mask moved = map_mask_to_quad(frame_->base_mask, frame_->rect, quad);
    std::optional<Mask> selection;
    // A selection moved wholly out of the canvas becomes no selection at all rather than an empty
    // mask.
    if (!moved.bounds().is_empty()) selection = std::move(moved);
    const bool recorded = ctx.document.set_selection(ctx.history, std::move(selection), "Move Selection",
                                                     kyr_doc::HistoryIcon::MoveSelection);
    frame_->quad = quad;
    // Must be read after set_selection: the copy then counts as current despite the tool's own
    // change. With the older number the next change would start from the already resampled mask.
    frame_->revision = ctx.document.revision;
    return recorded;
  }

  std::optional<FrameDrag> drag_;
  // Outlives single drags, so that successive changes add up in its quad; selection_frame decides
  // when it is out of date.
  std::optional<SelectionFrame> frame_;
  std::uint8_t hover_ = 0;
};

}  // namespace

std::unique_ptr<Tool> make_move_selection_tool() { return std::make_unique<MoveSelectionTool>(); }

}  // namespace kyr_tools
