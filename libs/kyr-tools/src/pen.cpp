/*
 * Renders a pen as text through its stream output operator.
 */
#include "kyr_tools/pen.hpp"

#include <sstream>

namespace kyr_tools {

std::string debug_text(const PenState& pen) {
  std::ostringstream text;
  text << pen;
  return std::move(text).str();
}

}  // namespace kyr_tools
