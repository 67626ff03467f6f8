#pragma once
// The Edit Path tool: edits the nodes and handles of a vector layer's shapes or
// of the vector mask being edited, live, as one history entry per edit.

#include <cstddef>
#include <optional>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_tools/tool.hpp"

namespace kyr_tools {

class EditPathTool final : public Tool {
 public:
  enum class State : std::uint8_t { Idle, Editing, NodeSelected };
  enum class Part : std::uint8_t { Node, InHandle, OutHandle };
  // A node: the end point of an element that is not a ClosePath.
  struct NodeRef {
    std::size_t shape = 0;
    std::size_t element = 0;
    friend bool operator==(const NodeRef&, const NodeRef&) = default;
  };
  struct Hit {
    Part part;
    std::size_t shape;
    std::size_t element;
    // In shape coordinates.
    kyr_content::Point point;
    friend bool operator==(const Hit&, const Hit&) = default;
  };

  void press(ToolContext& ctx, const ToolInput& input) override;
  void drag(ToolContext& ctx, const ToolInput& input) override;
  void release(ToolContext& ctx, const ToolInput& input) override;
  void commit(ToolContext& ctx) override;
  void cancel(ToolContext& ctx) override;
  void options_changed(ToolContext& ctx) override;
  void reset() override;
  bool key(ToolContext& ctx, ToolKey key) override;
  bool key_with_modifiers(ToolContext& ctx, ToolKey key, KeyModifiers modifiers) override;
  std::vector<OverlayShape> overlay(const kyr_doc::Document& document) const override;
  CursorHint cursor_hint() const override;
  bool is_busy() const override { return state_ != State::Idle; }

  // The selected node's handles first, then every node in order.
  std::vector<Hit> hit_list() const;
  State state() const { return state_; }
  NodeRef selected() const { return selected_; }
  const std::vector<kyr_content::Shape>& shapes() const { return shapes_; }

 private:
  struct Drag {
    Part part;
    NodeRef node;
  };

  // Starts an edit on the active layer (committing one on another layer);
  // false when there is nothing to edit.
  bool begin(ToolContext& ctx);
  void convert(ToolContext& ctx);
  void move_to(ToolContext& ctx, const ToolInput& input);
  void delete_selected(ToolContext& ctx);
  // Writes the working shapes to the target.
  void apply(ToolContext& ctx);
  void finish(ToolContext& ctx);
  void abandon(ToolContext& ctx);

  State state_ = State::Idle;
  NodeRef selected_;
  std::optional<Drag> drag_;
  std::vector<kyr_content::Shape> saved_shapes_;
  kyr_content::Affine saved_transform_;
  std::vector<kyr_content::Shape> shapes_;
  std::size_t layer_ = 0;
  kyr_content::Affine transform_;
  bool on_mask_ = false;
};

}  // namespace kyr_tools
