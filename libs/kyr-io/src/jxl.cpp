// JPEG XL import through libjxl: the first displayed frame in sRGB, with the
// orientation applied, as 8-bit samples.

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <vector>

#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"

namespace kyr_io {

namespace {

constexpr std::string_view jxl_noun = "JPEG XL image";
constexpr std::string_view header_cut_short = "reader ended before parsing image header";

struct Decoder {
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  void* runner = nullptr;
  ~Decoder() {
    if (decoder) JxlDecoderDestroy(decoder);
    if (runner) JxlThreadParallelRunnerDestroy(runner);
  }
};

std::unexpected<ImageFileError> damaged(std::string_view detail) {
  return std::unexpected(ImageFileError::damaged(jxl_noun, detail));
}

}  // namespace

std::expected<kyr_doc::Document, ImageFileError> read_jpeg_xl(Bytes bytes) {
  switch (JxlSignatureCheck(bytes.data(), bytes.size())) {
    case JXL_SIG_NOT_ENOUGH_BYTES:
      return damaged(header_cut_short);
    case JXL_SIG_INVALID:
      return damaged("invalid JPEG XL signature");
    default:
      break;
  }
  Decoder handle;
  JxlDecoder* decoder = handle.decoder;
  if (!decoder) return damaged("the decoder could not be created");
  handle.runner = JxlThreadParallelRunnerCreate(
      nullptr, std::min<std::size_t>(JxlThreadParallelRunnerDefaultNumWorkerThreads(), kyr_core::pool_concurrency()));
  if (handle.runner &&
      JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, handle.runner) != JXL_DEC_SUCCESS) {
    return damaged("the decoder could not be set up");
  }
  if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
      JXL_DEC_SUCCESS) {
    return damaged("the decoder could not be set up");
  }
  if (JxlDecoderSetInput(decoder, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
    return damaged("the decoder could not be set up");
  }
  // The input stays open: running out of it is then reported as such, not
  // as a damaged stream.

  JxlBasicInfo info{};
  bool have_info = false;
  std::uint32_t width = 0, height = 0, channels = 0;
  kyr_core::PixelBuffer<std::uint8_t> samples;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    switch (status) {
      case JXL_DEC_ERROR:
        return damaged(have_info ? "the image data is damaged" : "the image header is damaged");
      case JXL_DEC_NEED_MORE_INPUT:
        return damaged(have_info ? "the file ends before the first frame is complete" : header_cut_short);
      case JXL_DEC_SUCCESS:
        return damaged("the file holds no complete frame");
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) return damaged("the image header is damaged");
        have_info = true;
        const bool swapped = info.orientation >= JXL_ORIENT_TRANSPOSE;
        width = swapped ? info.ysize : info.xsize;
        height = swapped ? info.xsize : info.ysize;
        if (width == 0 || height == 0) return damaged("the image is empty");
        if (auto limit = check_decode_limit(width, height); !limit) {
          return std::unexpected(ImageFileError::damaged(jxl_noun, limit.error().message()));
        }
        for (std::uint32_t i = 0; i < info.num_extra_channels; ++i) {
          JxlExtraChannelInfo extra{};
          if (JxlDecoderGetExtraChannelInfo(decoder, i, &extra) == JXL_DEC_SUCCESS && extra.type == JXL_CHANNEL_BLACK) {
            return damaged("CMYK images are not supported");
          }
        }
        // Gray pictures come out with three equal colour channels.
        channels = info.alpha_bits > 0 ? 4 : 3;
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        JxlColorEncoding srgb{};
        srgb.color_space = info.num_color_channels == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
        srgb.white_point = JXL_WHITE_POINT_D65;
        srgb.primaries = JXL_PRIMARIES_SRGB;
        srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
        srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
        // A picture whose profile the decoder cannot convert keeps its own encoding.
        JxlDecoderSetPreferredColorProfile(decoder, &srgb);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(decoder, &format, &size) != JXL_DEC_SUCCESS ||
            size != std::size_t{width} * height * channels) {
          return damaged("CMYK images are not supported");
        }
        samples = kyr_core::PixelBuffer<std::uint8_t>(size);
        if (JxlDecoderSetImageOutBuffer(decoder, &format, samples.data(), size) != JXL_DEC_SUCCESS) {
          return damaged("the decoder could not be set up");
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE: {
        kyr_core::Surface surface(width, height);
        auto out = surface.pixels_mut();
        const std::uint8_t* in = samples.data();
        kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
          for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
            const std::uint8_t* s = in + i * channels;
            out[i] = {s[2], s[1], s[0], channels == 4 ? s[3] : std::uint8_t{255}};
          }
        });
        return single_image_document(std::move(surface));
      }
      default:
        break;
    }
  }
}

}  // namespace kyr_io
