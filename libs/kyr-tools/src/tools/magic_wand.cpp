// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class MagicWandTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_magic_wand_tool() { return std::make_unique<MagicWandTool>(); }

}  // namespace kyr_tools
