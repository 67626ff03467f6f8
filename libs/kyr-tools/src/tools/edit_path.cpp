// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class EditPathTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_edit_path_tool() { return std::make_unique<EditPathTool>(); }

}  // namespace kyr_tools
