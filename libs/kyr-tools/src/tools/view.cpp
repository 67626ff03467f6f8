// Zoom and Pan: the canvas zooms and pans itself, so every operation keeps
// its default.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class ViewTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_view_tool() { return std::make_unique<ViewTool>(); }

}  // namespace kyr_tools
