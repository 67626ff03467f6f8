// The TIFF writer: one little-endian directory, RGBA with 8 bits per sample
// and unassociated alpha, uncompressed strips of about a million bytes,
// through libtiff into memory.

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs.hpp"
#include "flat.hpp"
#include "tiff_library.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

// A target and not a cap, since rows are rounded up to reach it; the size check in write_tiff also
// uses it as headroom.
constexpr std::uint64_t strip_bytes = 1'000'000;

// The file in memory, handed to the callbacks as their handle. A seek may leave pos beyond the end
// of bytes; error holds the first message libtiff reports.
struct TiffSink {
  FileBytes bytes;
  std::uint64_t pos = 0;
  std::string error;
};

// Overwrites in place where pos lies inside the buffer and grows it only past the end, so libtiff
// can go back and patch offsets it wrote earlier.
tmsize_t write_proc(thandle_t handle, void* data, tmsize_t length) {
  auto* sink = static_cast<TiffSink*>(handle);
  if (length < 0) return -1;
  const auto n = static_cast<std::uint64_t>(length);
  if (sink->pos + n > sink->bytes.size()) sink->bytes.resize(sink->pos + n);
  std::memcpy(sink->bytes.data() + sink->pos, data, n);
  sink->pos += n;
  return length;
}

// Returns a short count near the end of the buffer and 0 at or past it.
tmsize_t read_proc(thandle_t handle, void* out, tmsize_t length) {
  auto* sink = static_cast<TiffSink*>(handle);
  if (length <= 0 || sink->pos >= sink->bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), sink->bytes.size() - sink->pos);
  std::memcpy(out, sink->bytes.data() + sink->pos, n);
  sink->pos += n;
  return static_cast<tmsize_t>(n);
}

// SEEK_SET keeps base 0. A sum that would overflow is refused before pos changes, and the buffer
// itself grows only at the next write.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* sink = static_cast<TiffSink*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = sink->pos;
  if (whence == SEEK_END) base = sink->bytes.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  sink->pos = base + offset;
  return sink->pos;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<TiffSink*>(handle)->bytes.size(); }
// Zero tells libtiff that the file cannot be mapped, so it goes through the read and seek
// callbacks.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as handled, which keeps libtiff from passing it on to its global
// handler. Text beyond 511 characters is cut off.
int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* sink = static_cast<TiffSink*>(user);
  if (!sink->error.empty()) return 1;  // the first error is the cause
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  sink->error = module && *module ? std::string(module) + ": " + text : std::string(text);
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff knows the Predictor tag only while a compression scheme that uses
// it is set; uncompressed files declare it through this definition.
const TIFFFieldInfo predictor_field[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("Predictor")}};

bool write_strips(TIFF* tiff, const kyr_core::Surface& image) {
  const std::uint32_t width = image.width(), height = image.height();
  const std::uint64_t row_bytes = std::max<std::uint64_t>(1, 4 * std::uint64_t{width});
  // Rounded up, so even a row longer than the target gets a strip: width 300 has 1200-byte rows,
  // giving 834 rows and 1,000,800 bytes.
  const auto rows_per_strip = static_cast<std::uint32_t>((strip_bytes + row_bytes - 1) / row_bytes);
  const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  // The chain stops at the first failure, and its order matters: the predictor field must be
  // merged before it is set, and the sample count must be known before the extra sample is
  // declared.
  bool ok = libtiff().TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 1.0) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 1.0) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
            libtiff().TIFFMergeFieldInfo(tiff, predictor_field, 1) == 0 &&
            libtiff().TIFFSetField(tiff, TIFFTAG_PREDICTOR, 1) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) &&
            libtiff().TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (!ok) return false;
  const auto samples = rgba_samples(image);
  const std::size_t strip_size = std::size_t{rows_per_strip} * width * 4;
  // The product is taken in 64 bits so that it cannot wrap. With width 1000 and height 600, strips
  // of 250 rows start at rows 0, 250 and 500.
  for (std::uint32_t strip = 0; std::uint64_t{strip} * rows_per_strip < height; ++strip) {
    const std::size_t begin = strip * strip_size;
    // The last strip may be shorter: in that example it begins at byte 2,000,000 and holds the
    // remaining 400,000.
    const std::size_t size = std::min(strip_size, samples.size() - begin);
    if (libtiff().TIFFWriteEncodedStrip(tiff, strip, const_cast<std::uint8_t*>(samples.data() + begin),
                                        static_cast<tmsize_t>(size)) < 0) {
      return false;
    }
  }
  // Written last, once the offset and length of each strip are known.
  return libtiff().TIFFWriteDirectory(tiff) != 0;
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_tiff(const kyr_core::Surface& image) {
  // Must come before any other call through the table, whose pointers may be null when error is
  // set.
  if (const std::string& missing = libtiff().error; !missing.empty())
    return std::unexpected(CodecError::encoding(tiff_name, missing));
  // libtiff would write a directory without any strip, which no reader takes.
  if (image.width() == 0 || image.height() == 0) {
    return std::unexpected(CodecError::encoding(tiff_name, "the image width and height must be at least 1"));
  }
  // Classic TIFF offsets are 32-bit; libtiff would find out only after
  // writing four gigabytes.
  if (std::uint64_t{image.width()} * image.height() * 4 > UINT32_MAX - strip_bytes) {
    // The margin leaves room for the header and directory: 32768x32768 needs 4,294,967,296 bytes
    // and is refused here.
    return std::unexpected(CodecError::encoding(tiff_name, "Maximum TIFF file size exceeded"));
  }
  TiffSink sink;
  sink.bytes = reserve_file_bytes(image.pixels().size() * 4 + 4096);
  TIFFOpenOptions* options = libtiff().TIFFOpenOptionsAlloc();
  libtiff().TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &sink);
  libtiff().TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &sink);
  // In the mode, "w" creates the file and "l" makes it little-endian. The sink must outlive the
  // handle, as the callbacks write into it until the close.
  TIFF* tiff = libtiff().TIFFClientOpenExt("image", "wl", &sink, read_proc, write_proc, seek_proc, close_proc,
                                           size_proc, map_proc, unmap_proc, options);
  // The options are needed only during the open, so they are freed before its result is checked.
  libtiff().TIFFOpenOptionsFree(options);
  const auto failure = [&](std::string_view fallback) {
    return std::unexpected(CodecError::encoding(tiff_name, sink.error.empty() ? fallback : sink.error));
  };
  if (!tiff) return failure("the file could not be started");
  const bool ok = write_strips(tiff, image);
  // Closed after a failed write too, and before the error is examined: closing can still flush
  // data, and it reports trouble only through on_error.
  libtiff().TIFFClose(tiff);
  if (!ok || !sink.error.empty()) return failure("the image could not be written");
  // A member is not moved implicitly on return, so without the move the whole file would be
  // copied.
  return std::move(sink.bytes);
}

}  // namespace kyr_io
