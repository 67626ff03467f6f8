// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class MovePixelsTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_move_pixels_tool() { return std::make_unique<MovePixelsTool>(); }

}  // namespace kyr_tools
