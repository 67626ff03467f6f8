// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class SelectTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_select_tool(std::uint8_t /*shape*/) { return std::make_unique<SelectTool>(); }

}  // namespace kyr_tools
