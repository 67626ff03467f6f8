// PNG through libpng. libpng reports errors by longjmp, so every call into it
// sits in a small function whose frame holds nothing with a destructor.

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "library_words.hpp"
#include "pages_ahead.hpp"
#include "reading_stop.hpp"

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
  Progress* progress = nullptr;
  // The picture's height once its rows are being read: past its last row
  // libpng goes on to the end of the stream, which a few kilobytes can make
  // gigabytes long, and only `tail_left` more bytes are handed to it.
  std::uint32_t rows = 0;
  std::size_t tail_left = 0;
  bool past_rows = false;
  // The whole file's length: no chunk can be longer.
  std::uint64_t file_size = 0;
};

// What libpng may still read once the last row is in: the end of an honest
// stream, its chunk's check sum and perhaps one more chunk header. The data
// libpng already took inflates a few megabytes at most.
constexpr std::size_t png_tail_bytes = std::size_t{16} << 10;

// Refills the block from the file; false at the end of the file, an error
// or once the reading was asked to stop.
bool refill_png_block(PngSource& source) {
  if (source.progress && source.progress->stopped()) return false;
  for (;;) {
    const ssize_t n = ::pread(source.fd, source.block, source.block_capacity, static_cast<off_t>(source.file_offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    source.data = source.block;
    source.size = static_cast<std::size_t>(n);
    source.pos = 0;
    source.file_offset += static_cast<std::uint64_t>(n);
    if (source.progress) source.progress->reach(source.file_offset);
    return true;
  }
}

// The next at most `max` bytes of the source where they lie; false at its end.
bool next_piece(PngSource& source, std::size_t max, const std::uint8_t*& piece, std::size_t& size) {
  // libpng takes its data a few kilobytes at a time: a stopped reading ends at its next take.
  if (source.progress && source.progress->stopped()) return false;
  if (source.pos == source.size && (source.fd < 0 || !refill_png_block(source))) return false;
  size = std::min(max, source.size - source.pos);
  piece = source.data + source.pos;
  source.pos += size;
  return true;
}

bool read_exact(PngSource& source, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const std::uint8_t* piece = nullptr;
    std::size_t got = 0;
    if (!next_piece(source, size, piece, got)) return false;
    std::memcpy(out, piece, got);
    out += got;
    size -= got;
  }
  return true;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSource source{};
  char message[256] = {};
  // The chunk libpng was in when it failed.
  png_uint_32 chunk_at_error = 0;
  // The first row not yet read, and its pass: what a failure leaves whole.
  int pass_at = 0;
  std::uint32_t row_at = 0;

  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void on_error(png_structp png, png_const_charp text) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "unknown error");
  reader->chunk_at_error = png_get_io_chunk_type(png);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

constexpr const char* unexpected_end = "unexpected end of file";
constexpr const char* not_enough_data = "Not enough image data";
constexpr png_uint_32 chunk_idat = 0x49444154;
constexpr png_uint_32 chunk_iend = 0x49454E44;

// Whether libpng stopped because the image data ended before the picture:
// the file ended, or the data did (its stream closed early, or the file's
// end chunk came next). A chunk of another kind in their midst is no end.
bool ended_early(std::string_view text, png_uint_32 chunk) {
  const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  if (has(not_enough_data)) return chunk == chunk_idat || chunk == chunk_iend;
  return has(unexpected_end) || has("chunk data is too large");
}

// libpng's words, and zlib's it passes on, in the user's. The one place
// they are read. `chunk` is the one it failed in, where known.
CodecError png_failure(std::string_view text, png_uint_32 chunk = chunk_idat) {
  const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  std::string_view reason = reasons::damaged;
  if (ended_early(text, chunk)) {
    reason = reasons::cut_short;
  } else if (has(not_enough_data)) {
    // Other programs refuse such a file too: the format keeps the picture's
    // data in one run of chunks, and one in between cannot be told from
    // damage.
    reason = "the file is damaged: its picture data is broken up by other data, which PNG does not allow";
  } else if (has("CRC error") || has("incorrect data check")) {
    reason = reasons::checksum;
  } else if (has("Out of memory") || has("out of memory")) {
    return library_memory_failure(png_name, text);
  } else if (has("Not a PNG file")) {
    reason = "the file is not a PNG file";
  } else if (has("IHDR") || has("out of range")) {
    reason = reasons::bad_header;
  }
  return library_failure(png_name, reason, text);
}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto& source = *static_cast<PngSource*>(png_get_io_ptr(png));
  // Every row is in once the row counter reaches the height (or, for an
  // interlaced picture, once the seventh pass is over): what follows is read
  // only to end the stream, and is ignored past the tail.
  if (source.rows != 0 && (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= source.rows)) {
    if (length > source.tail_left) {
      source.past_rows = true;
      png_error(png, "the picture's rows are complete");
    }
    source.tail_left -= length;
  }
  if (!read_exact(source, out, length)) png_error(png, unexpected_end);
  // An image data chunk that runs past the end of the file is taken as
  // ending there: libpng inflates what it reads in pieces of 8 KiB, and the
  // piece the file ends in would be lost, with the rows it completes.
  if (length == 8 && (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR &&
      std::memcmp(out + 4, "IDAT", 4) == 0) {
    const std::uint64_t at = source.fd < 0 ? source.pos : source.file_offset - source.size + source.pos;
    const std::uint64_t left = source.file_size > at ? source.file_size - at : 0;
    const std::uint32_t declared =
        std::uint32_t{out[0]} << 24 | std::uint32_t{out[1]} << 16 | std::uint32_t{out[2]} << 8 | std::uint32_t{out[3]};
    if (declared > left) {
      for (int i = 0; i < 4; ++i) out[i] = static_cast<png_byte>(left >> (24 - 8 * i));
    }
  }
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  bool transparent_colour = false;
  int passes = 1;
};

// Reads the chunks up to the image data. False with reader.message set on
// failure.
bool read_header(PngReader& reader, Header& header) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Only the pixels are kept: text, profiles and the other ancillary chunks
  // are passed over unread, so a length they declare is never allocated; and
  // a chunk declaring more than the whole file holds is refused at its
  // header instead of being read to the end of the file.
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_malloc_max(reader.png, static_cast<png_alloc_size_t>(std::clamp<std::uint64_t>(
                                           reader.source.file_size, 1, PNG_UINT_31_MAX)));
  png_set_read_fn(reader.png, &reader.source, read_from_memory);
  png_read_info(reader.png, reader.info);
  header.width = png_get_image_width(reader.png, reader.info);
  header.height = png_get_image_height(reader.png, reader.info);
  header.bit_depth = png_get_bit_depth(reader.png, reader.info);
  header.color_type = png_get_color_type(reader.png, reader.info);
  header.interlace = png_get_interlace_type(reader.png, reader.info);
  header.transparent_colour = png_get_valid(reader.png, reader.info, PNG_INFO_tRNS) != 0;
  return true;
}

// Sets up the conversion of every colour type to 8-bit BGRA. False with
// reader.message set on failure.
bool convert_to_bgra(PngReader& reader, Header& header) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  const bool has_alpha = (header.color_type & PNG_COLOR_MASK_ALPHA) != 0 || header.transparent_colour;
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

// Reads the rows pass by pass as png_read_image does, keeping in the reader
// how far it came.
bool read_pixels(PngReader& reader, std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int passes) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  for (reader.pass_at = 0; reader.pass_at < passes; ++reader.pass_at) {
    for (reader.row_at = 0; reader.row_at < height; ++reader.row_at) {
      png_read_row(reader.png, pixels + std::size_t{reader.row_at} * width * 4, nullptr);
    }
  }
  return true;
}

// How many rows from the top are whole once the reading stopped at row
// `row` of pass `pass`. An interlaced row is whole once every pass with
// pixels in it has read it: the last pass's rows fill in between the
// others', so before that pass no row but a lone first one is whole, and
// the rows the earlier passes filled further down show only with the rest
// of their picture, never as a picture of their own.
std::uint32_t whole_rows(const Header& header, int pass, std::uint32_t row) {
  if (header.passes == 1) return row;
  std::uint32_t y = 0;
  for (; y < header.height; ++y) {
    for (int p = 0; p < PNG_INTERLACE_ADAM7_PASSES; ++p) {
      const std::uint32_t first_row = PNG_PASS_START_ROW(p);
      const bool in_pass = y >= first_row && ((y - first_row) & ((1u << PNG_PASS_ROW_SHIFT(p)) - 1)) == 0 &&
                           header.width > PNG_PASS_START_COL(p);
      if (in_pass && (p > pass || (p == pass && y >= row))) return y;
    }
  }
  return y;
}

// Shows the rows the reading did not reach as the cut-short warning says.
void grey_from(kyr_core::Surface& surface, std::uint32_t row) {
  auto pixels = surface.pixels_mut();
  std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * surface.width()), pixels.end(),
            kyr_core::ColorBgra{128, 128, 128, 255});
}

// The pipelined decode of large non-interlaced 8-bit pictures without palette
// or transparent colour, the common photo and screenshot. libpng reads the
// header; after it the calling thread only reads the image data chunks and
// inflates them, which cannot be split, while a second thread takes each
// batch of inflated rows and does all the rest beside it: the stream's check
// sum, the row filters, the conversion to BGRA and the first touch of the
// surface's pages. Anything the pipeline does not expect (a damaged chunk or
// stream, data past the picture) ends it without a result, and the caller
// decodes the file again with libpng alone, which then gives the pixels or
// the error it always gave.

// Below this many pixels the whole decode takes a few milliseconds and a
// second thread buys nothing.
constexpr std::uint64_t pipelined_min_pixels = std::uint64_t{1} << 20;
constexpr std::size_t batch_target_bytes = std::size_t{256} << 10;
constexpr std::size_t batch_count = 4;

// The bytes per pixel of the rows the pipeline converts itself; 0 for the
// pictures libpng converts.
int pipelined_channels(const Header& header) {
  if (header.bit_depth != 8 || header.interlace != PNG_INTERLACE_NONE || header.transparent_colour) return 0;
  switch (header.color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

// The length and type of the chunk png_read_info stopped at: the 8 bytes
// just before the read position.
bool chunk_header_before(const PngSource& source, std::uint8_t out[8]) {
  if (source.pos >= 8) {
    std::memcpy(out, source.data + source.pos - 8, 8);
    return true;
  }
  if (source.fd < 0) return false;
  const std::uint64_t at = source.file_offset - source.size + source.pos;
  return at >= 8 && ::pread(source.fd, out, 8, static_cast<off_t>(at - 8)) == 8;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// Batches of inflated rows handed in order from the inflating thread to the
// one that finishes them, through a small ring of buffers.
class RowBatches {
 public:
  struct Batch {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };

  RowBatches(std::size_t count, std::size_t bytes) : storage_(count * bytes) {
    for (std::size_t i = 0; i < count; ++i) free_.push_back(storage_.data() + i * bytes);
  }

  // An empty buffer to fill; null once the other side gave up.
  std::uint8_t* acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || abandoned_; });
    if (abandoned_) return nullptr;
    std::uint8_t* buffer = free_.front();
    free_.pop_front();
    return buffer;
  }

  void submit(Batch batch) {
    const std::lock_guard lock(mutex_);
    full_.push_back(batch);
    changed_.notify_all();
  }

  // The next filled batch; false once everything was taken after close(),
  // or at once after abandon().
  bool take(Batch& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || closed_ || abandoned_; });
    if (abandoned_ || full_.empty()) return false;
    batch = full_.front();
    full_.pop_front();
    return true;
  }

  void give_back(std::uint8_t* buffer) {
    const std::lock_guard lock(mutex_);
    free_.push_back(buffer);
    changed_.notify_all();
  }

  // No more batches come.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // Either side stops; the other one stops waiting.
  void abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }

 private:
  std::vector<std::uint8_t> storage_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint8_t*> free_;
  std::deque<Batch> full_;
  bool closed_ = false;
  bool abandoned_ = false;
};

// Undoes one row's filter into `row` from the filtered bytes and the row
// above (all zero above the first); false for an unknown filter type.
bool unfilter_row(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* row,
                  std::size_t size, std::size_t bpp) {
  switch (filter) {
    case 0:
      std::memcpy(row, in, size);
      return true;
    case 1:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = in[i];
      for (std::size_t i = bpp; i < size; ++i) row[i] = static_cast<std::uint8_t>(in[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < size; ++i) row[i] = static_cast<std::uint8_t>(in[i] + above[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(in[i] + (above[i] >> 1));
      for (std::size_t i = bpp; i < size; ++i) {
        row[i] = static_cast<std::uint8_t>(in[i] + ((row[i - bpp] + above[i]) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(in[i] + above[i]);
      for (std::size_t i = bpp; i < size; ++i) {
        const int a = row[i - bpp];
        const int b = above[i];
        const int c = above[i - bpp];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<std::uint8_t>(in[i] + predicted);
      }
      return true;
    default:
      return false;
  }
}

// One unfiltered row as libpng's expand, gray-to-RGB, filler and BGR
// transforms would give it.
void row_to_bgra(const std::uint8_t* in, kyr_core::ColorBgra* out, std::uint32_t width, int channels) {
  switch (channels) {
    case 1:
      for (std::uint32_t x = 0; x < width; ++x) out[x] = {in[x], in[x], in[x], 0xFF};
      break;
    case 2:
      for (std::uint32_t x = 0; x < width; ++x, in += 2) out[x] = {in[0], in[0], in[0], in[1]};
      break;
    case 3:
      for (std::uint32_t x = 0; x < width; ++x, in += 3) out[x] = {in[2], in[1], in[0], 0xFF};
      break;
    default:
      for (std::uint32_t x = 0; x < width; ++x, in += 4) out[x] = {in[2], in[1], in[0], in[3]};
      break;
  }
}

// The second thread's side: checks, unfilters and converts the batches in
// order until they end.
struct RowFinisher {
  kyr_core::ColorBgra* pixels;
  std::uint32_t width;
  int channels;
  std::vector<std::uint8_t> above;
  std::vector<std::uint8_t> row;
  uLong adler = 1;
  std::uint32_t rows_done = 0;
  bool failed = false;

  void run(RowBatches& batches) {
    const std::size_t size = std::size_t{width} * static_cast<std::size_t>(channels);
    const std::size_t stride = size + 1;
    RowBatches::Batch batch;
    while (batches.take(batch)) {
      adler = adler32_z(adler, batch.data, batch.size);
      for (std::size_t at = 0; at < batch.size; at += stride) {
        if (!unfilter_row(batch.data[at], batch.data + at + 1, above.data(), row.data(), size,
                          static_cast<std::size_t>(channels))) {
          failed = true;
          batches.abandon();
          return;
        }
        row_to_bgra(row.data(), pixels + std::size_t{rows_done} * width, width, channels);
        row.swap(above);
        ++rows_done;
      }
      batches.give_back(batch.data);
    }
  }
};

// The calling thread's side: reads the image data chunks from the one
// png_read_info stopped at, checks their CRCs and inflates the stream into
// batches of whole rows. False on anything but a sound stream that holds
// exactly the picture's rows and ends with its chunk; `trailer` gets the
// stream's check sum.
bool inflate_rows(PngSource& source, RowBatches& batches, std::size_t stride, std::uint32_t height,
                  std::size_t batch_rows, std::uint8_t trailer[4], bool& rows_cut_short) {
  std::uint8_t chunk[8];
  if (!chunk_header_before(source, chunk) || std::memcmp(chunk + 4, "IDAT", 4) != 0) return false;
  std::uint32_t left = be32(chunk);
  uLong crc = crc32(0, chunk + 4, 4);

  std::uint8_t zlib_header[2];
  std::size_t header_have = 0;
  std::size_t trailer_have = 0;
  z_stream z{};
  struct InflateEnd {
    z_stream* z = nullptr;
    ~InflateEnd() {
      if (z) inflateEnd(z);
    }
  } inflate_end;
  bool stream_end = false;

  const std::uint64_t total = std::uint64_t{stride} * height;
  std::uint64_t produced = 0;
  RowBatches::Batch batch;
  std::size_t capacity = 0;
  std::uint8_t spare = 0;
  // The file ended before the last row. libpng would have judged each whole
  // row before it ran out (a bad filter type is its error then): the whole
  // rows of the batch being filled go to the finisher too, which sees them
  // once the batches are closed. A stream that ended before the last row is
  // libpng's to judge.
  const auto cut_short = [&] {
    rows_cut_short = produced < total && !stream_end;
    if (rows_cut_short && batch.data) {
      batch.size -= batch.size % stride;
      if (batch.size > 0) {
        batches.submit(batch);
        batch = {};
      }
    }
    return false;
  };

  while (!stream_end || trailer_have < 4) {
    if (left == 0) {
      // libpng checks a chunk's CRC before it reads the next header: a wrong
      // one is the error even where the file ends right after it.
      std::uint8_t stored[4];
      if (!read_exact(source, stored, 4)) return cut_short();
      if (be32(stored) != crc) return false;
      if (!read_exact(source, chunk, 8)) return cut_short();
      if (std::memcmp(chunk + 4, "IDAT", 4) != 0) return false;
      left = be32(chunk);
      if (left > PNG_UINT_31_MAX) return false;
      crc = crc32(0, chunk + 4, 4);
      continue;
    }
    const std::uint8_t* piece = nullptr;
    std::size_t size = 0;
    if (!next_piece(source, left, piece, size)) return cut_short();
    crc = crc32_z(crc, piece, size);
    left -= static_cast<std::uint32_t>(size);
    while (size > 0) {
      if (header_have < 2) {
        zlib_header[header_have++] = *piece++;
        --size;
        if (header_have < 2) continue;
        // Deflate, a window of at most 32 KiB, no preset dictionary.
        const int window_bits = (zlib_header[0] >> 4) + 8;
        if ((zlib_header[0] & 0x0F) != 8 || window_bits > 15 || (zlib_header[1] & 0x20) != 0 ||
            (zlib_header[0] * 256 + zlib_header[1]) % 31 != 0) {
          return false;
        }
        // Raw inflate: the check sum is summed on the other thread.
        if (inflateInit2(&z, -window_bits) != Z_OK) return false;
        inflate_end.z = &z;
      } else if (!stream_end) {
        z.next_in = const_cast<std::uint8_t*>(piece);
        z.avail_in = static_cast<uInt>(size);
        // Until the stream ends or wants more input; zlib may still hold
        // output after it has taken the last input byte.
        while (!stream_end) {
          if (produced == total) {
            // Every row is in: only the stream's end may follow.
            z.next_out = &spare;
            z.avail_out = 1;
          } else {
            if (!batch.data) {
              // A file that arrives in one block is inflated long after its last read.
              if (source.progress && source.progress->stopped()) return false;
              batch.data = batches.acquire();
              if (!batch.data) return false;
              batch.size = 0;
              capacity = std::min<std::uint64_t>(batch_rows * stride, total - produced);
            }
            z.next_out = batch.data + batch.size;
            z.avail_out = static_cast<uInt>(capacity - batch.size);
          }
          const uInt room = z.avail_out;
          const int status = inflate(&z, Z_NO_FLUSH);
          if (status == Z_BUF_ERROR && z.avail_out == room) break;
          if (status != Z_OK && status != Z_STREAM_END) return false;
          const uInt wrote = room - z.avail_out;
          if (produced == total) {
            if (wrote != 0) return false;
          } else {
            batch.size += wrote;
            produced += wrote;
            if (batch.size == capacity) {
              batches.submit(batch);
              batch = {};
            }
          }
          stream_end = status == Z_STREAM_END;
          if (z.avail_in == 0 && z.avail_out != 0) break;
        }
        const std::size_t used = size - z.avail_in;
        piece += used;
        size -= used;
      } else {
        const std::size_t take = std::min(size, 4 - trailer_have);
        std::memcpy(trailer + trailer_have, piece, take);
        trailer_have += take;
        piece += take;
        size -= take;
        if (size > 0) return false;
      }
    }
  }
  if (produced != total || left != 0) return false;
  std::uint8_t stored[4];
  return read_exact(source, stored, 4) && be32(stored) == crc;
}

// The picture or the error libpng alone would give; nothing when the
// pipeline does not take the picture or stopped on something libpng judges
// itself. The header is read by libpng either way, and a file that ends
// before its last row would end libpng's read too: their errors come at once,
// before a second read allocates the picture again.
std::optional<Decoded> decode_pipelined(PngSource start, std::uint64_t min_pixels, bool* cut_short) {
  PngReader reader;
  reader.source = start;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (reader.png) reader.info = png_create_info_struct(reader.png);
  if (!reader.png || !reader.info) return std::nullopt;
  Header header;
  if (!read_header(reader, header)) {
    return Decoded(std::unexpected(png_failure(reader.message, reader.chunk_at_error)));
  }
  const int channels = pipelined_channels(header);
  if (channels == 0 || header.width == 0 || header.height == 0 ||
      std::uint64_t{header.width} * header.height < min_pixels || !check_decode_limit(png_name, header.width, header.height)) {
    return std::nullopt;
  }

  kyr_core::Surface surface(header.width, header.height);
  const std::size_t size = std::size_t{header.width} * static_cast<std::size_t>(channels);
  const std::size_t stride = size + 1;
  const std::size_t batch_rows = std::max<std::size_t>(1, batch_target_bytes / stride);
  RowBatches batches(batch_count, batch_rows * stride);
  RowFinisher finisher{surface.pixels_mut().data(), header.width, channels,
                       std::vector<std::uint8_t>(size), std::vector<std::uint8_t>(size)};
  // Whatever way this frame is left, the second thread is told and waited for.
  struct Finishing {
    RowBatches& batches;
    std::thread thread;
    bool inflated = false;
    ~Finishing() {
      if (!thread.joinable()) return;
      if (inflated) {
        batches.close();
      } else {
        batches.abandon();
      }
      thread.join();
    }
  };
  std::uint8_t trailer[4] = {};
  bool inflated = false;
  bool rows_cut_short = false;
  {
    // The kernel's zeroing of the picture's pages would otherwise be most of
    // the second thread's work: for a quickly inflated file it would set the pace.
    const PagesAhead pages(surface.pixels_mut().data(), std::size_t{header.width} * header.height * 4,
                           reader.source.progress);
    Finishing finishing{batches, {}};
    try {
      finishing.thread = std::thread([&] { finisher.run(batches); });
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    inflated = inflate_rows(reader.source, batches, stride, header.height, batch_rows, trailer, rows_cut_short);
    // A cut file's whole rows are finished, to find a bad one among them.
    finishing.inflated = inflated || rows_cut_short;
  }
  // What libpng would give unless a row before the end is bad: then libpng
  // alone gives its error.
  if (rows_cut_short && !finisher.failed) {
    if (!cut_short || finisher.rows_done == 0) return Decoded(std::unexpected(png_failure(unexpected_end)));
    grey_from(surface, finisher.rows_done);
    *cut_short = true;
    return Decoded(std::move(surface));
  }
  if (!inflated || finisher.failed || finisher.rows_done != header.height || finisher.adler != be32(trailer)) {
    return std::nullopt;
  }
  return Decoded(std::move(surface));
}

}  // namespace

namespace {

Decoded decode_png_from(PngReader& reader, bool* cut_short) {
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (reader.png) reader.info = png_create_info_struct(reader.png);
  if (!reader.png || !reader.info) return std::unexpected(CodecError::memory_limit());

  Header header;
  if (!read_header(reader, header)) return std::unexpected(png_failure(reader.message, reader.chunk_at_error));
  // Before the conversion, whose row buffers libpng sizes by the declared width.
  KYR_TRY(check_decode_limit(png_name, header.width, header.height));
  if (!convert_to_bgra(reader, header)) return std::unexpected(png_failure(reader.message, reader.chunk_at_error));

  kyr_core::Surface surface(header.width, header.height);
  auto* pixels = reinterpret_cast<std::uint8_t*>(surface.pixels_mut().data());
  bool read = false;
  reader.source.rows = header.height;
  reader.source.tail_left = png_tail_bytes;
  {
    const PagesAhead pages(pixels, std::size_t{header.width} * header.height * 4, reader.source.progress);
    read = read_pixels(reader, pixels, header.width, header.height, header.passes);
  }
  if (read || reader.source.past_rows) return surface;
  // A picture whose data ended early shows the rows that came, where its
  // caller can say that the rest is missing.
  const std::uint32_t whole = whole_rows(header, reader.pass_at, reader.row_at);
  if (!cut_short || whole == 0 || !ended_early(reader.message, reader.chunk_at_error)) {
    return std::unexpected(png_failure(reader.message, reader.chunk_at_error));
  }
  if (whole < header.height) {
    grey_from(surface, whole);
    *cut_short = true;
  }
  return surface;
}

}  // namespace

namespace {

// Starts over from the start of the source when the pipeline does not give
// the picture.
Decoded decode_png_source(const PngSource& start, PngPath path, bool* cut_short) {
  // On a single core the second thread would only take turns with the first.
  if (path == PngPath::pipelined || (path == PngPath::automatic && kyr_core::pool_concurrency() >= 2)) {
    const std::uint64_t min_pixels = path == PngPath::pipelined ? 0 : pipelined_min_pixels;
    if (auto decoded = decode_pipelined(start, min_pixels, cut_short)) return std::move(*decoded);
  }
  PngReader reader;
  reader.source = start;
  return decode_png_from(reader, cut_short);
}

}  // namespace

Decoded decode_png(Bytes bytes, PngPath path, bool* cut_short) {
  if (cut_short) *cut_short = false;
  PngSource source{bytes.data(), bytes.size(), 0};
  source.file_size = bytes.size();
  source.progress = reading_stop();
  return decode_png_source(source, path, cut_short);
}

Decoded decode_png_file(int fd, std::size_t block_size, PngPath path, Progress* progress, bool* cut_short) {
  if (cut_short) *cut_short = false;
  // Left uninitialised: libpng reads only what pread filled.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_size]);
  PngSource source{block.get(), 0, 0, fd, block.get(), block_size, 0, progress};
  struct stat status {};
  // Not known: only libpng's own bound on a chunk's length applies.
  source.file_size = ::fstat(fd, &status) == 0 && status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size)
                                                                     : std::uint64_t{PNG_UINT_31_MAX};
  return decode_png_source(source, path, cut_short);
}

}  // namespace kyr_io
