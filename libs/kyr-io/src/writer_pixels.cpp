#include "writer_pixels.hpp"

#include "kyr_core/parallel.hpp"

namespace kyr_io {

kyr_core::PixelBuffer<std::uint8_t> rgba_samples(const kyr_core::Surface& image) {
  const std::uint32_t width = image.width();
  kyr_core::PixelBuffer<std::uint8_t> out(std::size_t{width} * image.height() * 4);
  kyr_core::parallel_rows(image.height(), 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const auto row = image.row(y);
      std::uint8_t* dst = out.data() + std::size_t{y} * width * 4;
      for (const kyr_core::ColorBgra& p : row) {
        dst[0] = p.r, dst[1] = p.g, dst[2] = p.b, dst[3] = p.a;
        dst += 4;
      }
    }
  });
  return out;
}

}  // namespace kyr_io
