// The JPEG writer: baseline, no chroma subsampling, the standard tables
// scaled by quality and the typical Huffman tables, through libjpeg.

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/writers.hpp"
#include "libjpeg_errors.hpp"

namespace kyr_io {

namespace {

// Compressed data goes to the sink a buffer at a time, as libjpeg makes it.
struct Destination {
  // Must stay the first member: libjpeg knows only this part through cinfo->dest, and the
  // callbacks cast that pointer back to the whole Destination.
  jpeg_destination_mgr base;
  const ByteSink* sink;
  std::uint8_t* buffer;
  std::size_t size;
  // Keeps the sink's own error across the longjmp, so that write_jpeg_to can return it in place of
  // libjpeg's message.
  std::optional<ImageFileError> sink_error;
};

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = dest->size;
}

// Hands the first length bytes of the buffer to the sink. When the sink fails this does not
// return: it jumps to the setjmp in compress, which then gives false.
void pass_on(j_compress_ptr cinfo, std::size_t length) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  auto taken = (*dest->sink)({dest->buffer, length});
  if (!taken) {
    dest->sink_error = std::move(taken.error());
    std::snprintf(reinterpret_cast<LibjpegErrors*>(cinfo->err)->message, JMSG_LENGTH_MAX, "%s",
                  "the file could not be written");
    std::longjmp(reinterpret_cast<LibjpegErrors*>(cinfo->err)->jump, 1);
  }
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  // libjpeg calls this when the buffer is full and expects all of it to be taken, whatever
  // free_in_buffer says at that moment; hence the full size here and the subtraction only in
  // term_destination.
  pass_on(cinfo, dest->size);
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = dest->size;
  // TRUE tells libjpeg that the buffer was emptied; FALSE would ask it to suspend, which the loop
  // in compress does not handle.
  return TRUE;
}

// Called by jpeg_finish_compress for what is left over. With 100000 of the 262144 bytes still
// free, 162144 go to the sink.
void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  pass_on(cinfo, dest->size - dest->base.free_in_buffer);
}

struct JpegJob {
  std::uint32_t width;
  std::uint32_t height;
  int quality;
  // Opaque pictures go in as the surface's BGRX bytes, others as r, g, b
  // made over white a few rows at a time into rgb_rows.
  bool bgrx;
  const kyr_core::ColorBgra* pixels;
  // Room for 16 rows of three bytes a pixel, matching the batch size in compress; null when bgrx
  // is set.
  std::uint8_t* rgb_rows;
};

void fill_over_white_rows(const kyr_core::ColorBgra* from, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i, out += 3) {
    const auto c = composite_over_white(from[i]);
    out[0] = c[0], out[1] = c[1], out[2] = c[2];
  }
}

bool compress(const JpegJob& job, jpeg_compress_struct& cinfo, LibjpegErrors& err, Destination& dest) {
  // Errors in libjpeg and in the sink come back here as a second return from setjmp. The buffers
  // and cinfo belong to write_jpeg_to, which releases them on either outcome.
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&cinfo);
  // Set after jpeg_create_compress, because that call clears the struct apart from its error
  // handler.
  cinfo.dest = &dest.base;
  cinfo.image_width = job.width;
  cinfo.image_height = job.height;
  cinfo.input_components = job.bgrx ? 4 : 3;
  cinfo.in_color_space = job.bgrx ? JCS_EXT_BGRX : JCS_RGB;
  // Needs in_color_space to be set already, and fills in the other parameters, so each choice
  // below has to come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    // The defaults halve the colour channels in both directions; factors of 1 for every component
    // keep them at full resolution.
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
    // A picture of 100 rows goes in as six batches of 16 and one of 4.
    const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
    const kyr_core::ColorBgra* first = job.pixels + std::size_t{job.width} * cinfo.next_scanline;
    if (!job.bgrx) fill_over_white_rows(first, std::size_t{job.width} * count, job.rgb_rows);
    for (JDIMENSION i = 0; i < count; ++i) {
      // libjpeg's row type is not const, though the compressor only reads the rows. Opaque
      // pictures are therefore passed without a copy.
      rows[i] = job.bgrx
                    ? const_cast<JSAMPROW>(reinterpret_cast<const std::uint8_t*>(first + std::size_t{job.width} * i))
                    : job.rgb_rows + std::size_t{job.width} * 3 * i;
    }
    jpeg_write_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_jpeg(const kyr_core::Surface& image, std::uint8_t quality) {
  FileBytes out;
  // Only a first guess at the size; the vector still grows when the sink brings more.
  out.reserve(std::size_t{image.width()} * image.height() / 4 + 4096);
  KYR_TRY(
      write_jpeg_to(image, quality, [&](std::span<const std::uint8_t> bytes) -> std::expected<void, ImageFileError> {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
      }));
  return out;
}

std::expected<void, ImageFileError> write_jpeg_to(const kyr_core::Surface& image, std::uint8_t quality, ByteSink sink) {
  // Quality 0 becomes 1, and values above 100 become 100.
  const int q = std::clamp<int>(quality, 1, 100);
  const std::uint32_t width = image.width(), height = image.height();
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    return std::unexpected(CodecError::encoding(
        jpeg_name, fmt::format("Invalid image size ({} x {}) to encode as JPEG: width and height must be >= 1 and "
                               "<= 65535",
                               width, height)));
  }
  const auto pixels = image.pixels();
  // A single pixel below 255 sends the whole picture through the white background path.
  const bool opaque = std::ranges::all_of(pixels, [](kyr_core::ColorBgra p) { return p.a == 255; });
  std::unique_ptr<std::uint8_t[]> rgb_rows;
  if (!opaque) rgb_rows.reset(new std::uint8_t[std::size_t{width} * 3 * 16]);
  const JpegJob job{width, height, q, opaque, pixels.data(), rgb_rows.get()};
  // Zeroed so that jpeg_destroy_compress finds no stale pointers, even if creating the compressor
  // is what failed.
  jpeg_compress_struct cinfo{};
  LibjpegErrors err{};
  cinfo.err = use_libjpeg_errors(err);
  // Left uninitialised: libjpeg writes every byte it hands on.
  constexpr std::size_t kBuffer = std::size_t{256} << 10;
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBuffer]);
  Destination dest{{}, &sink, buffer.get(), kBuffer, std::nullopt};
  dest.base.init_destination = init_destination;
  dest.base.empty_output_buffer = empty_output_buffer;
  dest.base.term_destination = term_destination;
  const bool ok = compress(job, cinfo, err, dest);
  jpeg_destroy_compress(&cinfo);
  // Looked at before ok, since a failing sink also makes compress return false, but with only a
  // general message.
  if (dest.sink_error) return std::unexpected(std::move(*dest.sink_error));
  if (!ok) return std::unexpected(CodecError::encoding(jpeg_name, err.message));
  return {};
}

}  // namespace kyr_io
