// Move Selected Pixels lifts the selected pixels of a raster layer (or of its
// raster mask) and moves them with the transform frame; on a text or vector
// layer without a selection it moves the whole layer through its affine
// ("Move Layer").
//
// Every redraw rebuilds the touched area from the layer as it was at lifting,
// the hole and the float, so a float is resampled once however often it is
// moved. The history needs something else: the layer as it was when each
// gesture began. Each gesture keeps those tiles in a snapshot of its own, so
// that its undo record, a release where it started and a cancel put back
// exactly that, and not the layer at lifting.
#include "kyr_tools/move_pixels.hpp"

#include "kyr_tools/context.hpp"
#include "tools/factories.hpp"

namespace kyr_tools {

using kyr_doc::HistoryEntry;

namespace {

bool bilinear(const ToolContext& ctx) { return ctx.env.resampling == Resampling::Bilinear; }

void discard(ToolContext& ctx, HistoryEntry entry) { std::move(entry).discard(ctx.history.blobs); }

// What a press or a transform command has to put back besides the pixels.
HistoryEntry capture_pending(ToolContext& ctx, const FloatingPixels& floating) {
  kyr_doc::Document& document = ctx.document;
  HistoryEntry::Group group;
  if (floating.layer_transform) {
    const kyr_doc::Layer& layer = document.layers[floating.layer];
    auto source = layer.clone_source();
    group.children.emplace_back(HistoryEntry::ReplaceSource{
        std::make_unique<kyr_doc::LayerSource>(std::move(source->first)), floating.layer, source->second});
    if (const std::optional<MaskTransform>& mask = floating.layer_transform->mask) {
      const bool shapes = std::holds_alternative<MaskTransform::VectorShapes>(mask->content);
      for (HistoryEntry& entry : capture_transform_before(ctx.history.blobs, document, floating.layer, !shapes, shapes))
        group.children.push_back(std::move(entry));
    }
  }
  HistoryEntry::Selection selection;
  if (document.selection) selection.selection = kyr_doc::store_selection(ctx.history.blobs, *document.selection);
  group.children.emplace_back(std::move(selection));
  return group;
}

RectI moved_mask_drawn(const FloatingPixels& floating) {
  if (!floating.layer_transform || !floating.layer_transform->mask) return {};
  return floating.layer_transform->mask->drawn;
}

}  // namespace

void MovePixelsTool::render_floating(ToolContext& ctx, FloatingPixels& floating) {
  ctx.add_dirty(redraw_floating(ctx.document, floating, bilinear(ctx)));
}

void render_mask_transform(ToolContext& ctx, std::size_t layer, const kyr_core::Homography& change,
                           MaskTransform& transform, Resampling resampling) {
  ctx.add_dirty(redraw_mask_transform(ctx.document, layer, change, transform, resampling == Resampling::Bilinear));
}

void MovePixelsTool::adopt_floating(ToolContext& ctx, FloatingPixels floating) {
  drop_gesture(ctx);
  float_ = std::move(floating);
}

bool MovePixelsTool::begin_floating(ToolContext& ctx) {
  if (float_ && float_->layer == ctx.layer && float_->on_mask == ctx.editing_mask) return true;
  float_ = lift_floating(ctx.document, ctx.layer, ctx.editing_mask);
  return float_.has_value();
}

void MovePixelsTool::begin_gesture(ToolContext& ctx) {
  float_->preserved = {};
  drop_gesture(ctx);
  gesture_.emplace(Gesture{std::nullopt, capture_pending(ctx, *float_),
                           kyr_doc::Snapshot(float_->layer, float_->on_mask, ctx.document.width, ctx.document.height),
                           float_->quad, float_->drawn, moved_mask_drawn(*float_)});
  rendered_ = false;
}

void MovePixelsTool::redraw(ToolContext& ctx) {
  ctx.add_dirty(redraw_floating(ctx.document, *float_, bilinear(ctx), gesture_ ? &gesture_->press : nullptr));
}

void MovePixelsTool::drop_gesture(ToolContext& ctx) {
  if (gesture_) discard(ctx, std::move(gesture_->pending));
  gesture_.reset();
}

void MovePixelsTool::record(ToolContext& ctx) {
  Gesture gesture = std::move(*gesture_);
  gesture_.reset();
  if (float_->layer_transform) {
    kyr_doc::history_push(ctx.history, "Move Layer", kyr_doc::HistoryIcon::MovePixels, std::move(gesture.pending));
    return;
  }
  // Pixels moved wholly off the canvas take the selection with them: an empty
  // float cannot keep a selection that selects nothing of it.
  ctx.document.replace_selection(transform_selection_mask(ctx.document, *float_));
  HistoryEntry::Group group;
  group.children.emplace_back(gesture.press.store_tiles(ctx.history.blobs, float_->preserved));
  group.children.push_back(std::move(gesture.pending));
  float_->preserved = {};
  kyr_doc::history_push(ctx.history, "Move Selected Pixels", kyr_doc::HistoryIcon::MovePixels, std::move(group));
}

void MovePixelsTool::revert(ToolContext& ctx) {
  Gesture gesture = std::move(*gesture_);
  gesture_.reset();
  kyr_doc::AppliedEntry applied =
      kyr_doc::apply_history_entry(std::move(gesture.pending), ctx.document, ctx.history.blobs);
  discard(ctx, std::move(applied.inverse));
  float_->quad = gesture.start_quad;
  if (!float_->layer_transform) {
    if (kyr_core::Surface* target = ctx.document.pixel_target(float_->layer, float_->on_mask))
      gesture.press.restore(*target, float_->preserved);
  }
  float_->preserved = {};
  float_->drawn = gesture.drawn_at_press;
  if (float_->layer_transform && float_->layer_transform->mask)
    float_->layer_transform->mask->drawn = gesture.mask_drawn_at_press;
  ctx.add_dirty({0, 0, ctx.document.width, ctx.document.height});
}

void MovePixelsTool::press(ToolContext& ctx, const ToolInput& input) {
  if (!begin_floating(ctx)) return;
  begin_gesture(ctx);
  gesture_->frame = press_frame(float_->source, float_->quad, input);
}

void MovePixelsTool::drag(ToolContext& ctx, const ToolInput& input) {
  if (!gesture_ || !gesture_->frame || !float_) return;
  drag_frame_quad(*gesture_->frame, input.position, input.shift);
  if (gesture_->frame->current == float_->quad) return;
  float_->quad = gesture_->frame->current;
  redraw(ctx);
  rendered_ = true;
}

void MovePixelsTool::release(ToolContext& ctx, const ToolInput& input) {
  if (!gesture_ || !gesture_->frame || !float_) return;
  drag(ctx, input);
  const FrameDrag frame = *gesture_->frame;
  if (frame.current != frame.start) {
    record(ctx);
  } else if (rendered_) {
    revert(ctx);
  } else {
    drop_gesture(ctx);
  }
}

void MovePixelsTool::hover(const kyr_doc::Document& document, const ToolInput& input) {
  const auto view = frame_view(document);
  hover_ = view ? frame_hover(view->first, view->second, input) : 0;
}

void MovePixelsTool::commit(ToolContext& ctx) {
  if (gesture_ && gesture_->frame && float_ && rendered_) record(ctx);
  drop_gesture(ctx);
  float_.reset();
}

void MovePixelsTool::cancel(ToolContext& ctx) {
  if (gesture_ && float_ && rendered_) revert(ctx);
  drop_gesture(ctx);
  float_.reset();
}

void MovePixelsTool::options_changed(ToolContext& ctx) {
  if (!float_ || float_->layer != ctx.layer || float_->on_mask != ctx.editing_mask) return;
  const std::optional<kyr_core::Homography> h = kyr_core::Homography::rect_to_quad(float_->source, float_->quad);
  if (!h) return;
  if (const auto map = h->exact_pixel_map(); map && map->a == 1 && map->b == 0 && map->c == 0 && map->d == 1) return;
  redraw(ctx);
}

void MovePixelsTool::reset() {
  // A pending entry's blobs would stay in the store, but undo and redo only
  // happen between gestures, when there is none.
  gesture_.reset();
  float_.reset();
}

bool MovePixelsTool::key(ToolContext& ctx, ToolKey key) {
  return commit_or_cancel_on_key(*this, ctx, key, gesture_.has_value());
}

bool MovePixelsTool::key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers /*modifiers*/) {
  return this->key(ctx, key);
}

bool MovePixelsTool::nudge(ToolContext& ctx, std::int32_t dx, std::int32_t dy) {
  if (gesture_) return false;
  ToolInput input;
  input.pen.pressure = 1;
  input.handle_radius = -1;
  press(ctx, input);
  input.position = {static_cast<float>(dx), static_cast<float>(dy)};
  release(ctx, input);
  return true;
}

std::vector<OverlayShape> MovePixelsTool::overlay(const kyr_doc::Document& document) const {
  const auto view = frame_view(document);
  if (!view) return {};
  return frame_handle_shapes(view->first, view->second);
}

std::optional<kyr_core::Homography> MovePixelsTool::preview_transform() const {
  if (!gesture_ || !gesture_->frame || !float_) return std::nullopt;
  return frame_drag_change(*gesture_->frame);
}

bool MovePixelsTool::transform_command(ToolContext& ctx, const TransformCommand& command) {
  if (gesture_) return false;
  if (!begin_floating(ctx)) return false;
  const std::optional<Quad> quad = apply_transform_command(float_->quad, command);
  if (!quad) return false;
  begin_gesture(ctx);
  float_->quad = *quad;
  redraw(ctx);
  record(ctx);
  return true;
}

std::optional<float> MovePixelsTool::rotation_degrees(const kyr_doc::Document& document) const {
  const auto view = frame_view(document);
  if (!view) return std::nullopt;
  return frame_rotation_degrees(view->second);
}

CursorHint MovePixelsTool::cursor_hint() const {
  return frame_cursor_hint(gesture_ ? gesture_->frame : std::nullopt, hover_);
}

std::optional<std::pair<RectI, Quad>> MovePixelsTool::frame_view(const kyr_doc::Document& document) const {
  if (float_) return std::pair{float_->source, float_->quad};
  const RectI rect = document.selection_bounds();
  return std::pair{rect, rect_corners(rect)};
}

std::unique_ptr<Tool> make_move_pixels_tool() { return std::make_unique<MovePixelsTool>(); }

}  // namespace kyr_tools
