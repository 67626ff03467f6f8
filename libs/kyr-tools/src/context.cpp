/*
 * Grows the dirty rectangle by each reported change, clipped to the document.
 */
#include "kyr_tools/context.hpp"

#include "clip.hpp"

namespace kyr_tools {

void ToolContext::add_dirty(kyr_core::RectI rect) {
  dirty = kyr_core::RectI::united(dirty, clip_rect(rect, document.width, document.height));
}

}  // namespace kyr_tools
