/*
 * Assembles brush files in memory, field by field, so that tests can state exact bytes and then
 * bend one of them. Numbers go through put32 and strings through put_text, and gih and kpp join
 * blocks already built by gbr or by the chunk functions. The text chunks differ only in the fields
 * before their text and share png_chunk for the framing. Inputs are written as given, without
 * validation, so inconsistent files can be built on purpose.
 */
#pragma once
// Builders of brush file bytes for the reader tests and the fuzz corpus.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyr_brush::testing {

using Bytes = std::vector<std::uint8_t>;

// Big-endian, as both GIMP brushes and PNG chunks need: 8192 becomes 0, 0, 0x20, 0.
inline void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A .gbr of the given version; `pixels` holds width × height × depth bytes (filled with a ramp
// when empty). header_size 0 means the natural one.
inline Bytes gbr(std::uint32_t version, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                 std::string_view name = "brush", std::uint32_t spacing = 20, std::string_view magic = "GIMP",
                 std::uint32_t header_size = 0) {
  const std::uint32_t fixed = version == 1 ? 20 : 28;
  // The 1 is the name's ending zero: version 2 with the name "Grey" gives 28 + 4 + 1 = 33.
  const std::uint32_t natural = fixed + static_cast<std::uint32_t>(name.size()) + 1;
  Bytes out;
  // A header_size below the natural one changes only this number; the padding below never shortens
  // the header.
  put32(out, header_size ? header_size : natural);
  put32(out, version);
  put32(out, width);
  put32(out, height);
  put32(out, depth);
  if (version != 1) {
    put_text(out, magic);
    put32(out, spacing);
  }
  put_text(out, name);
  out.push_back(0);
  while (header_size && out.size() < header_size) out.push_back(0);
  const std::size_t n = std::size_t{width} * height * depth;
  // The ramp wraps at 256. The bound tests n, not i, so a declared size of 2^28 bytes or more gets
  // no pixels at all.
  for (std::size_t i = 0; i < n && n < (std::size_t{1} << 28); ++i) out.push_back(static_cast<std::uint8_t>(i * 7));
  return out;
}

inline Bytes gih(std::string_view name, std::string_view parameters, const std::vector<Bytes>& brushes) {
  Bytes out;
  put_text(out, name);
  out.push_back('\n');
  put_text(out, parameters);
  out.push_back('\n');
  for (const Bytes& b : brushes) out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(data.size()));
  put_text(out, type);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, 0);  // the CRC is not checked
  return out;
}

inline Bytes zlib_compress(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  Bytes out(size);
  // compress2 replaces size, which held the worst case, with the length really written, and the
  // resize then drops the unused tail.
  compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 1);
  out.resize(size);
  return out;
}

// A PNG signature followed by the given chunks (no image data: the reader never looks at it).
inline Bytes kpp(const std::vector<Bytes>& chunks) {
  Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes header;
  put32(header, 1);
  put32(header, 1);
  // Bit depth 8 and colour type 6 (RGBA), then three zeros. The header data is thus 13 bytes, and
  // the first given chunk starts at offset 8 + 25 = 33.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  const Bytes ihdr = png_chunk("IHDR", header);
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  const Bytes end = png_chunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

inline Bytes text_chunk(std::string_view keyword, std::string_view text) {
  Bytes data;
  put_text(data, keyword);
  data.push_back(0);
  put_text(data, text);
  return png_chunk("tEXt", data);
}

inline Bytes ztxt_chunk(std::string_view keyword, std::string_view text) {
  Bytes data;
  put_text(data, keyword);
  data.push_back(0);
  data.push_back(0);
  const Bytes z = zlib_compress(text);
  data.insert(data.end(), z.begin(), z.end());
  return png_chunk("zTXt", data);
}

inline Bytes itxt_chunk(std::string_view keyword, std::string_view text, bool compressed) {
  Bytes data;
  put_text(data, keyword);
  data.push_back(0);
  data.push_back(compressed ? 1 : 0);
  data.push_back(0);
  put_text(data, "en");
  data.push_back(0);
  put_text(data, "preset");
  data.push_back(0);
  if (compressed) {
    const Bytes z = zlib_compress(text);
    data.insert(data.end(), z.begin(), z.end());
  } else {
    put_text(data, text);
  }
  return png_chunk("iTXt", data);
}

}  // namespace kyr_brush::testing
