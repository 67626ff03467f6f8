#pragma once
// Where the pixels of an image go in a whole-image operation: the map from a
// point of the image before (image pixels, corners at whole numbers) to the
// same point of the image after. The canvas lays the picture it already has
// over the new image with it until the new tiles arrive.

#include <cstdint>
#include <optional>

#include "kyr_core/rect.hpp"
#include "kyr_doc/document.hpp"

namespace brelva {

kyr_doc::Affine rotation_geometry(kyr_doc::RotateKind kind, std::uint32_t width, std::uint32_t height);
kyr_doc::Affine flip_geometry(kyr_doc::FlipDirection direction, std::uint32_t width, std::uint32_t height);
// The old image stretched over the new one.
kyr_doc::Affine resize_geometry(std::uint32_t old_width, std::uint32_t old_height, std::uint32_t new_width,
                                std::uint32_t new_height);
// The old image placed by anchor (0–8 in reading order) on the new canvas, as `resize_canvas` places it.
kyr_doc::Affine canvas_size_geometry(std::uint32_t old_width, std::uint32_t old_height, std::uint32_t new_width,
                                     std::uint32_t new_height, std::uint8_t anchor);
// The box becomes the image.
kyr_doc::Affine crop_geometry(kyr_core::RectI box);

// The map back; none when it flattens the plane.
std::optional<kyr_doc::Affine> inverted(const kyr_doc::Affine& map);
// Whether the map keeps rectangles rectangles (scales, quarter turns, mirrors
// and shifts): the only ones the canvas can lay its tiles out by.
bool keeps_axes(const kyr_doc::Affine& map);

}  // namespace brelva
