#pragma once
// The size check Resize Image and Canvas Size make before they allocate.

#include <cstdint>
#include <optional>
#include <string>

namespace brelva {
struct AppState;
}

namespace brelva::ui {

// Why the active image cannot take the size; none when it can, when the size
// is its own, or without an image.
std::optional<std::string> size_refusal(const AppState& app, std::uint32_t width, std::uint32_t height);
// The refusal under the body, in the warning colour; nothing without one.
void refusal_line(const std::optional<std::string>& refusal);

}  // namespace brelva::ui
