#pragma once
// What the selection tools and the Magic Wand share: how a gesture's
// modifiers pick the combine mode, and how a new mask joins the selection.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "kyr_core/mask.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/history.hpp"
#include "kyr_tools/environment.hpp"
#include "kyr_tools/tool.hpp"

namespace kyr_tools {

// The setting without ⌘ or Alt; otherwise the left button adds (⌘) or
// subtracts (Alt), the right button xors (⌘) or intersects (Alt). ⌘ wins.
CombineMode gesture_combine_mode(const ToolInput& input, CombineMode setting);

// Joins the mask to the document's selection by the mode and records the
// result under the title; an empty result removes the selection. True when
// something was recorded.
bool combine_selection(kyr_doc::Document& document, kyr_doc::History& history, kyr_core::Mask next, CombineMode mode,
                       std::string_view title);

// The box (x0, y0, x1, y1) a rectangle (shape 0) or ellipse (shape 1) gesture
// through these points selects; none without points.
std::optional<std::array<float, 4>> selection_rect(std::span<const kyr_core::PointF> points, std::uint8_t shape,
                                                   SelectionDrawMode draw_mode, bool shift);

}  // namespace kyr_tools
