/*
 * Recognizes flat pictures by their first bytes, sends them to the matching decoder and wraps the
 * result as a document with one background layer. decode_flat trusts the content first and falls
 * back on the format the caller names, which is how TGA, having no signature, gets opened. Whether
 * an incomplete picture may open depends on the caller taking a warning: that pointer decides
 * whether the decoders receive a flag to set. The pixel helpers at the end convert between RGBA
 * bytes and the surface's BGRA pixels.
 */
#include "flat.hpp"

#include <algorithm>
#include <cstring>

#include "codecs.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {

namespace {

// The length test must come first, since memcmp would otherwise read past a short input.
bool starts_with(Bytes bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// An ISO media file whose file-type box names AVIF, a still picture or a
// sequence, as its major brand or among its compatible ones: writers put a
// general brand first (a sequence's `avis`, a HEIF writer's `mif1`), and a
// HEIF file of another codec lists no AVIF brand at all. The compatible
// brands are read only as far as the bytes go.
bool is_avif_file_type(Bytes bytes) {
  // Sixteen bytes cover the box size, the type, the major brand at 8 and the minor version at 12,
  // so the fixed reads below stay in range.
  if (bytes.size() < 16 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return false;
  // A box of size 0 runs to the end of the file.
  const std::uint32_t declared = read_be32(bytes, 0);
  // The declared size is cut to the bytes at hand, because the caller may pass just the start of a
  // file.
  const std::size_t box = declared == 0 ? bytes.size() : std::min<std::size_t>(declared, bytes.size());
  const auto avif_brand = [&](std::size_t at) {
    return std::memcmp(bytes.data() + at, "avif", 4) == 0 || std::memcmp(bytes.data() + at, "avis", 4) == 0;
  };
  if (avif_brand(8)) return true;
  // Compatible brands begin after the minor version and take four bytes each. A box of 28 bytes
  // has them at 16, 20 and 24; the test on at + 4 skips a brand that is cut off.
  for (std::size_t at = 16; at + 4 <= box; at += 4) {
    if (avif_brand(at)) return true;
  }
  return false;
}

}  // namespace

bool is_flat_format(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
    case ImageFormat::Jpeg:
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
    case ImageFormat::Tiff:
    case ImageFormat::Tga:
    case ImageFormat::WebP:
    case ImageFormat::Qoi:
    case ImageFormat::Ico:
    case ImageFormat::Netpbm:
    case ImageFormat::Avif:
      return true;
    default:
      return false;
  }
}

// The sv suffix matters for signatures with zero bytes: read as a C string, the ICO one would end
// at its first byte, become empty and match any input.
std::optional<ImageFormat> sniff_flat_format(Bytes bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return ImageFormat::Gif;
  // RIFF is a general container, so the form type at offset 8 has to say WEBP as well.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF"sv) && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::WebP;
  }
  // Classic TIFF, then BigTIFF's 64-bit offsets, in either byte order.
  if (starts_with(bytes, "MM\x00\x2a"sv) || starts_with(bytes, "II\x2a\x00"sv) || starts_with(bytes, "MM\x00\x2b"sv) ||
      starts_with(bytes, "II\x2b\x00"sv)) {
    return ImageFormat::Tiff;
  }
  if (starts_with(bytes, "BM"sv)) return ImageFormat::Bmp;
  if (starts_with(bytes, "\x00\x00\x01\x00"sv)) return ImageFormat::Ico;
  if (is_avif_file_type(bytes)) return ImageFormat::Avif;
  if (starts_with(bytes, "qoif"sv)) return ImageFormat::Qoi;
  // Accepts P1 to P7. Two bytes are all there is to check, so the decoder has to judge the rest.
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return ImageFormat::Netpbm;
  return std::nullopt;
}

namespace {

// Only the PNG, JPEG and TIFF decoders can report a partial picture; for the others the flag stays
// as the caller set it. A null flag tells the decoder that nobody will hear of missing parts.
Decoded decode_flat_flagged(Bytes bytes, ImageFormat format, bool* partial) {
  switch (format) {
    case ImageFormat::Png:
      return decode_png(bytes, PngPath::automatic, partial);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes, partial);
    case ImageFormat::Gif:
      return decode_gif(bytes);
    case ImageFormat::Tiff:
      return decode_tiff(bytes, TiffPath::pieces, partial);
    case ImageFormat::WebP:
      return decode_webp(bytes);
    case ImageFormat::Avif:
      return decode_avif(bytes);
    case ImageFormat::Bmp:
      return decode_bmp(bytes);
    case ImageFormat::Tga:
      return decode_tga(bytes);
    case ImageFormat::Ico:
      return decode_ico(bytes);
    case ImageFormat::Netpbm:
      return decode_pnm(bytes);
    case ImageFormat::Qoi:
      return decode_qoi(bytes);
    default:
      // A format outside the list is a mistake in the calling code, not in the file;
      // is_flat_format gives the matching test.
      KYR_CHECK(false, "not a flat image format");
  }
  return std::unexpected(CodecError::format_unknown());
}

}  // namespace

Decoded decode_flat_as(Bytes bytes, ImageFormat format, std::string_view* warning) {
  bool partial = false;
  Decoded decoded = decode_flat_flagged(bytes, format, warning ? &partial : nullptr);
  // Written on every call, also when decoding failed or nothing is missing, so a second attempt
  // replaces whatever the first one left.
  if (warning) *warning = !partial ? "" : format == ImageFormat::Tiff ? unread_pieces_warning : cut_short_warning;
  return decoded;
}

std::expected<void, CodecError> check_decode_limit(std::string_view format, std::uint64_t width,
                                                   std::uint64_t height) {
  if (auto refused = decode_limit_detail(width, height)) return std::unexpected(CodecError::too_large(format, *refused));
  return {};
}

// Goes by the signature alone and asks for no warning, so a TGA picture gives format_unknown here.
std::expected<kyr_core::Surface, CodecError> decode_picture(Bytes bytes) {
  const std::optional<ImageFormat> sniffed = sniff_flat_format(bytes);
  if (!sniffed) return std::unexpected(CodecError::format_unknown());
  return decode_flat_as(bytes, *sniffed);
}

std::expected<kyr_doc::Document, ImageFileError> decode_flat(Bytes bytes, std::optional<ImageFormat> format,
                                                             std::vector<std::string>* warnings) {
  // A picture cut short opens only where the warning can go with it.
  std::string_view warning;
  // Null when the caller has nowhere to put warnings, which carries through to the decoders as a
  // null flag.
  std::string_view* const told = warnings ? &warning : nullptr;
  const std::optional<ImageFormat> sniffed = sniff_flat_format(bytes);
  Decoded picture = sniffed ? decode_flat_as(bytes, *sniffed, told) : std::unexpected(CodecError::format_unknown());
  if (!picture) {
    // The content named no format or its decoder failed: try the format the
    // caller knows, and report that attempt's error.
    if (!format || !is_flat_format(*format)) return std::unexpected(CodecError::format_unknown());
    // The same decoder again would only fail again, after the same work.
    if (format == sniffed) return std::unexpected(std::move(picture.error()));
    // Reached when the signature was missing or named another format than the caller did, for
    // example a TGA file, which sniffs as nothing.
    picture = decode_flat_as(bytes, *format, told);
    if (!picture) return std::unexpected(std::move(picture.error()));
  }
  // The text can be set only through told, which is null without a list, so a warning here implies
  // that warnings is not null.
  if (!warning.empty()) warnings->push_back(std::string(warning));
  return single_image_document(std::move(*picture));
}

kyr_core::Surface surface_from_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // The loop below reads through a bare pointer, so the size has to match exactly. The product is
  // formed in 64 bits because 65536 × 65536 would already wrap to 0 in 32.
  KYR_CHECK(rgba.size() == std::uint64_t{width} * height * 4, "decoded buffer matches its dimensions");
  kyr_core::Surface surface(width, height);
  auto out = surface.pixels_mut();
  // Each band of rows writes its own range of indices, so the threads need no lock.
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      const std::uint8_t* p = rgba.data() + i * 4;
      // Swaps red and blue: the input is R, G, B, A and the pixel is built as B, G, R, A.
      out[i] = {p[2], p[1], p[0], p[3]};
    }
  });
  return surface;
}

// Takes pixels and returns R, G, B, A bytes, the reverse of surface_from_rgba8, in the order the
// pixels are given.
std::vector<std::uint8_t> rgba8_to_pixels(std::span<const kyr_core::ColorBgra> pixels) {
  std::vector<std::uint8_t> bytes(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    bytes[i * 4 + 0] = pixels[i].r;
    bytes[i * 4 + 1] = pixels[i].g;
    bytes[i * 4 + 2] = pixels[i].b;
    bytes[i * 4 + 3] = pixels[i].a;
  }
  return bytes;
}

kyr_doc::Document single_image_document(kyr_core::Surface pixels) {
  // The size is read first because the surface is moved into the layer below.
  const std::uint32_t width = pixels.width();
  const std::uint32_t height = pixels.height();
  kyr_doc::Layer layer;
  layer.properties.name = "Background";
  layer.properties.visible = true;
  layer.properties.is_background = true;
  layer.properties.blend_mode = kyr_core::BlendMode::Normal;
  layer.properties.opacity = 255;
  layer.content = kyr_doc::Layer::Raster{std::move(pixels)};
  std::vector<kyr_doc::Layer> layers;
  layers.push_back(std::move(layer));
  return kyr_doc::document_from_layers(width, height, std::move(layers));
}

}  // namespace kyr_io
