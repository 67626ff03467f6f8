#pragma once
// Long lists of rows of one height that draw only the rows in view, so that
// no list puts more into its window's draw list than the view holds.

#include <cstddef>
#include <span>

#include "kyr_core/function_ref.hpp"

namespace brelva::ui {

// Lays out `count` rows `pitch` points apart from the cursor and calls `row`
// for those that reach into the window's view, and for those in `kept` (an
// item held by the pointer or a field being typed into must be drawn every
// frame to stay alive), each with the cursor at its top. The cursor ends
// below the last row, as if every row had been drawn.
void visible_rows(std::size_t count, float pitch, std::span<const std::size_t> kept,
                  kyr_core::FunctionRef<void(std::size_t)> row);

}  // namespace brelva::ui
