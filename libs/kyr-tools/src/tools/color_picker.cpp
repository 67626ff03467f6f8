// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class ColorPickerTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_color_picker_tool() { return std::make_unique<ColorPickerTool>(); }

}  // namespace kyr_tools
