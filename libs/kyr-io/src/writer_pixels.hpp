#pragma once
// Pixel conversions that several flat writers share.

#include <cstdint>

#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/surface.hpp"

namespace kyr_io {

// The pixels as r, g, b, a bytes, row-major without gaps; stored colours of
// transparent pixels are kept.
kyr_core::PixelBuffer<std::uint8_t> rgba_samples(const kyr_core::Surface& image);

}  // namespace kyr_io
