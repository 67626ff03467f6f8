// The KTX 1.1 and KTX2 readers. Both keep the top mipmap level of the first
// face and layer and convert it through one pixel conversion keyed by Vulkan
// format numbers. Declared sizes are checked against the file before any
// allocation; a zstd level grows its buffer only as real output arrives.

#include "ktx2.hpp"
#include "kyr_core/try.hpp"

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "bcn.hpp"
#include "codecs.hpp"
#include "flat.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_io {

namespace ktx2 {

namespace {

// The high word is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
// undefined.
std::uint64_t read_le64(std::span<const std::uint8_t> b, std::size_t at) {
  return read_le32(b, at) | std::uint64_t{read_le32(b, at + 4)} << 32;
}

// Comparing the length with what remains after the offset avoids the sum offset + length, which
// could wrap for 64-bit values taken from a file. With size 100, offset 90 and length 20, the test
// is 20 <= 10 and fails. An empty range that starts exactly at the end passes.
bool fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

// The checks run in a fixed order: header, level index, each level's range, data format
// descriptor, key/values, supercompression data. The first failure decides the name returned. The
// spans in the result point into `bytes`, so the caller's buffer must outlive the container.
std::expected<Container, std::string_view> read_container(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view unexpected_end = "UnexpectedEnd";
  if (bytes.size() < header_size) return std::unexpected(unexpected_end);
  if (!std::equal(identifier.begin(), identifier.end(), bytes.begin())) return std::unexpected("BadMagic");
  Container c;
  Header& h = c.header;
  const auto word = [&](std::size_t at) { return read_le32(bytes, at); };
  h.vk_format = word(12);
  h.type_size = word(16);
  h.pixel_width = word(20);
  h.pixel_height = word(24);
  h.pixel_depth = word(28);
  h.layer_count = word(32);
  h.face_count = word(36);
  h.level_count = word(40);
  h.supercompression_scheme = word(44);
  h.dfd_byte_offset = word(48);
  h.dfd_byte_length = word(52);
  h.kvd_byte_offset = word(56);
  h.kvd_byte_length = word(60);
  h.sgd_byte_offset = read_le64(bytes, 64);
  h.sgd_byte_length = read_le64(bytes, 72);
  if (h.pixel_width == 0) return std::unexpected("ZeroWidth");
  if (h.face_count == 0) return std::unexpected("ZeroFaceCount");

  // A level count of 0 still comes with one index entry, so it is read as 1. The product below is
  // formed in 64 bits, and the test against the file size comes before the resize, so a huge count
  // fails instead of allocating.
  const std::uint64_t levels = std::max(h.level_count, 1u);
  if (!fits(header_size, levels * level_index_entry_size, bytes.size())) return std::unexpected(unexpected_end);
  c.levels.resize(static_cast<std::size_t>(levels));
  for (std::size_t i = 0; i < c.levels.size(); ++i) {
    const std::size_t at = header_size + i * level_index_entry_size;
    Level& level = c.levels[i];
    level = {read_le64(bytes, at), read_le64(bytes, at + 8), read_le64(bytes, at + 16)};
    // Only the stored range is checked here. The uncompressed length stays a mere claim of the
    // file, which decompress_level later holds the frame to.
    if (!fits(level.byte_offset, level.byte_length, bytes.size())) return std::unexpected(unexpected_end);
  }

  if (!fits(h.dfd_byte_offset, h.dfd_byte_length, bytes.size())) return std::unexpected(unexpected_end);
  c.dfd = bytes.subspan(h.dfd_byte_offset, h.dfd_byte_length);
  if (!c.dfd.empty()) {
    // dfdTotalSize, then descriptor blocks of a 8-byte head and their samples.
    if (c.dfd.size() < 4) return std::unexpected(unexpected_end);
    // The declared total is capped by the bytes present, so the walk below stays inside the
    // descriptor. A total of 4 or less means no blocks, and the loop does not run.
    const std::uint32_t total = std::min<std::uint64_t>(read_le32(c.dfd, 0), c.dfd.size());
    std::size_t at = 4;
    while (at < total) {
      if (total - at < 8) return std::unexpected(unexpected_end);
      const std::uint32_t vendor_and_type = read_le32(c.dfd, at);
      const std::uint32_t block_size = read_le16(c.dfd, at + 6);
      // The lower bound guarantees progress, as a size of 0 would repeat the same block forever.
      // The upper bound keeps `at` from passing `total`, which the unsigned `total - at` above and
      // the sample reads below rely on.
      if (block_size < 8 || block_size > total - at) return std::unexpected(unexpected_end);
      if (vendor_and_type == 0) {  // the basic block: 24 bytes, then 16-byte samples
        if (block_size < 24) return std::unexpected(unexpected_end);
        // Only whole samples are visited: a block of 40 bytes has one at offset 24, since 24 + 16
        // <= 40 holds and 40 + 16 <= 40 does not. Leftover bytes are ignored.
        for (std::size_t s = at + 24; s + 16 <= at + block_size; s += 16) {
          // The byte stores the bit length minus one, so 255 would mean 256 bits, a length that no
          // longer fits in eight bits.
          if (c.dfd[s + 2] == 255) return std::unexpected("InvalidSampleBitLength");
        }
      }
      at += block_size;
    }
  }
  if (!fits(h.kvd_byte_offset, h.kvd_byte_length, bytes.size())) return std::unexpected(unexpected_end);
  c.key_values = bytes.subspan(h.kvd_byte_offset, h.kvd_byte_length);
  // The supercompression range is only checked. It gets no span in the container, though its
  // offset and length remain in the header.
  if (!fits(h.sgd_byte_offset, h.sgd_byte_length, bytes.size())) return std::unexpected(unexpected_end);
  return c;
}

}  // namespace ktx2

namespace {

constexpr std::string_view ktx_noun = "KTX texture";
constexpr std::string_view ktx2_noun = "KTX2 texture";
constexpr std::string_view pixel_data_too_short = "pixel data too short";

// Returning std::unexpected rather than a full result lets the same helper end functions with
// different success types.
std::unexpected<ImageFileError> damaged(std::string_view noun, std::string_view detail) {
  return std::unexpected(ImageFileError::damaged(noun, detail));
}

// The names give the order of the channels in memory, lowest address first, one byte each.
enum class Packed : std::uint8_t { Gray, Rg, Rgb, Bgr, Rgba, Bgra };

// `block` decides which other fields count: block_format and opaque when it is true, packed and
// bytes when it is false.
struct Conversion {
  bool block = false;
  BlockFormat block_format = BlockFormat::Bc1;
  bool opaque = false;  // BC1 without its alpha
  Packed packed = Packed::Rgba;
  // Stays 0 for block formats, so code that divides by it must handle the block case first, as
  // convert_level does.
  std::uint32_t bytes = 0;
};

// The sRGB and UNORM numbers of a layout share one conversion, because channel values are passed
// on without any transfer curve. A number with no case, such as the signed BC4 and BC5 ones, gives
// nullopt.
std::optional<Conversion> conversion_for(std::uint32_t vk_format) {
  namespace v = ktx2::vk;
  const auto packed = [](Packed p, std::uint32_t bytes) {
    return Conversion{false, BlockFormat::Bc1, false, p, bytes};
  };
  const auto block = [](BlockFormat f, bool opaque = false) { return Conversion{true, f, opaque, Packed::Rgba, 0}; };
  switch (vk_format) {
    case v::r8_unorm:
    case v::r8_srgb:
      return packed(Packed::Gray, 1);
    case v::r8g8_unorm:
    case v::r8g8_srgb:
      return packed(Packed::Rg, 2);
    case v::r8g8b8_unorm:
    case v::r8g8b8_srgb:
      return packed(Packed::Rgb, 3);
    case v::b8g8r8_unorm:
    case v::b8g8r8_srgb:
      return packed(Packed::Bgr, 3);
    case v::r8g8b8a8_unorm:
    case v::r8g8b8a8_srgb:
    // This format is defined as a 32-bit word with red in the lowest bits, so in little-endian
    // memory its bytes run R, G, B, A.
    case v::a8b8g8r8_unorm_pack32:
      return packed(Packed::Rgba, 4);
    case v::b8g8r8a8_unorm:
    case v::b8g8r8a8_srgb:
      return packed(Packed::Bgra, 4);
    case v::bc1_rgb_unorm:
    case v::bc1_rgb_srgb:
      // Blocks of BC1 can encode transparent texels. The RGB variant has no alpha, so the flag
      // makes convert_level overwrite it with 255.
      return block(BlockFormat::Bc1, true);
    case v::bc1_rgba_unorm:
    case v::bc1_rgba_srgb:
      return block(BlockFormat::Bc1);
    case v::bc2_unorm:
    case v::bc2_srgb:
      return block(BlockFormat::Bc2);
    case v::bc3_unorm:
    case v::bc3_srgb:
      return block(BlockFormat::Bc3);
    case v::bc4_unorm:
      return block(BlockFormat::Bc4);
    case v::bc5_unorm:
      return block(BlockFormat::Bc5);
    case v::bc6h_ufloat:
      return block(BlockFormat::Bc6hUfloat);
    case v::bc6h_sfloat:
      return block(BlockFormat::Bc6hSfloat);
    case v::bc7_unorm:
    case v::bc7_srgb:
      return block(BlockFormat::Bc7);
    default:
      return std::nullopt;
  }
}

// The results are listed in the order blue, green, red, alpha. Gray repeats its one value in all
// three colours, Rg leaves blue at 0, and layouts without alpha become opaque. The caller
// guarantees that `p` has as many bytes as the layout needs.
kyr_core::ColorBgra convert_packed(Packed packed, const std::uint8_t* p) {
  switch (packed) {
    case Packed::Gray:
      return {p[0], p[0], p[0], 255};
    case Packed::Rg:
      return {0, p[1], p[0], 255};
    case Packed::Rgb:
      return {p[2], p[1], p[0], 255};
    case Packed::Bgr:
      return {p[0], p[1], p[2], 255};
    case Packed::Rgba:
      return {p[2], p[1], p[0], p[3]};
    case Packed::Bgra:
      return {p[0], p[1], p[2], p[3]};
  }
  return {};
}

// The shared pixel conversion of both readers.
std::expected<kyr_core::Surface, ImageFileError> convert_level(std::span<const std::uint8_t> level, std::uint32_t width,
                                                               std::uint32_t height, std::uint32_t vk_format,
                                                               std::string_view noun) {
  const std::optional<Conversion> conversion = conversion_for(vk_format);
  // Both readers rely on this check to report an unknown format; needed_bytes merely returns 0 for
  // one.
  if (!conversion) return damaged(noun, fmt::format("unsupported pixel format {}", vk_format));
  if (conversion->block) {
    auto surface = decode_blocks_to_surface(level, width, height, conversion->block_format);
    if (!surface) return damaged(noun, surface.error());
    if (conversion->opaque) {
      for (kyr_core::ColorBgra& p : surface->pixels_mut()) p.a = 255;
    }
    return std::move(*surface);
  }
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Dividing the size avoids multiplying the pixel count, which could overflow for extreme
  // dimensions. A 2x2 RGBA level needs 16 bytes: 15 / 4 gives 3, less than 4 pixels, and fails.
  // Surplus bytes are accepted. The test precedes the surface, so a short file cannot cause a
  // large allocation.
  if (level.size() / conversion->bytes < pixels) return damaged(noun, pixel_data_too_short);
  kyr_core::Surface surface(width, height);
  if (surface.is_empty()) return surface;
  auto out = surface.pixels_mut();
  // Each call writes just the pixels of rows y0 up to y1, so calls for separate bands share no
  // output. Pixel i is read at i * bytes, which assumes rows without padding; read_ktx removes its
  // padding beforehand for this reason.
  kyr_core::parallel_rows(height, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * width; i < std::size_t{y1} * width; ++i) {
      out[i] = convert_packed(conversion->packed, level.data() + i * conversion->bytes);
    }
  });
  return surface;
}

// Turns 0x01020304 into 0x04030201.
std::uint32_t byte_swap(std::uint32_t v) { return __builtin_bswap32(v); }

// The KTX 1.1 internal formats that name a VkFormat whatever glType says.
std::optional<std::uint32_t> ktx1_compressed_format(std::uint32_t internal_format) {
  // The OpenGL numbers are mapped to Vulkan ones so that convert_level can serve both readers. A
  // nullopt here is no error yet: ktx1_format goes on to the uncompressed formats.
  switch (internal_format) {
    case 0x83F0:
      return ktx2::vk::bc1_rgb_unorm;
    case 0x8C4C:
      return ktx2::vk::bc1_rgb_srgb;
    case 0x83F1:
      return ktx2::vk::bc1_rgba_unorm;
    case 0x8C4D:
      return ktx2::vk::bc1_rgba_srgb;
    case 0x83F2:
      return ktx2::vk::bc2_unorm;
    case 0x8C4E:
      return ktx2::vk::bc2_srgb;
    case 0x83F3:
      return ktx2::vk::bc3_unorm;
    case 0x8C4F:
      return ktx2::vk::bc3_srgb;
    case 0x8DBB:
      return ktx2::vk::bc4_unorm;
    case 0x8DBD:
      return ktx2::vk::bc5_unorm;
    case 0x8E8F:
      return ktx2::vk::bc6h_ufloat;
    case 0x8E8E:
      return ktx2::vk::bc6h_sfloat;
    case 0x8E8C:
      return ktx2::vk::bc7_unorm;
    case 0x8E8D:
      return ktx2::vk::bc7_srgb;
    default:
      return std::nullopt;
  }
}

constexpr std::uint32_t gl_unsigned_byte = 5121, gl_bgra = 0x80E1;

std::optional<std::uint32_t> ktx1_format(std::uint32_t gl_type, std::uint32_t gl_format, std::uint32_t internal_format,
                                         std::uint32_t base_internal_format) {
  // Compressed formats come first because such files normally carry a glType of 0, which the next
  // test would reject.
  if (const auto compressed = ktx1_compressed_format(internal_format)) return compressed;
  if (gl_type != gl_unsigned_byte) return std::nullopt;
  switch (internal_format) {
    case 0x8229:
      return ktx2::vk::r8_unorm;
    case 0x822B:
      return ktx2::vk::r8g8_unorm;
    // The linear and sRGB sizes both give the UNORM number, as the conversion is the same. The
    // uncompressed results of this function are exactly the five numbers in the row-size switch of
    // read_ktx; a new one must be added there too, or its row padding would be taken for pixels.
    case 0x8051:
    case 0x8C41:
      return ktx2::vk::r8g8b8_unorm;
    case 0x8058:
    case 0x8C43:
      // The internal format does not tell the byte order of the stored pixels, so glFormat chooses
      // between BGRA and RGBA.
      return gl_format == gl_bgra ? ktx2::vk::b8g8r8a8_unorm : ktx2::vk::r8g8b8a8_unorm;
    default:
      break;
  }
  // Reached when the internal format is not one of the sized ones above. BGRA must be tested
  // before the base format, which would otherwise say RGBA and swap red and blue.
  if (gl_format == gl_bgra) return ktx2::vk::b8g8r8a8_unorm;
  switch (base_internal_format) {
    case 0x1908:
      return ktx2::vk::r8g8b8a8_unorm;
    case 0x8227:
      return ktx2::vk::r8g8_unorm;
    case 0x1903:
      return ktx2::vk::r8_unorm;
    case 0x1907:
      return ktx2::vk::r8g8b8_unorm;
    default:
      return std::nullopt;
  }
}

// Decompresses one zstd level: at most `limit` bytes are kept, and a frame
// that yields more than `declared` is an error, as a buffer of that size
// would overflow. The buffer grows with the output, never ahead of it.
std::expected<std::vector<std::uint8_t>, ImageFileError> decompress_level(std::span<const std::uint8_t> input,
                                                                          std::uint64_t declared, std::uint64_t limit) {
  const auto fail = [](std::size_t code) {
    const char* detail = "a level's compressed data is damaged";
    // Codes without a case of their own keep the general wording set above.
    switch (ZSTD_getErrorCode(code)) {
      case ZSTD_error_dstSize_tooSmall: detail = "a level holds more data than its header declares"; break;
      case ZSTD_error_srcSize_wrong: detail = "a level's compressed data ends early"; break;
      case ZSTD_error_memory_allocation: detail = "there was not enough memory to decompress a level"; break;
      default: break;
    }
    return std::unexpected(ImageFileError::damaged(ktx2_noun, detail));
  };
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  // zstd returns errors as the negated code cast to size_t. The same form is built here so that
  // `fail` can decode it like a real result.
  if (!context) return fail(static_cast<std::size_t>(-ZSTD_error_memory_allocation));
  // A level that declares more than the picture needs is decoded just as far as needed. One that
  // declares less is kept to its declaration, and convert_level then finds it too short. For an
  // unsupported format the limit is 0, so nothing is decoded and convert_level reports the format.
  const std::uint64_t keep = std::min(declared, limit);
  std::vector<std::uint8_t> out;
  // Start near what the input can plausibly give and double from there.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(keep, std::max<std::uint64_t>(4096, input.size() * 8))));
  // The read position lives in this struct and carries over from call to call, including the probe
  // after the loop.
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::size_t filled = 0;
  for (;;) {
    // A full buffer either holds all that is wanted or has to grow. From 4096 bytes it goes to
    // 8193, then 16387, capped at `keep`. When `keep` is reached early, the rest of the frame is
    // left undecoded.
    if (filled == out.size()) {
      if (filled == keep) break;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(keep, std::uint64_t{out.size()} * 2 + 1)));
    }
    // Rebuilt on each pass, since a resize may have moved the storage. zstd appends from `filled`
    // on.
    ZSTD_outBuffer buffer{out.data(), out.size(), filled};
    const std::size_t result = ZSTD_decompressStream(context.get(), &buffer, &in);
    if (ZSTD_isError(result)) return fail(result);
    filled = buffer.pos;
    if (result == 0) break;  // the frame is complete
    // With all input used, room left in the output and the frame still open, no further call could
    // make progress. If the output is full instead, the context may still hold decoded bytes, so
    // the loop goes round again.
    if (in.pos == in.size && filled < out.size()) return fail(static_cast<std::size_t>(-ZSTD_error_srcSize_wrong));
  }
  if (filled == keep && keep == declared) {
    // A full buffer of the declared size: the frame must end here.
    std::uint8_t probe;
    // One spare byte shows whether the frame goes on. If it declares 16 bytes but holds 17, the
    // loop stops at 16 and the 17th lands here. The probe is skipped when the limit cut the level
    // short, as more data is expected then.
    ZSTD_outBuffer extra{&probe, 1, 0};
    const std::size_t result = ZSTD_decompressStream(context.get(), &extra, &in);
    if (ZSTD_isError(result)) return fail(result);
    if (extra.pos != 0) return fail(static_cast<std::size_t>(-ZSTD_error_dstSize_tooSmall));
  }
  // Drops the unused tail when the frame ended early. Whether the rest is enough is left to
  // convert_level.
  out.resize(filled);
  return out;
}

// Bytes the conversion reads at most from a level of the format.
std::uint64_t needed_bytes(std::uint32_t vk_format, std::uint32_t width, std::uint32_t height) {
  const std::optional<Conversion> c = conversion_for(vk_format);
  if (!c) return 0;
  if (c->block) return block_data_size(c->block_format, width, height);
  return std::uint64_t{width} * height * c->bytes;
}

}  // namespace

std::expected<kyr_doc::Document, ImageFileError> read_ktx(Bytes bytes) {
  constexpr std::size_t header = 64;
  if (bytes.size() < header || !std::equal(ktx2::ktx1_identifier.begin(), ktx2::ktx1_identifier.end(), bytes.begin())) {
    return damaged(ktx_noun, "not a KTX 1.1 file");
  }
  // The marker is read as little-endian whatever the file's order: 0x04030201 means the order
  // matches, 0x01020304 that every header word must be swapped.
  const std::uint32_t endianness = read_le32(bytes, 12);
  if (endianness != 0x04030201 && endianness != 0x01020304) return damaged(ktx_noun, "bad endianness marker");
  const bool big_endian = endianness == 0x01020304;
  const auto field = [&](std::size_t at) {
    const std::uint32_t v = read_le32(bytes, at);
    return big_endian ? byte_swap(v) : v;
  };
  // A height of 0 marks a one-dimensional texture and is treated as a single row.
  const std::uint32_t gl_type = field(16), gl_format = field(24), internal_format = field(28),
                      base_internal_format = field(32), width = field(36), height = std::max(field(40), 1u),
                      key_value_bytes = field(60);
  const auto vk_format = ktx1_format(gl_type, gl_format, internal_format, base_internal_format);
  if (!vk_format) return damaged(ktx_noun, fmt::format("unsupported internal format 0x{:04x}", internal_format));
  if (width == 0) return damaged(ktx_noun, "zero width");
  // Computed in 64 bits, since a key/value size near 2^32 would wrap in 32. The image size word
  // follows the key/value data, and the pixels of the top level follow that word.
  const std::uint64_t size_at = header + std::uint64_t{key_value_bytes};
  if (bytes.size() < size_at + 4) return damaged(ktx_noun, "no image data");
  const std::uint32_t image_size = field(static_cast<std::size_t>(size_at));
  if (bytes.size() - (size_at + 4) < image_size) return damaged(ktx_noun, pixel_data_too_short);
  // Compressed formats are accepted with whatever glType the file gives, so another type can get
  // this far. Pixel data is never swapped here, which is fine for single bytes but not for wider
  // units.
  if (big_endian && gl_type != 0 && gl_type != gl_unsigned_byte) return damaged(ktx_noun, "big-endian packed data");
  std::span<const std::uint8_t> level = bytes.subspan(static_cast<std::size_t>(size_at + 4), image_size);

  // Uncompressed rows are padded to four bytes; keep the pixels of each row.
  std::uint32_t pixel_bytes = 0;
  switch (*vk_format) {
    case ktx2::vk::r8_unorm:
      pixel_bytes = 1;
      break;
    case ktx2::vk::r8g8_unorm:
      pixel_bytes = 2;
      break;
    case ktx2::vk::r8g8b8_unorm:
      pixel_bytes = 3;
      break;
    case ktx2::vk::r8g8b8a8_unorm:
    case ktx2::vk::b8g8r8a8_unorm:
      pixel_bytes = 4;
      break;
    default:
      break;
  }
  std::vector<std::uint8_t> joined;
  const std::uint64_t row = std::uint64_t{width} * pixel_bytes;
  if (pixel_bytes && row % 4 != 0) {
    // An RGB row of 3 pixels has 9 bytes and occupies 12. Widths whose rows are already a multiple
    // of four, and all 4-byte formats, skip this copy.
    const std::uint64_t stride = (row + 3) / 4 * 4;
    // Only rows that the data reaches are taken: the copy never outgrows it.
    const std::uint64_t rows = std::min<std::uint64_t>(height, (level.size() + stride - 1) / stride);
    joined.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(rows * row, level.size())));
    for (std::uint64_t y = 0; y < rows; ++y) {
      // The row count is the data size divided by the stride, rounded up, so `start` lies below
      // the size and the subtraction in the next line cannot wrap. The last row may lack its
      // padding: for a 3x2 RGB image, 21 bytes give 9 + 9 = 18, exactly six pixels.
      const std::size_t start = static_cast<std::size_t>(y * stride);
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(row, level.size() - start));
      joined.insert(joined.end(), level.begin() + start, level.begin() + start + take);
    }
    // The span now views `joined`, which is declared outside this block so that it lives until the
    // conversion.
    level = joined;
  }
  KYR_TRY_ASSIGN(auto surface, convert_level(level, width, height, *vk_format, ktx_noun));
  return single_image_document(std::move(surface));
}

// The container reader's error name in the editor's words.
std::string_view container_problem(std::string_view name) {
  // The names must match those read_container returns. An unmatched one is shown to the user as it
  // is.
  if (name == "UnexpectedEnd") return "the file ends before the data its header declares";
  if (name == "BadMagic") return "it does not start as a KTX2 file does";
  if (name == "ZeroWidth") return "its width is zero";
  if (name == "ZeroFaceCount") return "it has no faces";
  if (name == "InvalidSampleBitLength") return "its data format descriptor gives a sample an invalid bit length";
  return name;
}

std::expected<kyr_doc::Document, ImageFileError> read_ktx2(Bytes bytes) {
  auto container = ktx2::read_container(bytes);
  if (!container) return damaged(ktx2_noun, container_problem(container.error()));
  const ktx2::Header& h = container->header;
  // Basis Universal data has no Vulkan format of its own: UASTC leaves the field undefined, and
  // ETC1S is marked by its own supercompression scheme. Testing both first gives a clearer message
  // than an unsupported format number.
  if (h.vk_format == ktx2::vk::undefined || h.supercompression_scheme == ktx2::scheme_basis_lz) {
    return damaged(ktx2_noun, "Basis Universal (ETC1S/UASTC) textures are not supported");
  }
  const std::uint32_t width = h.pixel_width, height = std::max(h.pixel_height, 1u);
  // read_container always supplies at least one level and has checked its range against the file,
  // so front() and the subspan below are valid. Level 0 is the full-size picture.
  const ktx2::Level& level0 = container->levels.front();
  std::span<const std::uint8_t> level =
      bytes.subspan(static_cast<std::size_t>(level0.byte_offset), static_cast<std::size_t>(level0.byte_length));
  // Declared at function scope because `level` views it after decompression, until the conversion
  // is done.
  std::vector<std::uint8_t> decompressed;
  if (h.supercompression_scheme == ktx2::scheme_zstd) {
    KYR_TRY_ASSIGN(auto out,
                   decompress_level(level, level0.uncompressed_byte_length, needed_bytes(h.vk_format, width, height)));
    decompressed = std::move(out);
    level = decompressed;
  } else if (h.supercompression_scheme != ktx2::scheme_none) {
    // The zlib scheme ends here as well.
    return damaged(ktx2_noun, fmt::format("unsupported supercompression {}", h.supercompression_scheme));
  }
  KYR_TRY_ASSIGN(auto surface, convert_level(level, width, height, h.vk_format, ktx2_noun));
  return single_image_document(std::move(surface));
}

}  // namespace kyr_io
