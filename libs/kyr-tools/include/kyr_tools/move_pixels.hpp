#pragma once
// Move Selected Pixels and Move Layer. The lifted pixels stay with the tool
// across gestures and each finished gesture is one history record. Paste
// hands its pixels to the tool as a float; the Text tool moves a text
// layer's linked mask with the same mask transform.
#include <cstddef>
#include <optional>

#include "kyr_doc/history.hpp"
#include "kyr_doc/snapshot.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/floating.hpp"
#include "kyr_tools/tool.hpp"
#include "kyr_tools/transform_frame.hpp"

namespace kyr_tools {

class MovePixelsTool final : public Tool {
 public:
  void press(ToolContext& ctx, const ToolInput& input) override;
  void drag(ToolContext& ctx, const ToolInput& input) override;
  void release(ToolContext& ctx, const ToolInput& input) override;
  void hover(const kyr_doc::Document& document, const ToolInput& input) override;
  void commit(ToolContext& ctx) override;
  void cancel(ToolContext& ctx) override;
  void options_changed(ToolContext& ctx) override;
  void reset() override;
  bool key(ToolContext& ctx, ToolKey key) override;
  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers modifiers) override;
  bool nudge(ToolContext& ctx, std::int32_t dx, std::int32_t dy) override;
  std::vector<OverlayShape> overlay(const kyr_doc::Document& document) const override;
  std::optional<kyr_core::Homography> preview_transform() const override;
  bool transform_command(ToolContext& ctx, const TransformCommand& command) override;
  std::optional<float> rotation_degrees(const kyr_doc::Document& document) const override;
  CursorHint cursor_hint() const override;
  bool is_busy() const override { return gesture_ && gesture_->frame.has_value(); }

  // Draws the float at its quad with the setting's resampling and grows the
  // context's dirty rectangle.
  static void render_floating(ToolContext& ctx, FloatingPixels& floating);
  // Takes over a float made elsewhere (Paste), dropping any float it had.
  void adopt_floating(ToolContext& ctx, FloatingPixels floating);
  const std::optional<FloatingPixels>& floating() const { return float_; }

 private:
  // One gesture of the float: a frame drag, or a transform command recorded at once.
  struct Gesture {
    std::optional<FrameDrag> frame;
    // Undoes everything but the pixels: the selection, and in layer mode the
    // layer's source, transform and mask.
    kyr_doc::HistoryEntry pending;
    // The target surface as it was at the press, kept tile by tile as the
    // gesture touches it, so that its undo and cancel put back exactly that.
    kyr_doc::Snapshot press;
    Quad start_quad{};
    RectI drawn_at_press;
    // Where a whole-layer transform's mask was drawn at the press.
    RectI mask_drawn_at_press;
  };

  bool begin_floating(ToolContext& ctx);
  void begin_gesture(ToolContext& ctx);
  void redraw(ToolContext& ctx);
  void record(ToolContext& ctx);
  void revert(ToolContext& ctx);
  void drop_gesture(ToolContext& ctx);
  std::optional<std::pair<RectI, Quad>> frame_view(const kyr_doc::Document& document) const;

  std::optional<Gesture> gesture_;
  std::optional<FloatingPixels> float_;
  bool rendered_ = false;
  std::uint8_t hover_ = 0;
};

// Redraws a layer's mask as the captured one moved by `change` and grows the
// context's dirty rectangle.
void render_mask_transform(ToolContext& ctx, std::size_t layer, const kyr_core::Homography& change,
                           MaskTransform& transform, Resampling resampling);

}  // namespace kyr_tools
