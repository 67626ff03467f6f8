// JPEG decoding through TurboJPEG.

#include <turbojpeg.h>

#include <cstring>
#include <string_view>

#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/try.hpp"

namespace kyr_io {

namespace {

struct Handle {
  tjhandle tj = tjInitDecompress();
  ~Handle() {
    if (tj) tjDestroy(tj);
  }
};

CodecError jpeg_error(tjhandle tj) { return CodecError::decoding(jpeg_name, tjGetErrorStr2(tj)); }

// Adobe writes CMYK inverted (0 is full ink); a file with an Adobe marker is
// what every CMYK JPEG in practice is, and libjpeg hands the stored values back.
void cmyk_to_bgra(const std::uint8_t* cmyk, kyr_core::Surface& surface) {
  auto out = surface.pixels_mut();
  const std::uint32_t width = surface.width();
  kyr_core::parallel_rows(surface.height(), 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      const std::uint8_t* p = cmyk + i * 4;
      const unsigned k = p[3];
      const auto channel = [k](unsigned c) { return static_cast<std::uint8_t>((c * k + 127) / 255); };
      out[i] = {channel(p[2]), channel(p[1]), channel(p[0]), 255};
    }
  });
}

}  // namespace

Decoded decode_jpeg(Bytes bytes) {
  Handle handle;
  if (!handle.tj) return std::unexpected(CodecError::decoding(jpeg_name, tjGetErrorStr2(nullptr)));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.tj, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0) {
    return std::unexpected(jpeg_error(handle.tj));
  }
  if (width <= 0 || height <= 0) return std::unexpected(CodecError::decoding(jpeg_name, "empty image"));
  KYR_TRY(check_decode_limit(width, height));

  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  kyr_core::Surface surface(w, h);
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  kyr_core::PixelBuffer<std::uint8_t> cmyk_samples(cmyk ? std::size_t{w} * h * 4 : 0);
  unsigned char* target = cmyk ? cmyk_samples.data() : reinterpret_cast<unsigned char*>(surface.pixels_mut().data());
  const int status = tjDecompress2(handle.tj, bytes.data(), bytes.size(), target, width, width * 4, height,
                                   cmyk ? TJPF_CMYK : TJPF_BGRA, TJFLAG_ACCURATEDCT);
  if (status != 0) {
    // Warnings leave a complete picture, except when the data ran out: the
    // rest of that picture is made up, and a damaged file is never repaired.
    const bool warning = tjGetErrorCode(handle.tj) == TJERR_WARNING;
    const std::string_view text = tjGetErrorStr2(handle.tj);
    if (!warning || text.starts_with("Premature end of JPEG file")) return std::unexpected(jpeg_error(handle.tj));
  }
  if (cmyk) cmyk_to_bgra(cmyk_samples.data(), surface);
  return surface;
}

}  // namespace kyr_io
