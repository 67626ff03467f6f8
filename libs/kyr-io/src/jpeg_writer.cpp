// The JPEG writer: baseline, no chroma subsampling, the standard tables
// scaled by quality and the typical Huffman tables, through libjpeg.

#include <fmt/format.h>
#include <algorithm>

#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/writers.hpp"
#include "libjpeg_errors.hpp"

namespace kyr_io {

namespace {

// Compressed data goes straight into the output vector, grown in steps.
struct Destination {
  jpeg_destination_mgr base;
  FileBytes* out;
};

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->out->resize(std::max<std::size_t>(dest->out->capacity(), 65536));
  dest->base.next_output_byte = dest->out->data();
  dest->base.free_in_buffer = dest->out->size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  const std::size_t used = dest->out->size();
  dest->out->resize(used * 2);
  dest->base.next_output_byte = dest->out->data() + used;
  dest->base.free_in_buffer = dest->out->size() - used;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->out->resize(dest->out->size() - dest->base.free_in_buffer);
}

struct JpegJob {
  std::uint32_t width;
  std::uint32_t height;
  int quality;
  // Opaque pictures go in as the surface's BGRX bytes, others as r, g, b.
  bool bgrx;
  const std::uint8_t* rows;
  std::size_t stride;
  FileBytes* out;
};

bool compress(const JpegJob& job, jpeg_compress_struct& cinfo, LibjpegErrors& err, Destination& dest) {
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.base;
  cinfo.image_width = job.width;
  cinfo.image_height = job.height;
  cinfo.input_components = job.bgrx ? 4 : 3;
  cinfo.in_color_space = job.bgrx ? JCS_EXT_BGRX : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[16];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < count; ++i) {
      rows[i] = const_cast<JSAMPROW>(job.rows + job.stride * (cinfo.next_scanline + i));
    }
    jpeg_write_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_jpeg(const kyr_core::Surface& image, std::uint8_t quality) {
  const int q = std::clamp<int>(quality, 1, 100);
  const std::uint32_t width = image.width(), height = image.height();
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    return std::unexpected(CodecError::encoding(
        jpeg_name, fmt::format("Invalid image size ({} x {}) to encode as JPEG: width and height must be >= 1 and "
                               "<= 65535",
                               width, height)));
  }
  const auto pixels = image.pixels();
  const bool opaque = std::ranges::all_of(pixels, [](kyr_core::ColorBgra p) { return p.a == 255; });
  kyr_core::PixelBuffer<std::uint8_t> rgb(opaque ? 0 : pixels.size() * 3);
  if (!opaque) {
    kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
        const auto c = composite_over_white(pixels[i]);
        rgb[i * 3] = c[0], rgb[i * 3 + 1] = c[1], rgb[i * 3 + 2] = c[2];
      }
    });
  }

  FileBytes out;
  out.reserve(std::size_t{width} * height / 4 + 4096);
  const JpegJob job{width,
                    height,
                    q,
                    opaque,
                    opaque ? reinterpret_cast<const std::uint8_t*>(pixels.data()) : rgb.data(),
                    opaque ? std::size_t{width} * 4 : std::size_t{width} * 3,
                    &out};
  jpeg_compress_struct cinfo{};
  LibjpegErrors err{};
  cinfo.err = use_libjpeg_errors(err);
  Destination dest{{}, &out};
  dest.base.init_destination = init_destination;
  dest.base.empty_output_buffer = empty_output_buffer;
  dest.base.term_destination = term_destination;
  const bool ok = compress(job, cinfo, err, dest);
  jpeg_destroy_compress(&cinfo);
  if (!ok) return std::unexpected(CodecError::encoding(jpeg_name, err.message));
  return out;
}

}  // namespace kyr_io
