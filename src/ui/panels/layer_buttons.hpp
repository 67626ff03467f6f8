#pragma once
// The seven small buttons under the layer list: add, delete, duplicate,
// merge down, move up, move down and layer properties. Each queues its
// Layer command; none changes the document itself.

#include <cstddef>

namespace brelva::ui {

void layer_buttons_row(std::size_t layer_count, std::size_t active);

}  // namespace brelva::ui
