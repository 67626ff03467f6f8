// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class ShapeTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_shape_tool(std::uint8_t /*shape*/) { return std::make_unique<ShapeTool>(); }

}  // namespace kyr_tools
