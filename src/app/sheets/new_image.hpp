#pragma once
// The New Image sheet's arithmetic: the preset sizes, the ratio lock, the
// size check before anything is allocated, and making the image.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/sheets/image_sheets.hpp"
#include "app/sheets/sheets.hpp"

namespace brelva {

struct AppState;

inline constexpr std::uint32_t max_new_image_side = 65535;

struct NewImagePreset {
  std::string_view label;
  std::uint32_t width;
  std::uint32_t height;
};
extern const std::array<NewImagePreset, 8> new_image_presets;

// What the user changed in one frame.
enum class NewImageEdit : std::uint8_t { None, Width, Height, RatioLock };

// Keeps the ratio: toggling the lock takes the current one, and with the lock
// on a changed side sets the other (rounded, halves away from zero, 1–65535).
void apply_ratio_lock(NewImageSheet& sheet, NewImageEdit edit);
// A preset or the clipboard's size: both sides, and the ratio taken from them.
void pick_new_image_size(NewImageSheet& sheet, std::uint32_t width, std::uint32_t height);

// Why an image of this size cannot be made: more than one layer may hold
// (the limit the decoders keep to) or more memory than the computer has.
std::optional<std::string> new_image_refusal(std::uint32_t width, std::uint32_t height, std::uint64_t machine_memory);

// Remembers the size and opens the untitled image, zoomed to fit the canvas
// area of the last frame.
void create_new_image(AppState& state, std::uint32_t& remembered_width, std::uint32_t& remembered_height,
                      std::uint32_t width, std::uint32_t height);

}  // namespace brelva
