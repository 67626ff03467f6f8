// Block decoders for BC1 to BC7. Every block is decoded into a 4 × 4 tile on
// the stack and its texels inside the image are copied out, so no format needs
// a padded intermediate image. Block rows are spread over the shared pool.

#include "bcn.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "bc7_tables.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_io {

namespace {

// Decodes compressed 4 × 4 blocks to 8-bit pixels. The two public image functions check the input
// length, allocate the output and hand over to decode_into, which shares out the block rows,
// decodes each block into a tile through decode_block and copies the visible texels out as RGBA or
// BGRA. BC1 to BC5 unpack small palettes, while BC6H and BC7 pull fields from a bit cursor, so
// their reads must stay in block order. BC6H yields half-float bit patterns, which a table turns
// into sRGB bytes. That table is the only mutable state shared between threads, and it is built
// once and then only read.
std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t load_le64(const std::uint8_t* p) { return load_le32(p) | std::uint64_t{load_le32(p + 4)} << 32; }

// ---------------------------------------------------------------------------
// BC1 to BC5

void expand_565(std::uint32_t c, std::uint8_t out[4]) {
  // Each field's top bits are repeated in the low bits freed by the shift, so full scale reaches
  // 255: r5 = 31 gives 248 | 7 = 255, and r5 = 16 gives 128 | 4 = 132.
  const std::uint32_t r5 = c >> 11 & 31, g6 = c >> 5 & 63, b5 = c & 31;
  out[0] = static_cast<std::uint8_t>(r5 << 3 | r5 >> 2);
  out[1] = static_cast<std::uint8_t>(g6 << 2 | g6 >> 4);
  out[2] = static_cast<std::uint8_t>(b5 << 3 | b5 >> 2);
  out[3] = 255;
}

// The colour half of BC1, BC2 and BC3 blocks; only BC1 has the three-colour
// mode with its transparent index.
void decode_colour_block(const std::uint8_t* block, bool allow_three_colours, std::uint8_t rgba[64]) {
  const std::uint32_t c0 = block[0] | block[1] << 8;
  const std::uint32_t c1 = block[2] | block[3] << 8;
  std::uint8_t palette[4][4];
  expand_565(c0, palette[0]);
  expand_565(c1, palette[1]);
  // The order of the two endpoints doubles as the mode flag in BC1, and equal endpoints select
  // three colours. BC2 and BC3 pass false and get four colours whatever the order.
  if (!allow_three_colours || c0 > c1) {
    for (int c = 0; c < 3; ++c) {
      // The division truncates: endpoints 255 and 0 give 170 and 85.
      palette[2][c] = static_cast<std::uint8_t>((2 * palette[0][c] + palette[1][c]) / 3);
      palette[3][c] = static_cast<std::uint8_t>((palette[0][c] + 2 * palette[1][c]) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    for (int c = 0; c < 3; ++c) palette[2][c] = static_cast<std::uint8_t>((palette[0][c] + palette[1][c]) / 2);
    palette[2][3] = 255;
    // Index 3 clears the colour as well as the alpha, giving transparent black.
    std::memset(palette[3], 0, 4);
  }
  // Two bits per texel, row by row, with texel 0 in the lowest bits. Alpha is copied along with
  // the colour, so BC2 and BC3 must write their own alpha after this call.
  const std::uint32_t indices = load_le32(block + 4);
  for (int i = 0; i < 16; ++i) std::memcpy(rgba + i * 4, palette[indices >> (2 * i) & 3], 4);
}

// The interpolated single-channel block of BC3 alpha, BC4 and BC5.
void decode_channel_block(const std::uint8_t* block, std::uint8_t values[16]) {
  // The endpoint order picks the palette. With a0 = 200 and a1 = 60 there are six blends between
  // them, the first being (6 * 200 + 60) / 7 = 180. With a0 = 60 and a1 = 200 there are four, the
  // first being (4 * 60 + 200) / 5 = 88, and the last two entries are the fixed values 0 and 255.
  const std::uint32_t a0 = block[0], a1 = block[1];
  std::uint8_t palette[8] = {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
  if (a0 > a1) {
    for (std::uint32_t i = 1; i < 7; ++i) palette[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (std::uint32_t i = 1; i < 5; ++i) palette[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1) / 5);
    palette[6] = 0;
    palette[7] = 255;
  }
  // The 48 index bits are put together from bytes 2 to 7. A 64-bit load at block + 2 would read
  // two bytes past the 8-byte block.
  const std::uint64_t indices = load_le32(block + 2) | std::uint64_t{block[6]} << 32 | std::uint64_t{block[7]} << 40;
  for (int i = 0; i < 16; ++i) values[i] = palette[indices >> (3 * i) & 7];
}

// ---------------------------------------------------------------------------
// Bit reading for the BPTC formats: the block is one 128-bit little-endian
// number read from its lowest bit up.

class BlockBits {
 public:
  // Reads 16 bytes from block at once and keeps no pointer to it.
  explicit BlockBits(const std::uint8_t* block) : lo_(load_le64(block)), hi_(load_le64(block + 8)) {}

  // The next n bits (n at most 32), first bit lowest.
  std::uint32_t read(unsigned n) {
    // The BC7 mode table gives absent fields a width of 0, so callers can read them
    // unconditionally, get 0 and leave the cursor where it is.
    if (n == 0) return 0;
    std::uint64_t v;
    if (pos_ >= 64) {
      v = hi_ >> (pos_ - 64);
    } else if (pos_ + n <= 64) {
      v = lo_ >> pos_;
    } else {
      // The run straddles both halves. Since n is at most 32, pos_ is between 33 and 63 here and
      // both shifts stay in range. With pos_ = 60 and n = 8, lo_ supplies the low four bits and
      // hi_ << 4 the rest.
      v = lo_ >> pos_ | hi_ << (64 - pos_);
    }
    pos_ += n;
    // The mask is built in 64 bits so that n = 32 does not shift a 32-bit one out of range.
    return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1));
  }
  // The next n bits with the first bit highest.
  std::uint32_t read_reversed(unsigned n) {
    // Reads one bit at a time, pushing earlier bits upwards: the sequence 1, 0, 0 gives 4, where
    // read(3) would give 1.
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 1 | read(1);
    return v;
  }
  unsigned position() const { return pos_; }

 private:
  std::uint64_t lo_, hi_;
  unsigned pos_ = 0;
};

using bc7::weights_of;

// ---------------------------------------------------------------------------
// BC7

struct Bc7DecodeMode {
  // Apart from the subset count and the two p-bit flags, these are field widths in bits, and 0
  // means that the block lacks the field. A non-zero index2_bits means colour and alpha have
  // separate index sets.
  std::uint8_t subsets, partition_bits, rotation_bits, index_selection_bits, colour_bits, alpha_bits, endpoint_pbits,
      shared_pbits, index_bits, index2_bits;
};
// Indexed by the number of zero bits below the first set bit of the block. Each row must account
// for exactly 128 bits. Mode 6, for example, has 7 mode bits, 2 × 4 × 7 = 56 endpoint bits, 2
// p-bits and 16 × 4 − 1 = 63 index bits.
constexpr Bc7DecodeMode bc7_modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Each subset has one anchor texel whose index is stored one bit short, its top bit being known to
// be 0. Texel 0 is the anchor of the first subset, and the others depend on the partition. A wrong
// answer here would shift every index that follows.
bool is_anchor(unsigned subsets, unsigned partition, unsigned texel) {
  if (texel == 0) return true;
  return subsets >= 2 && (texel == bc7::anchor_of(subsets, partition, 1) ||
                          (subsets == 3 && texel == bc7::anchor_of(subsets, partition, 2)));
}

std::uint8_t interpolate8(std::uint32_t e0, std::uint32_t e1, std::uint32_t weight) {
  // Weights run up to 64, and adding 32 rounds to nearest: blending 0 and 255 at weight 32 gives
  // (8160 + 32) >> 6 = 128.
  return static_cast<std::uint8_t>(((64 - weight) * e0 + weight * e1 + 32) >> 6);
}

void decode_bc7(const std::uint8_t* block, std::uint8_t rgba[64]) {
  // This test also protects the table lookup, since a zero byte has eight trailing zeros and
  // bc7_modes ends at 7.
  if (block[0] == 0) {
    // The reserved mode decodes to transparent black.
    std::memset(rgba, 0, 64);
    return;
  }
  const unsigned mode_index = static_cast<unsigned>(std::countr_zero(block[0]));
  const Bc7DecodeMode& mode = bc7_modes[mode_index];
  BlockBits bits(block);
  // Skips the mode prefix, the zeros and the set bit that ends them. A first byte of 0x40 means
  // mode 6 and a prefix of 7 bits.
  bits.read(mode_index + 1);
  const unsigned partition = bits.read(mode.partition_bits);
  const unsigned rotation = bits.read(mode.rotation_bits);
  const unsigned index_selection = bits.read(mode.index_selection_bits);

  const unsigned endpoints = mode.subsets * 2u;
  std::uint32_t ep[6][4] = {};
  // Endpoints are stored channel by channel: the red of every endpoint, then all greens, then all
  // blues, then alpha if present. The loops must nest this way round.
  for (unsigned c = 0; c < 3; ++c) {
    for (unsigned e = 0; e < endpoints; ++e) ep[e][c] = bits.read(mode.colour_bits);
  }
  if (mode.alpha_bits) {
    for (unsigned e = 0; e < endpoints; ++e) ep[e][3] = bits.read(mode.alpha_bits);
  }
  const unsigned channels = mode.alpha_bits ? 4 : 3;
  unsigned pbit_count = 0;
  // P-bits follow all the endpoint values in the block, so they can only be appended once those
  // are read. Here each endpoint has its own bit, which becomes the lowest bit of all its
  // channels.
  if (mode.endpoint_pbits) {
    for (unsigned e = 0; e < endpoints; ++e) {
      const std::uint32_t p = bits.read(1);
      for (unsigned c = 0; c < channels; ++c) ep[e][c] = ep[e][c] << 1 | p;
    }
    pbit_count = 1;
  } else if (mode.shared_pbits) {
    // One bit per subset, shared by both of its endpoints.
    for (unsigned s = 0; s < mode.subsets; ++s) {
      const std::uint32_t p = bits.read(1);
      for (unsigned e = 2 * s; e < 2 * s + 2; ++e) {
        for (unsigned c = 0; c < channels; ++c) ep[e][c] = ep[e][c] << 1 | p;
      }
    }
    pbit_count = 1;
  }
  const unsigned colour_precision = mode.colour_bits + pbit_count;
  const unsigned alpha_precision = mode.alpha_bits ? mode.alpha_bits + pbit_count : 0;
  for (unsigned e = 0; e < endpoints; ++e) {
    for (unsigned c = 0; c < 3; ++c) {
      // Moves the value to the top of the byte and fills the gap with its own high bits: at 5
      // bits, 31 becomes 248 | 7 = 255. No mode has a precision below 5, so one copy fills the
      // gap, and at 8 bits the value is unchanged.
      const std::uint32_t v = ep[e][c] << (8 - colour_precision);
      ep[e][c] = v | v >> colour_precision;
    }
    if (alpha_precision) {
      const std::uint32_t v = ep[e][3] << (8 - alpha_precision);
      ep[e][3] = v | v >> alpha_precision;
    } else {
      // Both endpoints get 255, which interpolates to 255 at any weight, so modes without alpha
      // come out opaque.
      ep[e][3] = 255;
    }
  }

  std::uint8_t index[16], index2[16] = {};
  for (unsigned i = 0; i < 16; ++i) {
    // The whole first index set precedes the second, so the two cannot be read in one loop.
    index[i] = static_cast<std::uint8_t>(bits.read(mode.index_bits - (is_anchor(mode.subsets, partition, i) ? 1 : 0)));
  }
  if (mode.index2_bits) {
    // Modes with a second set have a single subset, so texel 0 is the only anchor.
    for (unsigned i = 0; i < 16; ++i) index2[i] = static_cast<std::uint8_t>(bits.read(mode.index2_bits - (i == 0)));
  }

  for (unsigned i = 0; i < 16; ++i) {
    const unsigned s = bc7::subset_of(mode.subsets, partition, i);
    const std::uint32_t* e0 = ep[2 * s];
    const std::uint32_t* e1 = ep[2 * s + 1];
    unsigned colour_index = index[i], alpha_index = index[i];
    unsigned colour_bits = mode.index_bits, alpha_bits = mode.index_bits;
    if (mode.index2_bits) {
      // By default colour uses the first set and alpha the second; the selection bit exchanges
      // them. Widths move with the indices because each width has its own weight table. Only mode
      // 4 stores the bit, with sets of 2 and 3 bits.
      if (index_selection) {
        colour_index = index2[i];
        colour_bits = mode.index2_bits;
      } else {
        alpha_index = index2[i];
        alpha_bits = mode.index2_bits;
      }
    }
    std::uint8_t* px = rgba + i * 4;
    const std::uint8_t cw = weights_of(colour_bits)[colour_index];
    const std::uint8_t aw = weights_of(alpha_bits)[alpha_index];
    for (unsigned c = 0; c < 3; ++c) px[c] = interpolate8(e0[c], e1[c], cw);
    px[3] = interpolate8(e0[3], e1[3], aw);
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It has to follow the
    // interpolation, because the channel stored as alpha may have its own indices.
    if (rotation) std::swap(px[3], px[rotation - 1]);
  }
}

// ---------------------------------------------------------------------------
// BC6H

// Endpoint components: endpoint (w, x, y, z) × 3 + channel (r, g, b).
enum Component : std::uint8_t { RW, GW, BW, RX, GX, BX, RY, GY, BY, RZ, GZ, BZ };

// A run of bits of one component in the block: `count` bits from bit `lo`
// up, or, when reversed, from bit lo + count − 1 down.
struct Field {
  std::uint8_t component, lo, count;
  bool reversed = false;
};

struct Bc6hMode {
  // Width of the first endpoint's components, which is also the precision to which the deltas are
  // resolved.
  std::uint8_t endpoint_bits;
  // Stored width of the other endpoints in r, g, b order. The decoder uses it only to sign-extend
  // deltas, so it has no effect when transformed is false.
  std::uint8_t delta_bits[3];
  bool transformed;
  bool two_regions;
  // Zero marks a reserved mode code.
  std::uint8_t field_count;
  Field fields[24];
};

// Indexed by the 5-bit mode code (the 2-bit codes 0 and 1 fill their own
// slots); codes without a mode have no fields.
// clang-format off
constexpr std::array<Bc6hMode, 32> make_bc6h_modes() {
  std::array<Bc6hMode, 32> m{};
  // Fields are listed in block order, starting right after the mode code, and one component may be
  // scattered: bit 4 of GY comes first here, and its bits 0 to 3 follow much later. With two
  // regions, mode code and fields fill 77 bits, leaving 5 for the partition and 46 for indices.
  m[0] = {10, {5, 5, 5}, true, true, 19,
          {{GY, 4, 1}, {BY, 4, 1}, {BZ, 4, 1}, {RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 5}, {GZ, 4, 1},
           {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5},
           {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}}};
  m[1] = {7, {6, 6, 6}, true, true, 23,
          {{GY, 5, 1}, {GZ, 4, 1}, {GZ, 5, 1}, {RW, 0, 7}, {BZ, 0, 1}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 7},
           {BY, 5, 1}, {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 7}, {BZ, 3, 1}, {BZ, 5, 1}, {BZ, 4, 1}, {RX, 0, 6},
           {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 6}, {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}}};
  // From here on the code is five bits long. The 11-bit bases are split, with bit 10 stored apart
  // from the low ten bits.
  m[2] = {11, {5, 4, 4}, true, true, 18,
          {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 5}, {RW, 10, 1}, {GY, 0, 4}, {GX, 0, 4}, {GW, 10, 1},
           {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 4}, {BW, 10, 1}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1},
           {RZ, 0, 5}, {BZ, 3, 1}}};
  m[6] = {11, {4, 5, 4}, true, true, 20,
          {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 10, 1}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 5},
           {GW, 10, 1}, {GZ, 0, 4}, {BX, 0, 4}, {BW, 10, 1}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 4}, {BZ, 0, 1},
           {BZ, 2, 1}, {RZ, 0, 4}, {GY, 4, 1}, {BZ, 3, 1}}};
  m[10] = {11, {4, 4, 5}, true, true, 20,
           {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 10, 1}, {BY, 4, 1}, {GY, 0, 4}, {GX, 0, 4},
            {GW, 10, 1}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BW, 10, 1}, {BY, 0, 4}, {RY, 0, 4}, {BZ, 1, 1},
            {BZ, 2, 1}, {RZ, 0, 4}, {BZ, 4, 1}, {BZ, 3, 1}}};
  m[14] = {9, {5, 5, 5}, true, true, 19,
           {{RW, 0, 9}, {BY, 4, 1}, {GW, 0, 9}, {GY, 4, 1}, {BW, 0, 9}, {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1},
            {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5},
            {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}}};
  m[18] = {8, {6, 5, 5}, true, true, 19,
           {{RW, 0, 8}, {GZ, 4, 1}, {BY, 4, 1}, {GW, 0, 8}, {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 8}, {BZ, 3, 1},
            {BZ, 4, 1}, {RX, 0, 6}, {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1},
            {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}}};
  m[22] = {8, {5, 6, 5}, true, true, 21,
           {{RW, 0, 8}, {BZ, 0, 1}, {BY, 4, 1}, {GW, 0, 8}, {GY, 5, 1}, {GY, 4, 1}, {BW, 0, 8}, {GZ, 5, 1},
            {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1},
            {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}}};
  m[26] = {8, {5, 5, 6}, true, true, 21,
           {{RW, 0, 8}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 8}, {BY, 5, 1}, {GY, 4, 1}, {BW, 0, 8}, {BZ, 5, 1},
            {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 6},
            {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}}};
  // The only two-region mode without deltas: all four endpoints are stored in full at 6 bits.
  m[30] = {6, {6, 6, 6}, false, true, 23,
           {{RW, 0, 6}, {GZ, 4, 1}, {BZ, 0, 1}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 6}, {GY, 5, 1}, {BY, 5, 1},
            {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 6}, {GZ, 5, 1}, {BZ, 3, 1}, {BZ, 5, 1}, {BZ, 4, 1}, {RX, 0, 6},
            {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 6}, {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}}};
  // In the one-region modes, mode code and fields fill 65 bits and the other 63 hold the indices.
  m[3] = {10, {10, 10, 10}, false, false, 6, {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 10}, {GX, 0, 10}, {BX, 0, 10}}};
  m[7] = {11, {9, 9, 9}, true, false, 9,
          {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 9}, {RW, 10, 1}, {GX, 0, 9}, {GW, 10, 1}, {BX, 0, 9},
           {BW, 10, 1}}};
  m[11] = {12, {8, 8, 8}, true, false, 9,
           {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 8}, {RW, 10, 2, true}, {GX, 0, 8}, {GW, 10, 2, true},
            {BX, 0, 8}, {BW, 10, 2, true}}};
  // The top six bits of each base are stored highest first, so bit 15 is read before bit 10.
  m[15] = {16, {4, 4, 4}, true, false, 9,
           {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 10, 6, true}, {GX, 0, 4}, {GW, 10, 6, true},
            {BX, 0, 4}, {BW, 10, 6, true}}};
  // Codes 19, 23, 27 and 31 stay zero-initialised, and their field_count of 0 tells the decoder to
  // output black.
  return m;
}
// clang-format on
constexpr std::array<Bc6hMode, 32> bc6h_modes = make_bc6h_modes();

std::int32_t sign_extend(std::uint32_t value, unsigned bits) {
  // Flipping the sign bit and subtracting it extends the value without a branch: for 5 bits, 31 ^
  // 16 = 15 and 15 − 16 = −1. The value must not have bits set above the given width.
  const std::uint32_t sign = std::uint32_t{1} << (bits - 1);
  return static_cast<std::int32_t>((value ^ sign) - sign);
}

// Stretches an endpoint to the full 16-bit range, 0 to 0xFFFF unsigned or −0x7FFF to 0x7FFF
// signed. The unsigned extremes are pinned, and the rest land mid-step: 512 at 10 bits gives ((512
// << 16) + 0x8000) >> 10 = 32800. Values already at 16 bits pass through unchanged.
std::int32_t unquantize(std::int32_t value, unsigned bits, bool is_signed) {
  if (!is_signed) {
    if (bits >= 15) return value;
    if (value == 0) return 0;
    if (value == (1 << bits) - 1) return 0xFFFF;
    return ((value << 16) + 0x8000) >> bits;
  }
  if (bits >= 16) return value;
  // Scaling the magnitude and restoring the sign afterwards keeps the result symmetric. At 10 bits
  // both −511 and −512 reach the cap and become −0x7FFF.
  const bool negative = value < 0;
  const std::int32_t magnitude = negative ? -value : value;
  std::int32_t q;
  if (magnitude == 0) {
    q = 0;
  } else if (magnitude >= (1 << (bits - 1)) - 1) {
    q = 0x7FFF;
  } else {
    q = ((magnitude << 15) + 0x4000) >> (bits - 1);
  }
  return negative ? -q : q;
}

// Scales the interpolated value so that it can be used directly as a half-float bit pattern:
// unsigned 0xFFFF becomes (65535 * 31) >> 6 = 0x7BFF, the largest finite half. Signed input spans
// half the range, hence the shift by 5, and negatives become sign bit plus magnitude because
// halves are not two's complement.
std::uint16_t finish_unquantize(std::int32_t value, bool is_signed) {
  if (!is_signed) return static_cast<std::uint16_t>((value * 31) >> 6);
  if (value < 0) return static_cast<std::uint16_t>(0x8000 | (((-value) * 31) >> 5));
  return static_cast<std::uint16_t>((value * 31) >> 5);
}

}  // namespace

// Writes 16 texels of r, g, b as half-float bit patterns. The steps must keep their order: gather
// the fields, resolve deltas at the stored precision, unquantize, then interpolate.
void decode_bc6h_block_half(const std::uint8_t* block, bool is_signed, std::uint16_t rgb[48]) {
  BlockBits bits(block);
  std::uint32_t code = bits.read(2);
  // Codes 0 and 1 are complete after two bits; any other start takes three more as the high part.
  // A start of 2 followed by 1 gives 2 | 4 = 6.
  if (code > 1) code |= bits.read(3) << 2;
  const Bc6hMode& mode = bc6h_modes[code];
  if (mode.field_count == 0) {
    std::memset(rgb, 0, 48 * sizeof(std::uint16_t));
    return;
  }
  std::uint32_t raw[12] = {};
  for (unsigned f = 0; f < mode.field_count; ++f) {
    const Field& field = mode.fields[f];
    const std::uint32_t v = field.reversed ? bits.read_reversed(field.count) : bits.read(field.count);
    // The runs of a component cover different bits, so OR-ing them into the zeroed array assembles
    // the value in whatever order they arrive.
    raw[field.component] |= v << field.lo;
  }
  const unsigned partition = mode.two_regions ? bits.read(5) : 0;
  const unsigned endpoint_count = mode.two_regions ? 4 : 2;
  const unsigned precision = mode.endpoint_bits;

  std::int32_t ep[4][3];
  for (unsigned c = 0; c < 3; ++c) {
    std::int32_t base = static_cast<std::int32_t>(raw[c]);
    if (is_signed) base = sign_extend(raw[c], precision);
    ep[0][c] = base;
    for (unsigned e = 1; e < endpoint_count; ++e) {
      const std::uint32_t r = raw[e * 3 + c];
      std::int32_t v;
      if (mode.transformed) {
        // Deltas are signed even in the unsigned format.
        const std::int32_t delta = sign_extend(r, mode.delta_bits[c]);
        // The sum wraps at the endpoint precision: at 10 bits, base 1020 plus delta 8 gives 1028 &
        // 1023 = 4. The signed format must then extend the wrapped result again.
        const std::uint32_t sum = static_cast<std::uint32_t>(base + delta) & ((std::uint32_t{1} << precision) - 1);
        v = is_signed ? sign_extend(sum, precision) : static_cast<std::int32_t>(sum);
      } else {
        v = is_signed ? sign_extend(r, precision) : static_cast<std::int32_t>(r);
      }
      ep[e][c] = v;
    }
  }
  for (unsigned e = 0; e < endpoint_count; ++e) {
    for (unsigned c = 0; c < 3; ++c) ep[e][c] = unquantize(ep[e][c], precision, is_signed);
  }

  const unsigned index_bits = mode.two_regions ? 3 : 4;
  const std::uint8_t* weights = weights_of(index_bits);
  for (unsigned i = 0; i < 16; ++i) {
    const bool anchor = i == 0 || (mode.two_regions && i == bc7::anchors2[partition]);
    const unsigned index = bits.read(index_bits - (anchor ? 1 : 0));
    // The partition entry is a bit mask in which bit i is the region of texel i.
    const unsigned s = mode.two_regions ? (bc7::partitions2[partition] >> i & 1) : 0;
    const std::int32_t w = weights[index];
    for (unsigned c = 0; c < 3; ++c) {
      // The blend uses the wide unquantized integers, and finish_unquantize runs only on the
      // result. Blending finished half patterns would break across the sign.
      const std::int32_t v = ((64 - w) * ep[2 * s][c] + w * ep[2 * s + 1][c] + 32) >> 6;
      rgb[i * 3 + c] = finish_unquantize(v, is_signed);
    }
  }
}

namespace {

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = h >> 15, exponent = h >> 10 & 31, mantissa = h & 0x3FF;
  float value;
  if (exponent == 0) {
    // Zero and subnormals have no implicit leading bit and count in steps of 2^-24.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else {
    // The implicit bit makes the mantissa an 11-bit integer, hence 25 rather than the bias of 15:
    // 0x3C00 has exponent 15 and gives 1024 × 2^-10 = 1.
    value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  return sign ? -value : value;
}

// Every half-float bit pattern to its sRGB-encoded byte; NaN becomes 0.
const std::array<std::uint8_t, 65536>& half_to_srgb8() {
  // A function-local static is initialised once even if several threads arrive together; the
  // others wait until it is ready.
  static const std::array<std::uint8_t, 65536> table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (std::uint32_t h = 0; h < 65536; ++h) {
      const double v = half_to_float(static_cast<std::uint16_t>(h));
      // The negated comparison also catches NaN, so NaN, zero and negative values all keep the
      // initial 0.
      if (!(v > 0)) continue;
      const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
      // Values above 1, including infinity, saturate at 255. The pattern for 0.5 becomes 188.
      t[h] = static_cast<std::uint8_t>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255.0));
    }
    return t;
  }();
  return table;
}

}  // namespace

void decode_block(BlockFormat format, const std::uint8_t* block, std::uint8_t rgba[64]) {
  switch (format) {
    case BlockFormat::Bc1:
      decode_colour_block(block, true, rgba);
      return;
    case BlockFormat::Bc2:
      // Colour sits in the second half of the block and alpha in the first. The colour decoder
      // sets alpha to 255, so the real alpha has to be written after it.
      decode_colour_block(block + 8, false, rgba);
      // Four bits per texel, the even texel in the low half of each byte. Multiplying by 17
      // repeats the digit, so 15 becomes 255 and 8 becomes 136.
      for (int i = 0; i < 16; ++i)
        rgba[i * 4 + 3] = static_cast<std::uint8_t>((block[i / 2] >> (4 * (i & 1)) & 15) * 17);
      return;
    case BlockFormat::Bc3: {
      decode_colour_block(block + 8, false, rgba);
      std::uint8_t alpha[16];
      decode_channel_block(block, alpha);
      for (int i = 0; i < 16; ++i) rgba[i * 4 + 3] = alpha[i];
      return;
    }
    case BlockFormat::Bc4: {
      std::uint8_t red[16];
      decode_channel_block(block, red);
      for (int i = 0; i < 16; ++i) {
        // The single channel is repeated in all three colours, so the tile shows as grey.
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = red[i];
        rgba[i * 4 + 3] = 255;
      }
      return;
    }
    case BlockFormat::Bc5: {
      std::uint8_t red[16], green[16];
      decode_channel_block(block, red);
      decode_channel_block(block + 8, green);
      for (int i = 0; i < 16; ++i) {
        rgba[i * 4] = red[i];
        rgba[i * 4 + 1] = green[i];
        rgba[i * 4 + 2] = 0;
        rgba[i * 4 + 3] = 255;
      }
      return;
    }
    case BlockFormat::Bc6hUfloat:
    case BlockFormat::Bc6hSfloat: {
      std::uint16_t rgb[48];
      // The signed and unsigned variants share a block layout and differ only in how the endpoints
      // are interpreted.
      decode_bc6h_block_half(block, format == BlockFormat::Bc6hSfloat, rgb);
      const auto& table = half_to_srgb8();
      for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = table[rgb[i * 3 + c]];
        rgba[i * 4 + 3] = 255;
      }
      return;
    }
    case BlockFormat::Bc7:
      decode_bc7(block, rgba);
      return;
  }
}

namespace {

// Decodes every block and writes its texels inside the image to `out`, a
// width × height array of 4-byte pixels, as r, g, b, a or as b, g, r, a.
void decode_into(const std::uint8_t* data, std::uint32_t width, std::uint32_t height, BlockFormat format,
                 std::uint8_t* out, bool bgra) {
  const std::uint32_t across = static_cast<std::uint32_t>(blocks_along(width));
  const std::uint32_t down = static_cast<std::uint32_t>(blocks_along(height));
  const std::size_t unit = block_bytes(format);
  // Builds the table before the work is split, so that the workers do not all stall on its first
  // use.
  if (format == BlockFormat::Bc6hUfloat || format == BlockFormat::Bc6hSfloat) half_to_srgb8();
  // Each call handles block rows b0 up to but not including b1 and has its own tile. Different
  // block rows write different image rows, so the output needs no lock.
  kyr_core::parallel_rows(down, 16, [&](std::uint32_t b0, std::uint32_t b1) {
    std::uint8_t tile[64];
    for (std::uint32_t by = b0; by < b1; ++by) {
      // Clips the last block row: with height 10, block row 2 has min(4, 10 − 8) = 2 rows. The
      // subtraction is unsigned, so by * 4 must stay below height.
      const std::uint32_t rows = std::min<std::uint32_t>(4, height - by * 4);
      for (std::uint32_t bx = 0; bx < across; ++bx) {
        // Blocks are stored row by row without gaps. Widening to size_t first keeps the offset of
        // a large image from wrapping at 32 bits.
        decode_block(format, data + (std::size_t{by} * across + bx) * unit, tile);
        const std::uint32_t columns = std::min<std::uint32_t>(4, width - bx * 4);
        for (std::uint32_t y = 0; y < rows; ++y) {
          // Output rows are exactly width * 4 bytes apart, with no padding at the row end.
          std::uint8_t* dst = out + ((std::size_t{by} * 4 + y) * width + std::size_t{bx} * 4) * 4;
          const std::uint8_t* src = tile + y * 16;
          if (!bgra) {
            std::memcpy(dst, src, std::size_t{columns} * 4);
          } else {
            // Red and blue trade places while green and alpha stay put.
            for (std::uint32_t x = 0; x < columns; ++x) {
              dst[x * 4] = src[x * 4 + 2];
              dst[x * 4 + 1] = src[x * 4 + 1];
              dst[x * 4 + 2] = src[x * 4];
              dst[x * 4 + 3] = src[x * 4 + 3];
            }
          }
        }
      }
    }
  });
}

}  // namespace

std::expected<kyr_core::PixelBuffer<std::uint8_t>, std::string_view> decode_blocks(std::span<const std::uint8_t> bytes,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height,
                                                                                   BlockFormat format) {
  // Checked before anything is allocated or read. Input longer than needed is accepted and the
  // excess ignored.
  if (block_data_size(format, width, height) > bytes.size()) return std::unexpected(compressed_data_too_short);
  kyr_core::PixelBuffer<std::uint8_t> out(std::size_t{width} * height * 4);
  // An image without area has no rows to walk, however many it declares.
  if (!out.empty()) decode_into(bytes.data(), width, height, format, out.data(), false);
  return out;
}

std::expected<kyr_core::Surface, std::string_view> decode_blocks_to_surface(std::span<const std::uint8_t> bytes,
                                                                            std::uint32_t width, std::uint32_t height,
                                                                            BlockFormat format) {
  if (block_data_size(format, width, height) > bytes.size()) return std::unexpected(compressed_data_too_short);
  kyr_core::Surface surface(width, height);
  if (!surface.is_empty()) {
    // The pixels are written as raw bytes in b, g, r, a order, so the surface must hold width ×
    // height pixels of four bytes each without row padding.
    decode_into(bytes.data(), width, height, format, reinterpret_cast<std::uint8_t*>(surface.pixels_mut().data()),
                true);
  }
  return surface;
}

}  // namespace kyr_io
