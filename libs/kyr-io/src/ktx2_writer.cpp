// The KTX2 writer: one 2-D texture, optionally with its mip chain, each level
// optionally in a Zstandard frame of its own, with the Basic data format
// descriptor of its Vulkan format and one key/value entry naming the writer.

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <string_view>

#include "codecs.hpp"
#include "ktx2.hpp"
#include "kyr_core/parallel.hpp"
#include "kyr_core/try.hpp"
#include "kyr_io/block_compression.hpp"
#include "writer_pixels.hpp"

namespace kyr_io {

namespace {

using namespace ktx2;

// The key that the KTX2 format reserves for the name of the writing program.
constexpr std::string_view writer_key = "KTXwriter";
constexpr std::string_view writer_name = "Brelva 0.1.0";

// One sample of the data format descriptor: where a channel sits and which.
struct Sample {
  std::uint16_t bit_offset;
  // The true number of bits; descriptor() subtracts one when it stores it.
  std::uint16_t bit_length;
  std::uint8_t channel;
};

// Channel ids; the block formats name their colour 0, or 1 for BC1 with its
// one-bit alpha.
constexpr std::uint8_t red = 0, green = 1, blue = 2, alpha = 15, color = 0, color_with_alpha = 1;

struct Ktx2Layout {
  std::optional<BcFormat> block;
  // Bytes per pixel, or per 4x4 block when `block` is set. It also sets the alignment of stored
  // levels.
  std::uint32_t unit;
  // Equal to vk_linear for formats without a separate sRGB number here, which is how write_ktx2
  // knows to ignore the sRGB option.
  std::uint32_t vk_srgb;
  std::uint32_t vk_linear;
  std::uint8_t color_model;
  // The first sample_count entries count; the others stay zero and are not written.
  std::array<Sample, 4> samples;
  std::uint32_t sample_count;
};

// The enum value is used directly as the index, so the rows must stay in the order of the
// Ktx2Format values. The table is static, so the returned reference remains valid.
const Ktx2Layout& layout_of(Ktx2Format format) {
  static const std::array<Ktx2Layout, 11> layouts{{
      {std::nullopt,
       4,
       vk::r8g8b8a8_srgb,
       vk::r8g8b8a8_unorm,
       1,
       {{{0, 8, red}, {8, 8, green}, {16, 8, blue}, {24, 8, alpha}}},
       4},
      {std::nullopt,
       4,
       vk::b8g8r8a8_srgb,
       vk::b8g8r8a8_unorm,
       1,
       {{{0, 8, blue}, {8, 8, green}, {16, 8, red}, {24, 8, alpha}}},
       4},
      {std::nullopt, 3, vk::r8g8b8_srgb, vk::r8g8b8_unorm, 1, {{{0, 8, red}, {8, 8, green}, {16, 8, blue}}}, 3},
      {std::nullopt, 2, vk::r8g8_unorm, vk::r8g8_unorm, 1, {{{0, 8, red}, {8, 8, green}}}, 2},
      {std::nullopt, 1, vk::r8_unorm, vk::r8_unorm, 1, {{{0, 8, red}}}, 1},
      {BcFormat::Bc1, 8, vk::bc1_rgba_srgb, vk::bc1_rgba_unorm, 128, {{{0, 64, color_with_alpha}}}, 1},
      {BcFormat::Bc2, 16, vk::bc2_srgb, vk::bc2_unorm, 129, {{{0, 64, alpha}, {64, 64, color}}}, 2},
      {BcFormat::Bc3, 16, vk::bc3_srgb, vk::bc3_unorm, 130, {{{0, 64, alpha}, {64, 64, color}}}, 2},
      {BcFormat::Bc4, 8, vk::bc4_unorm, vk::bc4_unorm, 131, {{{0, 64, red}}}, 1},
      {BcFormat::Bc5, 16, vk::bc5_unorm, vk::bc5_unorm, 132, {{{0, 64, red}, {64, 64, green}}}, 2},
      {BcFormat::Bc7, 16, vk::bc7_srgb, vk::bc7_unorm, 134, {{{0, 128, color}}}, 1},
  }};
  return layouts[static_cast<std::size_t>(format)];
}

// Stores the low 16 bits, low byte first, into space that must already exist; the put functions
// never grow the vector.
void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  // 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> descriptor(const Ktx2Layout& layout, bool srgb) {
  // A 24-byte head plus 16 bytes per sample, with the total size word in front. For RGBA that is
  // 24 + 64 = 88, and 92 in all. The buffer starts zeroed, so fields that are not set below are 0.
  const std::uint32_t block_size = 24 + 16 * layout.sample_count;
  std::vector<std::uint8_t> d(4 + block_size);
  put_u32(d, 0, 4 + block_size);
  // Vendor Khronos and descriptor type basic are both 0.
  put_u16(d, 8, 2);
  put_u16(d, 10, block_size);
  d[12] = layout.color_model;
  d[13] = 1;  // BT.709 primaries
  // The transfer function: 2 is sRGB, 1 is linear.
  d[14] = srgb ? 2 : 1;
  d[15] = 0;  // straight alpha
  // Block dimensions are stored minus one, so 3 and 3 mean 4x4 texels. Uncompressed formats keep 0
  // and 0, a block of one pixel.
  if (layout.block) d[16] = 3, d[17] = 3;
  d[20] = static_cast<std::uint8_t>(layout.unit);
  for (std::uint32_t i = 0; i < layout.sample_count; ++i) {
    const Sample& s = layout.samples[i];
    // Samples begin after the size word and the block head, 4 + 24.
    const std::size_t at = 28 + 16 * i;
    put_u16(d, at, s.bit_offset);
    // Stored minus one: 8 bits become 7, and the 128 of BC7 become 127.
    d[at + 2] = static_cast<std::uint8_t>(s.bit_length - 1);
    // Alpha stays linear in the sRGB formats, and says so.
    d[at + 3] = static_cast<std::uint8_t>(s.channel | (srgb && s.channel == alpha ? 0x10 : 0));
    // The sample's upper value: 255 for 8-bit channels, all ones for block data.
    put_u32(d, at + 12, layout.block ? 0xFFFFFFFFu : 255u);
  }
  return d;
}

std::vector<std::uint8_t> key_values() {
  // Counts the key, the value and a zero byte after each, but neither this length word nor the
  // padding. Here that is 9 + 12 + 2 = 23, and 4 + 23 = 27 is rounded up to 28. Both zero bytes
  // come from the zeroed buffer, hence the gap of one in the second copy.
  const std::uint32_t length = static_cast<std::uint32_t>(writer_key.size() + writer_name.size() + 2);
  std::vector<std::uint8_t> kv((4 + length + 3) / 4 * 4);
  put_u32(kv, 0, length);
  std::copy(writer_key.begin(), writer_key.end(), kv.begin() + 4);
  std::copy(writer_name.begin(), writer_name.end(),
            kv.begin() + 4 + static_cast<std::ptrdiff_t>(writer_key.size()) + 1);
  return kv;
}

// The channels of the pixel format in order, the others dropped.
std::vector<std::uint8_t> pixel_level(const kyr_core::Surface& level, Ktx2Format format, std::uint32_t unit) {
  return pack_pixels(level, unit, [format, unit](kyr_core::ColorBgra p, std::uint8_t* out) {
    if (format == Ktx2Format::B8G8R8A8) {
      out[0] = p.b, out[1] = p.g, out[2] = p.r, out[3] = p.a;
    } else {
      // The first `unit` channels are taken, so one byte keeps red and two keep red and green.
      // `unit` must not exceed 4.
      const std::array<std::uint8_t, 4> rgba{p.r, p.g, p.b, p.a};
      std::copy_n(rgba.begin(), unit, out);
    }
  });
}

std::expected<std::vector<std::uint8_t>, ImageFileError> zstd_frame(std::span<const std::uint8_t> level,
                                                                    std::int32_t compression_level) {
  struct Context {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    // Runs on every return, also when creation failed, as zstd accepts a null context here.
    ~Context() { ZSTD_freeCCtx(cctx); }
  } context;
  const auto fail_with = [](const char* name) {
    return std::unexpected(ImageFileError{ImageFileError::Compress{IoError::other(name)}});
  };
  const auto fail = [&](std::size_t code) { return fail_with(ZSTD_getErrorName(code)); };
  if (context.cctx == nullptr) return fail_with(ZSTD_getErrorString(ZSTD_error_memory_allocation));
  std::size_t rc = ZSTD_CCtx_setParameter(context.cctx, ZSTD_c_compressionLevel, compression_level);
  if (ZSTD_isError(rc)) return fail(rc);
  // An empty dictionary on each new context keeps every frame independent.
  rc = ZSTD_CCtx_loadDictionary(context.cctx, nullptr, 0);
  if (ZSTD_isError(rc)) return fail(rc);
  // The bound covers the worst case, so even incompressible data fits. The vector is then cut to
  // the real frame size. An empty level still yields a short but valid frame.
  std::vector<std::uint8_t> frame(ZSTD_compressBound(level.size()));
  rc = ZSTD_compress2(context.cctx, frame.data(), frame.size(), level.data(), level.size());
  if (ZSTD_isError(rc)) return fail(rc);
  frame.resize(rc);
  return frame;
}

}  // namespace

std::expected<FileBytes, ImageFileError> write_ktx2(const kyr_core::Surface& image, const SaveOptions::Ktx2& options) {
  const Ktx2Layout& layout = layout_of(options.format);
  const std::vector<kyr_core::Surface> chain = build_mip_chain(image, options.mipmaps);
  const std::uint32_t levels = static_cast<std::uint32_t>(chain.size());
  // For a format such as R8 both numbers are equal, so the flag stays false and the descriptor
  // agrees with the format number in calling the data linear.
  const bool srgb = options.srgb && layout.vk_srgb != layout.vk_linear;
  const std::vector<std::uint8_t> dfd = descriptor(layout, srgb);
  const std::vector<std::uint8_t> kvd = key_values();

  // The header is followed by one index entry per level, the descriptor and the key/values. A
  // single RGBA level puts the descriptor at 80 + 24 = 104 and the key/values at 104 + 92 = 196,
  // and level data starts no earlier than 224.
  const std::uint32_t dfd_offset = ktx2::header_size + level_index_entry_size * levels;
  const std::uint32_t kvd_offset = dfd_offset + static_cast<std::uint32_t>(dfd.size());
  // Zeroed, so depth, layer count and the supercompression range can be left unwritten. The index
  // entries are filled in as the levels are stored.
  FileBytes out(kvd_offset + kvd.size());
  std::copy(identifier.begin(), identifier.end(), out.begin());
  put_u32(out, 12, srgb ? layout.vk_srgb : layout.vk_linear);
  put_u32(out, 16, 1);  // type size
  put_u32(out, 20, image.width());
  put_u32(out, 24, image.height());
  put_u32(out, 36, 1);  // faces
  put_u32(out, 40, levels);
  put_u32(out, 44, options.zstd_level ? scheme_zstd : scheme_none);
  put_u32(out, 48, dfd_offset);
  put_u32(out, 52, static_cast<std::uint32_t>(dfd.size()));
  put_u32(out, 56, kvd_offset);
  put_u32(out, 60, static_cast<std::uint32_t>(kvd.size()));
  std::copy(dfd.begin(), dfd.end(), out.begin() + dfd_offset);
  std::copy(kvd.begin(), kvd.end(), out.begin() + kvd_offset);

  const BlockSettings settings{options.metric, options.weight_by_alpha, options.compressor, options.bc7_quality};
  // Raw levels start at a multiple of both the unit and 4: 12 for RGB, 16 for BC7.
  const std::size_t alignment = std::lcm<std::size_t>(layout.unit, 4);
  // KTX2 stores the smallest mip level first, while the index still lists level 0 first. So the
  // loop counts down, and the entry is addressed by `i`, not by the order of writing.
  for (std::uint32_t i = levels; i-- > 0;) {
    const kyr_core::Surface& level = chain[i];
    std::vector<std::uint8_t> bytes;
    if (level.is_empty()) {
      // Nothing to store for a picture without pixels.
    } else if (layout.block) {
      bytes = compress_blocks(rgba_bytes(level), level.width(), level.height(), *layout.block, settings);
    } else {
      bytes = pixel_level(level, options.format, layout.unit);
    }
    // Taken before the frame replaces the bytes. A reader needs this length to check the
    // decompressed size, as decompress_level does.
    const std::size_t raw_length = bytes.size();
    if (options.zstd_level) {
      KYR_TRY_ASSIGN(auto frame, zstd_frame(bytes, *options.zstd_level));
      bytes = std::move(frame);
    } else {
      // Frames need no alignment, so only raw levels are padded. For one RGB level the data would
      // start at 208 and moves to 216, the next multiple of 12.
      out.resize((out.size() + alignment - 1) / alignment * alignment);
    }
    const std::size_t entry = ktx2::header_size + std::size_t{level_index_entry_size} * i;
    // The offset is the current end of the file, so it must be recorded after the padding and
    // before the level is appended.
    put_u64(out, entry, out.size());
    put_u64(out, entry + 8, bytes.size());
    put_u64(out, entry + 16, raw_length);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace kyr_io
