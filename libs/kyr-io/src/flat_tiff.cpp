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
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/open.hpp"
#include "library_words.hpp"
#include "tiff_library.hpp"

namespace kyr_io {

namespace {

struct TiffSource {
  const std::uint8_t* data;
  std::size_t size;
  std::uint64_t pos;
  std::string error;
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
  auto* source = static_cast<TiffSource*>(user);
  if (!source->error.empty()) return 1;  // the first error is the cause
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  source->error = module && *module ? std::string(module) + ": " + text : std::string(text);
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
  ~TiffHandle() {
    if (tiff) libtiff().TIFFClose(tiff);
  }
};

struct RgbaImage {
  TIFFRGBAImage image{};
  bool begun = false;
  ~RgbaImage() {
    if (begun) libtiff().TIFFRGBAImageEnd(&image);
  }
};

inline std::uint32_t pack(unsigned r, unsigned g, unsigned b, unsigned a) { return r | g << 8 | b << 16 | a << 24; }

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
// picture stored in one strip is as large as the picture or larger. Rows of
// contiguous strips are read one at a time; separate planes and subsampled
// YCbCr a strip at a time, tiles a tile at a time. A piece that cannot be
// read is left transparent and the others are read on, unless no piece after
// it lies in the file: a file of a few bytes may declare millions of rows,
// and the reading costs what the file holds. False when none could be read.
class PieceReader {
 public:
  PieceReader(TIFFRGBAImage& img, std::uint32_t* raster, std::uint64_t file_size)
      : img_(img), tif_(img.tif), raster_(raster), file_size_(file_size) {}

  bool read() {
    if (libtiff().TIFFIsTiled(tif_)) return img_.isContig ? tiles_contig() : tiles_separate();
    if (!img_.isContig) return strips_separate();
    return img_.photometric == PHOTOMETRIC_YCBCR ? strips_contig() : rows_contig();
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

  // Calls `put(y, rows)` for each strip once `read(y)` has read it.
  template <class Read, class Put>
  bool each_strip(Read read, Put put) {
    const std::uint32_t rows_per_strip = this->rows_per_strip();
    bool any = false;
    for (std::uint64_t y = 0; y < img_.height; y += rows_per_strip) {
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

  TIFFRGBAImage& img_;
  TIFF* tif_;
  std::uint32_t* raster_;
  std::uint64_t file_size_;
  // The last place of a piece that lies in the file in any plane; -1 for none.
  std::optional<std::int64_t> last_in_file_;
};

}  // namespace

Decoded decode_tiff(Bytes bytes, TiffPath path) {
  if (const std::string& missing = libtiff().error; !missing.empty())
    return std::unexpected(CodecError::decoding(tiff_name, missing));
  TiffSource source{bytes.data(), bytes.size(), 0, {}};
  TIFFOpenOptions* options = libtiff().TIFFOpenOptionsAlloc();
  libtiff().TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(decode_memory_limit));
  libtiff().TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &source);
  libtiff().TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &source);
  TiffHandle handle;
  handle.tiff = libtiff().TIFFClientOpenExt("image", "r", &source, read_proc, write_proc, seek_proc, close_proc,
                                            size_proc, map_proc, unmap_proc, options);
  libtiff().TIFFOpenOptionsFree(options);
  // The library's first error is the cause, where it gave one.
  const auto failure = [&](std::string_view fallback) {
    return std::unexpected(source.error.empty() ? CodecError::decoding(tiff_name, fallback) : tiff_error(source.error));
  };
  const auto library_refused = [&](std::string_view text) {
    return std::unexpected(tiff_error(source.error.empty() ? text : source.error));
  };
  if (!handle.tiff) {
    // libtiff's words name its own functions and checks: the user reads
    // whether the file is a TIFF at all, or one whose directory is damaged.
    const bool tiff = bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));
    const bool header = tiff && source.error.find("header") == std::string::npos &&
                        source.error.find("Not a TIFF") == std::string::npos;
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

  kyr_core::Surface surface(width, height);
  auto* raster = reinterpret_cast<std::uint32_t*>(surface.pixels_mut().data());
  const bool read = path == TiffPath::rgba_interface ? libtiff().TIFFRGBAImageGet(&img, raster, width, height) != 0
                                                     : PieceReader(img, raster, bytes.size()).read();
  if (!read) return failure("the image data could not be read");
  // What libtiff premultiplied, or what the file stores premultiplied, is
  // made straight again.
  const bool premultiplied = img.alpha == EXTRASAMPLE_ASSOCALPHA || (img.alpha != 0 && !own_alpha);
  auto pixels = surface.pixels_mut();
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      kyr_core::ColorBgra& p = pixels[i];
      std::swap(p.r, p.b);  // libtiff packs r in the low byte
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
