// Netpbm: PBM, PGM and PPM in their plain and raw forms, and PAM. stb_image
// decodes raw 8-bit PGM and PPM; it reads neither the plain forms, PBM, PAM
// nor a maximum value other than 255, which are decoded here.

#include <charconv>
#include <string>

#include "flat.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"

namespace kyr_io {

// Decodes a Netpbm picture held in memory into an opaque or alpha-carrying BGRA surface.
// decode_pnm first has read_header turn the text header into a PnmHeader, whose layout, depth,
// maxval and data offset drive the later steps. Size checks against the limit and the bytes
// present come before the surface is allocated. Raw bitmaps are then unpacked bit by bit, raw
// 8-bit gray and RGB go to decode_pnm_with_stb, and the remaining kinds pass through one row
// converter that pulls samples, scales them to 0–255 and builds pixels. Plain text is read
// serially, raw rows in parallel.
Decoded decode_pnm_with_stb(Bytes bytes, std::uint32_t width, std::uint32_t height);

namespace {

// The black-and-white layouts give the same pixels as their gray counterparts in pixel_of; whether
// 1 means black is decided by the file kind in decode_pnm, not here.
enum class Layout : std::uint8_t { BlackAndWhite, Gray, Rgb, BlackAndWhiteAlpha, GrayAlpha, RgbAlpha };

struct PnmHeader {
  char kind = 0;  // '1' … '7'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Stays 1 for P1 and P4, whose headers carry no maximum, so their bits scale like other samples.
  std::uint32_t maxval = 1;
  std::uint32_t depth = 1;
  Layout layout = Layout::Gray;
  // Offset of the first sample byte. Both header readers leave it no greater than the file's size,
  // and decode_pnm's subtraction for plain files relies on that.
  std::size_t data_at = 0;
};

std::unexpected<CodecError> bad(std::string_view what) { return std::unexpected(CodecError::decoding(pnm_name, what)); }

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the header fields of P1–P6: whitespace and comments between the numbers.
class Tokens {
 public:
  Tokens(Bytes bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  std::expected<std::uint32_t, CodecError> number() {
    skip_space();
    const std::size_t start = at_;
    std::uint64_t value = 0;
    while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
      value = value * 10 + (bytes_[at_] - '0');
      // Checked after each digit, so the value before the next one fits 32 bits and the
      // multiplication by 10 cannot overflow the 64-bit total: 4294967295 passes, 4294967296 is
      // refused.
      if (value > 0xFFFF'FFFFu) return bad("a header value is too large");
      ++at_;
    }
    // No digit was consumed: either the bytes ran out or something other than a number stands
    // here.
    if (at_ == start) return bad(at_ >= bytes_.size() ? "the header is cut short" : "invalid header value");
    return static_cast<std::uint32_t>(value);
  }

  void skip_space() {
    while (at_ < bytes_.size()) {
      if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
      } else if (is_space(bytes_[at_])) {
        ++at_;
      } else {
        break;
      }
    }
  }

  // The single whitespace byte that ends the header of a raw file.
  bool end_of_header() {
    if (at_ >= bytes_.size() || !is_space(bytes_[at_])) return false;
    // Exactly one byte is taken. In a raw file the next byte may be a sample that happens to equal
    // a whitespace character, such as 10, and skipping it would shift the whole picture.
    ++at_;
    return true;
  }

  std::size_t position() const { return at_; }

 private:
  Bytes bytes_;
  std::size_t at_;
};

std::expected<PnmHeader, CodecError> read_pam_header(Bytes bytes) {
  PnmHeader header;
  header.kind = '7';
  bool have_width = false, have_height = false, have_depth = false, have_maxval = false;
  std::string tupltype;
  // Starts right after "P7"; the rest of that line is normally empty and is skipped like a blank
  // one.
  std::size_t at = 2;
  for (;;) {
    if (at >= bytes.size()) return bad("the header is cut short");
    const std::size_t line_end = [&] {
      std::size_t e = at;
      while (e < bytes.size() && bytes[e] != '\n') ++e;
      return e;
    }();
    std::string_view line(reinterpret_cast<const char*>(bytes.data()) + at, line_end - at);
    // May step past the end when the last line has no newline; the test at the top of the loop
    // then reports the cut.
    at = line_end + 1;
    while (!line.empty() && is_space(static_cast<std::uint8_t>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && is_space(static_cast<std::uint8_t>(line.back()))) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t split = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, split);
    std::string_view value = split == std::string_view::npos ? std::string_view{} : line.substr(split + 1);
    while (!value.empty() && is_space(static_cast<std::uint8_t>(value.front()))) value.remove_prefix(1);
    if (key == "ENDHDR") {
      // Without a newline after ENDHDR, the data offset would lie one past the end of the file.
      if (line_end >= bytes.size()) return bad("the header is cut short");
      break;
    }
    if (key == "TUPLTYPE") {
      // Repeated TUPLTYPE lines are joined with a space, so GRAYSCALE followed by X becomes
      // "GRAYSCALE X", which matches no known tuple.
      if (!tupltype.empty()) tupltype += ' ';
      tupltype += value;
      continue;
    }
    std::uint32_t number = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), number);
    // The end pointer must be reached too, or "12x" would pass as 12. An empty value, a minus sign
    // or a number beyond 32 bits fails as well.
    if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) return bad("invalid header value");
    if (key == "WIDTH") {
      header.width = number, have_width = true;
    } else if (key == "HEIGHT") {
      header.height = number, have_height = true;
    } else if (key == "DEPTH") {
      header.depth = number, have_depth = true;
    } else if (key == "MAXVAL") {
      header.maxval = number, have_maxval = true;
    } else {
      return bad("unknown header line");
    }
  }
  // Tracked by flags, since maxval and depth have defaults that would hide a missing line. A
  // repeated field keeps its last value.
  if (!have_width || !have_height || !have_depth || !have_maxval) return bad("a header field is missing");
  header.data_at = at;

  struct Tuple {
    std::string_view name;
    std::uint32_t depth;
    Layout layout;
  };
  constexpr Tuple tuples[] = {
      {"BLACKANDWHITE", 1, Layout::BlackAndWhite},
      {"GRAYSCALE", 1, Layout::Gray},
      {"RGB", 3, Layout::Rgb},
      {"BLACKANDWHITE_ALPHA", 2, Layout::BlackAndWhiteAlpha},
      {"GRAYSCALE_ALPHA", 2, Layout::GrayAlpha},
      {"RGB_ALPHA", 4, Layout::RgbAlpha},
  };
  if (tupltype.empty()) {
    // Without a tuple type the depth alone tells the layout.
    constexpr Layout by_depth[] = {Layout::Gray, Layout::GrayAlpha, Layout::Rgb, Layout::RgbAlpha};
    if (header.depth < 1 || header.depth > 4) return bad("unsupported depth");
    header.layout = by_depth[header.depth - 1];
    return header;
  }
  for (const Tuple& t : tuples) {
    if (t.name == tupltype) {
      // The depth sets how many samples are read for a pixel and the layout how many are used, so
      // the two must agree.
      if (t.depth != header.depth) return bad("the depth does not match the tuple type");
      header.layout = t.layout;
      return header;
    }
  }
  return std::unexpected(CodecError::feature_unsupported(pnm_name, "tuple type " + tupltype));
}

std::expected<PnmHeader, CodecError> read_header(Bytes bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') return bad("not a Netpbm file");
  if (bytes[1] == '7') {
    auto header = read_pam_header(bytes);
    if (header && (header->width == 0 || header->height == 0)) return bad("the image is empty");
    // A zero would be a divisor in scale, and a maximum above 65535 would not fit the two bytes of
    // a raw sample.
    if (header && (header->maxval == 0 || header->maxval > 65535)) return bad("invalid maximum value");
    return header;
  }
  PnmHeader header;
  header.kind = static_cast<char>(bytes[1]);
  Tokens tokens(bytes, 2);
  auto width = tokens.number();
  if (!width) return std::unexpected(width.error());
  auto height = tokens.number();
  if (!height) return std::unexpected(height.error());
  header.width = *width;
  header.height = *height;
  const bool bitmap = header.kind == '1' || header.kind == '4';
  if (!bitmap) {
    auto maxval = tokens.number();
    if (!maxval) return std::unexpected(maxval.error());
    header.maxval = *maxval;
  }
  if (!tokens.end_of_header()) return bad("the header is cut short");
  header.data_at = tokens.position();
  if (header.width == 0 || header.height == 0) return bad("the image is empty");
  if (header.maxval == 0 || header.maxval > 65535) return bad("invalid maximum value");
  const char kind = header.kind;
  header.layout = bitmap ? Layout::BlackAndWhite : (kind == '2' || kind == '5') ? Layout::Gray : Layout::Rgb;
  header.depth = header.layout == Layout::Rgb ? 3 : 1;
  return header;
}

// The samples of the picture, scaled to 0–255, one row after another.
class SampleReader {
 public:
  SampleReader(Bytes bytes, const PnmHeader& header) : bytes_(bytes), header_(header), at_(header.data_at) {}

  // Plain files: the next decimal number.
  std::expected<std::uint32_t, CodecError> plain() {
    while (at_ < bytes_.size() && (is_space(bytes_[at_]) || bytes_[at_] == '#')) {
      if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n') ++at_;
      } else {
        ++at_;
      }
    }
    if (at_ >= bytes_.size()) return bad("the pixel data is cut short");
    // In P1 "10" is two samples, 1 and 0; in P2 it is the single sample ten.
    if (header_.kind == '1') {  // bits need no separator
      const std::uint8_t c = bytes_[at_++];
      if (c != '0' && c != '1') return bad("invalid bit");
      return c - '0';
    }
    std::uint32_t value = 0;
    const std::size_t start = at_;
    while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
      value = value * 10 + (bytes_[at_] - '0');
      // Testing at each digit keeps the value at or below 65535 before it is multiplied, so a long
      // run of digits cannot wrap around.
      if (value > header_.maxval) return bad("a sample exceeds the maximum value");
      ++at_;
    }
    if (at_ == start) return bad("invalid sample");
    return value;
  }

 private:
  Bytes bytes_;
  // A reference, so the header must outlive the reader.
  const PnmHeader& header_;
  std::size_t at_;
};

// Rounds to nearest by adding half the divisor: 7 of 15 gives (1785 + 7) / 15 = 119. Needs a
// nonzero maxval and a value no larger than it, which keeps the result within 255.
std::uint8_t scale(std::uint32_t value, std::uint32_t maxval) {
  return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + maxval / 2) / maxval);
}

// One pixel from its samples (already scaled to 0–255), by layout.
kyr_core::ColorBgra pixel_of(Layout layout, const std::uint8_t* s) {
  switch (layout) {
    case Layout::BlackAndWhite:
    case Layout::Gray:
      return {s[0], s[0], s[0], 255};
    case Layout::BlackAndWhiteAlpha:
    case Layout::GrayAlpha:
      return {s[0], s[0], s[0], s[1]};
    case Layout::Rgb:
      return {s[2], s[1], s[0], 255};
    case Layout::RgbAlpha:
      return {s[2], s[1], s[0], s[3]};
  }
  return {};
}

}  // namespace

Decoded decode_pnm(Bytes bytes) {
  KYR_TRY_ASSIGN(auto parsed, read_header(bytes));
  const PnmHeader& header = parsed;
  KYR_TRY(check_decode_limit(pnm_name, header.width, header.height));
  const std::uint32_t width = header.width, height = header.height;
  const std::uint64_t samples_per_row = std::uint64_t{width} * header.depth;

  if (header.kind == '4') {  // raw PBM: 1 is black, rows padded to a byte
    // For a width of 10 the stride is 17 / 8 = 2 bytes, the last 6 bits being padding.
    const std::uint64_t stride = (std::uint64_t{width} + 7) / 8;
    if (header.data_at + stride * height > bytes.size()) return bad("the pixel data is cut short");
    kyr_core::Surface surface(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* bits = bytes.data() + header.data_at + stride * y;
      auto out = surface.row_mut(y);
      for (std::uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel is the highest bit: x = 9 tests 0x40 of byte 1.
        const std::uint8_t v = (bits[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
        out[x] = {v, v, v, 255};
      }
    }
    return surface;
  }

  const bool raw = header.kind >= '4';
  // A raw sample takes two bytes as soon as the maximum exceeds 255, even if its own value is
  // small.
  const std::uint64_t sample_bytes = header.maxval > 255 ? 2 : 1;
  if (raw && header.data_at + samples_per_row * sample_bytes * height > bytes.size()) {
    return bad("the pixel data is cut short");
  }
  // A plain sample takes at least one byte (P1 digits need no separators), so
  // a header declaring more samples than there are bytes left is refused
  // before the picture is allocated.
  if (!raw && samples_per_row * height > bytes.size() - header.data_at) return bad("the pixel data is cut short");
  if ((header.kind == '5' || header.kind == '6') && header.maxval == 255) {
    // Cut to the picture's own bytes, so whatever follows the last row is not handed on.
    return decode_pnm_with_stb(bytes.first(header.data_at + samples_per_row * height), width, height);
  }

  kyr_core::Surface surface(width, height);
  // PAM's black-and-white tuples store 1 for white, PBM stores 1 for black.
  const bool inverted = header.kind == '1';
  const std::uint32_t maxval = header.maxval;
  const auto convert_row = [&](std::uint32_t y, const auto& next_sample) -> std::expected<void, CodecError> {
    // Four places are enough: read_pam_header admits no depth above 4, and the other kinds have 1
    // or 3.
    std::uint8_t s[4];
    auto out = surface.row_mut(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < header.depth; ++c) {
        auto value = next_sample();
        if (!value) return std::unexpected(value.error());
        // Raw samples have not been checked before this point. With a maximum of 100, a byte of
        // 200 would scale to 510 and wrap to 254.
        if (*value > maxval) return bad("a sample exceeds the maximum value");
        // For P1 a digit of 1 becomes 1 - 1 = 0, black, and 0 becomes 255, white.
        s[c] = scale(inverted ? maxval - *value : *value, maxval);
      }
      out[x] = pixel_of(header.layout, s);
    }
    return {};
  };

  if (!raw) {
    // One reader serves the rows in order, because where a plain sample starts depends on the
    // length of the text before it.
    SampleReader reader(bytes, header);
    for (std::uint32_t y = 0; y < height; ++y) {
      KYR_TRY(convert_row(y, [&] { return reader.plain(); }));
    }
    return surface;
  }

  std::expected<void, CodecError> failed;
  std::atomic<bool> stop{false};
  kyr_core::parallel_rows(height, 32, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      // Each raw row's start follows from y alone, which lets the rows be converted in any order.
      const std::uint8_t* p = bytes.data() + header.data_at + samples_per_row * sample_bytes * y;
      auto row = convert_row(y, [&]() -> std::expected<std::uint32_t, CodecError> {
        // Two-byte samples are stored high byte first: 0x01 0x2C is 300.
        const std::uint32_t v = sample_bytes == 2 ? (std::uint32_t{p[0]} << 8 | p[1]) : p[0];
        p += sample_bytes;
        return v;
      });
      // The exchange lets a single failing row store its error, so threads do not write it at the
      // same time.
      if (!row && !stop.exchange(true)) failed = std::move(row);
    }
  });
  if (!failed) return std::unexpected(failed.error());
  return surface;
}

}  // namespace kyr_io
