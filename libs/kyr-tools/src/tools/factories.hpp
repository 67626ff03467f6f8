#pragma once
// One factory per tool object; create_tool picks among them by kind. Each
// lives in the tool's own file under tools/.

#include <cstdint>
#include <memory>

#include "kyr_tools/tool.hpp"

namespace kyr_tools {

// Shape 0 rectangle, 1 ellipse, 2 lasso.
std::unique_ptr<Tool> make_select_tool(std::uint8_t shape);
std::unique_ptr<Tool> make_move_pixels_tool();
std::unique_ptr<Tool> make_move_selection_tool();
// Zoom and Pan: the canvas does the work, the tool does nothing.
std::unique_ptr<Tool> make_view_tool();
std::unique_ptr<Tool> make_magic_wand_tool();
std::unique_ptr<Tool> make_paint_bucket_tool();
std::unique_ptr<Tool> make_gradient_tool();
// Slot 0 paint, 1 erase, 2 clone, 3 recolor, 4 smudge.
std::unique_ptr<Tool> make_brush_tool(std::uint8_t slot);
std::unique_ptr<Tool> make_pencil_tool();
std::unique_ptr<Tool> make_color_picker_tool();
std::unique_ptr<Tool> make_text_tool();
std::unique_ptr<Tool> make_line_curve_tool();
// Shape 0 rectangle, 1 rounded rectangle, 2 ellipse, 3 freeform.
std::unique_ptr<Tool> make_shape_tool(std::uint8_t shape);
std::unique_ptr<Tool> make_edit_path_tool();

}  // namespace kyr_tools
