// The TGA writer: 32-bit true colour with the origin at the top left, raw or
// run-length packed; no colour map, image ID, extension area or footer.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

constexpr std::size_t header_size = 18;
constexpr std::uint32_t max_tga_side = 65535;
constexpr std::size_t max_packet = 128;
// Rows packed by one task; packets end at the task's last row, which any
// reader accepts.
constexpr std::uint32_t rows_per_task = 256;

void put_pixel(std::vector<std::uint8_t>& out, kyr_core::ColorBgra p) { out.insert(out.end(), {p.b, p.g, p.r, p.a}); }

// Runs of two or more equal pixels become run packets, everything between
// them raw packets; a raw stretch of one pixel is written as a run of one,
// which costs the same.
void pack_rle(std::span<const kyr_core::ColorBgra> pixels, std::vector<std::uint8_t>& out) {
  const std::size_t end = pixels.size();
  const auto run_starts_at = [&](std::size_t j) { return j + 1 < end && pixels[j] == pixels[j + 1]; };
  for (std::size_t i = 0; i < end;) {
    std::size_t count = 1;
    if (run_starts_at(i)) {
      while (i + count < end && count < max_packet && pixels[i + count] == pixels[i]) ++count;
    } else {
      while (i + count < end && count < max_packet && !run_starts_at(i + count)) ++count;
    }
    if (count == 1 || pixels[i] == pixels[i + 1]) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
      put_pixel(out, pixels[i]);
    } else {
      out.push_back(static_cast<std::uint8_t>(count - 1));
      const auto* first = reinterpret_cast<const std::uint8_t*>(pixels.data() + i);
      out.insert(out.end(), first, first + count * 4);
    }
    i += count;
  }
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_tga(const kyr_core::Surface& image, bool rle) {
  const std::uint32_t width = image.width(), height = image.height();
  const auto fail = [](std::string text) { return std::unexpected(CodecError::encoding(tga_name, text)); };
  if (width == 0 || height == 0) return fail(fmt::format("Invalid TGA size: {}x{}", width, height));
  if (width > max_tga_side) return fail(fmt::format("Invalid TGA width: {}", width));
  if (height > max_tga_side) return fail(fmt::format("Invalid TGA height: {}", height));

  std::uint8_t header[header_size] = {};
  header[2] = rle ? 10 : 2;
  header[12] = static_cast<std::uint8_t>(width), header[13] = static_cast<std::uint8_t>(width >> 8);
  header[14] = static_cast<std::uint8_t>(height), header[15] = static_cast<std::uint8_t>(height >> 8);
  header[16] = 32;
  header[17] = 0x28;  // 8 alpha bits, rows from the top

  // The file's b, g, r, a order is the pixels' own memory order.
  const auto* pixel_bytes = reinterpret_cast<const std::uint8_t*>(image.pixels().data());
  if (!rle) {
    FileBytes out = reserve_file_bytes(header_size + image.pixels().size() * 4);
    out.insert(out.end(), header, header + header_size);
    out.insert(out.end(), pixel_bytes, pixel_bytes + image.pixels().size() * 4);
    return out;
  }
  const std::uint32_t tasks = (height + rows_per_task - 1) / rows_per_task;
  std::vector<std::vector<std::uint8_t>> parts(tasks);
  kyr_core::parallel_rows(tasks, 1, [&](std::uint32_t t0, std::uint32_t t1) {
    for (std::uint32_t t = t0; t < t1; ++t) {
      const std::uint32_t y0 = t * rows_per_task, y1 = std::min(height, y0 + rows_per_task);
      const auto pixels = image.pixels().subspan(std::size_t{y0} * width, std::size_t{y1 - y0} * width);
      // Room for the worst case, raw packets throughout.
      parts[t] = reserve_file_bytes(pixels.size() * 4 + pixels.size() / max_packet + 1);
      pack_rle(pixels, parts[t]);
    }
  });
  std::size_t total = header_size;
  for (const auto& part : parts) total += part.size();
  FileBytes out = reserve_file_bytes(total);
  out.insert(out.end(), header, header + header_size);
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace kyr_io
