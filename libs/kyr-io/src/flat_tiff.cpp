// TIFF through libtiff's RGBA image interface: the first directory, every
// photometric interpretation and layout libtiff knows. Pictures with an alpha
// sample go through put routines of our own, because libtiff's premultiply
// unassociated alpha and drop a gray picture's 16-bit alpha.

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/open.hpp"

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

struct TiffHandle {
  TIFF* tiff = nullptr;
  ~TiffHandle() {
    if (tiff) TIFFClose(tiff);
  }
};

struct RgbaImage {
  TIFFRGBAImage image{};
  bool begun = false;
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&image);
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

}  // namespace

Decoded decode_tiff(Bytes bytes) {
  TiffSource source{bytes.data(), bytes.size(), 0, {}};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(decode_memory_limit));
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &source);
  TiffHandle handle;
  handle.tiff = TIFFClientOpenExt("image", "r", &source, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                  map_proc, unmap_proc, options);
  TIFFOpenOptionsFree(options);
  const auto failure = [&](std::string_view fallback) {
    return std::unexpected(CodecError::decoding(tiff_name, source.error.empty() ? fallback : source.error));
  };
  if (!handle.tiff) return failure("not a TIFF file");

  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(handle.tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(handle.tiff, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return failure("the image has no size");
  }
  KYR_TRY(check_decode_limit(width, height));

  char message[1024] = {};
  if (!TIFFRGBAImageOK(handle.tiff, message)) return failure(message);
  RgbaImage rgba;
  if (!TIFFRGBAImageBegin(&rgba.image, handle.tiff, 0, message)) return failure(message);
  rgba.begun = true;
  TIFFRGBAImage& img = rgba.image;
  // Rows come out as stored: the orientation tag is not applied.
  img.req_orientation = img.orientation;
  // libtiff takes the fourth sample of an RGB picture without ExtraSamples
  // for associated alpha; such files, ours among them once, store it straight.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  if (img.photometric == PHOTOMETRIC_RGB && img.samplesperpixel == 4 && img.alpha == EXTRASAMPLE_ASSOCALPHA &&
      !TIFFGetField(handle.tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types)) {
    img.alpha = EXTRASAMPLE_UNASSALPHA;
  }
  const bool own_alpha = img.alpha != 0 && (img.bitspersample == 8 || img.bitspersample == 16) &&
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
  if (!TIFFRGBAImageGet(&img, raster, width, height)) return failure("the image data could not be read");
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
