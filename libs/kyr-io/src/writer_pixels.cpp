/*
 * Turns surfaces into flat byte arrays and sets aside memory for file contents. Both conversions
 * size their output first, then fill it in parallel bands; a row's place follows from its index
 * alone, so bands share no cursor.
 */
#include "writer_pixels.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "kyr_core/parallel.hpp"

namespace kyr_io {

kyr_core::PixelBuffer<std::uint8_t> rgba_samples(const kyr_core::Surface& image) {
  const std::uint32_t width = image.width();
  // Widening before multiplying matters: 40000 by 40000 pixels need 6,400,000,000 bytes, which
  // would wrap in 32 bits.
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

std::vector<std::uint8_t> pack_pixels(const kyr_core::Surface& image, std::uint32_t unit,
                                      kyr_core::FunctionRef<void(kyr_core::ColorBgra, std::uint8_t*)> pack) {
  const std::size_t row_bytes = std::size_t{image.width()} * unit;
  std::vector<std::uint8_t> bytes(row_bytes * image.height());
  kyr_core::parallel_rows(image.height(), 16, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t y = begin; y < end; ++y) {
      std::uint8_t* out = &bytes[row_bytes * y];
      for (const kyr_core::ColorBgra p : image.row(y)) {
        // `pack` must stay within `unit` bytes, or it runs into the next pixel, perhaps in another
        // band's row.
        pack(p, out);
        out += unit;
      }
    }
  });
  return bytes;
}

FileBytes reserve_file_bytes(std::size_t capacity) {
  constexpr std::size_t huge_threshold = std::size_t{4} << 20;
  FileBytes out;
  out.reserve(capacity);
  if (capacity >= huge_threshold) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the range shrinks to whole pages inside the
    // allocation: with 4096-byte pages, data at 0x1010 and capacity 0x400000 give 0x2000 to
    // 0x401000.
    const auto begin = (reinterpret_cast<std::uintptr_t>(out.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + capacity) & ~(page - 1);
    // Advisory: ignored where huge pages are off.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return out;
}

}  // namespace kyr_io
