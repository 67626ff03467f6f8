// BMP and TGA. stb_image decodes the variants it reads correctly; run-length
// encoded BMPs, which it does not read, are decoded here. Every header is
// checked here first, so stb_image only ever sees a picture whose size fits
// the decode limit.

#include <stb_image.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "flat.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/open.hpp"

namespace kyr_io {

namespace {

// Turns BMP files, the bare DIBs inside icons, TGA files and binary Netpbm files into surfaces.
// decode_bmp and decode_dib meet in decode_bmp_with, decode_dib by first building a BMP file in
// memory; from there run-length pictures go to decode_rle and the others to decode_with_stb, which
// the TGA and Netpbm entry points use as well. decode_with_stb is handed the declared width and
// height and refuses a result of another size. The functions share no state: failures travel back
// as CodecError values, and decode_dib applies the icon's mask last, on the finished picture.
struct StbPixels {
  stbi_uc* data = nullptr;
  ~StbPixels() {
    if (data) stbi_image_free(data);
  }
};

Decoded decode_with_stb(Bytes bytes, std::string_view format, std::uint32_t width, std::uint32_t height) {
  // stb_image takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > INT_MAX) {
    return std::unexpected(CodecError::too_large(
        format, fmt::format("the file holds {}, and its reader takes at most {}", byte_size_text(bytes.size()),
                            byte_size_text(INT_MAX))));
  }
  int w = 0, h = 0, channels = 0;
  StbPixels pixels;
  // The final 4 asks for RGBA whatever the file stores, which is what the byte count passed to
  // surface_from_rgba8 relies on; `channels` only receives the file's own count.
  pixels.data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!pixels.data) {
    const char* reason = stbi_failure_reason();
    return std::unexpected(CodecError::decoding(format, reason ? reason : "unknown error"));
  }
  if (static_cast<std::uint32_t>(w) != width || static_cast<std::uint32_t>(h) != height) {
    return std::unexpected(CodecError::decoding(format, "the picture does not have the declared size"));
  }
  return surface_from_rgba8({pixels.data, std::size_t{width} * height * 4}, width, height);
}

struct BmpInfo {
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  // 64 bits wide so that the lowest 32-bit height, -2147483648, can be negated without overflow.
  std::int64_t height = 0;  // negative: rows stored top-down
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
};

std::expected<BmpInfo, CodecError> read_dib_header(Bytes dib) {
  const auto bad = [](std::string_view what) { return std::unexpected(CodecError::decoding(bmp_name, what)); };
  if (dib.size() < 4) return bad("the header is cut short");
  BmpInfo info;
  info.header_size = read_le32(dib, 0);
  // The 12-byte header has unsigned 16-bit sizes and no compression or colour count, so those two
  // fields stay 0 and its rows are always bottom-up.
  if (info.header_size == 12) {
    if (dib.size() < 12) return bad("the header is cut short");
    info.width = read_le16(dib, 4);
    info.height = read_le16(dib, 6);
    info.bits = read_le16(dib, 10);
  } else if (info.header_size >= 40 && info.header_size <= 124) {
    // At least 40 bytes are present after this, which covers the furthest read below, the four
    // bytes at 32.
    if (dib.size() < info.header_size) return bad("the header is cut short");
    info.width = static_cast<std::int32_t>(read_le32(dib, 4));
    info.height = static_cast<std::int32_t>(read_le32(dib, 8));
    info.bits = read_le16(dib, 14);
    info.compression = read_le32(dib, 16);
    info.colors_used = read_le32(dib, 32);
  } else {
    return bad("unknown header size");
  }
  if (info.width <= 0 || info.height == 0) return bad("the image is empty or has a negative width");
  return info;
}

// Run-length encoded 4- and 8-bit pictures. Pixels that a delta or an early
// end of line skips stay transparent.
Decoded decode_rle(Bytes file, Bytes dib, const BmpInfo& info, std::size_t pixel_offset) {
  const auto bad = [](std::string_view what) { return std::unexpected(CodecError::decoding(bmp_name, what)); };
  const bool rle4 = info.compression == 2;
  if (info.bits != (rle4 ? 4u : 8u)) return bad("run-length encoding does not match the bit depth");
  // A colour count of 0 means the full palette for the depth: 16 entries at 4 bits, 256 at 8 bits.
  const std::uint64_t entries = info.colors_used ? info.colors_used : (1u << info.bits);
  if (entries > 256) return bad("the palette is too large");
  const std::size_t palette_at = info.header_size;
  if (palette_at + entries * 4 > dib.size()) return bad("the palette is cut short");
  // Always 256 entries, whatever the file declares, so any index byte stays inside the vector;
  // indices past the stored ones come out opaque black.
  std::vector<kyr_core::ColorBgra> palette(256, kyr_core::ColorBgra{0, 0, 0, 255});
  for (std::size_t i = 0; i < entries; ++i) {
    palette[i] = {dib[palette_at + i * 4], dib[palette_at + i * 4 + 1], dib[palette_at + i * 4 + 2], 255};
  }
  if (pixel_offset > file.size()) return bad("the pixel data is missing");

  const auto width = static_cast<std::uint32_t>(info.width);
  const auto height = static_cast<std::uint32_t>(info.height < 0 ? -info.height : info.height);
  const bool top_down = info.height < 0;
  kyr_core::Surface surface(width, height);
  Bytes data = file.subspan(pixel_offset);
  std::size_t at = 0;
  std::uint32_t x = 0, row = 0;
  const auto put = [&](std::uint8_t index) {
    if (x < width && row < height) {
      // Rows are counted in stored order. In a bottom-up picture 3 rows high, stored row 0 lands
      // on surface row 2.
      surface.row_mut(top_down ? row : height - 1 - row)[x] = palette[index];
    }
    // x advances even when the pixel was clipped, so a run longer than the row is dropped at the
    // right edge and does not wrap into the next row.
    ++x;
  };
  // Ends at an end-of-bitmap code or once an end of line or a delta moves past the last row;
  // running out of data before either is an error.
  while (row < height) {
    if (at + 2 > data.size()) return bad("the run-length data ends before the end of the bitmap");
    const std::uint8_t count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // In 4-bit data the value byte holds two indices used in turn, high half first: count 3 with
      // value 0x12 gives 1, 2, 1.
      for (unsigned i = 0; i < count; ++i) put(rle4 ? ((i & 1) ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++row;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (at + 2 > data.size()) return bad("the run-length data ends before the end of the bitmap");
      // Both offsets are unsigned, so a delta only moves right and onward in stored order, and x
      // is kept, not reset.
      x += data[at];
      row += data[at + 1];
      at += 2;
    } else {  // absolute run, padded to a 16-bit boundary
      // Five 4-bit pixels take 3 bytes, padded to 4. The length check covers the padding too, so
      // it must come before the reads.
      const std::size_t stored = rle4 ? (value + 1u) / 2 : value;
      const std::size_t padded = (stored + 1) & ~std::size_t{1};
      if (at + padded > data.size()) return bad("the run-length data ends before the end of the bitmap");
      for (unsigned i = 0; i < value; ++i)
        put(rle4 ? ((i & 1) ? data[at + i / 2] & 15 : data[at + i / 2] >> 4) : data[at + i]);
      at += padded;
    }
  }
  return surface;
}

Decoded decode_bmp_with(Bytes file, Bytes dib) {
  // `file` must hold at least the 14-byte file header, since the pixel offset is read at byte 10;
  // both callers see to that.
  KYR_TRY_ASSIGN(auto info, read_dib_header(dib));
  const std::uint64_t height = info.height < 0 ? -info.height : info.height;
  // Comes before any allocation and before the height is narrowed to 32 bits for the decoders.
  KYR_TRY(check_decode_limit(bmp_name, info.width, height));
  const std::uint64_t pixel_offset = read_le32(file, 10);
  if (info.compression == 1 || info.compression == 2) return decode_rle(file, dib, info, pixel_offset);
  // stb_image reads zeros past the end of the data: a file cut short is
  // caught here instead.
  const std::uint64_t stride = (static_cast<std::uint64_t>(info.width) * info.bits + 31) / 32 * 4;
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which round up to a stride of 12
  // bytes.
  if (pixel_offset + stride * height > file.size()) {
    return std::unexpected(CodecError::decoding(bmp_name, "the pixel data is cut short"));
  }
  return decode_with_stb(file, bmp_name, static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(height));
}

}  // namespace

Decoded decode_bmp(Bytes bytes) {
  // 18 bytes are the 14-byte file header and the DIB's 4-byte size field; read_dib_header checks
  // the rest itself.
  if (bytes.size() < 18 || bytes[0] != 'B' || bytes[1] != 'M') {
    return std::unexpected(CodecError::decoding(bmp_name, "not a BMP file"));
  }
  return decode_bmp_with(bytes, bytes.subspan(14));
}

Decoded decode_dib(Bytes dib, std::uint32_t rows, bool and_mask) {
  // The height in this header is only checked for being non-zero; the caller's `rows` is the one
  // used from here on.
  KYR_TRY_ASSIGN(auto info, read_dib_header(dib));
  if (info.header_size < 40) return std::unexpected(CodecError::decoding(ico_name, "unsupported icon header"));
  if (rows == 0) return std::unexpected(CodecError::decoding(ico_name, "the icon is empty"));
  KYR_TRY(check_decode_limit(ico_name, info.width, rows));

  // A BMP file of the entry's colour picture: a file header in front and the
  // height of the colour rows alone.
  const std::uint64_t palette_entries = info.bits <= 8 ? (info.colors_used ? info.colors_used : 1u << info.bits) : 0;
  // A 40-byte header is followed by three 4-byte colour masks when compression is 3; longer
  // headers hold them inside.
  const std::uint64_t masks = (info.header_size == 40 && info.compression == 3) ? 12 : 0;
  // Measured from the start of the built file: an 8-bit icon with a 40-byte header and a full
  // palette gives 14 + 40 + 1024 = 1078. Subtracting 14 gives the place within `dib`.
  const std::uint64_t pixel_offset = 14 + info.header_size + masks + palette_entries * 4;
  if (palette_entries > 256 || pixel_offset - 14 > dib.size()) {
    return std::unexpected(CodecError::decoding(ico_name, "the icon's palette is cut short"));
  }
  std::vector<std::uint8_t> file(14 + dib.size());
  file[0] = 'B';
  file[1] = 'M';
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(2, static_cast<std::uint32_t>(file.size()));
  put32(10, static_cast<std::uint32_t>(pixel_offset));
  std::memcpy(file.data() + 14, dib.data(), dib.size());
  // Overwrites the height field in the copy only. A positive value also makes the colour rows
  // bottom-up, which the mask loop below counts on.
  put32(14 + 8, rows);
  auto picture = decode_bmp_with(file, Bytes(file).subspan(14));
  if (!picture) {
    CodecError error = std::move(picture.error());
    // The inner functions report under the BMP name, but the user opened an icon; errors of other
    // kinds pass unchanged.
    if (error.kind == CodecError::Kind::Decoding) error.format = ico_name;
    return std::unexpected(std::move(error));
  }
  if (!and_mask) return picture;
  const std::uint32_t width = picture->width();
  const std::uint64_t color_at = pixel_offset - 14;
  const std::uint64_t color_stride = (std::uint64_t{width} * info.bits + 31) / 32 * 4;
  // The 1-bit mask after the colour rows: a set bit makes the pixel
  // transparent; its colour stays as stored.
  const std::uint64_t mask_stride = (std::uint64_t{width} + 31) / 32 * 4;
  // For a 32 × 32 icon at 32 bits without a palette, the colours start at 40 and take 128 × 32 =
  // 4096 bytes, so the mask starts at 4136 and takes 4 × 32 = 128 bytes.
  const std::uint64_t mask_at = color_at + color_stride * rows;
  const bool mask_present = mask_at + mask_stride * rows <= dib.size();
  // A 32-bit picture carries its own alpha and its mask is ignored (it opens
  // without one), unless every alpha byte is zero: then the picture comes out
  // opaque and the mask cuts it out, as the common readers do.
  if (info.bits == 32) {
    if (info.compression != 0 || !mask_present) return picture;
    // Rows of 32-bit pixels need no padding, so steps of 4 from the first alpha byte meet every
    // alpha byte. The mask check above keeps these reads inside `dib`.
    for (std::uint64_t at = color_at + 3; at < mask_at; at += 4) {
      if (dib[at] != 0) return picture;
    }
  }
  if (!mask_present) return std::unexpected(CodecError::decoding(ico_name, "the icon's mask is cut short"));
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* bits = dib.data() + mask_at + mask_stride * r;
    // Mask rows are stored bottom-up like the colours, while the surface runs top-down.
    auto out = picture->row_mut(rows - 1 - r);
    for (std::uint32_t x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 tests 0x20 in byte 1.
      if (bits[x / 8] & (0x80 >> (x % 8))) out[x].a = 0;
    }
  }
  return picture;
}

Decoded decode_tga(Bytes bytes) {
  const auto bad = [](std::string_view what) { return std::unexpected(CodecError::decoding(tga_name, what)); };
  if (bytes.size() < 18) return bad("the header is cut short");
  const std::uint8_t map_type = bytes[1], image_type = bytes[2], map_bits = bytes[7], bits = bytes[16];
  const std::uint32_t width = read_le16(bytes, 12), height = read_le16(bytes, 14);
  const auto depth_ok = [](unsigned b) { return b == 8 || b == 15 || b == 16 || b == 24 || b == 32; };
  if (map_type > 1) return bad("unknown colour map type");
  if (map_type == 1) {
    if (image_type != 1 && image_type != 9) return bad("a colour map on a picture that is not colour-mapped");
    if (!depth_ok(map_bits) || bits != 8) return bad("unsupported colour map depth");
  } else {
    // Also turns away colour-mapped types 1 and 9 that come without a map.
    if (image_type != 2 && image_type != 3 && image_type != 10 && image_type != 11)
      return bad("unsupported image type");
    if (!depth_ok(bits)) return bad("unsupported bit depth");
  }
  if (width == 0 || height == 0) return bad("the image is empty");
  KYR_TRY(check_decode_limit(tga_name, width, height));

  // stb_image reads zeros past the end of the data: walk the pixel data here
  // so that a file cut short fails instead.
  const std::uint64_t pixel_bytes = (bits + 7) / 8;
  const std::uint64_t map_length = read_le16(bytes, 5);
  // The pixel data follows the 18-byte header, the identification field whose length is in byte 0,
  // and the colour map.
  std::uint64_t at = 18 + std::uint64_t{bytes[0]} + (map_type ? map_length * ((map_bits + 7) / 8) : 0);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (image_type < 8) {
    at += pixels * pixel_bytes;
  } else {
    for (std::uint64_t done = 0; done < pixels;) {
      if (at >= bytes.size()) return bad("the pixel data is cut short");
      const std::uint8_t packet = bytes[at++];
      const std::uint64_t count = (packet & 127u) + 1;
      // The top bit marks a repeated pixel, stored once; the low seven bits hold the count less
      // one. At 24 bits, 0x83 means 4 pixels in 3 bytes and 0x03 means 4 pixels in 12.
      at += (packet & 128) ? pixel_bytes : count * pixel_bytes;
      done += count;
    }
  }
  // Catches uncompressed data and a last packet that reach past the end; ending exactly at the end
  // is accepted.
  if (at > bytes.size()) return bad("the pixel data is cut short");
  return decode_with_stb(bytes, tga_name, width, height);
}

// Shared with the Netpbm reader for the binary variants stb_image reads.
Decoded decode_pnm_with_stb(Bytes bytes, std::uint32_t width, std::uint32_t height) {
  // The caller passes the size it took from the header, and a different size from stb_image is an
  // error.
  return decode_with_stb(bytes, pnm_name, width, height);
}

}  // namespace kyr_io
