// The WebP writer: one lossless VP8L image in a plain RIFF container. The
// stored colour of transparent pixels is kept ("exact"), and the header's
// alpha bit is set for every picture, opaque ones included.

#include <webp/encode.h>

#include <string_view>

#include "codecs.hpp"
#include "flat.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

// libwebp's own limit, one pixel below what the VP8L header can express.
constexpr std::uint32_t max_webp_side = WEBP_MAX_DIMENSION;
// "RIFF", size, "WEBP", "VP8L", chunk size, then the signature byte 0x2f and
// the 32 bits of width, height, alpha and version.
constexpr std::size_t vp8l_header_at = 20;
constexpr std::uint8_t alpha_is_used = 0x10;
// On photographs level 4 of libwebp's 0–9 gives files within a tenth of a
// percent of the default level 6 in well under half the time.
constexpr int lossless_effort = 4;

std::string_view error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
      return "Out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "Bitstream out of memory";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "Null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "Invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "Invalid dimensions";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
      return "Partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "Partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "Bad write";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "File too big";
    case VP8_ENC_ERROR_USER_ABORT:
      return "User abort";
    default:
      break;
  }
  return "Unknown error";
}

struct Picture {
  WebPPicture picture;
  WebPMemoryWriter writer;
  Picture() {
    WebPPictureInit(&picture);
    WebPMemoryWriterInit(&writer);
  }
  ~Picture() {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

}  // namespace

std::expected<FileBytes, ImageFileError> write_webp(const kyr_core::Surface& image) {
  const auto fail = [](WebPEncodingError error) {
    return std::unexpected(CodecError::encoding(webp_name, error_text(error)));
  };
  const std::uint32_t width = image.width(), height = image.height();
  if (width == 0 || height == 0 || width > max_webp_side || height > max_webp_side) {
    return fail(VP8_ENC_ERROR_BAD_DIMENSION);
  }

  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, lossless_effort)) {
    return fail(VP8_ENC_ERROR_INVALID_CONFIGURATION);
  }
  config.exact = 1;
  Picture p;
  p.picture.use_argb = 1;
  p.picture.width = static_cast<int>(width);
  p.picture.height = static_cast<int>(height);
  p.picture.writer = WebPMemoryWrite;
  p.picture.custom_ptr = &p.writer;
  // The pixels' memory order is b, g, r, a, which libwebp takes as it is.
  const auto* bgra = reinterpret_cast<const std::uint8_t*>(image.pixels().data());
  if (!WebPPictureImportBGRA(&p.picture, bgra, static_cast<int>(width * 4))) return fail(p.picture.error_code);
  if (!WebPEncode(&config, &p.picture)) return fail(p.picture.error_code);

  FileBytes out = reserve_file_bytes(p.writer.size);
  out.assign(p.writer.mem, p.writer.mem + p.writer.size);
  if (out.size() > vp8l_header_at + 4 && out[vp8l_header_at] == 0x2f) out[vp8l_header_at + 4] |= alpha_is_used;
  return out;
}

}  // namespace kyr_io
