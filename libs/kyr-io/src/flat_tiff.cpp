// TIFF: gray, RGB and CMYK of 8 or 16-bit whole numbers or 32-bit floating
// point are converted by the reader itself, every other photometric
// interpretation and layout libtiff knows through libtiff's RGBA image
// interface, which picks the conversion of each kind. The pieces of the file
// are read into the picture by our own loop either way. libtiff's routines
// premultiply unassociated alpha, narrow 16-bit samples before they
// un-premultiply, take an unspecified extra sample for premultiplied alpha,
// drop CMYK's alpha, garble a 16-bit gray tile that the picture's edge cuts,
// and refuse 16-bit CMYK and floating point.

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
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

// Gray, RGB or CMYK samples as the reader converts them itself. Every
// sample is widened to 16 bits, un-premultiplied there and only then
// narrowed to the picture's 8: narrowed first, a colour under alpha 1–3
// came out up to 148 levels off.
struct Samples;
using PutContig = void (*)(const Samples&, std::uint32_t*, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                           const unsigned char*);
using PutSeparate = void (*)(const Samples&, std::uint32_t*, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                             unsigned char* const*);

struct Samples {
  static constexpr int max_used = 5;
  int per_pixel = 0;  // in a contiguous pixel
  int colours = 0;    // 1 (gray), 3 (RGB) or 4 (CMYK)
  int alpha = -1;     // the sample that is alpha, or -1 for none
  bool premultiplied = false;
  bool min_is_white = false;
  // The samples used, the colours' then the alpha's: a contiguous pixel's
  // sample at each place, and the order of the planes of a separate one.
  int used = 0;
  std::uint16_t sample[max_used] = {};
  PutContig contig = nullptr;
  PutSeparate separate = nullptr;
};

// A sample widened to 16 bits. Floating point maps 0–1 onto the whole
// range, linearly as ImageMagick reads it, and clamps what lies outside.
template <int Bytes>
inline unsigned wide(const unsigned char* p) {
  if constexpr (Bytes == 1) {
    return *p * 257u;
  } else if constexpr (Bytes == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    float v;
    std::memcpy(&v, p, 4);
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 65535;
    return static_cast<unsigned>(v * 65535.0f + 0.5f);
  }
}

inline unsigned narrow(unsigned v) { return (v + 128u) / 257u; }

// Our routines pack a pixel as the picture holds it, b in the low byte,
// where libtiff's put r there: their pictures need no pass to swap the two.
inline std::uint32_t pack(unsigned r, unsigned g, unsigned b, unsigned a) { return b | g << 8 | r << 16 | a << 24; }

// One pixel of `s`, its used samples at `at(place)`. Every sample is read
// before the pixel is written: a strip may be decoded into the end of its
// rows in the picture and converted forward in place.
template <int Bytes, class At>
inline std::uint32_t convert(const Samples& s, At at) {
  unsigned c[4] = {};
  for (int i = 0; i < s.colours; ++i) c[i] = wide<Bytes>(at(i));
  const unsigned a = s.alpha >= 0 ? wide<Bytes>(at(s.colours)) : 65535u;
  if (s.min_is_white) c[0] = 65535u - c[0];
  if (s.premultiplied && a != 0 && a != 65535u) {
    for (int i = 0; i < s.colours; ++i) c[i] = std::min(65535u, (c[i] * 65535u + a / 2) / a);
  }
  if (s.colours == 1) {
    const unsigned v = narrow(c[0]);
    return pack(v, v, v, narrow(a));
  }
  if (s.colours == 4) {
    // Ink's share of the light, as the reference decoders take CMYK without a profile.
    const unsigned k = 65535u - c[3];
    for (int i = 0; i < 3; ++i) c[i] = ((65535u - c[i]) * k + 32767u) / 65535u;
  }
  return pack(narrow(c[0]), narrow(c[1]), narrow(c[2]), narrow(a));
}

// `fromskew` and `toskew` count pixels, as libtiff's put routines take them.
template <int Bytes>
void put_samples_contig(const Samples& s, std::uint32_t* cp, std::uint32_t w, std::uint32_t h, std::int32_t fromskew,
                        std::int32_t toskew, const unsigned char* pp) {
  const std::ptrdiff_t pixel = std::ptrdiff_t{s.per_pixel} * Bytes;
  for (; h > 0; --h) {
    for (std::uint32_t x = 0; x < w; ++x, pp += pixel) {
      *cp++ = convert<Bytes>(s, [&](int place) { return pp + std::ptrdiff_t{s.sample[place]} * Bytes; });
    }
    cp += toskew;
    pp += std::ptrdiff_t{fromskew} * pixel;
  }
}

template <int Bytes>
void put_samples_separate(const Samples& s, std::uint32_t* cp, std::uint32_t w, std::uint32_t h, std::int32_t fromskew,
                          std::int32_t toskew, unsigned char* const* planes) {
  const unsigned char* p[Samples::max_used] = {};
  for (int i = 0; i < s.used; ++i) p[i] = planes[i];
  const std::ptrdiff_t row = (std::ptrdiff_t{w} + fromskew) * Bytes;
  for (; h > 0; --h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      *cp++ = convert<Bytes>(s, [&](int place) { return p[place] + std::ptrdiff_t{x} * Bytes; });
    }
    for (int i = 0; i < s.used; ++i) p[i] += row;
    cp += toskew;
  }
}

// A sample narrowed to 8 bits.
template <int Bytes>
inline unsigned level(const unsigned char* p) {
  if constexpr (Bytes == 1) {
    return *p;
  } else {
    return narrow(wide<Bytes>(p));
  }
}

// Gray or RGB with straight alpha or none, the commonest kinds, each sample
// narrowed on its own: the general routine's passes at 16 bits took twice
// the time of a whole 8-bit picture's decoding.
template <int Bytes, bool Gray, bool Alpha>
void put_plain_contig(const Samples& s, std::uint32_t* cp, std::uint32_t w, std::uint32_t h, std::int32_t fromskew,
                      std::int32_t toskew, const unsigned char* pp) {
  const std::ptrdiff_t pixel = std::ptrdiff_t{s.per_pixel} * Bytes;
  const std::ptrdiff_t alpha = std::ptrdiff_t{s.alpha} * Bytes;
  for (; h > 0; --h) {
    for (std::uint32_t x = 0; x < w; ++x, pp += pixel) {
      const unsigned r = level<Bytes>(pp);
      const unsigned g = Gray ? r : level<Bytes>(pp + Bytes);
      const unsigned b = Gray ? r : level<Bytes>(pp + 2 * Bytes);
      *cp++ = pack(r, g, b, Alpha ? level<Bytes>(pp + alpha) : 255u);
    }
    cp += toskew;
    pp += std::ptrdiff_t{fromskew} * pixel;
  }
}

template <int Bytes>
PutContig plain_contig(bool gray, bool alpha) {
  if (gray) return alpha ? put_plain_contig<Bytes, true, true> : put_plain_contig<Bytes, true, false>;
  return alpha ? put_plain_contig<Bytes, false, true> : put_plain_contig<Bytes, false, false>;
}

std::uint16_t field16(TIFF* tif, ttag_t tag, std::uint16_t otherwise) {
  std::uint16_t v = otherwise;
  if (!libtiff().TIFFGetFieldDefaulted(tif, tag, &v)) return otherwise;
  return v;
}

// Which of the picture's samples is alpha. The extra samples follow the
// colours, each typed by ExtraSamples; one marked unspecified is not alpha
// and is dropped (libtiff took it for premultiplied alpha and divided the
// colours by it), the first marked associated or unassociated is. A
// picture without the tag has none, save RGB with a fourth sample, which
// files (ours among them once) store as straight alpha.
void find_alpha(TIFF* tif, std::uint16_t photometric, Samples& s) {
  std::uint16_t count = 0;
  std::uint16_t* types = nullptr;
  const int extras = s.per_pixel - s.colours;
  if (extras <= 0) return;
  if (!libtiff().TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) || !types) {
    if (photometric == PHOTOMETRIC_RGB && s.per_pixel == 4) s.alpha = 3;
    return;
  }
  for (int i = 0; i < std::min<int>(count, extras); ++i) {
    if (types[i] == EXTRASAMPLE_ASSOCALPHA || types[i] == EXTRASAMPLE_UNASSALPHA) {
      s.alpha = s.colours + i;
      s.premultiplied = types[i] == EXTRASAMPLE_ASSOCALPHA;
      return;
    }
  }
}

// The picture as the reader converts it itself, or nothing for a kind left
// to libtiff's RGBA interface.
std::optional<Samples> own_samples(TIFF* tif) {
  std::uint16_t photometric = 0;
  if (!libtiff().TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  const std::uint16_t bits = field16(tif, TIFFTAG_BITSPERSAMPLE, 1);
  const std::uint16_t format = field16(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const std::uint16_t compression = field16(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  Samples s;
  s.per_pixel = field16(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      s.colours = 1;
      break;
    case PHOTOMETRIC_RGB:
      s.colours = 3;
      break;
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inks = 4;
      libtiff().TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks);
      if (field16(tif, TIFFTAG_INKSET, INKSET_CMYK) != INKSET_CMYK || inks != 4) return std::nullopt;
      s.colours = 4;
      break;
    }
    default:
      return std::nullopt;
  }
  const bool whole = format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
  const bool floating = format == SAMPLEFORMAT_IEEEFP && bits == 32;
  // Old-style JPEG's decoder converts colours of its own.
  if ((!whole && !floating) || s.per_pixel < s.colours || compression == COMPRESSION_OJPEG) return std::nullopt;
  s.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
  find_alpha(tif, photometric, s);
  for (int i = 0; i < s.colours; ++i) s.sample[s.used++] = static_cast<std::uint16_t>(i);
  if (s.alpha >= 0) s.sample[s.used++] = static_cast<std::uint16_t>(s.alpha);
  const int bytes = bits / 8;
  s.contig = bytes == 1 ? put_samples_contig<1> : bytes == 2 ? put_samples_contig<2> : put_samples_contig<4>;
  s.separate = bytes == 1 ? put_samples_separate<1> : bytes == 2 ? put_samples_separate<2> : put_samples_separate<4>;
  if (!s.premultiplied && !s.min_is_white && s.colours != 4) {
    const bool gray = s.colours == 1, alpha = s.alpha >= 0;
    s.contig = bytes == 1   ? plain_contig<1>(gray, alpha)
               : bytes == 2 ? plain_contig<2>(gray, alpha)
                            : plain_contig<4>(gray, alpha);
  }
  return s;
}

// The compression's name, as programs that write it call it.
std::string compression_name(std::uint16_t scheme) {
  switch (scheme) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
      return "CCITT run-length";
    case COMPRESSION_CCITTFAX3:
      return "CCITT Group 3 fax";
    case COMPRESSION_CCITTFAX4:
      return "CCITT Group 4 fax";
    case COMPRESSION_LZW:
      return "LZW";
    case COMPRESSION_OJPEG:
      return "old-style JPEG";
    case COMPRESSION_JPEG:
      return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "Deflate";
    case COMPRESSION_JBIG:
      return "JBIG";
    case COMPRESSION_JP2000:
      return "JPEG 2000";
    case COMPRESSION_LERC:
      return "LERC";
    case COMPRESSION_LZMA:
      return "LZMA";
    case COMPRESSION_ZSTD:
      return "Zstandard";
    case COMPRESSION_WEBP:
      return "WebP";
    case COMPRESSION_JXL:
      return "JPEG XL";
    default:
      return "number " + std::to_string(scheme);
  }
}

// Why a picture that neither the reader nor libtiff's RGBA interface reads
// is refused, named by the property that is not read; nothing where the
// tags do not say, and libtiff's words are mapped instead.
std::optional<std::string> unread_kind(TIFF* tif) {
  const std::uint16_t bits = field16(tif, TIFFTAG_BITSPERSAMPLE, 1);
  const std::uint16_t format = field16(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  const std::uint16_t per_pixel = field16(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  const bool planar = field16(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE;
  std::uint16_t photometric = 0;
  if (!libtiff().TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  const std::string depth = std::to_string(bits) + "-bit ";
  std::string kind;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      kind = "gray";
      break;
    case PHOTOMETRIC_RGB:
      kind = "RGB";
      break;
    case PHOTOMETRIC_PALETTE:
      kind = "palette";
      break;
    case PHOTOMETRIC_SEPARATED:
      kind = "CMYK";
      break;
    case PHOTOMETRIC_YCBCR:
      kind = "YCbCr";
      break;
    case PHOTOMETRIC_CIELAB:
      kind = "CIE L*a*b*";
      break;
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "L*a*b* colour other than CIE's is not read";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      kind = "LogLuv";
      break;
    case PHOTOMETRIC_MASK:
      return "transparency masks are not read";
    case PHOTOMETRIC_CFA:
    case 34892:  // LinearRaw
      return "raw camera sensor data is not read";
    default:
      return "the colour model numbered " + std::to_string(photometric) + " is not read";
  }
  if (photometric == PHOTOMETRIC_SEPARATED) {
    std::uint16_t inks = 4;
    libtiff().TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks);
    if (field16(tif, TIFFTAG_INKSET, INKSET_CMYK) != INKSET_CMYK || inks != 4)
      return "inks other than cyan, magenta, yellow and black are not read";
  }
  const std::string where = " in " + std::string(planar ? "planar " : "") + kind;
  if (format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP)
    return "complex-number samples are not read";
  if (format == SAMPLEFORMAT_IEEEFP) {
    if (bits != 32) return depth + "floating-point samples are not read";
    return "floating-point samples" + where + " are not read";
  }
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
    return depth + "whole-number samples are not read";
  const int needed = photometric == PHOTOMETRIC_SEPARATED ? 4 : photometric == PHOTOMETRIC_RGB ? 3 : 1;
  if (per_pixel < needed) {
    return "the file is damaged: its " + kind + " picture has " + std::to_string(per_pixel) + " sample" +
           (per_pixel == 1 ? "" : "s") + " a pixel";
  }
  if (photometric == PHOTOMETRIC_PALETTE && bits > 8) return depth + "palette indices are not read";
  if ((photometric == PHOTOMETRIC_SEPARATED || photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_CIELAB) &&
      bits != 8)
    return depth + "samples" + where + " are not read";
  if (photometric == PHOTOMETRIC_YCBCR && planar) return "planar YCbCr with subsampled colour is not read";
  if (photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV)
    return "LogLuv colour without its own compression is not read";
  return std::nullopt;
}

struct RgbaImage {
  TIFFRGBAImage image{};
  bool begun = false;
  // The reader's own conversion, which libtiff's loop calls through
  // interface_put_contig and interface_put_separate; null for libtiff's.
  const Samples* samples = nullptr;
  RgbaImage() = default;
  RgbaImage(const RgbaImage&) = delete;
  RgbaImage& operator=(const RgbaImage&) = delete;
  ~RgbaImage() {
    if (begun) libtiff().TIFFRGBAImageEnd(&image);
  }
};
static_assert(std::is_standard_layout_v<RgbaImage>, "a put routine finds its RgbaImage from the image it is given");

const Samples& samples_of(TIFFRGBAImage* img) { return *reinterpret_cast<RgbaImage*>(img)->samples; }

void interface_put_contig(TIFFRGBAImage* img, std::uint32_t* cp, std::uint32_t, std::uint32_t, std::uint32_t w,
                          std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* pp) {
  const Samples& s = samples_of(img);
  s.contig(s, cp, w, h, fromskew, toskew, pp);
}

// libtiff's loop reads the first three samples (one for gray) and the one
// after the colours, as `a`; CMYK's fourth is its black.
void interface_put_separate(TIFFRGBAImage* img, std::uint32_t* cp, std::uint32_t, std::uint32_t, std::uint32_t w,
                            std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* r,
                            unsigned char* g, unsigned char* b, unsigned char* a) {
  const Samples& s = samples_of(img);
  unsigned char* gray[] = {r, a};
  unsigned char* colour[] = {r, g, b, a};
  s.separate(s, cp, w, h, fromskew, toskew, s.colours == 1 ? gray : colour);
}

// Whether libtiff's loop over the pieces gives `s` the planes it reads.
bool interface_loop_fits(const Samples& s, bool contig) {
  if (contig) return true;
  return s.colours == 4 ? s.alpha < 0 : s.alpha < 0 || s.alpha == s.colours;
}

// A second handle on the same bytes, begun as the first so that its rows
// come out in the same form (JPEG's colours converted, LogLuv's narrowed).
struct SecondHandle {
  TiffSource source;
  TiffHandle handle;
  RgbaImage rgba;
};

// What the pieces are read into and how they are converted: by the
// reader's own routines (`samples`), or else by the put routine libtiff's
// RGBA interface picked (`rgba`).
struct Picture {
  TIFF* tif = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool contig = true;
  std::uint16_t samples_per_pixel = 1;
  const Samples* samples = nullptr;
  TIFFRGBAImage* rgba = nullptr;
};

// The picture read strip by strip or tile by tile into the raster, each
// piece converted by the picture's put routine: its pixels are the RGBA
// interface's, without its buffer of a whole strip, which for a picture
// stored in one strip is as large as the picture or larger.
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
  PieceReader(const Picture& picture, std::uint32_t* raster, std::uint64_t file_size,
              kyr_core::FunctionRef<TIFF*()> reopen)
      : img_(picture), tif_(picture.tif), raster_(raster), file_size_(file_size), reopen_(reopen) {}

  bool read() {
    if (libtiff().TIFFIsTiled(tif_)) return img_.contig ? tiles_contig() : tiles_separate();
    if (!img_.contig) return strips_separate();
    return subsampled() ? strips_contig() : whole_strips_contig();
  }
  // Whether a piece, or a row of one, could not be read and was left transparent.
  bool incomplete() const { return incomplete_; }

 private:
  static constexpr int max_planes = Samples::max_used;
  static constexpr int alpha_plane = 3;

  // YCbCr as stored, whose pieces hold blocks of pixels rather than rows.
  bool subsampled() const { return img_.rgba && img_.rgba->photometric == PHOTOMETRIC_YCBCR; }

  // A buffer for one piece, held to the single allocation limit libtiff
  // keeps for its own buffers: a strip or tile past it is not read, as
  // libtiff's interface would not read it either. Zeroed: what libtiff
  // leaves undecoded of a damaged first piece is not whatever the memory held.
  struct Buffer {
    unsigned char* data = nullptr;
    explicit Buffer(tmsize_t size) {
      if (size > 0 && static_cast<std::uint64_t>(size) <= decode_memory_limit) {
        data = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(size), 1));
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

  // The samples a separate put routine takes. Ours take the samples they
  // use in their order. libtiff's take them as its own caller picks them:
  // one colour plane for gray and palette pictures, else three, then the
  // alpha, the sample after the colours, in the fourth place.
  struct Planes {
    int count = 0;
    std::uint16_t sample[max_planes] = {};
    int place[max_planes] = {};
  };
  Planes planes() const {
    Planes planes;
    if (img_.samples) {
      for (int i = 0; i < img_.samples->used; ++i) {
        planes.sample[planes.count] = img_.samples->sample[i];
        planes.place[planes.count++] = i;
      }
      return planes;
    }
    const TIFFRGBAImage& rgba = *img_.rgba;
    const bool one = rgba.photometric == PHOTOMETRIC_MINISWHITE || rgba.photometric == PHOTOMETRIC_MINISBLACK ||
                     rgba.photometric == PHOTOMETRIC_PALETTE;
    const int colours = one ? 1 : 3;
    for (int i = 0; i < colours; ++i) {
      planes.sample[planes.count] = static_cast<std::uint16_t>(i);
      planes.place[planes.count++] = i;
    }
    if (rgba.alpha != 0) {
      planes.sample[planes.count] = static_cast<std::uint16_t>(colours);
      planes.place[planes.count++] = alpha_plane;
    }
    return planes;
  }

  void put_contig(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::int32_t fromskew,
                  unsigned char* pp) {
    const auto toskew = static_cast<std::int32_t>(img_.width - w);
    std::uint32_t* const to = raster_ + std::size_t{y} * img_.width + x;
    if (img_.samples) return img_.samples->contig(*img_.samples, to, w, h, fromskew, toskew, pp);
    img_.rgba->put.contig(img_.rgba, to, x, y, w, h, fromskew, toskew, pp);
  }

  void put_separate(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::int32_t fromskew,
                    unsigned char* p[max_planes]) {
    const auto toskew = static_cast<std::int32_t>(img_.width - w);
    std::uint32_t* const to = raster_ + std::size_t{y} * img_.width + x;
    if (img_.samples) return img_.samples->separate(*img_.samples, to, w, h, fromskew, toskew, p);
    // As libtiff's own caller: a gray or palette picture's routine reads the first plane only.
    unsigned char* g = p[1] ? p[1] : p[0];
    unsigned char* b = p[2] ? p[2] : p[0];
    img_.rgba->put.separate(img_.rgba, to, x, y, w, h, fromskew, toskew, p[0], g, b, p[3]);
  }

  // Whether no piece at or after `position` in any plane (the strip or tile
  // of each plane at that place) lies in the file. Found once, on the first
  // piece that fails, by looking at each plane's pieces from its end.
  bool nothing_from(std::uint32_t position) {
    if (!last_in_file_) {
      const bool tiled = libtiff().TIFFIsTiled(tif_) != 0;
      const std::uint32_t count = tiled ? libtiff().TIFFNumberOfTiles(tif_) : libtiff().TIFFNumberOfStrips(tif_);
      const std::uint32_t planes = img_.contig ? 1 : std::max<std::uint32_t>(img_.samples_per_pixel, 1);
      const std::uint32_t per_plane = std::max<std::uint32_t>(count / planes, 1);
      std::int64_t last = -1;
      for (std::uint32_t plane = 0; plane < planes; ++plane) {
        const std::uint64_t start = std::uint64_t{plane} * per_plane;
        for (std::int64_t at = per_plane - 1; at > last && start + static_cast<std::uint64_t>(at) < count; --at) {
          const auto piece = static_cast<std::uint32_t>(start + static_cast<std::uint64_t>(at));
          if (libtiff().TIFFGetStrileByteCount(tif_, piece) > 0 &&
              libtiff().TIFFGetStrileOffset(tif_, piece) < file_size_) {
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
        incomplete_ = true;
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
      if (nothing_from(strip + 1)) {
        incomplete_ |= row + rows < img_.height;
        break;
      }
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
    if (*second_ && !row_.data) row_ = Buffer(libtiff().TIFFScanlineSize(*second_));
    if (!*second_ || !row_.data) {
      incomplete_ = true;
      return false;
    }
    std::uint32_t y = row;
    for (; y < row + rows && !reading_stopped() && libtiff().TIFFReadScanline(*second_, row_.data, y, 0) >= 0; ++y) {
      put_contig(0, y, img_.width, 1, 0, row_.data);
    }
    incomplete_ |= y < row + rows;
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
        incomplete_ = true;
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
          incomplete_ = true;
          if (nothing_from(libtiff().TIFFComputeTile(tif_, column, row, 0, 0) + 1)) return any;
          continue;
        }
        put(column, row, w, h, static_cast<std::int32_t>(tw - w));
        any = true;
      }
    }
    return any;
  }

  // Whether a tile is put a row at a time. libtiff's routines skip the
  // part of a tile row the picture's edge cuts off in units some of them
  // get wrong (its 16-bit gray skipped samples as bytes, and garbled every
  // row of such a tile after its first); a row alone has nothing to skip.
  // Its YCbCr routines convert blocks of rows, and ours skip right.
  bool by_rows() const { return !img_.samples && !subsampled(); }

  bool tiles_contig() {
    Buffer tile(libtiff().TIFFTileSize(tif_));
    if (!tile.data) return false;
    const std::size_t row_size = static_cast<std::size_t>(libtiff().TIFFTileRowSize(tif_));
    return each_tile(
        [&](std::uint32_t x, std::uint32_t y) {
          return libtiff().TIFFReadEncodedTile(tif_, libtiff().TIFFComputeTile(tif_, x, y, 0, 0), tile.data, -1) >= 0;
        },
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::int32_t fromskew) {
          if (!by_rows()) return put_contig(x, y, w, h, fromskew, tile.data);
          for (std::uint32_t row = 0; row < h; ++row) put_contig(x, y + row, w, 1, 0, tile.data + row * row_size);
        });
  }

  bool tiles_separate() {
    const tmsize_t size = libtiff().TIFFTileSize(tif_);
    const Planes planes = this->planes();
    unsigned char* p[max_planes] = {};
    const Buffer tiles = plane_buffers(size, planes, p);
    if (!tiles.data) return false;
    const std::size_t row_size = static_cast<std::size_t>(libtiff().TIFFTileRowSize(tif_));
    return each_tile(
        [&](std::uint32_t x, std::uint32_t y) {
          for (int i = 0; i < planes.count; ++i) {
            const std::uint32_t tile = libtiff().TIFFComputeTile(tif_, x, y, 0, planes.sample[i]);
            if (libtiff().TIFFReadEncodedTile(tif_, tile, p[planes.place[i]], -1) < 0) return false;
          }
          return true;
        },
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::int32_t fromskew) {
          if (!by_rows()) return put_separate(x, y, w, h, fromskew, p);
          for (std::uint32_t row = 0; row < h; ++row) {
            unsigned char* rows[max_planes] = {};
            for (int i = 0; i < max_planes; ++i) rows[i] = p[i] ? p[i] + row * row_size : nullptr;
            put_separate(x, y + row, w, 1, 0, rows);
          }
        });
  }

  // The largest strip of samples wider than its pixels that is read through
  // a buffer; a larger one is read a row at a time, which holds a row.
  static constexpr std::uint64_t max_strip_buffer = std::uint64_t{4} << 20;

  const Picture& img_;
  TIFF* tif_;
  std::uint32_t* raster_;
  std::uint64_t file_size_;
  kyr_core::FunctionRef<TIFF*()> reopen_;
  std::optional<TIFF*> second_;
  Buffer row_{0};
  bool incomplete_ = false;
  // The last place of a piece that lies in the file in any plane; -1 for none.
  std::optional<std::int64_t> last_in_file_;
};

}  // namespace

Decoded decode_tiff(Bytes bytes, TiffPath path, bool* incomplete) {
  if (incomplete) *incomplete = false;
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
    const bool tiff =
        bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));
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
  // libtiff would open the file and fail at each piece.
  if (const std::uint16_t scheme = field16(handle.tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      !libtiff().TIFFIsCODECConfigured(scheme)) {
    return std::unexpected(CodecError::decoding(tiff_name, compression_name(scheme) + " compression is not read"));
  }

  char message[1024] = {};
  RgbaImage rgba;
  TIFFRGBAImage& img = rgba.image;
  const std::optional<Samples> samples = own_samples(handle.tiff);
  // The interface is begun for libtiff's kinds, and for ours when its loop
  // is asked for, which calls our routines.
  if (!samples || path == TiffPath::rgba_interface) {
    if (!libtiff().TIFFRGBAImageOK(handle.tiff, message) ||
        !libtiff().TIFFRGBAImageBegin(&img, handle.tiff, 0, message)) {
      if (const auto why = unread_kind(handle.tiff)) return std::unexpected(CodecError::decoding(tiff_name, *why));
      return library_refused(message);
    }
    rgba.begun = true;
    // Rows come out as stored: the orientation tag is not applied.
    img.req_orientation = img.orientation;
  }
  if (samples) {
    rgba.samples = &*samples;
    if (path == TiffPath::rgba_interface) {
      if (!interface_loop_fits(*samples, img.isContig != 0))
        return failure("libtiff's loop does not give this picture's planes");
      // One routine or the other: libtiff's `put` is a union.
      if (img.isContig) {
        img.put.contig = interface_put_contig;
      } else {
        img.put.separate = interface_put_separate;
      }
    }
  }
  Picture picture;
  picture.tif = handle.tiff;
  picture.width = width;
  picture.height = height;
  picture.contig = field16(handle.tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_SEPARATE;
  picture.samples_per_pixel = field16(handle.tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  picture.samples = rgba.samples;
  picture.rgba = samples ? nullptr : &img;

  kyr_core::Surface surface(width, height);
  auto* raster = reinterpret_cast<std::uint32_t*>(surface.pixels_mut().data());
  std::optional<SecondHandle> second;
  const auto reopen = [&]() -> TIFF* {
    second.emplace();
    second->source = {bytes.data(), bytes.size(), 0};
    second->handle.tiff = open_tiff(second->source, error);
    if (!second->handle.tiff) return nullptr;
    if (samples) return second->handle.tiff;
    char refused[1024] = {};
    second->rgba.begun = libtiff().TIFFRGBAImageBegin(&second->rgba.image, second->handle.tiff, 0, refused) != 0;
    return second->rgba.begun ? second->handle.tiff : nullptr;
  };
  PieceReader pieces(picture, raster, bytes.size(), reopen);
  const bool read =
      path == TiffPath::rgba_interface ? libtiff().TIFFRGBAImageGet(&img, raster, width, height) != 0 : pieces.read();
  if (!read) return failure("the image data could not be read");
  if (incomplete) *incomplete = pieces.incomplete();
  if (samples) return surface;
  // libtiff's routines put r in the low byte, and premultiply the colours
  // of any picture with alpha, which are made straight again.
  const bool premultiplied = img.alpha != 0;
  auto pixels = surface.pixels_mut();
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      kyr_core::ColorBgra& p = pixels[i];
      std::swap(p.r, p.b);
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
