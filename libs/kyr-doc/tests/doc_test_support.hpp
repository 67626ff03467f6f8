#pragma once
// Documents and pixels for the document and history tests, and a deep
// comparison that names the first difference.

#include <cstdint>
#include <string>

#include "kyr_content/content.hpp"
#include "kyr_core/color.hpp"
#include "kyr_core/mask.hpp"
#include "kyr_core/rect.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_doc/document.hpp"
#include "kyr_doc/layer.hpp"

namespace kyr_doc::testing_support {

inline constexpr kyr_core::ColorBgra white{255, 255, 255, 255};

// Sets every pixel of rect in s to color.
void fill(kyr_core::Surface& s, kyr_core::RectI rect, kyr_core::ColorBgra color);

// Every pixel different from its neighbours, so a misplaced row or column shows.
kyr_core::Surface patterned(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
// Opaque gray of patterned values: a valid mask surface.
kyr_core::Surface patterned_mask(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
kyr_core::Mask patterned_selection(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

kyr_content::TextSource sample_text(std::string text);
// A filled rectangle and a stroked, dashed triangle.
kyr_content::VectorSource sample_shapes(double offset = 0);
// A text whose installed font is nowhere to be found.
kyr_content::TextSource text_with_missing_font();

// 300 × 260 at 300 dpi with a selection and, bottom up:
//  0 "Background": raster pixels with an enabled raster mask;
//  1 "Title": text, with a disabled, unlinked vector mask;
//  2 "Shapes": vector, Multiply at opacity 200, no mask;
//  3 "Lost font": text whose font is missing (pixels kept), with a raster mask.
Document fixture_document();

// "" when both documents hold the same size, resolution, selection and layers
// (every property, pixel, source, transform, key and mask); otherwise the
// first difference. The selection counter is not compared.
std::string document_difference(const Document& a, const Document& b);

}  // namespace kyr_doc::testing_support
