#pragma once
// The geometry and texts of the start screen, apart from drawing them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "kyr_core/geometry.hpp"

namespace brelva {

inline constexpr std::size_t start_screen_max_tiles = 10;
inline constexpr float recent_tile_width = 136.0f;
inline constexpr float recent_tile_height = 132.0f;
inline constexpr float recent_tile_gap = 10.0f;

// The centred block in an area: width within 320..1040, 150 points high
// without recent files and 316 with them, never closer than 24 points to the top.
kyr_core::RectF start_screen_block(kyr_core::RectF area, std::size_t tiles);
// The total width of a row of tiles.
float recent_row_width(std::size_t tiles);
// A thumbnail of this size scaled to fill the 120 × 78 box, small ones enlarged.
kyr_core::PointF recent_thumbnail_size(float width, float height);
// The file name, or the whole path when it has none.
std::string recent_file_name(const std::filesystem::path& path);
// The parent folder, "~/…" inside the home folder; empty without a parent.
std::string recent_folder_text(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

}  // namespace brelva
