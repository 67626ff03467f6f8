// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class GradientTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_gradient_tool() { return std::make_unique<GradientTool>(); }

}  // namespace kyr_tools
