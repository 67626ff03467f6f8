// JPEG XL import through libjxl: the first displayed frame in sRGB, with the
// orientation applied, as 8-bit samples.

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <vector>

#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/late_library.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "reading_stop.hpp"

namespace kyr_io {

namespace {

// Decodes the first full image of a JPEG XL file into a one-image document. read_jpeg_xl gets the
// library's functions from jxl_functions, which loads them once for the whole program, and keeps
// the libjxl handles in a Decoder. It then answers the decoder's events one by one: the header
// sets the size and channel count, the colour event asks for sRGB, the buffer event supplies
// memory, and the finished image is converted to a surface. StoppableRunner sits between libjxl
// and its thread pool, so that a stop request reaches the decoding stages while they run.
constexpr std::string_view jxl_noun = "JPEG XL image";
// The file ends inside its header, or a box before the picture declares
// more than the file holds.
constexpr std::string_view header_cut_short = "the file ends before its picture does (it may be cut short)";

// The functions of libjxl and its thread runner this decoder calls, bound at its first use.
struct JxlFunctions {
  // decltype takes only the type from the header and does not use the function, so these members
  // create no link-time need for libjxl.
  decltype(&JxlDecoderCreate) decoder_create = nullptr;
  decltype(&JxlDecoderDestroy) decoder_destroy = nullptr;
  decltype(&JxlDecoderGetBasicInfo) basic_info = nullptr;
  decltype(&JxlDecoderGetExtraChannelInfo) extra_channel_info = nullptr;
  decltype(&JxlDecoderImageOutBufferSize) out_buffer_size = nullptr;
  decltype(&JxlDecoderProcessInput) process_input = nullptr;
  decltype(&JxlDecoderSetImageOutBuffer) set_out_buffer = nullptr;
  decltype(&JxlDecoderSetInput) set_input = nullptr;
  decltype(&JxlDecoderSetParallelRunner) set_parallel_runner = nullptr;
  decltype(&JxlDecoderSetPreferredColorProfile) set_preferred_profile = nullptr;
  decltype(&JxlDecoderSubscribeEvents) subscribe_events = nullptr;
  decltype(&JxlSignatureCheck) signature_check = nullptr;
  decltype(&JxlThreadParallelRunnerCreate) runner_create = nullptr;
  decltype(&JxlThreadParallelRunnerDefaultNumWorkerThreads) runner_default_threads = nullptr;
  decltype(&JxlThreadParallelRunnerDestroy) runner_destroy = nullptr;
  decltype(&JxlThreadParallelRunner) runner = nullptr;
  // Empty when every function was bound. Otherwise some pointers above may still be null, so it
  // has to be checked before any of them is called.
  std::string error;
};

// The initialiser of a local static runs once, even when several threads arrive together. A
// failure is kept as well: later calls get the same error and do not try again.
const JxlFunctions& jxl_functions() {
  static const JxlFunctions bound = [] {
    // Static, so that the library objects outlast this lambda and stay with the function pointers
    // bound from them.
    static kyr_core::LateLibrary decoder(KYR_JXL_SONAME);
    static kyr_core::LateLibrary threads(KYR_JXL_THREADS_SONAME);
    JxlFunctions f;
    // The chain stops at the first function that cannot be bound, and the threads library is
    // turned to only after the decoder's functions are all there.
    const bool all = decoder.bind(f.decoder_create, "JxlDecoderCreate") &&
                     decoder.bind(f.decoder_destroy, "JxlDecoderDestroy") &&
                     decoder.bind(f.basic_info, "JxlDecoderGetBasicInfo") &&
                     decoder.bind(f.extra_channel_info, "JxlDecoderGetExtraChannelInfo") &&
                     decoder.bind(f.out_buffer_size, "JxlDecoderImageOutBufferSize") &&
                     decoder.bind(f.process_input, "JxlDecoderProcessInput") &&
                     decoder.bind(f.set_out_buffer, "JxlDecoderSetImageOutBuffer") &&
                     decoder.bind(f.set_input, "JxlDecoderSetInput") &&
                     decoder.bind(f.set_parallel_runner, "JxlDecoderSetParallelRunner") &&
                     decoder.bind(f.set_preferred_profile, "JxlDecoderSetPreferredColorProfile") &&
                     decoder.bind(f.subscribe_events, "JxlDecoderSubscribeEvents") &&
                     decoder.bind(f.signature_check, "JxlSignatureCheck") &&
                     threads.bind(f.runner_create, "JxlThreadParallelRunnerCreate") &&
                     threads.bind(f.runner_default_threads, "JxlThreadParallelRunnerDefaultNumWorkerThreads") &&
                     threads.bind(f.runner_destroy, "JxlThreadParallelRunnerDestroy") &&
                     threads.bind(f.runner, "JxlThreadParallelRunner");
    if (!all)
      f.error = "the JPEG XL library could not be loaded (" + (decoder.loaded() ? threads.error() : decoder.error()) + ")";
    return f;
  }();
  return bound;
}

// Member order matters: decoder is initialised through jxl, so the reference has to be declared
// first. Either handle may be null, and the destructor skips it then.
struct Decoder {
  const JxlFunctions& jxl;
  JxlDecoder* decoder = jxl.decoder_create(nullptr);
  void* runner = nullptr;
  ~Decoder() {
    // The decoder goes first, because it may have been set up to run its work on the runner.
    if (decoder) jxl.decoder_destroy(decoder);
    if (runner) jxl.runner_destroy(runner);
  }
};

// libjxl's thread runner, through which every stage of the decoding runs
// in groups of a few hundred pixels square: once the reading is stopped, the
// groups left are skipped and the stage fails, and the decoder with it.
struct StoppableRunner {
  const JxlFunctions* jxl = nullptr;
  void* runner = nullptr;
  // Null when there is nothing that can stop this reading; stopped() is then false throughout.
  const Progress* stop = nullptr;

  // What the runner underneath hands back to each call, in place of libjxl's own.
  struct Stage {
    const StoppableRunner* self;
    void* opaque;
    JxlParallelRunInit init;
    JxlParallelRunFunction run;
  };
  bool stopped() const { return stop && stop->stopped(); }

  // Has the signature libjxl asks of a parallel runner, with runner_opaque being the
  // StoppableRunner given to JxlDecoderSetParallelRunner. It passes the stage on to the real
  // runner with its own two callbacks in place of libjxl's.
  static JxlParallelRetCode run(void* runner_opaque, void* jpegxl_opaque, JxlParallelRunInit init,
                                JxlParallelRunFunction func, std::uint32_t start, std::uint32_t end) {
    const auto* self = static_cast<const StoppableRunner*>(runner_opaque);
    if (self->stopped()) return JXL_PARALLEL_RET_RUNNER_ERROR;
    // Can live on the stack, as the runner underneath returns only when its work for this stage is
    // over.
    Stage stage{self, jpegxl_opaque, init, func};
    // The callbacks are plain C function pointers, so the lambdas cannot capture anything; what
    // they need travels in the Stage behind the opaque pointer.
    const JxlParallelRetCode code = self->jxl->runner(
        self->runner, &stage,
        [](void* opaque, std::size_t threads) {
          const auto* stage = static_cast<const Stage*>(opaque);
          return stage->init(stage->opaque, threads);
        },
        [](void* opaque, std::uint32_t value, std::size_t thread) {
          const auto* stage = static_cast<const Stage*>(opaque);
          // Skipping makes the remaining values finish at once. The runner underneath still counts
          // them as done.
          if (!stage->self->stopped()) stage->run(stage->opaque, value, thread);
        },
        start, end);
    // That is why its success cannot be taken as it is: if a stop comes after 40 of 100 groups,
    // the code is still 0 although 60 were skipped. Turning it into an error keeps libjxl from
    // going on with a half-made stage.
    return code == 0 && self->stopped() ? JXL_PARALLEL_RET_RUNNER_ERROR : code;
  }
};

std::unexpected<ImageFileError> damaged(std::string_view detail) {
  return std::unexpected(ImageFileError::damaged(jxl_noun, detail));
}

}  // namespace

std::expected<kyr_doc::Document, ImageFileError> read_jpeg_xl(Bytes bytes) {
  const JxlFunctions& jxl = jxl_functions();
  if (!jxl.error.empty()) return damaged(jxl.error);
  switch (jxl.signature_check(bytes.data(), bytes.size())) {
    case JXL_SIG_NOT_ENOUGH_BYTES:
      return damaged(header_cut_short);
    case JXL_SIG_INVALID:
      return damaged("the file is not a JPEG XL file");
    // Both a bare codestream and one inside a container are accepted.
    default:
      break;
  }
  // Declared before anything that can fail, so each return below destroys the decoder and its
  // thread runner.
  Decoder handle{jxl};
  JxlDecoder* decoder = handle.decoder;
  if (!decoder) return damaged("the decoder could not be created");
  // Takes no more threads than the program's own pool has. If no runner can be created, the next
  // step is skipped and libjxl decodes on the calling thread.
  handle.runner = jxl.runner_create(
      nullptr, std::min<std::size_t>(jxl.runner_default_threads(), kyr_core::pool_concurrency()));
  // libjxl keeps only the address of this object, so it has to stay in place until the last
  // process_input call.
  StoppableRunner runner{&jxl, handle.runner, reading_stop()};
  if (handle.runner && jxl.set_parallel_runner(decoder, StoppableRunner::run, &runner) != JXL_DEC_SUCCESS) {
    return damaged("the decoder could not be set up");
  }
  // Only subscribed events make process_input return for them. The request for an output buffer is
  // not in the list because it comes whenever a full image is wanted and no buffer is set.
  if (jxl.subscribe_events(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
      JXL_DEC_SUCCESS) {
    return damaged("the decoder could not be set up");
  }
  // libjxl reads from bytes without copying them, so they must stay valid through the loop. The
  // whole file is given at once; a later request for more input therefore means that it ends too
  // early.
  if (jxl.set_input(decoder, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
    return damaged("the decoder could not be set up");
  }
  // The input stays open: running out of it is then reported as such, not
  // as a damaged stream.

  JxlBasicInfo info{};
  // Tells a failure in the header from one in the picture data, for the wording of the messages
  // below.
  bool have_info = false;
  std::uint32_t width = 0, height = 0, channels = 0;
  kyr_core::PixelBuffer<std::uint8_t> samples;
  for (;;) {
    const JxlDecoderStatus status = jxl.process_input(decoder);
    // Comes before the switch, because a stop makes the running stage fail and the status would
    // then report a damaged image.
    if (runner.stopped()) return stopped_reading(jxl_noun);
    switch (status) {
      case JXL_DEC_ERROR:
        return damaged(have_info ? "the image data is damaged" : "the image header is damaged");
      case JXL_DEC_NEED_MORE_INPUT:
        return damaged(have_info ? "the file ends before the first frame is complete" : header_cut_short);
      // The end of the stream is reached here only if no full image came before it, as that event
      // returns from the function.
      case JXL_DEC_SUCCESS:
        return damaged("the file holds no complete frame");
      case JXL_DEC_BASIC_INFO: {
        if (jxl.basic_info(decoder, &info) != JXL_DEC_SUCCESS) return damaged("the image header is damaged");
        have_info = true;
        // The orientations from TRANSPOSE upwards exchange the sides: when one is reported with
        // 600 x 400, the surface is 400 wide and 600 high.
        const bool swapped = info.orientation >= JXL_ORIENT_TRANSPOSE;
        width = swapped ? info.ysize : info.xsize;
        height = swapped ? info.xsize : info.ysize;
        if (width == 0 || height == 0) return damaged("the image is empty");
        // Refused here, before the sample buffer and the surface are allocated from these sizes.
        if (auto refused = decode_limit_detail(width, height)) {
          return std::unexpected(ImageFileError::TooLarge{std::string(jxl_noun), *refused});
        }
        // Ink is found by its black extra channel. The output format below has room for colour and
        // alpha only, so that channel would be lost.
        for (std::uint32_t i = 0; i < info.num_extra_channels; ++i) {
          JxlExtraChannelInfo extra{};
          if (jxl.extra_channel_info(decoder, i, &extra) == JXL_DEC_SUCCESS && extra.type == JXL_CHANNEL_BLACK) {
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
        jxl.set_preferred_profile(decoder, &srgb);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        // The final 0 asks for rows without padding. Both the size check and the i * channels step
        // in the conversion rely on that.
        const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        std::size_t size = 0;
        // The size libjxl wants must match the layout the conversion assumes: 100 x 50 with alpha
        // has to be 20000 bytes.
        if (jxl.out_buffer_size(decoder, &format, &size) != JXL_DEC_SUCCESS ||
            size != std::size_t{width} * height * channels) {
          return damaged("CMYK images are not supported");
        }
        // Held outside the loop, since libjxl fills it during later process_input calls, until the
        // full image is reported.
        samples = kyr_core::PixelBuffer<std::uint8_t>(size);
        if (jxl.set_out_buffer(decoder, &format, samples.data(), size) != JXL_DEC_SUCCESS) {
          return damaged("the decoder could not be set up");
        }
        break;
      }
      // Returning on the first full image is what leaves any later frames of an animation
      // undecoded.
      case JXL_DEC_FULL_IMAGE: {
        kyr_core::Surface surface(width, height);
        auto out = surface.pixels_mut();
        const std::uint8_t* in = samples.data();
        kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
          for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
            const std::uint8_t* s = in + i * channels;
            // Samples arrive as r, g, b with optional alpha and are stored as b, g, r, a: 10, 20,
            // 30 without alpha becomes {30, 20, 10, 255}. Each band of rows writes only its own
            // pixels, so the bands can run side by side.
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
