// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class TextTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_text_tool() { return std::make_unique<TextTool>(); }

}  // namespace kyr_tools
