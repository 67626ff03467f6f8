#pragma once
// The decoders of the flat formats. Each one reads the declared size first
// and checks it against the decode limit before it allocates or lets its
// library allocate, then decodes one picture into a surface.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "kyr_core/surface.hpp"
#include "kyr_io/error.hpp"
#include "kyr_io/format.hpp"
#include "kyr_io/progress.hpp"

namespace kyr_io {

using Bytes = std::span<const std::uint8_t>;
using Decoded = std::expected<kyr_core::Surface, CodecError>;

// The codec names of the flat formats inside codec messages.
inline constexpr std::string_view png_name = "PNG";
inline constexpr std::string_view jpeg_name = "JPEG";
inline constexpr std::string_view gif_name = "GIF";
inline constexpr std::string_view tiff_name = "TIFF";
inline constexpr std::string_view webp_name = "WebP";
inline constexpr std::string_view avif_name = "AVIF";
inline constexpr std::string_view bmp_name = "BMP";
inline constexpr std::string_view tga_name = "TGA";
inline constexpr std::string_view ico_name = "ICO";
inline constexpr std::string_view pnm_name = "PNM";
inline constexpr std::string_view qoi_name = "QOI";

// The flat format whose signature starts the bytes; TGA has none. AVIF is
// told by the brands of its first box, read as far as the bytes go (the open
// passes a file's first 128 bytes).
std::optional<ImageFormat> sniff_flat_format(Bytes bytes);
// Whether the format is one of the flat formats.
bool is_flat_format(ImageFormat format);
// Decodes the bytes as the flat format; nothing else may be passed. With
// `warning`, it is set to what the user is told of a picture that opened
// though part of it is missing: cut_short_warning where its data ended
// before its end (the part missing shows grey; a PNG cut short opens only
// with it), unread_pieces_warning where pieces of a TIFF could not be read;
// empty otherwise.
Decoded decode_flat_as(Bytes bytes, ImageFormat format, std::string_view* warning = nullptr);

// "This PNG image is too large to open: …" (for `format` "PNG") unless
// width × height × 4 bytes fit the decode limit; zero sizes are the caller's
// business.
std::expected<void, CodecError> check_decode_limit(std::string_view format, std::uint64_t width,
                                                   std::uint64_t height);

// Large non-interlaced 8-bit pictures without palette or transparent colour
// are inflated on the calling thread while a second one finishes the rows;
// every other picture, and one the pipeline stops on, is decoded by libpng
// alone. Both give the same pixels; tests force either way to compare them.
// With `cut_short`, a picture whose data ends before its last row opens with
// the whole rows that came (for an interlaced one, those from the top that
// every pass reached) and grey below, and the flag is set; without it, or
// when no row came, the file is refused as cut short.
enum class PngPath { automatic, libpng_only, pipelined };
Decoded decode_png(Bytes bytes, PngPath path = PngPath::automatic, bool* cut_short = nullptr);
// The same read from an open file, from its start, a block at a time. The
// fuzz target passes small blocks so that short files cross block ends.
// `progress`, when given, reaches each block's end offset in the file as the
// block is read.
inline constexpr std::size_t png_file_block = std::size_t{1} << 20;
Decoded decode_png_file(int fd, std::size_t block_size = png_file_block, PngPath path = PngPath::automatic,
                        Progress* progress = nullptr, bool* cut_short = nullptr);
Decoded decode_jpeg(Bytes bytes, bool* cut_short = nullptr);
// The picture decoded at the smallest of the codec's reduced scales that
// still has the pixels of the picture fitted within box_width × box_height
// (never enlarged). The whole picture's size goes to `width` and `height`.
Decoded decode_jpeg_reduced(Bytes bytes, std::uint32_t box_width, std::uint32_t box_height, std::uint32_t* width,
                            std::uint32_t* height);
Decoded decode_gif(Bytes bytes);
// The pieces are read into the picture directly; tests force libtiff's RGBA
// interface, which reads each strip into a buffer of its own, to compare.
enum class TiffPath { pieces, rgba_interface };
// `incomplete`, when given, tells whether a piece of the picture could not be
// read (a damaged or cut file) and was left transparent.
Decoded decode_tiff(Bytes bytes, TiffPath path = TiffPath::pieces, bool* incomplete = nullptr);
Decoded decode_webp(Bytes bytes);
Decoded decode_avif(Bytes bytes);
Decoded decode_bmp(Bytes bytes);
Decoded decode_tga(Bytes bytes);
Decoded decode_ico(Bytes bytes);
Decoded decode_pnm(Bytes bytes);
Decoded decode_qoi(Bytes bytes);

// A BMP picture from a bare DIB (a BITMAPINFOHEADER or later, palette, pixels)
// of the given pixel rows, as ICO entries store it; with `and_mask` the
// 1-bit mask that follows the pixels marks transparent pixels.
Decoded decode_dib(Bytes dib, std::uint32_t rows, bool and_mask);

// Little- and big-endian reads from a byte span; the caller checks the bounds.
inline std::uint16_t read_le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
inline std::uint32_t read_le32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
inline std::uint32_t read_be32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
         std::uint32_t{b[at + 3]};
}

}  // namespace kyr_io
