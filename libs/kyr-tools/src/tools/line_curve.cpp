// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class LineCurveTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_line_curve_tool() { return std::make_unique<LineCurveTool>(); }

}  // namespace kyr_tools
