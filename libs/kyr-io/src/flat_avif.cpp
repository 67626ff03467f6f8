// AVIF through libavif, with libdav1d decoding the AV1 picture: the primary
// image converted to 8-bit straight-alpha BGRA.

#include <avif/avif.h>

#include <algorithm>

#include "flat.hpp"
#include "kyr_core/late_library.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "library_words.hpp"
#include "reading_stop.hpp"

namespace kyr_io {

namespace {

// The functions of libavif this decoder calls, bound at its first use.
struct AvifFunctions {
  decltype(&avifDecoderCreate) decoder_create = nullptr;
  decltype(&avifDecoderDestroy) decoder_destroy = nullptr;
  decltype(&avifDecoderSetIO) set_io = nullptr;
  decltype(&avifDecoderParse) parse = nullptr;
  decltype(&avifDecoderNextImage) next_image = nullptr;
  decltype(&avifRGBImageSetDefaults) rgb_defaults = nullptr;
  decltype(&avifImageYUVToRGB) yuv_to_rgb = nullptr;
  decltype(&avifResultToString) result_text = nullptr;
  std::string error;
};

const AvifFunctions& avif_functions() {
  static const AvifFunctions bound = [] {
    static kyr_core::LateLibrary library(KYR_AVIF_SONAME);
    AvifFunctions f;
    if (library.bind(f.decoder_create, "avifDecoderCreate") && library.bind(f.decoder_destroy, "avifDecoderDestroy") &&
        library.bind(f.set_io, "avifDecoderSetIO") && library.bind(f.parse, "avifDecoderParse") &&
        library.bind(f.next_image, "avifDecoderNextImage") && library.bind(f.rgb_defaults, "avifRGBImageSetDefaults") &&
        library.bind(f.yuv_to_rgb, "avifImageYUVToRGB") && library.bind(f.result_text, "avifResultToString"))
      return f;
    f.error = "the AVIF library could not be loaded (" + library.error() + ")";
    return f;
  }();
  return bound;
}

struct AvifDecoderHandle {
  const AvifFunctions& avif;
  avifDecoder* decoder = avif.decoder_create();
  ~AvifDecoderHandle() {
    if (decoder) avif.decoder_destroy(decoder);
  }
};

// libavif's results and diagnostics in the user's words. The one place they
// are read.
CodecError avif_error(const AvifFunctions& avif, const avifDecoder* decoder, avifResult result) {
  const std::string_view diagnostic = decoder->diag.error;
  const std::string_view text = diagnostic.empty() ? std::string_view(avif.result_text(result)) : diagnostic;
  const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  std::string_view reason = reasons::damaged;
  switch (result) {
    case AVIF_RESULT_OUT_OF_MEMORY:
      return library_memory_failure(avif_name, text);
    case AVIF_RESULT_TRUNCATED_DATA:
      reason = reasons::cut_short;
      break;
    case AVIF_RESULT_INVALID_FTYP:
      reason = "the file is not an AVIF file";
      break;
    case AVIF_RESULT_DECODE_COLOR_FAILED:
    case AVIF_RESULT_DECODE_ALPHA_FAILED:
      reason = reasons::unreadable_data;
      break;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_NOT_IMPLEMENTED:
      reason = "the file stores its picture in a way this reader does not open";
      break;
    default:
      // A box that runs past the end of the data is the file cut short.
      if (has("sizeHint") || has("truncated")) reason = reasons::cut_short;
      break;
  }
  return library_failure(avif_name, reason, text);
}

// The file's bytes as libavif reads them, a box or a tile's data at a time:
// a stopped reading fails the next read, so that the decoding ends between
// the pieces of a picture made of tiles.
struct StoppableMemory {
  avifIO io{};
  Bytes bytes;
  const Progress* stop = nullptr;

  StoppableMemory(Bytes data, const Progress* progress) : bytes(data), stop(progress) {
    io.destroy = [](avifIO*) {};
    io.read = read;
    io.sizeHint = data.size();
    io.persistent = AVIF_TRUE;
    io.data = this;
  }
  StoppableMemory(const StoppableMemory&) = delete;
  StoppableMemory& operator=(const StoppableMemory&) = delete;

  static avifResult read(avifIO* io, std::uint32_t flags, std::uint64_t offset, std::size_t size, avifROData* out) {
    const auto* self = static_cast<const StoppableMemory*>(io->data);
    if (flags != 0 || offset > self->bytes.size() || (self->stop && self->stop->stopped())) return AVIF_RESULT_IO_ERROR;
    out->data = self->bytes.data() + offset;
    out->size = std::min<std::uint64_t>(size, self->bytes.size() - offset);
    return AVIF_RESULT_OK;
  }
};

}  // namespace

Decoded decode_avif(Bytes bytes) {
  const AvifFunctions& avif = avif_functions();
  if (!avif.error.empty()) return std::unexpected(CodecError::decoding(avif_name, avif.error));
  // Outlives the decoder, which calls its destroy.
  StoppableMemory memory(bytes, reading_stop());
  AvifDecoderHandle handle{avif};
  avifDecoder* decoder = handle.decoder;
  if (!decoder) return std::unexpected(CodecError::memory_limit());
  decoder->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
  decoder->maxThreads = static_cast<int>(std::min(8u, kyr_core::pool_concurrency()));
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  avif.set_io(decoder, &memory.io);
  avifResult result = avif.parse(decoder);
  if (result != AVIF_RESULT_OK) return std::unexpected(avif_error(avif, decoder, result));
  const std::uint32_t width = decoder->image->width;
  const std::uint32_t height = decoder->image->height;
  if (width == 0 || height == 0) return std::unexpected(CodecError::decoding(avif_name, "the image is empty"));
  KYR_TRY(check_decode_limit(avif_name, width, height));
  result = avif.next_image(decoder);
  if (reading_stopped()) return std::unexpected(CodecError::decoding(avif_name, reading_stopped_detail));
  if (result != AVIF_RESULT_OK) return std::unexpected(avif_error(avif, decoder, result));
  if (decoder->image->width != width || decoder->image->height != height) {
    return std::unexpected(CodecError::decoding(avif_name, "the picture does not have the declared size"));
  }

  kyr_core::Surface surface(width, height);
  avifRGBImage rgb;
  avif.rgb_defaults(&rgb, decoder->image);
  rgb.format = AVIF_RGB_FORMAT_BGRA;
  rgb.depth = 8;
  rgb.alphaPremultiplied = AVIF_FALSE;
  // libyuv's fast path is off by up to 2 levels on 10- and 12-bit pictures,
  // which take libavif's exact conversion; on 8-bit ones it gives what the
  // reference decoder gives, exact conversion or not.
  rgb.avoidLibYUV = decoder->image->depth > 8 ? AVIF_TRUE : AVIF_FALSE;
  rgb.pixels = reinterpret_cast<std::uint8_t*>(surface.pixels_mut().data());
  rgb.rowBytes = width * 4;
  result = avif.yuv_to_rgb(decoder->image, &rgb);
  if (result != AVIF_RESULT_OK) return std::unexpected(avif_error(avif, decoder, result));
  return surface;
}

}  // namespace kyr_io
