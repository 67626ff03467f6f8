#include "kyr_tools/context.hpp"

#include <algorithm>

namespace kyr_tools {

void ToolContext::add_dirty(kyr_core::RectI rect) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right(), document.width);
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom(), document.height);
  if (x1 <= x0 || y1 <= y0) return;
  const kyr_core::RectI clipped{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
  dirty = kyr_core::RectI::united(dirty, clipped);
}

}  // namespace kyr_tools
