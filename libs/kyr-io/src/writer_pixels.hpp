#pragma once
// Pixel conversions that several flat writers share.

#include <cstdint>
#include <vector>

#include "kyr_core/function_ref.hpp"

#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_io/writers.hpp"

namespace kyr_io {

// The pixels as r, g, b, a bytes, row-major without gaps; stored colours of
// transparent pixels are kept.
kyr_core::PixelBuffer<std::uint8_t> rgba_samples(const kyr_core::Surface& image);

// Each pixel packed into `unit` bytes by `pack`, row-major without gaps, rows
// on the pool.
std::vector<std::uint8_t> pack_pixels(const kyr_core::Surface& image, std::uint32_t unit,
                                      kyr_core::FunctionRef<void(kyr_core::ColorBgra, std::uint8_t*)> pack);

// An empty file buffer with room for `capacity` bytes. A large one is backed
// by huge pages where the system allows: faulting in tens of megabytes 4 KiB
// at a time costs far more than writing them.
FileBytes reserve_file_bytes(std::size_t capacity);

}  // namespace kyr_io
