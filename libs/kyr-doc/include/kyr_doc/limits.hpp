#pragma once
// How many layers a document may have: the editor adds none past it, and a
// file of more is not opened, so every document the editor saves opens again.

#include <cstddef>
#include <string_view>

namespace kyr_doc {

// The Layers panel lays out every row on each frame, with a thumbnail of the
// layer and of its mask, and the canvas walks the whole stack for each tile it
// composes; far past a thousand rows the panel is no longer something a person
// can use.
inline constexpr std::size_t max_layers = 1000;
// What the editor tells a person whose document is full.
inline constexpr std::string_view layer_limit_message = "The document holds at most 1,000 layers";

}  // namespace kyr_doc
