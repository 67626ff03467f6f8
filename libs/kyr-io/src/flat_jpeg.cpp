// JPEG decoding through libjpeg: the accurate integer DCT and smooth chroma
// upsampling, the output at one of the codec's reduced scales where a smaller
// picture is asked for. The decoder's progress hook, called between rows of
// blocks in every scan, is where a stopped reading gives up and where a
// progressive file with more scans than any encoder writes is refused.

#include <fmt/format.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "libjpeg_errors.hpp"
#include "library_words.hpp"
#include "pages_ahead.hpp"
#include "reading_stop.hpp"

// jerror.h needs jpeglib.h first.
#include <jerror.h>
#include "kyr_core/try.hpp"

namespace kyr_io {

namespace {

// libjpeg's words, which name markers, tables and their own
// functions, in the user's. The one place they are read.
CodecError jpeg_failure(std::string_view text) {
  const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  if (has("Maximum supported image dimension"))
    return library_size_refusal(jpeg_name, "a JPEG picture opens up to 65,500 pixels wide and high", text);
  if (has("Insufficient memory")) return library_memory_failure(jpeg_name, text);
  std::string_view reason = reasons::damaged;
  if (has("Premature end") || has("premature end")) {
    reason = reasons::cut_short;
  } else if (has("Not a JPEG file")) {
    reason = "the file is not a JPEG file";
  } else if (has("Unsupported") || has("not supported") || has("Requested features are incompatible")) {
    reason = reasons::not_opened_here;
  }
  return library_failure(jpeg_name, reason, text);
}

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

// Where the decoder writes: the surface's BGRA pixels, or for CMYK files the
// stored samples, turned into BGRA by finish().
struct Target {
  kyr_core::Surface surface;
  kyr_core::PixelBuffer<std::uint8_t> cmyk;

  unsigned char* data() {
    return cmyk.empty() ? reinterpret_cast<unsigned char*>(surface.pixels_mut().data()) : cmyk.data();
  }
  std::size_t bytes() const { return std::size_t{surface.width()} * surface.height() * 4; }
  kyr_core::Surface finish() && {
    if (!cmyk.empty()) cmyk_to_bgra(cmyk.data(), surface);
    return std::move(surface);
  }
};

// The declared size checked against the decode limit before anything of that
// size is allocated.
std::expected<Target, CodecError> make_target(std::int64_t width, std::int64_t height, bool cmyk) {
  // A header that names no size: the file ended inside it, where a marker's
  // length reached past its end.
  if (width <= 0 || height <= 0) return std::unexpected(CodecError::decoding(jpeg_name, reasons::cut_short));
  if (auto limit = check_decode_limit(jpeg_name, width, height); !limit) return std::unexpected(limit.error());
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  return Target{kyr_core::Surface(w, h), kyr_core::PixelBuffer<std::uint8_t>(cmyk ? std::size_t{w} * h * 4 : 0)};
}

// Warnings leave a complete picture, except when the file ends: the rest of
// that picture would be made up, and a damaged file is never repaired. Data
// that stops at a marker before the last block (the file was cut and closed)
// is noted, through the flag `client_data` points to, for the warning.
void fail_on_missing_data(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) libjpeg_error_exit(cinfo);
  if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->client_data) *static_cast<bool*>(cinfo->client_data) = true;
}

// A decoder's watch over its own work: the progress whose stop it obeys,
// and why it gave up.
struct JpegWatch {
  jpeg_progress_mgr base{};
  const Progress* stop = nullptr;
  enum class Verdict : std::uint8_t { Going, Stopped, TooManyScans } verdict = Verdict::Going;
};

// Each scan of a progressive file goes over the whole picture again, however
// little it holds: a small file of thousands of empty scans would keep a core
// busy for minutes. No encoder writes more than a few dozen; the limit is
// libjpeg-turbo's own for its tools and TurboJPEG.
constexpr int max_jpeg_scans = 500;

// The scans the file holds, counted from its markers without decoding, up to
// one past `limit`: a file past the limit is refused before its picture is
// allocated. Entropy-coded data holds no marker but restarts (a 0xFF of its
// own is followed by 0); a segment's length skips its content, an embedded
// thumbnail's scans with it. Where the markers make no sense the count ends
// there, and the decoder's own watch stands.
int count_jpeg_scans(Bytes bytes, int limit) {
  int scans = 0;
  std::size_t at = 2;
  while (at + 1 < bytes.size() && scans <= limit) {
    if (bytes[at] != 0xFF) break;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 3 >= bytes.size()) break;
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length < 2) break;
    at += 2 + length;
    if (marker != 0xDA) continue;
    ++scans;
    const auto ends_data = [&](std::size_t i) {
      const std::uint8_t next = bytes[i + 1];
      return bytes[i] == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7);
    };
    while (at + 1 < bytes.size() && !ends_data(at)) ++at;
  }
  return scans;
}

void watch_decoding(j_common_ptr common) {
  auto* watch = reinterpret_cast<JpegWatch*>(common->progress);
  const auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (watch->stop && watch->stop->stopped())
    watch->verdict = JpegWatch::Verdict::Stopped;
  else if (cinfo->input_scan_number > max_jpeg_scans)
    watch->verdict = JpegWatch::Verdict::TooManyScans;
  else
    return;
  std::longjmp(reinterpret_cast<LibjpegErrors*>(common->err)->jump, 1);
}

bool read_libjpeg_header(Bytes bytes, jpeg_decompress_struct& cinfo, LibjpegErrors& err) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  return true;
}

// The output at 1 / denominator of the picture's size.
bool scale_libjpeg_output(jpeg_decompress_struct& cinfo, LibjpegErrors& err, unsigned denominator) {
  if (setjmp(err.jump)) return false;
  cinfo.scale_num = 1;
  cinfo.scale_denom = denominator;
  jpeg_calc_output_dimensions(&cinfo);
  return true;
}

bool read_libjpeg_pixels(jpeg_decompress_struct& cinfo, LibjpegErrors& err, unsigned char* pixels) {
  if (setjmp(err.jump)) return false;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t{cinfo.output_width} * 4;
  JSAMPROW rows[16];
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + stride * (cinfo.output_scanline + i);
    jpeg_read_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Owns the decompressor, whatever phase a libjpeg error left it in.
struct LibjpegDecompressor {
  jpeg_decompress_struct cinfo{};
  LibjpegErrors err{};
  JpegWatch watch;
  LibjpegDecompressor() {
    cinfo.err = use_libjpeg_errors(err);
    err.base.emit_message = fail_on_missing_data;
    watch.base.progress_monitor = watch_decoding;
    watch.stop = reading_stop();
  }
  ~LibjpegDecompressor() { jpeg_destroy_decompress(&cinfo); }
  LibjpegDecompressor(const LibjpegDecompressor&) = delete;
  LibjpegDecompressor& operator=(const LibjpegDecompressor&) = delete;
  CodecError too_many_scans() const {
    return CodecError::decoding(jpeg_name, fmt::format("the file is damaged: its picture comes in more than {} passes, "
                                                       "far more than any camera or program writes",
                                                       max_jpeg_scans));
  }
  CodecError error() const {
    switch (watch.verdict) {
      case JpegWatch::Verdict::Stopped:
        return CodecError::decoding(jpeg_name, reading_stopped_detail);
      case JpegWatch::Verdict::TooManyScans:
        return too_many_scans();
      case JpegWatch::Verdict::Going:
        break;
    }
    return jpeg_failure(err.message);
  }
};

// A reduced decode: the scale, and the pixels of its result that are kept.
struct Reduction {
  tjscalingfactor factor{1, 1};
  int width = 0, height = 0;
};

// The largest of TurboJPEG's reductions by a power of two that still leaves
// as many pixels as the picture fitted within box_width × box_height has:
// their reduced inverse transforms give each pixel the average of a square of
// whole ones (at 1/8 the block's mean), so a picture made smaller from the
// result looks as one made from the whole picture. The other fractions place
// their pixels between the whole ones' and save little. A last partial block
// still gives a whole pixel, which would stretch the picture a little: it is
// kept only where it stands for half a pixel or more.
Reduction reduction_for(int width, int height, std::uint32_t box_width, std::uint32_t box_height) {
  Reduction best{{1, 1}, width, height};
  if (box_width == 0 || box_height == 0 || width <= 0 || height <= 0) return best;
  const double fit = std::min({static_cast<double>(box_width) / width, static_cast<double>(box_height) / height, 1.0});
  // A side the box fits exactly must not round up past it.
  const double needed_width = std::ceil(fit * width - 1e-9), needed_height = std::ceil(fit * height - 1e-9);
  const auto kept = [](int side, tjscalingfactor f, double needed) {
    return static_cast<int>(std::max(std::round(static_cast<double>(side) * f.num / f.denom), needed));
  };
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num != 1 || f.denom == 1 || TJSCALED(width, f) < needed_width || TJSCALED(height, f) < needed_height) continue;
    if (f.num * best.factor.denom < best.factor.num * f.denom) {
      best = {f, kept(width, f, needed_width), kept(height, f, needed_height)};
    }
  }
  return best;
}

// A box of 0 × 0 decodes the whole picture.
Decoded decode_jpeg_at(Bytes bytes, bool* cut_short, std::uint32_t box_width, std::uint32_t box_height,
                       std::uint32_t* whole_width = nullptr, std::uint32_t* whole_height = nullptr) {
  if (cut_short) *cut_short = false;
  LibjpegDecompressor decompressor;
  jpeg_decompress_struct& cinfo = decompressor.cinfo;
  cinfo.client_data = cut_short;
  if (!read_libjpeg_header(bytes, cinfo, decompressor.err)) return std::unexpected(decompressor.error());
  // After the header: creating the decompressor clears the hook.
  cinfo.progress = &decompressor.watch.base;
  const auto width = static_cast<int>(cinfo.image_width), height = static_cast<int>(cinfo.image_height);
  if (whole_width) *whole_width = cinfo.image_width;
  if (whole_height) *whole_height = cinfo.image_height;
  // A picture too large to open makes no smaller one either.
  if (auto limit = check_decode_limit(jpeg_name, width, height); !limit) return std::unexpected(limit.error());
  if (count_jpeg_scans(bytes, max_jpeg_scans) > max_jpeg_scans) return std::unexpected(decompressor.too_many_scans());
  const Reduction reduction = reduction_for(width, height, box_width, box_height);
  if (!scale_libjpeg_output(cinfo, decompressor.err, static_cast<unsigned>(reduction.factor.denom)))
    return std::unexpected(decompressor.error());
  const auto scaled_width = static_cast<int>(cinfo.output_width), scaled_height = static_cast<int>(cinfo.output_height);
  auto target = make_target(scaled_width, scaled_height, cinfo.out_color_space == JCS_CMYK);
  if (!target) return std::unexpected(target.error());
  {
    const PagesAhead pages(target->data(), target->bytes(), reading_stop());
    if (!read_libjpeg_pixels(cinfo, decompressor.err, target->data())) return std::unexpected(decompressor.error());
  }
  kyr_core::Surface picture = std::move(*target).finish();
  if (reduction.width == scaled_width && reduction.height == scaled_height) return picture;
  return picture.copy_rect(kyr_core::RectI{0, 0, static_cast<std::uint32_t>(reduction.width),
                                           static_cast<std::uint32_t>(reduction.height)});
}

}  // namespace

Decoded decode_jpeg(Bytes bytes, bool* cut_short) { return decode_jpeg_at(bytes, cut_short, 0, 0); }

Decoded decode_jpeg_reduced(Bytes bytes, std::uint32_t box_width, std::uint32_t box_height, std::uint32_t* width,
                            std::uint32_t* height) {
  return decode_jpeg_at(bytes, nullptr, std::max(box_width, 1u), std::max(box_height, 1u), width, height);
}

}  // namespace kyr_io
