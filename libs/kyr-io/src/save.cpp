/*
 * Turns a document into the bytes of a chosen image format, either as one buffer or written to a
 * target path. Layered formats go through a writer that hands its pieces to a callback, while flat
 * formats are first flattened to a single surface and passed to the format's encoder.
 * save_image_file streams PNG and JPEG itself and relies on encode_image for the other flat
 * formats, so a change to how options are matched has to be made in both functions. The last two
 * functions blend pixels over white.
 */
#include "kyr_io/save.hpp"
#include "kyr_core/try.hpp"

#include "atomic_file.hpp"
#include "codecs.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_io {

namespace {

// What a layer keeps under the pixels it erased stays in the editor.
kyr_core::Surface flatten(const kyr_doc::Document& document) { return kyr_doc::flatten_for_file(document); }

// The writer of a layered format, which makes its file in pieces; null for
// the flat formats.
using LayeredWriter = std::expected<void, ImageFileError> (*)(const kyr_doc::Document&, PiecesSink, Progress*);

// Both entry points ask this first, so a layered format left out here would take the flat path and
// end as CannotSaveAs.
LayeredWriter layered_writer(ImageFormat format) {
  if (format == ImageFormat::Native) return &write_native_with;
  if (format == ImageFormat::OpenRaster) return &write_openraster_with;
  return nullptr;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ImageFileError> encode_image(const kyr_doc::Document& document,
                                                                      ImageFormat format, const SaveOptions& options) {
  if (const LayeredWriter writer = layered_writer(format)) {
    // The one place the pieces are joined: the caller asked for one buffer.
    FileBytes out;
    KYR_TRY(writer(
        document,
        [&](FilePieces pieces) -> std::expected<void, ImageFileError> {
          // This assigns rather than appends, so it counts on the writer handing over all its
          // pieces in one call; a second call would replace the first.
          out = join_pieces(pieces);
          return {};
        },
        nullptr));
    return out;
  }
  switch (format) {
    case ImageFormat::Pdn:
    case ImageFormat::Ktx:
    case ImageFormat::Avif:
    case ImageFormat::JpegXl:
      return std::unexpected(ImageFileError::CannotSaveAs{format});
    case ImageFormat::Tiff:
      // TIFF, WebP and QOI take no options, so they return before the kind of the options is
      // compared.
      return write_tiff(flatten(document));
    case ImageFormat::WebP:
      return write_webp(flatten(document));
    case ImageFormat::Qoi:
      return write_qoi(flatten(document));
    default:
      break;
  }
  // Options of another kind never fail a save: the format's defaults stand in.
  if (options.kind() != save_options_kind(format)) return encode_image(document, format, default_save_options(format));
  // From here on options.kind() equals save_options_kind(format). Each std::get below relies on
  // that kind naming the same alternative and throws if the two ever disagree.
  const SaveOptions::Value& value = options.value;
  switch (format) {
    case ImageFormat::Png:
      return write_png(flatten(document), std::get<SaveOptions::Png>(value).depth);
    case ImageFormat::Jpeg:
      return write_jpeg(flatten(document), std::get<SaveOptions::Jpeg>(value).quality);
    case ImageFormat::Bmp:
      return write_bmp(flatten(document), std::get<SaveOptions::Bmp>(value).depth);
    case ImageFormat::Gif:
      return write_gif(flatten(document), std::get<SaveOptions::Gif>(value).threshold);
    case ImageFormat::Tga:
      return write_tga(flatten(document), std::get<SaveOptions::Tga>(value).rle);
    case ImageFormat::Dds:
      return write_dds(flatten(document), std::get<SaveOptions::Dds>(value));
    case ImageFormat::Ktx2:
      return write_ktx2(flatten(document), std::get<SaveOptions::Ktx2>(value));
    case ImageFormat::Ico:
      return write_ico(flatten(document), std::get<SaveOptions::Ico>(value).sizes);
    case ImageFormat::Netpbm:
      return write_netpbm(flatten(document), std::get<SaveOptions::Pnm>(value).kind);
    default:
      break;
  }
  return std::unexpected(ImageFileError::CannotSaveAs{format});
}

// Only the layered writers receive progress; the flat formats are saved here without consulting
// it.
std::expected<void, ImageFileError> save_image_file(const kyr_doc::Document& document,
                                                    const std::filesystem::path& target, ImageFormat format,
                                                    const SaveOptions& options, Progress* progress,
                                                    LinkAtName at_link) {
  const auto write = [&](FilePieces pieces) -> std::expected<void, ImageFileError> {
    auto written = write_file_atomically(pieces, target, {}, at_link);
    if (!written) return std::unexpected(ImageFileError::io(target, std::move(written.error())));
    return {};
  };
  // A layered file goes to disk in the pieces it was made in: the compressed
  // layers are never copied into one buffer first.
  if (const LayeredWriter writer = layered_writer(format)) return writer(document, write, progress);
  // PNG and JPEG go to disk as the encoder makes them.
  if ((format == ImageFormat::Png || format == ImageFormat::Jpeg) && options.kind() == save_options_kind(format)) {
    // The file stays uncommitted while the encoder runs, and an error the encoder returns leaves
    // through KYR_TRY before commit() is reached.
    AtomicFileWriter file(target, {}, at_link);
    const auto sink = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, ImageFileError> {
      auto written = file.write(bytes);
      if (!written) return std::unexpected(ImageFileError::io(target, std::move(written.error())));
      return {};
    };
    const kyr_core::Surface flat = flatten(document);
    KYR_TRY(format == ImageFormat::Png ? write_png_to(flat, std::get<SaveOptions::Png>(options.value).depth, sink)
                                       : write_jpeg_to(flat, std::get<SaveOptions::Jpeg>(options.value).quality, sink));
    auto committed = file.commit();
    if (!committed) return std::unexpected(ImageFileError::io(target, std::move(committed.error())));
    return {};
  }
  // PNG or JPEG with options of another kind starts over with the format's defaults, so that it
  // too takes the streaming branch above instead of being encoded into one buffer.
  if (options.kind() != save_options_kind(format) && (format == ImageFormat::Png || format == ImageFormat::Jpeg)) {
    return save_image_file(document, target, format, default_save_options(format), progress, at_link);
  }
  // The remaining formats are encoded in full first, so a refused format or a failed encoder
  // returns before the write to the target begins.
  KYR_TRY_ASSIGN(auto bytes, encode_image(document, format, options));
  const std::span<const std::uint8_t> whole(bytes);
  return write(FilePieces(&whole, 1));
}

std::array<std::uint8_t, 3> composite_over_white(kyr_core::ColorBgra pixel) {
  const unsigned a = pixel.a, white = 255 * (255 - a);
  // For red 100 and alpha 128 this gives (12800 + 32385) / 255 = 177, rounded down. Alpha 0 gives
  // 255 and alpha 255 keeps the channel unchanged; the sum never exceeds 255 * 255, so the result
  // fits a byte.
  return {static_cast<std::uint8_t>((pixel.r * a + white) / 255),
          static_cast<std::uint8_t>((pixel.g * a + white) / 255),
          static_cast<std::uint8_t>((pixel.b * a + white) / 255)};
}

std::vector<std::uint8_t> gray_over_white(std::span<const kyr_core::ColorBgra> pixels) {
  std::vector<std::uint8_t> gray(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const auto [r, g, b] = composite_over_white(pixels[i]);
    // The weights add up to 1000 and the 500 rounds to nearest: white stays 255, and pure red
    // gives 76745 / 1000 = 76.
    gray[i] = static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
  }
  return gray;
}

}  // namespace kyr_io
