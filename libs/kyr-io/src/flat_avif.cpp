// AVIF through libavif, with libdav1d decoding the AV1 picture: the primary
// image converted to 8-bit straight-alpha BGRA.

#include <avif/avif.h>

#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"

namespace kyr_io {

namespace {

struct AvifDecoderHandle {
  avifDecoder* decoder = avifDecoderCreate();
  ~AvifDecoderHandle() {
    if (decoder) avifDecoderDestroy(decoder);
  }
};

CodecError avif_error(const avifDecoder* decoder, avifResult result) {
  const std::string_view diagnostic = decoder->diag.error;
  return CodecError::decoding(avif_name,
                              diagnostic.empty() ? std::string_view(avifResultToString(result)) : diagnostic);
}

}  // namespace

Decoded decode_avif(Bytes bytes) {
  AvifDecoderHandle handle;
  avifDecoder* decoder = handle.decoder;
  if (!decoder) return std::unexpected(CodecError::memory_limit());
  decoder->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
  decoder->maxThreads = static_cast<int>(std::min(8u, kyr_core::pool_concurrency()));
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  avifResult result = avifDecoderSetIOMemory(decoder, bytes.data(), bytes.size());
  if (result != AVIF_RESULT_OK) return std::unexpected(avif_error(decoder, result));
  result = avifDecoderParse(decoder);
  if (result != AVIF_RESULT_OK) return std::unexpected(avif_error(decoder, result));
  const std::uint32_t width = decoder->image->width;
  const std::uint32_t height = decoder->image->height;
  if (width == 0 || height == 0) return std::unexpected(CodecError::decoding(avif_name, "the image is empty"));
  KYR_TRY(check_decode_limit(width, height));
  result = avifDecoderNextImage(decoder);
  if (result != AVIF_RESULT_OK) return std::unexpected(avif_error(decoder, result));
  if (decoder->image->width != width || decoder->image->height != height) {
    return std::unexpected(CodecError::decoding(avif_name, "the picture does not have the declared size"));
  }

  kyr_core::Surface surface(width, height);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, decoder->image);
  rgb.format = AVIF_RGB_FORMAT_BGRA;
  rgb.depth = 8;
  rgb.alphaPremultiplied = AVIF_FALSE;
  // libyuv's fast path is off by up to 2 levels on 10- and 12-bit pictures,
  // which take libavif's exact conversion; on 8-bit ones it gives what the
  // reference decoder gives, exact conversion or not.
  rgb.avoidLibYUV = decoder->image->depth > 8 ? AVIF_TRUE : AVIF_FALSE;
  rgb.pixels = reinterpret_cast<std::uint8_t*>(surface.pixels_mut().data());
  rgb.rowBytes = width * 4;
  result = avifImageYUVToRGB(decoder->image, &rgb);
  if (result != AVIF_RESULT_OK) return std::unexpected(avif_error(decoder, result));
  return surface;
}

}  // namespace kyr_io
