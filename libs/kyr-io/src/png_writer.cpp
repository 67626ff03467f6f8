// The PNG writer: colour type by the depth choice, libpng with the fast
// deflate level and the Sub filter on every row. libpng reports errors by
// longjmp, so the calls into it sit in a function whose frame holds nothing
// with a destructor.

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_core/parallel.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_core/surface.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/writers.hpp"
#include "neuquant.hpp"

namespace kyr_io {

namespace {

// Decides how `rows` is read: four bytes per pixel for Rgba and Rgb, one for Indexed.
enum class ColorType { Rgba, Rgb, Indexed };

// State shared by encode and the libpng callbacks, which get it back as the error pointer and the
// io pointer. It lives outside encode's frame, so what the callbacks store is still there after a
// longjmp. The pointers are borrowed and must stay valid until run returns.
struct PngJob {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType type = ColorType::Rgba;
  // Rgba and Rgb: the surface's BGRA pixels; Indexed: one index per pixel.
  const std::uint8_t* rows = nullptr;
  // Rgb: one row of r, g, b bytes, refilled from the surface for every row.
  std::uint8_t* rgb_row = nullptr;
  // Rgba with hidden colour cleared: the row as written, refilled likewise.
  kyr_core::ColorBgra* cleared_row = nullptr;
  // Bytes from one row to the next: for a width of 100, 400 for surface pixels and 100 for
  // indices.
  std::size_t stride = 0;
  png_color palette[256] = {};
  png_byte alphas[256] = {};
  int palette_size = 0;
  bool write_alphas = false;
  const ByteSink* sink = nullptr;
  // The sink's own error, returned in place of the encoder's.
  std::optional<ImageFileError> sink_error;
  char message[256] = {};
  // libpng explains an invalid header in a warning before its general error.
  char warning[256] = {};
};

// libpng requires that an error handler never returns; the jump lands at the setjmp in encode. The
// text is copied into the job first, because run reads it afterwards.
void on_error(png_structp png, png_const_charp text) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  const bool header = text && std::string_view(text) == "Invalid IHDR data" && job->warning[0];
  std::snprintf(job->message, sizeof job->message, "%s", header ? job->warning : text ? text : "unknown error");
  png_longjmp(png, 1);
}

// Only the first warning is kept, so later ones cannot replace it before on_error looks at it.
void on_warning(png_structp png, png_const_charp text) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  if (!job->warning[0] && text) std::snprintf(job->warning, sizeof job->warning, "%s", text);
}

// A libpng write callback has no return value, so a sink failure is stored in the job and then
// raised through png_error, which ends in on_error and does not come back.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  auto taken = (*job->sink)({data, length});
  if (!taken) {
    job->sink_error = std::move(taken.error());
    png_error(png, "the file could not be written");
  }
}

// Opaque pixels come out as they are, which is what compositing over white
// gives them.
void fill_rgb_row(const kyr_core::ColorBgra* from, std::uint32_t width, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x, out += 3) {
    const kyr_core::ColorBgra p = from[x];
    if (p.a == 255) {
      out[0] = p.r, out[1] = p.g, out[2] = p.b;
    } else {
      const auto c = composite_over_white(p);
      out[0] = c[0], out[1] = c[1], out[2] = c[2];
    }
  }
}

// Nothing is buffered here, as append has already passed the bytes on. A null callback would
// select libpng's default flush, which takes the io pointer for a FILE*.
void flush(png_structp) {}

bool encode(PngJob& job, png_structp png, png_infop info) {
  // setjmp gives zero on the first pass and non-zero when on_error jumps back, so any libpng error
  // below ends as false.
  if (setjmp(png_jmpbuf(png))) return false;
  // libpng's default limits refuse a side above one million pixels; this raises them to the
  // largest the format allows.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_write_fn(png, &job, append, flush);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  const int color_type = job.type == ColorType::Rgba  ? PNG_COLOR_TYPE_RGB_ALPHA
                         : job.type == ColorType::Rgb ? PNG_COLOR_TYPE_RGB
                                                      : PNG_COLOR_TYPE_PALETTE;
  // A zero width or height fails here: libpng warns with the exact cause, then raises "Invalid
  // IHDR data", and on_error reports the warning instead.
  png_set_IHDR(png, info, job.width, job.height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (job.type == ColorType::Indexed) {
    png_set_PLTE(png, info, job.palette, job.palette_size);
    if (job.write_alphas) png_set_tRNS(png, info, job.alphas, job.palette_size, nullptr);
  }
  png_write_info(png, info);
  // The surface holds b, g, r, a while PNG stores r, g, b, a. Rgb rows must not be swapped, since
  // fill_rgb_row has already put them in file order.
  if (job.type == ColorType::Rgba) png_set_bgr(png);
  for (std::uint32_t y = 0; y < job.height; ++y) {
    const std::uint8_t* row = job.rows + job.stride * y;
    if (job.type == ColorType::Rgb) {
      fill_rgb_row(reinterpret_cast<const kyr_core::ColorBgra*>(row), job.width, job.rgb_row);
      row = job.rgb_row;
    } else if (job.cleared_row) {
      const std::span<const kyr_core::ColorBgra> pixels(reinterpret_cast<const kyr_core::ColorBgra*>(row), job.width);
      // Most rows hold no hidden colour and go out as they are, uncopied.
      if (kyr_core::has_hidden_color(pixels)) {
        kyr_core::copy_clearing_hidden_color(pixels, {job.cleared_row, job.width});
        row = reinterpret_cast<const std::uint8_t*>(job.cleared_row);
      }
    }
    // libpng copies the row into its own buffer before transforming it, so the surface stays
    // unchanged and the single scratch row can be refilled for the next y.
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

// Owns the scratch rows and the libpng structs, so that they are released here whether encode
// finishes or is left by a jump.
std::expected<void, ImageFileError> run(PngJob& job, bool clear_hidden) {
  std::unique_ptr<std::uint8_t[]> rgb_row;
  if (job.type == ColorType::Rgb) {
    rgb_row.reset(new std::uint8_t[std::size_t{job.width} * 3 + 1]);
    job.rgb_row = rgb_row.get();
  }
  std::unique_ptr<kyr_core::ColorBgra[]> cleared_row;
  if (clear_hidden && job.type == ColorType::Rgba) {
    cleared_row.reset(new kyr_core::ColorBgra[std::size_t{job.width} + 1]);
    job.cleared_row = cleared_row.get();
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(ImageFileError::PngCodec{{PngEncodeError::Kind::LimitsExceeded, {}, {}}});
  }
  const bool ok = encode(job, png, info);
  png_destroy_write_struct(&png, &info);
  // Checked before `ok`, because a sink failure also makes encode return false and its own error
  // would otherwise be lost behind the general message.
  if (job.sink_error) return std::unexpected(std::move(*job.sink_error));
  if (!ok) return std::unexpected(ImageFileError::PngCodec{{PngEncodeError::Kind::Format, job.message, {}}});
  return {};
}

bool has_transparency(std::span<const kyr_core::ColorBgra> pixels) {
  for (const kyr_core::ColorBgra& p : pixels) {
    if (p.a != 255) return true;
  }
  return false;
}

// Takes at most 256 colours, the size of the job's tables, and one index per pixel in row order. A
// single colour with alpha below 255 makes the whole alpha table go out; an opaque palette writes
// none.
std::expected<void, ImageFileError> write_indexed(PngJob& job, std::span<const kyr_core::ColorBgra> colors,
                                                  const std::vector<std::uint8_t>& indices) {
  job.type = ColorType::Indexed;
  job.palette_size = static_cast<int>(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    job.palette[i] = {colors[i].r, colors[i].g, colors[i].b};
    job.alphas[i] = colors[i].a;
    if (colors[i].a != 255) job.write_alphas = true;
  }
  job.rows = indices.data();
  job.stride = job.width;
  return run(job, false);
}

// Reduces the image to 256 colours. The quantizer is built from r, g, b, a bytes and must be asked
// in that order too, while its map is reordered to b, g, r, a: entry 1 takes its blue from map[6]
// and its red from map[4].
std::expected<void, ImageFileError> write_quantized(PngJob& job, const kyr_core::Surface& image) {
  const std::vector<std::uint8_t> rgba = rgba8_to_pixels(image.pixels());
  const NeuQuant quantizer(rgba, 10, 256);
  const std::vector<std::uint8_t> map = quantizer.color_map_rgba();
  std::vector<kyr_core::ColorBgra> colors(256);
  for (std::size_t i = 0; i < colors.size(); ++i)
    colors[i] = {map[i * 4 + 2], map[i * 4 + 1], map[i * 4], map[i * 4 + 3]};
  std::vector<std::uint8_t> indices(image.pixels().size());
  const std::uint32_t width = image.width();
  // Each call fills only the indices of its own rows, so bands need no lock: rows 16 to 32 at
  // width 100 write indices 1600 to 3199.
  kyr_core::parallel_rows(image.height(), 16, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      const std::uint8_t* p = rgba.data() + i * 4;
      indices[i] = static_cast<std::uint8_t>(quantizer.index_of(p[0], p[1], p[2], p[3]));
    }
  });
  return write_indexed(job, colors, indices);
}

// `clear_hidden` asks for 32-bit rows cleared on the way; `depth` is then Bits32.
std::expected<void, ImageFileError> write_png_with(const kyr_core::Surface& image, PngDepth depth, ByteSink sink,
                                                   bool clear_hidden) {
  PngJob job;
  job.sink = &sink;
  job.width = image.width();
  job.height = image.height();
  const auto pixels = image.pixels();

  // Both depths try an exact palette first. Without one, Bits8 falls back to the lossy quantizer,
  // while AutoDetect goes on to true colour.
  if (depth == PngDepth::AutoDetect || depth == PngDepth::Bits8) {
    if (auto palette = build_exact_palette(pixels)) return write_indexed(job, palette->colors, palette->indices);
    if (depth == PngDepth::Bits8) return write_quantized(job, image);
  }
  // AutoDetect keeps alpha as soon as one pixel is not fully opaque; with Rgb, such pixels are
  // blended over white.
  job.type = depth == PngDepth::Bits32 || (depth == PngDepth::AutoDetect && has_transparency(pixels)) ? ColorType::Rgba
                                                                                                      : ColorType::Rgb;
  job.rows = reinterpret_cast<const std::uint8_t*>(pixels.data());
  job.stride = std::size_t{job.width} * 4;
  return run(job, clear_hidden);
}

std::expected<FileBytes, ImageFileError> collect_png(const kyr_core::Surface& image, PngDepth depth,
                                                     bool clear_hidden) {
  FileBytes out;
  // Only a starting guess, 6024 bytes for 100 by 100 pixels; the vector grows if the file is
  // larger.
  out.reserve(std::size_t{image.width()} * image.height() / 2 + 1024);
  KYR_TRY(write_png_with(
      image, depth,
      [&](std::span<const std::uint8_t> bytes) -> std::expected<void, ImageFileError> {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
      },
      clear_hidden));
  return out;
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_png(const kyr_core::Surface& image, PngDepth depth) {
  return collect_png(image, depth, false);
}

// The sink receives the file in pieces while it is being encoded, so after an error it may already
// hold the beginning of one.
std::expected<void, ImageFileError> write_png_to(const kyr_core::Surface& image, PngDepth depth, ByteSink sink) {
  return write_png_with(image, depth, sink, false);
}

// The depth has to be Bits32, because run clears rows only for Rgba and the palette path never
// asks for it.
std::expected<FileBytes, ImageFileError> write_png_clearing_hidden(const kyr_core::Surface& image) {
  return collect_png(image, PngDepth::Bits32, true);
}

}  // namespace kyr_io
