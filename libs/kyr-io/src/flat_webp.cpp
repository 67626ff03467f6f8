// WebP through libwebp; an animation gives its first frame on the canvas.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>

#include "flat.hpp"
#include "reading_stop.hpp"

namespace kyr_io {

namespace {

// libwebp's status in the user's words.
std::string_view status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "there is not enough memory to read it";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "the file is damaged: its picture data cannot be read";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "the file stores its picture in a way this reader does not open";
    // Both statuses mean that the input ran out: WebPGetFeatures gives NOT_ENOUGH_DATA for a
    // header cut short, and decode_webp turns a picture still SUSPENDED at the end of the file
    // into the same status.
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file ends before its picture does (it may be cut short)";
    case VP8_STATUS_USER_ABORT:
      return "the reading was stopped";
    default:
      return "the file is damaged";
  }
}

// Owns the decoder for first_frame, so each early return there frees it. The canvas that libwebp
// hands out belongs to this decoder and goes with it.
struct AnimDecoder {
  WebPAnimDecoder* decoder = nullptr;
  ~AnimDecoder() {
    if (decoder) WebPAnimDecoderDelete(decoder);
  }
};

Decoded first_frame(Bytes bytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options))
    return std::unexpected(CodecError::decoding(webp_name, "the WebP library could not be set up"));
  // Blue, green, red, alpha is the byte order of a Surface pixel, which is what lets first_frame
  // copy the canvas in one block without converting it.
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  AnimDecoder anim;
  anim.decoder = WebPAnimDecoderNew(&data, &options);
  if (!anim.decoder) return std::unexpected(CodecError::decoding(webp_name, "the animation could not be read"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(anim.decoder, &info)) {
    return std::unexpected(CodecError::decoding(webp_name, "the animation could not be read"));
  }
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(anim.decoder, &canvas, &timestamp) || !canvas) {
    return std::unexpected(CodecError::decoding(webp_name, "the first frame could not be decoded"));
  }
  kyr_core::Surface surface(info.canvas_width, info.canvas_height);
  // The copy has to happen while anim is alive, because canvas points into the decoder's own
  // memory.
  std::memcpy(surface.pixels_mut().data(), canvas, surface.pixels().size_bytes());
  return surface;
}

}  // namespace

// Reads the header first, so that an empty or too large picture is refused before any pixel memory
// is asked for, then takes the animated or the still path.
Decoded decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(CodecError::decoding(webp_name, status_text(status)));
  if (features.width <= 0 || features.height <= 0) {
    return std::unexpected(CodecError::decoding(webp_name, "the image is empty"));
  }
  // The animation decoder keeps a second canvas: twice the picture's size.
  const std::uint64_t factor = features.has_animation ? 2 : 1;
  // An animation of 3000 x 2000 is checked as 6000 x 2000. The width is widened to 64 bits before
  // it is doubled.
  if (auto limit = check_decode_limit(webp_name, std::uint64_t(features.width) * factor, features.height); !limit) {
    return std::unexpected(limit.error());
  }
  if (features.has_animation) return first_frame(bytes);

  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  kyr_core::Surface surface(width, height);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    return std::unexpected(CodecError::decoding(webp_name, "the WebP library could not be set up"));
  config.output.colorspace = MODE_BGRA;
  // libwebp writes straight into the surface's pixels and does not own them, so WebPFreeDecBuffer
  // below leaves them alone and the surface can be returned.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(surface.pixels_mut().data());
  // Bytes from one row to the next, with no padding: 400 for a picture 100 pixels wide.
  config.output.u.RGBA.stride = static_cast<int>(width * 4);
  config.output.u.RGBA.size = surface.pixels().size_bytes();
  // Handed the file a piece at a time, the decoder makes the rows those
  // bytes hold before it returns: a stopped reading ends between pieces.
  WebPIDecoder* incremental = WebPIDecode(nullptr, 0, &config);
  if (!incremental) return std::unexpected(CodecError::decoding(webp_name, status_text(VP8_STATUS_OUT_OF_MEMORY)));
  constexpr std::size_t piece = std::size_t{64} << 10;
  VP8StatusCode decoded = VP8_STATUS_SUSPENDED;
  // given counts from the start of the file, since WebPIUpdate wants the whole buffer so far and
  // not just the new piece. A file of 150000 bytes is offered as 65536, 131072 and then 150000
  // bytes. An error or a finished picture ends the loop early.
  for (std::size_t given = 0; decoded == VP8_STATUS_SUSPENDED && given < bytes.size() && !reading_stopped();) {
    given = std::min(bytes.size(), given + piece);
    decoded = WebPIUpdate(incremental, bytes.data(), given);
  }
  // Released before any of the results is looked at, so that the returns below have nothing left
  // to free.
  WebPIDelete(incremental);
  WebPFreeDecBuffer(&config.output);
  // Asked before the status is read: a stopped reading leaves the decoder SUSPENDED, which would
  // otherwise be reported as a file cut short.
  if (reading_stopped()) return std::unexpected(CodecError::decoding(webp_name, reading_stopped_detail));
  // All of the file given and the picture still unfinished: the file ends before it does.
  if (decoded == VP8_STATUS_SUSPENDED) decoded = VP8_STATUS_NOT_ENOUGH_DATA;
  if (decoded != VP8_STATUS_OK) return std::unexpected(CodecError::decoding(webp_name, status_text(decoded)));
  return surface;
}

}  // namespace kyr_io
