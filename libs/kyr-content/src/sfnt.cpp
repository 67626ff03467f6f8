/*
 * Reads the big-endian headers of sfnt fonts through a ByteReader, fetching just the ranges it
 * needs. A face is found by its table directory, whose records locate the name, OS/2 and head
 * tables that supply family, weight and style. An unreadable directory means no face, while
 * missing or unreadable tables leave the defaults of SfntFace. Offsets are added in 64 bits, so a
 * sum past 32 bits fails as a read instead of wrapping.
 */
#include "sfnt.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "utf8.hpp"

namespace kyr_content {

bool MemoryReader::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Comparing with the space left avoids offset + size, which could overflow; the first test keeps
  // the subtraction from going below zero. Of 10 bytes, 2 can be read at offset 8 but not 3.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

FileReader::FileReader(const std::filesystem::path& path) {
  if (auto file = kyr_core::RegularFile::open(path)) file_ = std::move(*file);
}

// pread may deliver fewer bytes than asked, so the loop continues until the range is full.
// Reaching the end of the file returns 0 and counts as failure, in which case `out` may be partly
// written. The file position is neither used nor moved.
bool FileReader::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!file_) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(file_->fd(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
// Packs four characters in file order for comparison with be32: "ttcf" is 0x74746366. Going
// through uint8_t stops a signed char from spreading its sign bit; the fifth array element is the
// terminator.
constexpr std::uint32_t tag(const char (&t)[5]) {
  return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
         std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

std::optional<std::uint32_t> read32(const ByteReader& r, std::uint64_t offset) {
  std::array<std::uint8_t, 4> b;
  if (!r.read(offset, b)) return std::nullopt;
  return be32(b.data());
}

// Offsets count from the start of the file, even for a face inside a collection.
struct Table {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  bool present = false;
};

// Indexed by the byte minus 0x80; lower bytes are ASCII and bypass the table.
constexpr std::array<char16_t, 128> mac_roman_high = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Joins surrogate pairs and replaces unpaired halves with U+FFFD; an odd last byte is ignored.
// D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the extra step of 2 skips the
// low half.
std::string decode_utf16be(std::span<const std::uint8_t> s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    char32_t cp = be16(&s[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < s.size()) {
      const char32_t low = be16(&s[i + 2]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    append_utf8(out, cp);
  }
  return out;
}

std::string decode_mac_roman(std::span<const std::uint8_t> s) {
  std::string out;
  for (std::uint8_t b : s) append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{mac_roman_high[b - 0x80]});
  return out;
}

enum class NameEncoding { None, Utf16, MacRoman };

// Platform 0 is Unicode, 1 Macintosh and 3 Windows. Records in any other encoding are passed over
// by read_name rather than decoded wrongly.
NameEncoding encoding_of(std::uint16_t platform, std::uint16_t encoding) {
  switch (platform) {
    case 0:
      return NameEncoding::Utf16;
    case 1:
      return encoding == 0 ? NameEncoding::MacRoman : NameEncoding::None;
    case 3:
      return encoding == 0 || encoding == 1 || encoding == 10 ? NameEncoding::Utf16 : NameEncoding::None;
    default:
      return NameEncoding::None;
  }
}

// English records first (Windows en-US, then Macintosh English, then Unicode),
// then any other decodable record; the first record wins within a rank.
int rank_of(std::uint16_t platform, std::uint16_t language) {
  if (platform == 3 && language == 0x0409) return 0;
  if (platform == 1 && language == 0) return 1;
  if (platform == 0) return 2;
  return 3;
}

// The best decodable record of `name_id`, or none when the table has none.
std::optional<std::string> read_name(const ByteReader& r, Table name, std::uint16_t name_id) {
  std::array<std::uint8_t, 6> header;
  if (name.length < 6 || !r.read(name.offset, header)) return std::nullopt;
  // The header holds a version, the record count and the offset of the string storage from the
  // start of the table.
  const std::uint16_t count = be16(&header[2]);
  const std::uint16_t storage = be16(&header[4]);
  // The 16-bit count caps this buffer at 65535 · 12 bytes, whatever the file claims.
  std::vector<std::uint8_t> records(std::size_t{count} * 12);
  if (!r.read(std::uint64_t{name.offset} + 6, records)) return std::nullopt;
  // One worse than the lowest rank, so the first decodable record is always taken.
  int best_rank = 4;
  const std::uint8_t* best = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* rec = &records[i * 12];
    // Within a 12-byte record, platform is at 0, encoding at 2, language at 4, name ID at 6,
    // string length at 8 and string offset at 10.
    if (be16(rec + 6) != name_id || encoding_of(be16(rec), be16(rec + 2)) == NameEncoding::None) continue;
    const int rank = rank_of(be16(rec), be16(rec + 4));
    // The strict comparison keeps the earliest record of a rank. `best` points into `records`,
    // which is not resized afterwards.
    if (rank < best_rank) best_rank = rank, best = rec;
  }
  if (best == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes(be16(best + 8));
  // The string's offset counts from the storage area, which itself counts from the start of the
  // table.
  if (!r.read(std::uint64_t{name.offset} + storage + be16(best + 10), bytes)) return std::nullopt;
  return encoding_of(be16(best), be16(best + 2)) == NameEncoding::MacRoman ? decode_mac_roman(bytes)
                                                                           : decode_utf16be(bytes);
}

}  // namespace

std::uint32_t sfnt_face_count(const ByteReader& r) {
  const auto magic = read32(r, 0);
  if (!magic) return 0;
  if (*magic == tag("ttcf")) {
    // The face count sits at byte 8 and the offsets start at byte 12. With two faces, the last
    // offset is read at 12 + 4 · 1 = 16.
    const auto count = read32(r, 8);
    if (!count || *count == 0) return 0;
    // The file must hold every face's offset.
    return read32(r, 12 + 4 * (std::uint64_t{*count} - 1)) ? *count : 0;
  }
  return *magic == 0x00010000 || *magic == tag("true") || *magic == tag("OTTO") ? 1 : 0;
}

std::optional<SfntFace> read_sfnt_face(const ByteReader& r, std::uint32_t index) {
  std::uint64_t start = 0;
  // Only a collection uses the index; a single font has its directory at 0. An empty optional
  // compares unequal to the tag, so an unreadable start is caught by the header read below.
  if (read32(r, 0) == tag("ttcf")) {
    const auto offset = read32(r, 12 + 4 * std::uint64_t{index});
    if (!offset) return std::nullopt;
    start = *offset;
  }
  std::array<std::uint8_t, 6> header;
  if (!r.read(start, header)) return std::nullopt;
  // Bytes 4 and 5 hold the number of tables. The header is 12 bytes long, followed by 16-byte
  // records of tag, checksum, offset and length.
  const std::uint16_t table_count = be16(&header[4]);
  std::vector<std::uint8_t> directory(std::size_t{table_count} * 16);
  if (!r.read(start + 12, directory)) return std::nullopt;
  Table name, os2, head;
  for (std::size_t i = 0; i < table_count; ++i) {
    const std::uint8_t* rec = &directory[i * 16];
    const Table t{be32(rec + 8), be32(rec + 12), true};
    const std::uint32_t which = be32(rec);
    if (which == tag("name")) name = t;
    if (which == tag("OS/2")) os2 = t;
    if (which == tag("head")) head = t;
  }

  SfntFace face;
  if (name.present) {
    // Name ID 16 covers a whole typographic family, while ID 1 may split it and carry a weight
    // such as "Light" in the name, so it is only the fallback.
    auto family = read_name(r, name, 16);
    if (!family) family = read_name(r, name, 1);
    if (family) face.family = std::move(*family);
  }
  std::array<std::uint8_t, 64> os2_bytes;
  std::array<std::uint8_t, 2> mac_style;
  // 64 bytes reach just past the selection flags at 62; the weight class is at 4. A shorter or
  // unreadable table falls back to head, which can only tell bold from regular.
  if (os2.present && os2.length >= 64 && r.read(os2.offset, os2_bytes)) {
    face.weight = be16(&os2_bytes[4]);
    const std::uint16_t selection = be16(&os2_bytes[62]);
    face.upright = (selection & 0x0201) == 0;  // italic (bit 0) or oblique (bit 9)
  } else if (head.present && head.length >= 46 && r.read(std::uint64_t{head.offset} + 44, mac_style)) {
    // The style flags are a 16-bit value at offset 44, so bit 0 (bold) and bit 1 (italic) are in
    // its second byte.
    face.weight = (mac_style[1] & 1) ? 700 : 400;
    face.upright = (mac_style[1] & 2) == 0;
  }
  return face;
}

std::optional<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  auto bytes = kyr_core::read_regular_file(path, max_font_file_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace kyr_content
