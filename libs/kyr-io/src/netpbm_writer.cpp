// The Netpbm writer: the raw (binary) forms of PBM, PGM, PPM and PAM. Only
// PAM keeps transparency; the others see the picture over white.

#include <fmt/format.h>

#include <cstring>
#include <string>

#include "codecs.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_io/save.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

// PBM has no maximum-value line because its samples are single bits; the other kinds declare 255,
// one byte per sample, which row_bytes and write_row must match.
std::string header(PnmKind kind, std::uint32_t width, std::uint32_t height) {
  switch (kind) {
    case PnmKind::Pbm:
      return fmt::format("P4\n{} {}\n", width, height);
    case PnmKind::Pgm:
      return fmt::format("P5\n{} {}\n255\n", width, height);
    case PnmKind::Ppm:
      return fmt::format("P6\n{} {}\n255\n", width, height);
    case PnmKind::Pam:
      break;
  }
  return fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
}

// Bytes of one row of samples.
std::size_t row_bytes(PnmKind kind, std::uint32_t width) {
  switch (kind) {
    case PnmKind::Pbm:
      // Rounds up to whole bytes, so each row starts on a byte of its own: a width of 10 gives 17
      // / 8 = 2 bytes.
      return (std::size_t{width} + 7) / 8;
    case PnmKind::Pgm:
      return width;
    case PnmKind::Ppm:
      return std::size_t{width} * 3;
    case PnmKind::Pam:
      break;
  }
  return std::size_t{width} * 4;
}

// `out` must have room for row_bytes(kind, row.size()) bytes. For Pbm they must already be zero,
// since only black pixels set bits and nothing clears the others.
void write_row(PnmKind kind, std::span<const kyr_core::ColorBgra> row, std::uint8_t* out) {
  switch (kind) {
    case PnmKind::Pbm:
    case PnmKind::Pgm: {
      const std::vector<std::uint8_t> gray = gray_over_white(row);
      if (kind == PnmKind::Pgm) {
        std::memcpy(out, gray.data(), gray.size());
        return;
      }
      // 1 is black; the bits of a row's last byte past its end stay 0.
      for (std::size_t x = 0; x < gray.size(); ++x) {
        // The leftmost pixel takes the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1. Gray
        // 127 is black, 128 white.
        if (gray[x] < 128) out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      return;
    }
    case PnmKind::Ppm:
      for (const kyr_core::ColorBgra& p : row) {
        const auto rgb = composite_over_white(p);
        std::memcpy(out, rgb.data(), 3);
        out += 3;
      }
      return;
    case PnmKind::Pam:
      for (const kyr_core::ColorBgra& p : row) {
        // Named fields put the samples in the R, G, B, A order that the header's RGB_ALPHA
        // promises, with alpha kept as it is.
        out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = p.a;
        out += 4;
      }
      return;
  }
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_netpbm(const kyr_core::Surface& image, PnmKind kind) {
  const std::uint32_t width = image.width(), height = image.height();
  // Built first because its length varies with the digits of the size and fixes where the samples
  // begin: 640 x 480 as PPM has 15 header bytes, then 921600 of samples.
  const std::string head = header(kind, width, height);
  const std::size_t stride = row_bytes(kind, width);
  FileBytes out = reserve_file_bytes(head.size() + stride * height);
  out.resize(head.size() + stride * height);
  std::memcpy(out.data(), head.data(), head.size());
  std::uint8_t* samples = out.data() + head.size();
  // Rows fill separate ranges of `stride` bytes in a buffer already at full size, so bands can be
  // written in parallel without locking.
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) write_row(kind, image.row(y), samples + stride * y);
  });
  return out;
}

}  // namespace kyr_io
