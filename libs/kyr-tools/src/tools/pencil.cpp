// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class PencilTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_pencil_tool() { return std::make_unique<PencilTool>(); }

}  // namespace kyr_tools
