// The exact palette of a picture with at most 256 colours.

#include <array>

#include "kyr_io/writers.hpp"

namespace kyr_io {

std::optional<ExactPalette> build_exact_palette(std::span<const kyr_core::ColorBgra> pixels) {
  // Open addressing over 1024 slots: at most 256 keys, so probes stay short.
  constexpr std::size_t slots = 1024;
  std::array<std::uint32_t, slots> keys{};
  std::array<std::int16_t, slots> values;
  values.fill(-1);

  ExactPalette palette;
  // Reserved, not sized: a picture of many colours is given up after a few
  // pixels, and the untouched room costs no zeroing and no memory.
  palette.indices.reserve(pixels.size());
  std::uint32_t last_color = 0;
  std::uint8_t last_index = 0;
  bool have_last = false;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint32_t color = pixels[i].to_u32();
    if (have_last && color == last_color) {
      palette.indices.push_back(last_index);
      continue;
    }
    std::size_t slot = (color * 0x9E3779B1u) >> 22;
    while (values[slot] >= 0 && keys[slot] != color) slot = (slot + 1) & (slots - 1);
    if (values[slot] < 0) {
      if (palette.colors.size() == 256) return std::nullopt;
      keys[slot] = color;
      values[slot] = static_cast<std::int16_t>(palette.colors.size());
      palette.colors.push_back(pixels[i]);
    }
    last_color = color;
    last_index = static_cast<std::uint8_t>(values[slot]);
    have_last = true;
    palette.indices.push_back(last_index);
  }
  return palette;
}

}  // namespace kyr_io
