#pragma once
// Helpers of the layered formats (native and OpenRaster) that other parts of
// the program use too.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kyr_content/content.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"

namespace kyr_io {

// The flattened document scaled so that its longer side is at most 256
// pixels, each side at least 1.
kyr_core::Surface make_thumbnail(const kyr_doc::Document& document);

// A deep copy of a shape list.
std::vector<kyr_content::Shape> clone_shapes(std::span<const kyr_content::Shape> shapes);

// FNV-1a over the pixels' b, g, r, a bytes in row-major order, as 16
// lower-case hexadecimal digits.
std::string pixel_fingerprint(std::span<const kyr_core::ColorBgra> pixels);

}  // namespace kyr_io
