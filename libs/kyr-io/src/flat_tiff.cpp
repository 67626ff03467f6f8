// TIFF through libtiff's RGBA image interface: the first directory, every
// photometric interpretation and layout libtiff knows. The interface picks
// the conversion of each kind; the pieces of the file are read into the
// picture by our own loop. Pictures with an alpha sample go through put
// routines of our own, because libtiff's premultiply unassociated alpha and
// drop a gray picture's 16-bit alpha.

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "flat.hpp"
#include "kyr_core/function_ref.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/open.hpp"
#include "library_words.hpp"
#include "reading_stop.hpp"
#include "tiff_library.hpp"

namespace kyr_io {

namespace {

struct TiffSource {
  const std::uint8_t* data;
  std::size_t size;
  std::uint64_t pos;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length <= 0 || source->pos >= source->size) return 0;
  const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), source->size - source->pos);
  std::memcpy(out, source->data + source->pos, n);
  source->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->pos;
  if (whence == SEEK_END) base = source->size;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->pos = base + offset;
  return source->pos;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }

int map_proc(thandle_t handle, void** base, toff_t* size) {
  auto* source = static_cast<TiffSource*>(handle);
  *base = const_cast<std::uint8_t*>(source->data);
  *size = source->size;
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* error = static_cast<std::string*>(user);
  if (!error->empty()) return 1;  // the first error is the cause
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  *error = module && *module ? std::string(module) + ": " + text : std::string(text);
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's words, which name its functions and checks, in the user's. The
// one place they are read.
CodecError tiff_error(std::string_view text) {
  const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  std::string_view reason = reasons::damaged;
  if (has("Read error") || has("Not enough data") || has("Premature end") || has("premature end")) {
    reason = reasons::cut_short;
  } else if (has("Sorry, can not handle") || has("Sorry, requested compression method is not configured") ||
             has("not supported")) {
    reason = "the file stores its picture in a way this reader does not open";
  } else if (has("byte limit")) {
    reason = "a part of the file is larger than the editor reads at once";
  }
  return library_failure(tiff_name, reason, text);
}

struct TiffHandle {
  TIFF* tiff = nullptr;
  TiffHandle() = default;
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  ~TiffHandle() {
    if (tiff) libtiff().TIFFClose(tiff);
  }
};

// A handle on `source`, whose first error goes to `error`.
TIFF* open_tiff(TiffSource& source, std::string& error) {
  TIFFOpenOptions* options = libtiff().TIFFOpenOptionsAlloc();
  libtiff().TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(decode_memory_limit));
  libtiff().TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &error);
  libtiff().TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, nullptr);
  TIFF* tiff = libtiff().TIFFClientOpenExt("image", "r", &source, read_proc, write_proc, seek_proc, close_proc,
                                           size_proc, map_proc, unmap_proc, options);
  libtiff().TIFFOpenOptionsFree(options);
  return tiff;
}

struct RgbaImage {
  TIFFRGBAImage image{};
  bool begun = false;
  ~RgbaImage() {
    if (begun) libtiff().TIFFRGBAImageEnd(&image);
  }
};

// A second handle on the same bytes, begun as the first so that its rows
// come out in the same form (JPEG's colours converted, LogLuv's narrowed).
struct SecondHandle {
  TiffSource source;
  TiffHandle handle;
  RgbaImage rgba;
};

// Our put routines pack a pixel as the picture holds it, b in the low byte,
// where libtiff's put r there: their pictures need no pass to swap the two.
inline std::uint32_t pack(unsigned r, unsigned g, unsigned b, unsigned a) { return b | g << 8 | r << 16 | a << 24; }

inline unsigned sample16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return (v + 128u) / 257u;
}

// Colour samples and the first extra sample as alpha, kept as stored.
void put_alpha_contig(TIFFRGBAImage* img, std::uint32_t* cp, std::uint32_t, std::uint32_t, std::uint32_t w,
                      std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* pp) {
  const int spp = img->samplesperpixel;
  const bool gray = img->photometric == PHOTOMETRIC_MINISBLACK;
  const int alpha = gray ? 1 : 3;
  const int bytes = img->bitspersample / 8;
  for (; h > 0; --h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (bytes == 1) {
        *cp++ = gray ? pack(pp[0], pp[0], pp[0], pp[alpha]) : pack(pp[0], pp[1], pp[2], pp[alpha]);
      } else {
        const unsigned r = sample16(pp);
        *cp++ = gray ? pack(r, r, r, sample16(pp + 2 * alpha))
                     : pack(r, sample16(pp + 2), sample16(pp + 4), sample16(pp + 2 * alpha));
      }
      pp += spp * bytes;
    }
    cp += toskew;
    pp += std::ptrdiff_t{fromskew} * spp * bytes;
  }
}

// 8-bit RGB without alpha, as libtiff's own routine reads it.
void put_rgb_contig8(TIFFRGBAImage* img, std::uint32_t* cp, std::uint32_t, std::uint32_t, std::uint32_t w,
                     std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* pp) {
  const int spp = img->samplesperpixel;
  for (; h > 0; --h) {
    for (std::uint32_t x = 0; x < w; ++x, pp += spp) *cp++ = pack(pp[0], pp[1], pp[2], 255);
    cp += toskew;
    pp += std::ptrdiff_t{fromskew} * spp;
  }
}

void put_alpha_separate(TIFFRGBAImage* img, std::uint32_t* cp, std::uint32_t, std::uint32_t, std::uint32_t w,
                        std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* r, unsigned char* g,
                        unsigned char* b, unsigned char* a) {
  const int bytes = img->bitspersample / 8;
  for (; h > 0; --h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      *cp++ = bytes == 1 ? pack(*r, *g, *b, *a) : pack(sample16(r), sample16(g), sample16(b), sample16(a));
      r += bytes, g += bytes, b += bytes, a += bytes;
    }
    const std::ptrdiff_t skip = std::ptrdiff_t{fromskew} * bytes;
    r += skip, g += skip, b += skip, a += skip;
    cp += toskew;
  }
}

// The picture read strip by strip or tile by tile into the raster, each
// piece converted by the put routine the RGBA interface picked: its pixels
// are the interface's, without its buffer of a whole strip, which for a
// picture stored in one strip is as large as the picture or larger.
// Contiguous strips whose samples fit in their pixels are decoded into the
// picture itself (see whole_strips_contig); separate planes and subsampled
// YCbCr a strip at a time, tiles a tile at a time. A piece that cannot be
// read is left transparent and the others are read on, unless no piece after
// it lies in the file: a file of a few bytes may declare millions of rows,
// and the reading costs what the file holds. False when none could be read,
// or when the reading was stopped (looked at before each piece and row).
class PieceReader {
 public:
  // `reopen` gives a second handle begun as the first, or null.
  PieceReader(TIFFRGBAImage& img, std::uint32_t* raster, std::uint64_t file_size, kyr_core::FunctionRef<TIFF*()> reopen)
      : img_(img), tif_(img.tif), raster_(raster), file_size_(file_size), reopen_(reopen) {}

  bool read() {
    if (libtiff().TIFFIsTiled(tif_)) return img_.isContig ? tiles_contig() : tiles_separate();
    if (!img_.isContig) return strips_separate();
    return img_.photometric == PHOTOMETRIC_YCBCR ? strips_contig() : whole_strips_contig();
  }

 private:
  static constexpr int max_planes = 4;
  static constexpr int alpha_plane = 3;

  // A buffer for one piece, held to the single allocation limit libtiff
  // keeps for its own buffers: a strip or tile past it is not read, as
  // libtiff's interface would not read it either.
  struct Buffer {
    unsigned char* data = nullptr;
    explicit Buffer(tmsize_t size) {
      if (size > 0 && static_cast<std::uint64_t>(size) <= decode_memory_limit) {
        data = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
      }
    }
    ~Buffer() { std::free(data); }
    Buffer(Buffer&& other) noexcept : data(std::exchange(other.data, nullptr)) {}
    Buffer& operator=(Buffer&& other) noexcept {
      std::swap(data, other.data);
      return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
  };

  // The samples libtiff's separate put routines take, as its own caller
  // picks them: one colour plane for gray and palette pictures, else three,
  // then the alpha, the sample after the colours, in the fourth place.
  struct Planes {
    int count = 0;
    std::uint16_t sample[max_planes] = {};
    int place[max_planes] = {};
  };
  Planes planes() const {
    const bool one = img_.photometric == PHOTOMETRIC_MINISWHITE || img_.photometric == PHOTOMETRIC_MINISBLACK ||
                     img_.photometric == PHOTOMETRIC_PALETTE;
    const int colours = one ? 1 : 3;
    Planes planes;
    for (int i = 0; i < colours; ++i) {
      planes.sample[planes.count] = static_cast<std::uint16_t>(i);
      planes.place[planes.count++] = i;
    }
    if (img_.alpha != 0) {
      planes.sample[planes.count] = static_cast<std::uint16_t>(colours);
      planes.place[planes.count++] = alpha_plane;
    }
    return planes;
  }

  void put_contig(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::int32_t fromskew,
                  unsigned char* pp) {
    const auto toskew = static_cast<std::int32_t>(img_.width - w);
    img_.put.contig(&img_, raster_ + std::size_t{y} * img_.width + x, x, y, w, h, fromskew, toskew, pp);
  }

  void put_separate(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::int32_t fromskew,
                    unsigned char* p[max_planes]) {
    const auto toskew = static_cast<std::int32_t>(img_.width - w);
    // As libtiff's own caller: a gray or palette picture's routine reads the first plane only.
    unsigned char* g = p[1] ? p[1] : p[0];
    unsigned char* b = p[2] ? p[2] : p[0];
    img_.put.separate(&img_, raster_ + std::size_t{y} * img_.width + x, x, y, w, h, fromskew, toskew, p[0], g, b,
                      p[3]);
  }

  // Whether no piece at or after `position` in any plane (the strip or tile
  // of each plane at that place) lies in the file. Found once, on the first
  // piece that fails, by looking at each plane's pieces from its end.
  bool nothing_from(std::uint32_t position) {
    if (!last_in_file_) {
      const bool tiled = libtiff().TIFFIsTiled(tif_) != 0;
      const std::uint32_t count = tiled ? libtiff().TIFFNumberOfTiles(tif_) : libtiff().TIFFNumberOfStrips(tif_);
      const std::uint32_t planes = img_.isContig ? 1 : std::max<std::uint32_t>(img_.samplesperpixel, 1);
      const std::uint32_t per_plane = std::max<std::uint32_t>(count / planes, 1);
      std::int64_t last = -1;
      for (std::uint32_t plane = 0; plane < planes; ++plane) {
        const std::uint64_t start = std::uint64_t{plane} * per_plane;
        for (std::int64_t at = per_plane - 1; at > last && start + static_cast<std::uint64_t>(at) < count; --at) {
          const auto piece = static_cast<std::uint32_t>(start + static_cast<std::uint64_t>(at));
          if (libtiff().TIFFGetStrileByteCount(tif_, piece) > 0 && libtiff().TIFFGetStrileOffset(tif_, piece) < file_size_) {
            last = at;
            break;
          }
        }
      }
      last_in_file_ = last;
    }
    return static_cast<std::int64_t>(position) > *last_in_file_;
  }

  std::uint32_t rows_per_strip() const {
    std::uint32_t rows = 0;
    libtiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows);
    return std::clamp<std::uint32_t>(rows, 1, img_.height);
  }

  bool rows_contig() {
    const tmsize_t size = libtiff().TIFFScanlineSize(tif_);
    Buffer row(size);
    if (!row.data) return false;
    const std::uint32_t rows_per_strip = this->rows_per_strip();
    bool any = false;
    for (std::uint64_t y = 0; y < img_.height; ++y) {
      if (reading_stopped()) return false;
      const auto row_index = static_cast<std::uint32_t>(y);
      if (libtiff().TIFFReadScanline(tif_, row.data, row_index, 0) < 0) {
        // A strip is decoded from its start: past a row that failed, none of
        // its rows can be read.
        const std::uint32_t strip = row_index / rows_per_strip;
        if (nothing_from(strip + 1)) break;
        y = (std::uint64_t{strip} + 1) * rows_per_strip - 1;
        continue;
      }
      put_contig(0, row_index, img_.width, 1, 0, row.data);
      any = true;
    }
    return any;
  }

  // Contiguous strips decoded whole, each in one call: libtiff inflates a
  // whole Deflate strip with its fast one-shot inflater, and a row at a time
  // only through zlib's streaming one, at half the speed. Where a strip's
  // samples take no more bytes than its rows' pixels (8-bit samples, or
  // 16-bit gray), the strip is decoded into the end of those rows in the
  // picture and converted forward in place: every put routine reads a
  // pixel's samples before it writes the pixel, and the writing never
  // overtakes the reading, which starts ahead of it by the bytes the pixels
  // add. No buffer is taken, whatever the strip's size. Wider samples go
  // through a buffer of a strip when that is small, and are read a row at a
  // time otherwise. A strip whose whole decoding fails is read again a row at
  // a time, so that its rows before the damage show.
  bool whole_strips_contig() {
    const tmsize_t row_size = libtiff().TIFFScanlineSize(tif_);
    const tmsize_t strip_size = libtiff().TIFFStripSize(tif_);
    const std::uint32_t rows_per_strip = this->rows_per_strip();
    const std::uint64_t pixel_row_bytes = std::uint64_t{img_.width} * sizeof(std::uint32_t);
    if (row_size <= 0 || strip_size <= 0) return false;
    // A strip's bytes are its rows' whatever the layout; otherwise it is not
    // known where a strip's samples end.
    if (static_cast<std::uint64_t>(strip_size) != std::uint64_t{rows_per_strip} * static_cast<std::uint64_t>(row_size))
      return rows_contig();
    const bool in_place = static_cast<std::uint64_t>(row_size) <= pixel_row_bytes;
    if (!in_place && static_cast<std::uint64_t>(strip_size) > max_strip_buffer) return rows_contig();
    const Buffer buffer(in_place ? 0 : strip_size);
    if (!in_place && !buffer.data) return false;
    bool any = false;
    for (std::uint64_t y = 0; y < img_.height; y += rows_per_strip) {
      if (reading_stopped()) return false;
      const auto row = static_cast<std::uint32_t>(y);
      const std::uint32_t rows = std::min(rows_per_strip, img_.height - row);
      auto* const pixels = reinterpret_cast<unsigned char*>(raster_ + std::size_t{row} * img_.width);
      const std::size_t samples_size = std::size_t{rows} * static_cast<std::size_t>(row_size);
      unsigned char* const samples = in_place ? pixels + rows * pixel_row_bytes - samples_size : buffer.data;
      const std::uint32_t strip = libtiff().TIFFComputeStrip(tif_, row, 0);
      if (could_decode_whole(strip, samples_size)) {
        if (libtiff().TIFFReadEncodedStrip(tif_, strip, samples, -1) >= 0) {
          put_contig(0, row, img_.width, rows, 0, samples);
          any = true;
          continue;
        }
        if (in_place) std::memset(samples, 0, samples_size);
      }
      if (rows_up_to_damage(row, rows)) any = true;
      if (nothing_from(strip + 1)) break;
    }
    return any;
  }

  // Whether all of a piece's bytes lie in the file and, Deflate's, could
  // make its `decoded` bytes (a byte of Deflate makes at most 1032). Another
  // piece is read a row at a time, as far as it goes, without a decoding of
  // the whole that would fail and leave the pixels to clear: a file of a few
  // bytes may declare a strip of millions of rows, and that costs no more
  // than what it holds.
  bool could_decode_whole(std::uint32_t piece, std::uint64_t decoded) const {
    const std::uint64_t at = libtiff().TIFFGetStrileOffset(tif_, piece);
    const std::uint64_t count = libtiff().TIFFGetStrileByteCount(tif_, piece);
    if (count == 0 || at > file_size_ || count > file_size_ - at) return false;
    std::uint16_t compression = COMPRESSION_NONE;
    libtiff().TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    return !deflate || count >= (decoded + 1031) / 1032;
  }

  // The rows of a strip from `row` up to the first that cannot be read, a
  // row at a time on a second handle, since the first one's decoder has used
  // the strip up. Whether any row was read.
  bool rows_up_to_damage(std::uint32_t row, std::uint32_t rows) {
    if (!second_) second_ = reopen_();
    if (!*second_) return false;
    if (!row_.data) row_ = Buffer(libtiff().TIFFScanlineSize(*second_));
    if (!row_.data) return false;
    std::uint32_t y = row;
    for (; y < row + rows && !reading_stopped() && libtiff().TIFFReadScanline(*second_, row_.data, y, 0) >= 0; ++y) {
      put_contig(0, y, img_.width, 1, 0, row_.data);
    }
    return y > row;
  }

  // Calls `put(y, rows)` for each strip once `read(y)` has read it.
  template <class Read, class Put>
  bool each_strip(Read read, Put put) {
    const std::uint32_t rows_per_strip = this->rows_per_strip();
    bool any = false;
    for (std::uint64_t y = 0; y < img_.height; y += rows_per_strip) {
      if (reading_stopped()) return false;
      const auto row = static_cast<std::uint32_t>(y);
      if (!read(row)) {
        if (nothing_from(row / rows_per_strip + 1)) break;
        continue;
      }
      put(row, std::min(rows_per_strip, img_.height - row));
      any = true;
    }
    return any;
  }

  // One buffer of `size` bytes for each plane, at its place in `p`.
  Buffer plane_buffers(tmsize_t size, const Planes& planes, unsigned char* p[max_planes]) {
    Buffer buffers(size > 0 && size <= TIFF_TMSIZE_T_MAX / planes.count ? size * planes.count : 0);
    for (int i = 0; i < planes.count && buffers.data; ++i) p[planes.place[i]] = buffers.data + size * i;
    return buffers;
  }

  bool strips_contig() {
    Buffer strip(libtiff().TIFFStripSize(tif_));
    if (!strip.data) return false;
    return each_strip(
        [&](std::uint32_t y) {
          return libtiff().TIFFReadEncodedStrip(tif_, libtiff().TIFFComputeStrip(tif_, y, 0), strip.data, -1) >= 0;
        },
        [&](std::uint32_t y, std::uint32_t rows) { put_contig(0, y, img_.width, rows, 0, strip.data); });
  }

  bool strips_separate() {
    const tmsize_t size = libtiff().TIFFStripSize(tif_);
    const Planes planes = this->planes();
    unsigned char* p[max_planes] = {};
    const Buffer strips = plane_buffers(size, planes, p);
    if (!strips.data) return false;
    return each_strip(
        [&](std::uint32_t y) {
          for (int i = 0; i < planes.count; ++i) {
            const std::uint32_t strip = libtiff().TIFFComputeStrip(tif_, y, planes.sample[i]);
            if (libtiff().TIFFReadEncodedStrip(tif_, strip, p[planes.place[i]], -1) < 0) return false;
          }
          return true;
        },
        [&](std::uint32_t y, std::uint32_t rows) { put_separate(0, y, img_.width, rows, 0, p); });
  }

  // Calls `put(x, y, w, h, fromskew, offset)` for each tile once `read(x, y)`
  // has read it, clipped to the picture.
  template <class Read, class Put>
  bool each_tile(Read read, Put put) {
    std::uint32_t tw = 0, th = 0;
    libtiff().TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw);
    libtiff().TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return false;
    bool any = false;
    for (std::uint64_t y = 0; y < img_.height; y += th) {
      const auto row = static_cast<std::uint32_t>(y);
      const std::uint32_t h = std::min(th, img_.height - row);
      for (std::uint64_t x = 0; x < img_.width; x += tw) {
        const auto column = static_cast<std::uint32_t>(x);
        const std::uint32_t w = std::min(tw, img_.width - column);
        if (reading_stopped()) return false;
        if (!read(column, row)) {
          if (nothing_from(libtiff().TIFFComputeTile(tif_, column, row, 0, 0) + 1)) return any;
          continue;
        }
        put(column, row, w, h, static_cast<std::int32_t>(tw - w));
        any = true;
      }
    }
    return any;
  }

  bool tiles_contig() {
    Buffer tile(libtiff().TIFFTileSize(tif_));
    if (!tile.data) return false;
    return each_tile(
        [&](std::uint32_t x, std::uint32_t y) {
          return libtiff().TIFFReadEncodedTile(tif_, libtiff().TIFFComputeTile(tif_, x, y, 0, 0), tile.data, -1) >= 0;
        },
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::int32_t fromskew) {
          put_contig(x, y, w, h, fromskew, tile.data);
        });
  }

  bool tiles_separate() {
    const tmsize_t size = libtiff().TIFFTileSize(tif_);
    const Planes planes = this->planes();
    unsigned char* p[max_planes] = {};
    const Buffer tiles = plane_buffers(size, planes, p);
    if (!tiles.data) return false;
    return each_tile(
        [&](std::uint32_t x, std::uint32_t y) {
          for (int i = 0; i < planes.count; ++i) {
            const std::uint32_t tile = libtiff().TIFFComputeTile(tif_, x, y, 0, planes.sample[i]);
            if (libtiff().TIFFReadEncodedTile(tif_, tile, p[planes.place[i]], -1) < 0) return false;
          }
          return true;
        },
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::int32_t fromskew) {
          put_separate(x, y, w, h, fromskew, p);
        });
  }

  // The largest strip of samples wider than its pixels that is read through
  // a buffer; a larger one is read a row at a time, which holds a row.
  static constexpr std::uint64_t max_strip_buffer = std::uint64_t{4} << 20;

  TIFFRGBAImage& img_;
  TIFF* tif_;
  std::uint32_t* raster_;
  std::uint64_t file_size_;
  kyr_core::FunctionRef<TIFF*()> reopen_;
  std::optional<TIFF*> second_;
  Buffer row_{0};
  // The last place of a piece that lies in the file in any plane; -1 for none.
  std::optional<std::int64_t> last_in_file_;
};

}  // namespace

Decoded decode_tiff(Bytes bytes, TiffPath path) {
  if (const std::string& missing = libtiff().error; !missing.empty())
    return std::unexpected(CodecError::decoding(tiff_name, missing));
  TiffSource source{bytes.data(), bytes.size(), 0};
  std::string error;
  TiffHandle handle;
  handle.tiff = open_tiff(source, error);
  // The library's first error is the cause, where it gave one.
  const auto failure = [&](std::string_view fallback) {
    return std::unexpected(error.empty() ? CodecError::decoding(tiff_name, fallback) : tiff_error(error));
  };
  const auto library_refused = [&](std::string_view text) {
    return std::unexpected(tiff_error(error.empty() ? text : error));
  };
  if (!handle.tiff) {
    // libtiff's words name its own functions and checks: the user reads
    // whether the file is a TIFF at all, or one whose directory is damaged.
    const bool tiff = bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));
    const bool header =
        tiff && error.find("header") == std::string::npos && error.find("Not a TIFF") == std::string::npos;
    return std::unexpected(
        CodecError::decoding(tiff_name, header ? "its first directory is damaged" : "not a TIFF file"));
  }

  std::uint32_t width = 0, height = 0;
  if (!libtiff().TIFFGetField(handle.tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !libtiff().TIFFGetField(handle.tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return failure("the image has no size");
  }
  KYR_TRY(check_decode_limit(tiff_name, width, height));

  char message[1024] = {};
  if (!libtiff().TIFFRGBAImageOK(handle.tiff, message)) return library_refused(message);
  RgbaImage rgba;
  if (!libtiff().TIFFRGBAImageBegin(&rgba.image, handle.tiff, 0, message)) return library_refused(message);
  rgba.begun = true;
  TIFFRGBAImage& img = rgba.image;
  // Rows come out as stored: the orientation tag is not applied.
  img.req_orientation = img.orientation;
  // libtiff takes the fourth sample of an RGB picture without ExtraSamples
  // for associated alpha; such files, ours among them once, store it straight.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  if (img.photometric == PHOTOMETRIC_RGB && img.samplesperpixel == 4 && img.alpha == EXTRASAMPLE_ASSOCALPHA &&
      !libtiff().TIFFGetField(handle.tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types)) {
    img.alpha = EXTRASAMPLE_UNASSALPHA;
  }
  // The alpha is the sample after the colours. A file may call a picture's
  // only gray sample its extra sample too: it has no alpha to read, and
  // libtiff's routine reads it as plain gray.
  const int colour_samples = img.photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
  const bool own_alpha = img.alpha != 0 && img.samplesperpixel > colour_samples &&
                         (img.bitspersample == 8 || img.bitspersample == 16) &&
                         (img.photometric == PHOTOMETRIC_RGB || img.photometric == PHOTOMETRIC_MINISBLACK);
  if (own_alpha) {
    if (img.isContig) {
      img.put.contig = put_alpha_contig;
    } else {
      img.put.separate = put_alpha_separate;
    }
  }
  // The plainest pictures skip the pass below. The RGBA interface's path
  // keeps libtiff's routine, against which ours is checked.
  const bool own_rgb = path == TiffPath::pieces && img.photometric == PHOTOMETRIC_RGB && img.bitspersample == 8 &&
                       img.alpha == 0 && img.samplesperpixel >= 3 && img.isContig;
  if (own_rgb) img.put.contig = put_rgb_contig8;

  kyr_core::Surface surface(width, height);
  auto* raster = reinterpret_cast<std::uint32_t*>(surface.pixels_mut().data());
  std::optional<SecondHandle> second;
  const auto reopen = [&]() -> TIFF* {
    second.emplace();
    second->source = {bytes.data(), bytes.size(), 0};
    second->handle.tiff = open_tiff(second->source, error);
    if (!second->handle.tiff) return nullptr;
    char refused[1024] = {};
    second->rgba.begun = libtiff().TIFFRGBAImageBegin(&second->rgba.image, second->handle.tiff, 0, refused) != 0;
    return second->rgba.begun ? second->handle.tiff : nullptr;
  };
  const bool read = path == TiffPath::rgba_interface ? libtiff().TIFFRGBAImageGet(&img, raster, width, height) != 0
                                                     : PieceReader(img, raster, bytes.size(), reopen).read();
  if (!read) return failure("the image data could not be read");
  // What libtiff premultiplied, or what the file stores premultiplied, is
  // made straight again.
  const bool premultiplied = img.alpha == EXTRASAMPLE_ASSOCALPHA || (img.alpha != 0 && !own_alpha);
  const bool swap = !own_alpha && !own_rgb;
  if (!swap && !premultiplied) return surface;
  auto pixels = surface.pixels_mut();
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      kyr_core::ColorBgra& p = pixels[i];
      if (swap) std::swap(p.r, p.b);
      if (premultiplied && p.a != 0 && p.a != 255) {
        const auto straight = [a = unsigned{p.a}](unsigned c) {
          return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        };
        p = {straight(p.b), straight(p.g), straight(p.r), p.a};
      }
    }
  });
  return surface;
}

}  // namespace kyr_io
