// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class BrushTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_brush_tool(std::uint8_t /*slot*/) { return std::make_unique<BrushTool>(); }

}  // namespace kyr_tools
