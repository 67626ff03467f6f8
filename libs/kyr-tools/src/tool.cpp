/*
 * Creates the tool object for a ToolKind and gives tools a shared response to Enter and Escape.
 * Related kinds share a factory and are told apart by the number passed to it.
 */
#include "kyr_tools/tool.hpp"

#include "tools/factories.hpp"

namespace kyr_tools {

std::unique_ptr<Tool> create_tool(ToolKind kind) {
  switch (kind) {
    case ToolKind::RectangleSelect: return make_select_tool(0);
    case ToolKind::MoveSelectedPixels: return make_move_pixels_tool();
    case ToolKind::LassoSelect: return make_select_tool(2);
    case ToolKind::MoveSelection: return make_move_selection_tool();
    // The selection numbers don't follow the order of the cases: ellipse is 1 and lasso 2.
    case ToolKind::EllipseSelect: return make_select_tool(1);
    case ToolKind::Zoom:
    case ToolKind::Pan: return make_view_tool();
    case ToolKind::MagicWand: return make_magic_wand_tool();
    case ToolKind::PaintBucket: return make_paint_bucket_tool();
    case ToolKind::Gradient: return make_gradient_tool();
    // The number is the brush slot, which BrushTool also uses to index its tool names, so the two
    // must agree.
    case ToolKind::Paintbrush: return make_brush_tool(0);
    case ToolKind::Eraser: return make_brush_tool(1);
    case ToolKind::Pencil: return make_pencil_tool();
    case ToolKind::ColorPicker: return make_color_picker_tool();
    case ToolKind::CloneStamp: return make_brush_tool(2);
    case ToolKind::Recolor: return make_brush_tool(3);
    case ToolKind::Smudge: return make_brush_tool(4);
    case ToolKind::Text: return make_text_tool();
    case ToolKind::LineCurve: return make_line_curve_tool();
    case ToolKind::Rectangle: return make_shape_tool(0);
    case ToolKind::RoundedRectangle: return make_shape_tool(1);
    case ToolKind::Ellipse: return make_shape_tool(2);
    case ToolKind::FreeformShape: return make_shape_tool(3);
    case ToolKind::EditPath: return make_edit_path_tool();
  }
  // Reached only by a value outside the cases above; the caller then gets the view tool.
  return make_view_tool();
}

bool commit_or_cancel_on_key(Tool& tool, ToolContext& ctx, ToolKey key, bool editing) {
  // With no edit open, both keys stay unhandled and false is returned.
  if (!editing) return false;
  if (key == ToolKey::Enter) {
    tool.commit(ctx);
    return true;
  }
  if (key == ToolKey::Escape) {
    tool.cancel(ctx);
    return true;
  }
  return false;
}

}  // namespace kyr_tools
