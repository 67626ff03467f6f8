// PNG through libpng. libpng reports errors by longjmp, so every call into it
// sits in a small function whose frame holds nothing with a destructor.

#include <png.h>

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flat.hpp"
#include "kyr_core/try.hpp"

namespace kyr_io {

namespace {

// The file's bytes: all in memory (fd < 0), or read from the file into
// `data` a block at a time as libpng asks for them.
struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  int fd = -1;
  std::uint8_t* block = nullptr;
  std::size_t block_capacity = 0;
  std::uint64_t file_offset = 0;
};

// Refills the block from the file; false at the end of the file or an error.
bool refill_png_block(PngSource& source) {
  for (;;) {
    const ssize_t n = ::pread(source.fd, source.block, source.block_capacity, static_cast<off_t>(source.file_offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    source.data = source.block;
    source.size = static_cast<std::size_t>(n);
    source.pos = 0;
    source.file_offset += static_cast<std::uint64_t>(n);
    return true;
  }
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSource source{};
  char message[256] = {};

  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void on_error(png_structp png, png_const_charp text) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  while (source->fd >= 0 && length > source->size - source->pos) {
    const std::size_t part = source->size - source->pos;
    std::memcpy(out, source->data + source->pos, part);
    out += part;
    length -= part;
    source->pos = source->size;
    if (!refill_png_block(*source)) png_error(png, "unexpected end of file");
  }
  if (length > source->size - source->pos) png_error(png, "unexpected end of file");
  std::memcpy(out, source->data + source->pos, length);
  source->pos += length;
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int passes = 1;
};

// Reads the chunks up to the image data and sets up the conversion of every
// colour type to 8-bit BGRA. False with reader.message set on failure.
bool read_header(PngReader& reader, Header& header) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_read_fn(reader.png, &reader.source, read_from_memory);
  png_read_info(reader.png, reader.info);
  header.width = png_get_image_width(reader.png, reader.info);
  header.height = png_get_image_height(reader.png, reader.info);
  const int color_type = png_get_color_type(reader.png, reader.info);
  const bool has_alpha =
      (color_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(reader.png, reader.info, PNG_INFO_tRNS) != 0;
  png_set_expand(reader.png);
  png_set_scale_16(reader.png);
  png_set_gray_to_rgb(reader.png);
  if (!has_alpha) png_set_filler(reader.png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(reader.png);
  header.passes = png_set_interlace_handling(reader.png);
  png_read_update_info(reader.png, reader.info);
  if (png_get_rowbytes(reader.png, reader.info) != std::size_t{header.width} * 4) {
    png_error(reader.png, "unexpected row layout");
  }
  return true;
}

bool read_pixels(PngReader& reader, std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  if (rows) {
    png_read_image(reader.png, rows);
  } else {
    for (std::uint32_t y = 0; y < height; ++y) png_read_row(reader.png, pixels + std::size_t{y} * width * 4, nullptr);
  }
  return true;
}

}  // namespace

namespace {

Decoded decode_png_from(PngReader& reader) {
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (reader.png) reader.info = png_create_info_struct(reader.png);
  if (!reader.png || !reader.info) return std::unexpected(CodecError::memory_limit());

  Header header;
  if (!read_header(reader, header)) return std::unexpected(CodecError::decoding(png_name, reader.message));
  KYR_TRY(check_decode_limit(header.width, header.height));

  kyr_core::Surface surface(header.width, header.height);
  auto* pixels = reinterpret_cast<std::uint8_t*>(surface.pixels_mut().data());
  std::vector<png_bytep> rows;
  if (header.passes > 1) {
    rows.resize(header.height);
    for (std::uint32_t y = 0; y < header.height; ++y) rows[y] = pixels + std::size_t{y} * header.width * 4;
  }
  if (!read_pixels(reader, pixels, header.width, header.height, rows.empty() ? nullptr : rows.data())) {
    return std::unexpected(CodecError::decoding(png_name, reader.message));
  }
  return surface;
}

}  // namespace

Decoded decode_png(Bytes bytes) {
  PngReader reader;
  reader.source = {bytes.data(), bytes.size(), 0};
  return decode_png_from(reader);
}

Decoded decode_png_file(int fd, std::size_t block_size) {
  // Left uninitialised: libpng reads only what pread filled.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_size]);
  PngReader reader;
  reader.source = {block.get(), 0, 0, fd, block.get(), block_size, 0};
  return decode_png_from(reader);
}

}  // namespace kyr_io
