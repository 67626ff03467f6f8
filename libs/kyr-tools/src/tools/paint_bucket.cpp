// Placeholder until the tool is built: a tool of this kind that does nothing.
#include "tools/factories.hpp"

namespace kyr_tools {

namespace {

class PaintBucketTool final : public Tool {};

}  // namespace

std::unique_ptr<Tool> make_paint_bucket_tool() { return std::make_unique<PaintBucketTool>(); }

}  // namespace kyr_tools
