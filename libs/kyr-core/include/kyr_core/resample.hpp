#pragma once
// Whole-surface scaling with a choice of four resampling kernels.

#include <array>
#include <cstdint>
#include <string_view>

#include "kyr_core/surface.hpp"

namespace kyr_core {

// The methods of whole-surface scaling, in the order the resize dialog lists them.
enum class ResizeMethod : std::uint8_t { BestQuality, Bicubic, Bilinear, NearestNeighbor };

inline constexpr std::array<ResizeMethod, 4> all_resize_methods{ResizeMethod::BestQuality, ResizeMethod::Bicubic,
                                                                ResizeMethod::Bilinear, ResizeMethod::NearestNeighbor};

// "Best Quality", "Bicubic", "Bilinear", "Nearest Neighbor".
std::string_view resize_method_name(ResizeMethod method);

// src scaled to width × height; the same size gives an exact copy. BestQuality
// averages areas when shrinking on both axes and is bicubic otherwise.
// Rows are computed in parallel on the shared pool.
Surface resize_surface(const Surface& src, std::uint32_t width, std::uint32_t height, ResizeMethod method);

}  // namespace kyr_core
