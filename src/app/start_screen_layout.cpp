/*
 * Works out the start screen's block, tile and thumbnail sizes and its file labels from the
 * arguments alone; paths are handled as text, without asking the file system.
 */
#include "app/start_screen_layout.hpp"

#include <algorithm>

#include "app/frame_layout.hpp"

namespace brelva {

kyr_core::RectF start_screen_block(kyr_core::RectF area, std::size_t tiles) {
  // An area 800 wide gives 752; one narrower than 320 is overhung equally on both sides.
  const float width = std::clamp(area.width() - 48.0f, 320.0f, 1040.0f);
  const float height = tiles == 0 ? 150.0f : 316.0f;
  const float left = round_to_32nd((area.left + area.right) / 2.0f - width / 2.0f);
  // In a low area the 24-point top margin wins over centring, and the block may run past the
  // bottom.
  const float top = round_to_32nd(std::max((area.top + area.bottom) / 2.0f - height / 2.0f, area.top + 24.0f));
  return {left, top, left + width, top + height};
}

float recent_row_width(std::size_t tiles) {
  // Keeps `tiles - 1` below from wrapping. Three tiles give 3 × 136 + 2 × 10 = 428.
  if (tiles == 0) return 0.0f;
  return recent_tile_width * static_cast<float>(tiles) + recent_tile_gap * static_cast<float>(tiles - 1);
}

kyr_core::PointF recent_thumbnail_size(float width, float height) {
  if (!(width > 0.0f && height > 0.0f)) return {0.0f, 0.0f};
  // The smaller ratio keeps the proportions: 240 × 78 scales by 0.5 to 120 × 39.
  const float scale = std::min(120.0f / width, 78.0f / height);
  return {width * scale, height * scale};
}

std::string recent_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return path.string();
  return name.string();
}

std::string recent_folder_text(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home) {
  if (!path.has_parent_path()) return {};
  const std::filesystem::path parent = path.parent_path();
  if (home && !home->empty()) {
    const std::filesystem::path relative = parent.lexically_relative(*home);
    // A first part of ".." means the folder lies outside home.
    if (!relative.empty() && *relative.begin() != "..") {
      if (relative == ".") return "~/";
      return (std::filesystem::path("~") / relative).string();
    }
  }
  return parent.string();
}

}  // namespace brelva
